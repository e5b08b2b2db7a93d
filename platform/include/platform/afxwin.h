// The application framework the system's windows are written against:
// CWinApp, CWnd, CDialog, CButton, CBitmapButton, CPaintDC, CClientDC.
//
// Message routing is done with virtual functions instead of message-map
// tables. CWnd::WindowProc hands every message to OnWndMsg, which calls the
// matching handler below (OnCommand for WM_COMMAND, OnTimer, OnPaint, ...).
// A handler that is not overridden does the default processing: Default()
// passes the message being handled to the window class's own procedure
// (DefWindowProcW for plain windows, the button's behaviour for "Button",
// the dialog's for dialogs). Private message numbers (such as WM_USER + 101)
// are handled by overriding WindowProc or OnWndMsg.
//
// A CWnd object is attached to its window from the first message
// (WM_CREATE) to the last (WM_NCDESTROY); destroying the object destroys its
// window. CWnd::FromHandle gives the attached object, or for a window
// without one a temporary object that lives as long as the window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/afxgdi.h"
#include "platform/dbt.h"
#include "platform/gdi.h"
#include "platform/user.h"

// Markers kept from the class declarations the system's code uses; run-time
// class information and message maps are not needed here.
#define DECLARE_DYNAMIC(class_name)
#define IMPLEMENT_DYNAMIC(class_name, base_class_name)
#define DECLARE_MESSAGE_MAP()

namespace fu {

using INT_PTR = std::intptr_t;
using DWORD_PTR = std::uintptr_t;

class CWnd;
class CWinApp;

class CCmdTarget {
 public:
  virtual ~CCmdTarget() = default;
};

class CWnd : public CCmdTarget {
 public:
  CWnd();
  ~CWnd() override;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  HWND m_hWnd = nullptr;
  // The HID arrival/removal registration of this window (RegisterHidNotification
  // of the device link keeps it here); null when not registered.
  HDEVNOTIFY m_hHidNotify = nullptr;

  operator HWND() const { return m_hWnd; }
  HWND GetSafeHwnd() const { return m_hWnd; }
  // The object attached to a window, or a temporary one (valid until the
  // window is destroyed); nullptr for a null or unknown handle.
  static CWnd* FromHandle(HWND window);
  // Only an attached object (nullptr otherwise).
  static CWnd* FromHandlePermanent(HWND window);
  BOOL Attach(HWND window);
  HWND Detach();

  // ----- creation
  virtual BOOL CreateEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style,
                        const RECT& rect, CWnd* parent, UINT id, LPVOID param = nullptr);
  // A child (or, without a parent, a pop-up) window of the plain class.
  virtual BOOL Create(LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect,
                      CWnd* parent, UINT id);
  virtual BOOL DestroyWindow();

  // ----- messages
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // Routes to the handlers; FALSE when nothing handled the message (it then
  // goes to DefWindowProc).
  virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  // The window class's own procedure.
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // Default processing of the message being handled now.
  LRESULT Default();
  // Called for each queued message of this window or its children before it
  // is dispatched; TRUE consumes it.
  virtual BOOL PreTranslateMessage(MSG* msg);
  // WM_COMMAND: LOWORD(wParam) is the control id, HIWORD the notice code,
  // lParam the control's window. TRUE when handled.
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
  // A notice of this child that the parent reflects (WM_DRAWITEM). TRUE when
  // handled here.
  virtual BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  // After WM_NCDESTROY; the window is gone.
  virtual void PostNcDestroy();

  // ----- handlers (the base versions do the default processing)
  virtual void OnTimer(UINT_PTR idEvent);
  virtual void OnPaint();
  virtual BOOL OnEraseBkgnd(CDC* dc);
  virtual void OnLButtonDown(UINT flags, CPoint point);
  virtual void OnLButtonUp(UINT flags, CPoint point);
  virtual void OnMouseMove(UINT flags, CPoint point);
  virtual void OnMouseHover(UINT flags, CPoint point);
  virtual void OnMouseLeave();
  virtual void OnKeyDown(UINT ch, UINT repeat, UINT flags);
  virtual void OnKeyUp(UINT ch, UINT repeat, UINT flags);
  virtual void OnSysKeyDown(UINT ch, UINT repeat, UINT flags);
  virtual void OnSysKeyUp(UINT ch, UINT repeat, UINT flags);
  virtual void OnSetFocus(CWnd* oldWnd);
  virtual void OnKillFocus(CWnd* newWnd);
  virtual BOOL OnDeviceChange(UINT eventType, DWORD_PTR data);
  virtual void OnWindowPosChanging(WINDOWPOS* pos);
  virtual void OnDrawItem(int idCtl, LPDRAWITEMSTRUCT item);
  virtual void OnEnable(BOOL enable);
  virtual void OnCaptureChanged(CWnd* wnd);
  virtual void OnClose();
  virtual void OnDestroy();

  // ----- window calls
  int GetDlgCtrlID() const;
  CWnd* GetDlgItem(int id) const;
  CWnd* GetParent() const;
  DWORD GetStyle() const;
  DWORD GetExStyle() const;
  BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0);
  BOOL ModifyStyleEx(DWORD remove, DWORD add, UINT flags = 0);
  void GetClientRect(LPRECT rect) const;
  void GetWindowRect(LPRECT rect) const;
  void ScreenToClient(LPPOINT point) const;
  void ScreenToClient(LPRECT rect) const;
  void ClientToScreen(LPPOINT point) const;
  void ClientToScreen(LPRECT rect) const;
  BOOL SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags);
  void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
  void MoveWindow(LPCRECT rect, BOOL repaint = TRUE);
  BOOL ShowWindow(int command);
  BOOL IsWindowVisible() const;
  BOOL EnableWindow(BOOL enable = TRUE);
  BOOL IsWindowEnabled() const;
  void Invalidate(BOOL erase = TRUE);
  void InvalidateRect(LPCRECT rect, BOOL erase = TRUE);
  void ValidateRect(LPCRECT rect);
  void UpdateWindow();
  void SetRedraw(BOOL redraw = TRUE);
  UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs, TIMERPROC proc = nullptr);
  BOOL KillTimer(UINT_PTR id);
  void SetWindowText(LPCWSTR text);
  std::u16string GetWindowText() const;
  CDC* GetDC();  // release with ReleaseDC
  int ReleaseDC(CDC* dc);
  CWnd* SetFocus();
  static CWnd* GetFocus();
  CWnd* SetCapture();
  static CWnd* GetCapture();
  BOOL SetForegroundWindow();
  BOOL IsWindow() const;

 protected:
  friend struct WndAccess;
};

// A modal (DoModal) or modeless (Create) dialog made from a dialog template.
class CDialog : public CWnd {
 public:
  explicit CDialog(UINT templateId = 0, CWnd* parent = nullptr);
  ~CDialog() override;

  // Creates the window from the template (owner: the parent, else the
  // application's main window when it exists), calls OnInitDialog before the
  // window shows, shows it when the loop first falls idle, runs a nested
  // message loop until EndDialog or WM_QUIT, destroys the window and returns
  // EndDialog's value; -1 when the window could not be created or a quit
  // message ended the loop (the quit message is then posted again).
  virtual INT_PTR DoModal();
  // A modeless dialog.
  virtual BOOL Create(UINT templateId, CWnd* parent = nullptr);
  void EndDialog(int result);

  virtual BOOL OnInitDialog();  // TRUE
  virtual void OnOK();          // EndDialog(IDOK)
  virtual void OnCancel();      // EndDialog(IDCANCEL)

  BOOL PreTranslateMessage(MSG* msg) override;  // Enter / Escape
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;  // IDOK, IDCANCEL
  BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

  UINT m_nIDTemplate;
  CWnd* m_pParentWnd;

 protected:
  friend struct WndAccess;
  bool m_inModalLoop = false;
  bool m_endRequested = false;
  INT_PTR m_nModalResult = -1;
};

// A push button ("Button" class). BS_OWNERDRAW buttons are painted by
// DrawItem; the others draw a plain face with their caption. A click (left
// button down and up inside, with the capture held between) sends
// WM_COMMAND (id, BN_CLICKED) to the parent.
class CButton : public CWnd {
 public:
  CButton();
  ~CButton() override;
  virtual BOOL Create(LPCWSTR caption, DWORD style, const RECT& rect, CWnd* parent, UINT id);
  virtual void DrawItem(LPDRAWITEMSTRUCT item);
  UINT GetState() const;  // BST_PUSHED while pressed
  void SetState(BOOL highlight);
  UINT GetButtonStyle() const;
  void SetButtonStyle(UINT style, BOOL redraw = TRUE);
  BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
};

// Base of image buttons; the images are the derived class's.
class CBitmapButton : public CButton {
 public:
  CBitmapButton();
  ~CBitmapButton() override;
  void DrawItem(LPDRAWITEMSTRUCT item) override;  // draws nothing
};

// BeginPaint/EndPaint around a window's paint.
class CPaintDC : public CDC {
 public:
  explicit CPaintDC(CWnd* wnd);
  ~CPaintDC() override;
  PAINTSTRUCT m_ps{};

 private:
  HWND m_hWndPaint;
};

// GetDC/ReleaseDC of a window's client area.
class CClientDC : public CDC {
 public:
  explicit CClientDC(CWnd* wnd);
  ~CClientDC() override;

 private:
  HWND m_hWndDC;
};

// The application object: exactly one global instance of a class derived
// from it. The entry point (AfxWinMain) calls InitInstance once on the UI
// thread; when it returns FALSE the program ends with ExitInstance's code,
// otherwise Run's message loop runs until WM_QUIT.
class CWinApp : public CCmdTarget {
 public:
  explicit CWinApp(LPCWSTR appName = nullptr);
  ~CWinApp() override;
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;

  virtual BOOL InitInstance();  // TRUE
  virtual int Run();            // message loop until WM_QUIT; then ExitInstance
  virtual int ExitInstance();   // the exit code (the quit message's code, else 0)
  void SetRegistryKey(LPCWSTR key);

  CWnd* m_pMainWnd = nullptr;
  HINSTANCE m_hInstance = nullptr;
  // The program's arguments after its name, as the entry point got them.
  std::vector<std::string> m_arguments;
  LPCWSTR m_pszAppName = nullptr;
  std::u16string m_registryKey;
  int m_exitCode = 0;
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();
void AfxEnableControlContainer();
// The program's entry: runs the one application object (see CWinApp) and
// returns the process exit code. A main() that calls it is in the library
// fu_platform_main; it hands over the program's arguments (m_arguments).
int AfxWinMain();
int AfxWinMain(int argc, char** argv);

// ---------------------------------------------------------------- dialog templates

// A dialog template: style, place and size in dialog units, font. Dialog
// units become pixels as on Windows for the template's font at 96 DPI; for
// "MS Shell Dlg" 8 the base units are 6 x 13 pixels (x * 6 / 4, y * 13 / 8,
// rounded).
struct DialogTemplate {
  WORD id;
  DWORD style;
  DWORD exStyle;
  short x, y, cx, cy;
  const char16_t* title;
  const char16_t* fontFace;
  WORD pointSize;
};
// Adds (or replaces) a template. The program's templates 103 and 665 are
// built in; a DIALOG resource of the executable with the same id (on
// Windows, compiled from res/windows/dialogs.rc) takes their place.
void RegisterDialogTemplate(const DialogTemplate& tmpl);
const DialogTemplate* FindDialogTemplate(WORD id);
// Reads a DIALOG resource (DLGTEMPLATE or DLGTEMPLATEEX; the controls are
// not read). title and fontFace receive the texts the template's pointers
// must point to; out->id is left 0. False for a malformed template.
bool ParseDialogTemplate(const void* data, std::size_t size, DialogTemplate* out, std::u16string* title,
                         std::u16string* fontFace);
// Template rectangle in pixels (left, top, right, bottom).
RECT DialogUnitsToPixels(const DialogTemplate& tmpl);

}  // namespace fu
