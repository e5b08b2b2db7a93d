// Small dialogs whose behaviour each test plugs in.
#pragma once

#include <functional>
#include <vector>

#include "platform/afxwin.h"
#include "platform/clock.h"

namespace fu::test {

// A dialog of template 103 whose handlers are functions.
class HookDialog : public CDialog {
 public:
  explicit HookDialog(CWnd* parent = nullptr, UINT templateId = 103) : CDialog(templateId, parent) {}
  std::function<void(HookDialog&)> onInit;
  std::function<void(HookDialog&, UINT_PTR)> onTimer;
  std::function<bool(HookDialog&, WPARAM, LPARAM)> onCommand;
  std::function<bool(HookDialog&, UINT, WPARAM, LPARAM, LRESULT*)> onMessage;
  std::function<void(HookDialog&)> onPaint;
  bool okCloses = true;
  std::vector<UINT> seen;  // every message number, in order

  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    if (onInit) onInit(*this);
    return TRUE;
  }
  void OnTimer(UINT_PTR id) override {
    if (onTimer) onTimer(*this, id);
  }
  BOOL OnCommand(WPARAM w, LPARAM l) override {
    if (onCommand && onCommand(*this, w, l)) return TRUE;
    return CDialog::OnCommand(w, l);
  }
  void OnOK() override {
    if (okCloses) CDialog::OnOK();
  }
  void OnCancel() override {
    if (okCloses) CDialog::OnCancel();
  }
  void OnPaint() override {
    if (onPaint) {
      onPaint(*this);
    } else {
      CDialog::OnPaint();
    }
  }
  LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
    seen.push_back(m);
    LRESULT r = 0;
    if (onMessage && onMessage(*this, m, w, l, &r)) return r;
    return CDialog::WindowProc(m, w, l);
  }
};

// Pumps this thread's messages until nothing is left to do now.
inline void Drain() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (m.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(m.wParam));
      break;
    }
    DispatchMessageW(&m);
  }
}

}  // namespace fu::test
