// CDialog: windows made from dialog templates, modal runs and EndDialog.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/afxwin.h"
#include "platform/resources.h"
#include "ui/core/state.h"

namespace fu {
using namespace fu::ui;

namespace {

// What this file keeps for the process. The template fields are read and
// written under `templatesMutex`; `app` is set and cleared by the one
// application object as it is made and destroyed, and only read otherwise.
struct DialogState {
  std::mutex templatesMutex;
  // A deque: the addresses FindDialogTemplate hands out stay valid.
  std::deque<DialogTemplate> templates{
      // The skinned message box: a pop-up with system menu, no caption, no
      // border, no controls; it takes its real size from its background.
      DialogTemplate{103, WS_POPUP | WS_SYSMENU | DS_SETFONT, 0, 0, 0, 254, 156, u"", u"MS Shell Dlg", 8},
      // The main dialog: a pop-up with a caption bar and no title, created
      // disabled; no-activate, application window, transparent.
      DialogTemplate{665, WS_POPUP | WS_CAPTION | WS_DISABLED | DS_SETFONT,
                     WS_EX_NOACTIVATE | WS_EX_APPWINDOW | WS_EX_TRANSPARENT, 100, 100, 100, 100, u"",
                     u"MS Shell Dlg", 8},
  };
  // Ids whose template was registered by a caller: a DIALOG resource does
  // not replace those.
  std::set<WORD> registered;
  std::set<WORD> resourceTried;
  std::deque<std::u16string> parsedTexts;  // titles and faces of parsed templates

  CWinApp* app = nullptr;
};

// Made on first use: the application object may be made before this file's
// statics are.
DialogState& State() {
  static DialogState state;
  return state;
}

// Reads the DIALOG resource `id` of the executable into the template list,
// once per id. Caller holds templatesMutex.
void LoadTemplateResourceLocked(WORD id) {
  DialogState& state = State();
  if (!state.resourceTried.insert(id).second || state.registered.count(id) != 0) return;
  HMODULE self = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(self, MAKEINTRESOURCEW(id), RT_DIALOG);
  if (found == nullptr) return;
  const void* data = LockResource(LoadResource(self, found));
  DialogTemplate parsed{};
  std::u16string title, face;
  if (data == nullptr || !ParseDialogTemplate(data, SizeofResource(self, found), &parsed, &title, &face)) return;
  parsed.id = id;
  parsed.title = state.parsedTexts.emplace_back(std::move(title)).c_str();
  parsed.fontFace = state.parsedTexts.emplace_back(std::move(face)).c_str();
  for (auto& t : state.templates) {
    if (t.id == id) {
      t = parsed;
      return;
    }
  }
  state.templates.push_back(parsed);
}

// Centres a dialog over `over`, or (null) on the work area of the monitor
// under the pointer, kept inside that work area. Nothing moves when the
// presenter knows no screen.
void CentreDialog(HWND dialog, HWND over) {
  RECT window{};
  if (!GetWindowRect(dialog, &window)) return;
  const LONG width = window.right - window.left, height = window.bottom - window.top;
  // The presenter speaks in screen pixels, the dialog in its units.
  int scale = 1;
  {
    std::lock_guard<std::mutex> g(Windows().mutex);
    if (Window* w = FindLocked(dialog)) scale = w->scale;
  }
  auto units = [scale](RECT r) { return RECT{r.left / scale, r.top / scale, r.right / scale, r.bottom / scale}; };
  POINT pointer{};
  RECT area{};
  RECT target{};
  if (over != nullptr && GetWindowRect(over, &target)) {
    const POINT centre{(target.left + target.right) / 2 * scale, (target.top + target.bottom) / 2 * scale};
    if (GetPresenter().WorkAreaAt(centre, &area)) {
      area = units(area);
    } else {
      area = target;
    }
  } else {
    if (!GetPresenter().PointerPosition(&pointer) || !GetPresenter().WorkAreaAt(pointer, &area)) return;
    area = units(area);
    target = area;
  }
  LONG x = target.left + (target.right - target.left - width) / 2;
  LONG y = target.top + (target.bottom - target.top - height) / 2;
  // Inside the work area; a dialog larger than it keeps its top-left corner in.
  x = std::max(area.left, std::min(x, area.right - width));
  y = std::max(area.top, std::min(y, area.bottom - height));
  SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Walks from the message's window up to its top-level window, letting each
// framework object look at the message first.
bool PreTranslateWalk(MSG* msg) {
  HWND h = msg->hwnd;
  while (h != nullptr) {
    CWnd* w = CWnd::FromHandlePermanent(h);
    if (w != nullptr && w->PreTranslateMessage(msg)) return true;
    HWND parent;
    {
      std::lock_guard<std::mutex> g(Windows().mutex);
      Window* win = FindLocked(h);
      parent = win ? win->parent : nullptr;
    }
    h = parent;
  }
  return false;
}

// Pre-translation, then dispatch (or, when consumed, the message's payload
// is let go): what every loop does with a message it took.
void HandleTakenMessage(MSG* msg) {
  if (!PreTranslateWalk(msg)) {
    TranslateMessage(msg);
    DispatchMessageW(msg);
  } else if (msg->lParam != 0) {
    ReleasePayload(*msg);
  }
}

}  // namespace

namespace ui {
bool PumpOneMessage(bool* quit) {
  MSG msg;
  if (!GetMessageW(&msg, nullptr, 0, 0)) {
    *quit = true;
    return false;
  }
  HandleTakenMessage(&msg);
  return true;
}
}  // namespace ui

void RegisterDialogTemplate(const DialogTemplate& tmpl) {
  DialogState& state = State();
  std::lock_guard<std::mutex> g(state.templatesMutex);
  state.registered.insert(tmpl.id);
  for (auto& t : state.templates) {
    if (t.id == tmpl.id) {
      t = tmpl;
      return;
    }
  }
  state.templates.push_back(tmpl);
}

const DialogTemplate* FindDialogTemplate(WORD id) {
  DialogState& state = State();
  std::lock_guard<std::mutex> g(state.templatesMutex);
  LoadTemplateResourceLocked(id);
  for (auto& t : state.templates)
    if (t.id == id) return &t;
  return nullptr;
}

CDialog::CDialog(UINT templateId, CWnd* parent) : m_nIDTemplate(templateId), m_pParentWnd(parent) {}

CDialog::~CDialog() = default;

BOOL CDialog::Create(UINT templateId, CWnd* parent) {
  const DialogTemplate* t = FindDialogTemplate(static_cast<WORD>(templateId));
  if (t == nullptr || m_hWnd != nullptr) return FALSE;
  m_nIDTemplate = templateId;
  m_pParentWnd = parent;
  DialogTemplate tmpl = *t;
  RECT r = DialogUnitsToPixels(tmpl);
  HWND owner = parent ? parent->m_hWnd : nullptr;
  if (!CreateWindowInternal(tmpl.exStyle, u"#32770", tmpl.title, (tmpl.style & ~(WS_VISIBLE | WS_CHILD)) | WS_POPUP,
                            r.left, r.top, r.right - r.left, r.bottom - r.top, owner, 0, this, nullptr)) {
    return FALSE;
  }
  if (SendMessage(WM_INITDIALOG, 0, 0) && m_hWnd) ::fu::SetFocus(m_hWnd);
  if (m_hWnd && (tmpl.style & WS_VISIBLE)) ShowWindow(SW_SHOWNORMAL);
  return m_hWnd != nullptr;
}

INT_PTR CDialog::DoModal() {
  const DialogTemplate* t = FindDialogTemplate(static_cast<WORD>(m_nIDTemplate));
  if (t == nullptr || m_hWnd != nullptr) return -1;
  DialogTemplate tmpl = *t;
  HWND owner = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
  if (owner == nullptr) {
    CWinApp* app = AfxGetApp();
    if (app && app->m_pMainWnd && app->m_pMainWnd != this && app->m_pMainWnd->m_hWnd) {
      owner = app->m_pMainWnd->m_hWnd;
    }
  }
  RECT r = DialogUnitsToPixels(tmpl);
  m_endRequested = false;
  m_nModalResult = -1;
  if (!CreateWindowInternal(tmpl.exStyle, u"#32770", tmpl.title, (tmpl.style & ~(WS_VISIBLE | WS_CHILD)) | WS_POPUP,
                            r.left, r.top, r.right - r.left, r.bottom - r.top, owner, 0, this, nullptr)) {
    return -1;
  }
  // The owner takes no input while the dialog runs.
  const bool reenableOwner = owner != nullptr && ::fu::IsWindowEnabled(owner);
  if (reenableOwner) ::fu::EnableWindow(owner, FALSE);
  RECT created{};
  ::fu::GetWindowRect(m_hWnd, &created);
  if (SendMessage(WM_INITDIALOG, 0, 0) && m_hWnd) ::fu::SetFocus(m_hWnd);

  m_inModalLoop = true;
  bool shown = false;
  bool quit = false;
  while (!m_endRequested && m_hWnd != nullptr && ::fu::IsWindow(m_hWnd)) {
    if (!shown) {
      // Until the first idle moment messages are taken without waiting
      // (input that turns into no message, such as the window manager
      // placing the window, must not leave the loop waiting unshown).
      MSG msg;
      if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // The first idle moment: now the dialog shows. One that nothing
        // moved since it was made opens centred: over an enabled owner, else
        // on the work area of the monitor under the pointer. (A dialog that
        // ends before it shows is never placed.)
        shown = true;
        RECT placed{};
        if (::fu::GetWindowRect(m_hWnd, &placed) && placed.left == created.left && placed.top == created.top) {
          CentreDialog(m_hWnd, reenableOwner && ::fu::IsWindowVisible(owner) ? owner : nullptr);
        }
        ShowWindow(SW_SHOWNORMAL);
        SetForegroundWindow();
        continue;
      }
      if (msg.message == WM_QUIT) {
        quit = true;
        break;
      }
      HandleTakenMessage(&msg);
      continue;
    }
    if (!PumpOneMessage(&quit)) break;
  }
  m_inModalLoop = false;
  INT_PTR result = -1;
  if (quit) {
    // Every enclosing modal run ends in turn.
    PostQuitMessage(0);
  } else if (m_endRequested) {
    result = m_nModalResult;
  }
  if (reenableOwner && ::fu::IsWindow(owner)) ::fu::EnableWindow(owner, TRUE);
  if (m_hWnd != nullptr) {
    ShowWindow(SW_HIDE);
    DestroyWindow();
  }
  if (reenableOwner && ::fu::IsWindow(owner)) ::fu::SetForegroundWindow(owner);
  return result;
}

void CDialog::EndDialog(int result) {
  m_nModalResult = result;
  m_endRequested = true;
  if (m_hWnd == nullptr) return;
  if (m_inModalLoop) {
    ShowWindow(SW_HIDE);
    // Wakes the loop when called from outside a message of this thread.
    PostMessage(WM_NULL, 0, 0);
  } else {
    DestroyWindow();
  }
}

BOOL CDialog::OnInitDialog() { return TRUE; }
void CDialog::OnOK() { EndDialog(IDOK); }
void CDialog::OnCancel() { EndDialog(IDCANCEL); }

BOOL CDialog::PreTranslateMessage(MSG* msg) {
  if (msg == nullptr || m_hWnd == nullptr) return FALSE;
  if (msg->message == WM_KEYDOWN) return IsDialogMessageW(m_hWnd, msg);
  return FALSE;
}

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM) {
  if (HIWORD(wParam) != BN_CLICKED) return FALSE;
  switch (LOWORD(wParam)) {
    case IDOK:
      OnOK();
      return TRUE;
    case IDCANCEL:
      OnCancel();
      return TRUE;
    default:
      return FALSE;
  }
}

BOOL CDialog::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (message == WM_INITDIALOG) {
    *result = OnInitDialog();
    return TRUE;
  }
  return CWnd::OnWndMsg(message, wParam, lParam, result);
}

// ---------------------------------------------------------------- CWinApp

CWinApp::CWinApp(LPCWSTR appName) : m_pszAppName(appName) { State().app = this; }

CWinApp::~CWinApp() {
  if (State().app == this) State().app = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::Run() {
  for (;;) {
    MSG msg;
    if (!GetMessageW(&msg, nullptr, 0, 0)) {
      m_exitCode = static_cast<int>(msg.wParam);
      break;
    }
    HandleTakenMessage(&msg);
  }
  return ExitInstance();
}

int CWinApp::ExitInstance() { return m_exitCode; }

void CWinApp::SetRegistryKey(LPCWSTR key) { m_registryKey = key ? key : u""; }

CWinApp* AfxGetApp() { return State().app; }
CWnd* AfxGetMainWnd() {
  CWinApp* app = State().app;
  return app ? app->m_pMainWnd : nullptr;
}
HINSTANCE AfxGetInstanceHandle() {
  CWinApp* app = State().app;
  return app && app->m_hInstance ? app->m_hInstance : GetModuleHandleW(nullptr);
}
HINSTANCE AfxGetResourceHandle() { return AfxGetInstanceHandle(); }
void AfxEnableControlContainer() {}

int AfxWinMain(int argc, char** argv) {
  if (CWinApp* app = AfxGetApp(); app != nullptr) {
    app->m_arguments.clear();
    for (int i = 1; i < argc && argv != nullptr; ++i) {
      if (argv[i] != nullptr) app->m_arguments.emplace_back(argv[i]);
    }
  }
  return AfxWinMain();
}

int AfxWinMain() {
  CWinApp* app = AfxGetApp();
  if (app == nullptr) return 1;
  app->m_hInstance = GetModuleHandleW(nullptr);
  if (!app->InitInstance()) return app->ExitInstance();
  return app->Run();
}

}  // namespace fu
