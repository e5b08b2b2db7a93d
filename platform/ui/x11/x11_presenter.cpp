// The X11 presenter: each shown top-level window is an X window showing the
// window's pixels; the colour key of a layered window is cut out with the
// XShape extension; pointer, keys and the close request come back as input.
//
// Threads: a thread of this presenter does all the windows' work on the X
// server, in the order the windows' threads ask for it, without making
// them wait: it creates, places, shows and titles the X windows, puts into
// each window's picture (a pixmap that is also the window's background)
// what changed since it last looked, makes the window's shape anew only
// when the colour key's pixels changed, and maps a window only once its
// picture is there. It also reads what the server sends and posts it to
// the owning window thread's queue. It sleeps until the server or a window
// thread (a wake-up pipe) has something for it. Questions (pointer, work
// area, the window manager's moving) are answered on the asking thread.
// Xlib runs with XInitThreads.
// A lost display (X server gone) ends cleanly: every window's thread gets a
// quit message, so every modal run ends and the program returns.
//
// What it does not do:
// - no pixels on a screen that is not true colour of 24 or 32 bits with
//   8-bit red, green and blue: the windows stay black;
// - without the XShape extension the colour key is not cut out;
// - only the left button counts: no other button, no wheel;
// - keys: only letters, digits, Return (and keypad Enter), Escape, Space,
//   Tab and BackSpace, read without modifiers; no text input;
// - the work area is a monitor's only with RandR 1.5, else the whole screen
//   (less the panels);
// - one scale for every monitor, a whole number from 1 to 4.
#include "platform/debug.h"
#include "platform/utf.h"
#include "ui/core/pending_pixels.h"
#include "ui/core/state.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fu::ui {
namespace {

UINT VirtualKeyOf(KeySym sym) {
  if (sym >= XK_a && sym <= XK_z) return static_cast<UINT>('A' + (sym - XK_a));
  if (sym >= XK_A && sym <= XK_Z) return static_cast<UINT>('A' + (sym - XK_A));
  if (sym >= XK_0 && sym <= XK_9) return static_cast<UINT>('0' + (sym - XK_0));
  switch (sym) {
    case XK_Return:
    case XK_KP_Enter: return VK_RETURN;
    case XK_Escape: return VK_ESCAPE;
    case XK_space: return VK_SPACE;
    case XK_Tab: return VK_TAB;
    case XK_BackSpace: return VK_BACK;
    default: return 0;
  }
}

// Set by the I/O error handlers (which get no presenter pointer of ours).
std::atomic<bool> g_displayLost{false};
// The windows whose threads must end their runs. Never destroyed: the
// presenter's thread may still forget a window while the process exits.
struct QuitTargets {
  std::mutex mutex;
  std::vector<HWND> windows;
};
QuitTargets& Quit() {
  static QuitTargets* targets = new QuitTargets();
  return *targets;
}

void EndEverything() {
  std::vector<HWND> targets;
  {
    std::lock_guard<std::mutex> g(Quit().mutex);
    targets = Quit().windows;
  }
  for (HWND h : targets) PostMessageW(h, WM_QUIT, 0, 0);
}

int OnIoError(Display*) { return 0; }  // the exit handler below does the rest

void LoseDisplay() {
  if (!g_displayLost.exchange(true)) {
    OutputDebugStringA("FlashUpgrade: the X display was lost; closing.\n");
    EndEverything();
  }
}

void OnIoErrorExit(Display*, void*) {
  // Returning keeps the process alive; the display is dead from now on.
  LoseDisplay();
}

// The MIT-SHM extension's request code, and whether the server refused to
// attach shared memory (checked right after the attach).
constexpr int kShmAttach = 1;  // the extension's attach request (X_ShmAttach)
std::atomic<int> g_shmRequest{0};
std::atomic<bool> g_shmAttachFailed{false};

int OnXError(Display*, XErrorEvent* e) {
  if (e != nullptr && g_shmRequest != 0 && e->request_code == g_shmRequest && e->minor_code == kShmAttach) {
    g_shmAttachFailed = true;
  }
  return 0;  // else a window that went away meanwhile
}

// What a window looks like to the window manager, read from the layer on
// the caller's thread (the presenter's thread never calls into the layer
// while it holds the display).
struct Look {
  RECT rect{};  // screen pixels
  DWORD style = 0;
  std::u16string title;
};

Look LookOf(HWND hwnd) {
  Look look;
  GetPresentedRect(hwnd, &look.rect);
  look.style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
  WCHAR title[256];
  GetWindowTextW(hwnd, title, 256);
  look.title = title;
  return look;
}

class X11Presenter final : public Presenter {
 public:
  // How the presenter's thread shows in ps, top and debuggers.
  static constexpr const char* kThreadName = "fu-x11";

  explicit X11Presenter(Display* dpy) : dpy_(dpy) {
    screen_ = DefaultScreen(dpy_);
    root_ = RootWindow(dpy_, screen_);
    visual_ = DefaultVisual(dpy_, screen_);
    depth_ = DefaultDepth(dpy_, screen_);
    trueColor_ = depth_ >= 24 && visual_->red_mask == 0xFF0000 && visual_->green_mask == 0xFF00 &&
                 visual_->blue_mask == 0xFF;
    int ev, err;
    hasShape_ = XShapeQueryExtension(dpy_, &ev, &err);
    xftDpi_ = XftDpi();
    // A desktop that launched the program shows it starting (a busy pointer,
    // a task-bar entry) until told otherwise. The variable stays set: the
    // program starts no other program that could take it for its own.
    if (const char* id = std::getenv("DESKTOP_STARTUP_ID"); id != nullptr) startupId_ = id;
    // All atoms in one round trip.
    struct {
      const char* name;
      Atom* atom;
    } const atoms[] = {{"WM_DELETE_WINDOW", &wmDelete_},
                       {"WM_PROTOCOLS", &wmProtocols_},
                       {"_NET_WM_NAME", &netWmName_},
                       {"UTF8_STRING", &utf8_},
                       {"_MOTIF_WM_HINTS", &motifHints_},
                       {"_NET_WM_PID", &netWmPid_},
                       {"_NET_SUPPORTED", &netSupported_},
                       {"_NET_ACTIVE_WINDOW", &netActiveWindow_},
                       {"_NET_WM_MOVERESIZE", &netMoveResize_},
                       {"_NET_WORKAREA", &netWorkArea_},
                       {"_NET_CURRENT_DESKTOP", &netCurrentDesktop_},
                       {"_NET_STARTUP_ID", &netStartupId_},
                       {"_NET_STARTUP_INFO_BEGIN", &startupInfoBegin_},
                       {"_NET_STARTUP_INFO", &startupInfo_}};
    constexpr int kAtoms = static_cast<int>(std::size(atoms));
    char* names[kAtoms];
    Atom values[kAtoms] = {};
    for (int i = 0; i < kAtoms; ++i) names[i] = const_cast<char*>(atoms[i].name);
    XInternAtoms(dpy_, names, kAtoms, False, values);
    for (int i = 0; i < kAtoms; ++i) *atoms[i].atom = values[i];
    int rrEvent = 0, rrError = 0, rrMajor = 0, rrMinor = 0;
    hasMonitors_ = XRRQueryExtension(dpy_, &rrEvent, &rrError) && XRRQueryVersion(dpy_, &rrMajor, &rrMinor) &&
                   (rrMajor > 1 || (rrMajor == 1 && rrMinor >= 5));
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { Run(); });
    pthread_setname_np(thread_.native_handle(), kThreadName);
  }

  ~X11Presenter() override {
    stop_ = true;
    Wake();
    if (thread_.joinable()) thread_.join();
    if (shared_.pixels != nullptr) shmdt(shared_.info.shmaddr);
    if (wake_[0] >= 0) close(wake_[0]);
    if (wake_[1] >= 0) close(wake_[1]);
  }

  // ----- calls of the windows' threads: queued for the presenter's thread,
  // which does them in order; none waits for the X server.

  void Show(HWND hwnd, bool visible) override {
    if (g_displayLost) return;
    if (!visible) {
      Queue(hwnd, [this](Pane& p) {
        p.wantMapped = false;
        if (p.window != 0 && p.mapped) XUnmapWindow(dpy_, p.window);
        p.mapped = false;
      });
      return;
    }
    Queue(hwnd, [this, hwnd, look = LookOf(hwnd)](Pane& p) {
      if (!EnsureWindow(hwnd, p, look)) return;
      p.wantMapped = true;
      MapIfPainted(p);
    });
  }

  void Present(HWND hwnd, const Surface& pixels, const RECT& changed, bool hasKey, COLORREF key) override {
    if (g_displayLost || pixels.empty()) return;
    std::shared_ptr<Pane> pane = PaneOf(hwnd);
    const PixelRect rect{changed.left, changed.top, changed.right, changed.bottom};
    if (pane->pixels.Put(pixels.data(), pixels.width(), pixels.height(), rect, hasKey, PixelFromColor(key))) Wake();
  }

  void Place(HWND hwnd, const RECT& r) override {
    if (g_displayLost) return;
    Queue(hwnd, [this, r](Pane& p) {
      // A window not shown yet is made where it is when it shows.
      if (p.window == 0) return;
      const int width = std::max<LONG>(r.right - r.left, 1), height = std::max<LONG>(r.bottom - r.top, 1);
      SetSizeHints(p.window, r.left, r.top, width, height);
      XMoveResizeWindow(dpy_, p.window, r.left, r.top, static_cast<unsigned>(width), static_cast<unsigned>(height));
    });
  }

  void Raise(HWND hwnd) override {
    if (g_displayLost) return;
    Queue(hwnd, [this](Pane& p) {
      // A window not painted yet comes up raised when it is.
      if (p.window == 0 || !p.painted) return;
      if (WindowManagerSupports(netActiveWindow_)) {
        // The window manager raises, focuses and de-iconifies the window.
        // The request is the user's own (another start of the program), so
        // it is sent as a pager would send it, which focus-stealing
        // prevention lets through.
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = p.window;
        e.xclient.message_type = netActiveWindow_;
        e.xclient.format = 32;
        e.xclient.data.l[0] = 2;  // source: pager (the user's request)
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(dpy_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
      } else if (p.wantMapped) {
        // Mapping an iconified window asks the window manager to restore it.
        XMapRaised(dpy_, p.window);
        p.mapped = true;
        XRaiseWindow(dpy_, p.window);
        FocusIfViewable(p.window);
      }
    });
  }

  void SetTitle(HWND hwnd, const std::u16string& title) override {
    if (g_displayLost) return;
    Queue(hwnd, [this, title](Pane& p) {
      if (p.window != 0) StoreTitle(p.window, title);
    });
  }

  // The program ends without a window of its own (it stepped aside for a
  // running copy): the launch's feedback ends now.
  void EndStartupFeedback() override {
    if (g_displayLost || startupId_.empty()) return;
    Asking asking(*this);
    SendStartupRemove();
  }

  void Destroyed(HWND hwnd) override {
    std::shared_ptr<Pane> pane;
    {
      std::lock_guard<std::mutex> g(mutex_);
      auto it = panes_.find(hwnd);
      if (it == panes_.end()) return;
      pane = it->second;
      panes_.erase(it);
      // What was queued for it before still runs first; this goes last.
      commands_.push_back([this, hwnd, pane] { DestroyWindow(hwnd, *pane); });
    }
    Wake();
  }

  // ----- questions: answered on the caller's thread.

  bool PointerPosition(POINT* at) override {
    if (g_displayLost) return false;
    ::Window rootReturn = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    bool found = false;
    {
      Asking asking(*this);
      found = XQueryPointer(dpy_, root_, &rootReturn, &child, &rootX, &rootY, &x, &y, &mask);
    }
    if (!found) return false;
    *at = POINT{rootX, rootY};
    return true;
  }

  bool WorkAreaAt(POINT at, RECT* area) override {
    if (g_displayLost) return false;
    // The monitor at the point (or the nearest one), else the whole screen.
    RECT monitor{0, 0, DisplayWidth(dpy_, screen_), DisplayHeight(dpy_, screen_)};
    Asking asking(*this);
    if (hasMonitors_) {
      int count = 0;
      XRRMonitorInfo* monitors = XRRGetMonitors(dpy_, root_, True, &count);
      long best = LONG_MAX;
      for (int i = 0; i < count; ++i) {
        const RECT m{monitors[i].x, monitors[i].y, monitors[i].x + monitors[i].width,
                     monitors[i].y + monitors[i].height};
        const long dx = at.x < m.left ? m.left - at.x : (at.x >= m.right ? at.x - m.right + 1 : 0);
        const long dy = at.y < m.top ? m.top - at.y : (at.y >= m.bottom ? at.y - m.bottom + 1 : 0);
        if (dx + dy < best && m.right > m.left && m.bottom > m.top) {
          best = dx + dy;
          monitor = m;
        }
      }
      if (monitors != nullptr) XRRFreeMonitors(monitors);
    }
    *area = monitor;
    // Less the panels: the window manager's work area of the current desktop.
    RECT work{};
    if (DesktopWorkArea(&work)) {
      RECT inside{};
      if (IntersectRect(&inside, &monitor, &work)) *area = inside;
    }
    return true;
  }

  // Forced by FLASHUPGRADE_SCALE, else GDK_SCALE (what GTK desktops set for
  // HiDPI), else Xft.dpi of the X resources: 2 from 192 dpi, 3 from 288.
  // The same on every monitor.
  int ScaleAt(POINT) override {
    const int forced = ForcedScale();
    if (forced > 0) return forced;
    if (const char* gdk = std::getenv("GDK_SCALE"); gdk != nullptr && gdk[0] >= '1' && gdk[0] <= '4' && gdk[1] == 0) {
      return gdk[0] - '0';
    }
    return std::clamp(xftDpi_ / 96, 1, 4);
  }
  // So a new window needs no question to the server (while the server is
  // busy, as with the windows of a closing dialog, an answer takes
  // milliseconds).
  int ScaleOfNewWindows() override { return ScaleAt(POINT{0, 0}); }

  bool BeginMove(HWND hwnd, POINT screenPoint) override {
    if (g_displayLost) return false;
    ::Window w = Lookup(hwnd);
    if (!w) return false;
    bool supported = false;
    {
      Asking asking(*this);
      supported = WindowManagerSupports(netMoveResize_);
    }
    if (!supported) return false;
    POINT at = screenPoint;
    {
      std::lock_guard<std::mutex> g(mutex_);
      if (lastPress_.first == w) at = lastPress_.second;  // where the server saw the press
    }
    // The press's implicit grab goes to the window manager, which moves the
    // window until the button goes up.
    XUngrabPointer(dpy_, CurrentTime);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = netMoveResize_;
    e.xclient.format = 32;
    e.xclient.data.l[0] = at.x;
    e.xclient.data.l[1] = at.y;
    e.xclient.data.l[2] = 8;  // _NET_WM_MOVERESIZE_MOVE
    e.xclient.data.l[3] = Button1;
    e.xclient.data.l[4] = 1;  // source: application
    XSendEvent(dpy_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(dpy_);
    return true;
  }

 private:
  // One top-level window. `pixels` is shared with the windows' threads; the
  // rest belongs to the presenter's thread.
  struct Pane {
    PendingPixels pixels;
    ::Window window = 0;
    // The window's background: the server repaints what is exposed from it
    // without asking us, and a window is mapped only once its first picture
    // is in it, so the screen never shows a window before it is painted.
    Pixmap picture = 0;
    int pictureWidth = 0, pictureHeight = 0;
    bool painted = false;     // a picture has gone to the server
    bool wantMapped = false;  // shown by the layer
    bool mapped = false;
    bool destroyed = false;
  };

  std::shared_ptr<Pane> PaneOf(HWND hwnd) {
    std::lock_guard<std::mutex> g(mutex_);
    std::shared_ptr<Pane>& pane = panes_[hwnd];
    if (!pane) pane = std::make_shared<Pane>();
    return pane;
  }

  void Queue(HWND hwnd, std::function<void(Pane&)> command) {
    {
      std::lock_guard<std::mutex> g(mutex_);
      std::shared_ptr<Pane>& pane = panes_[hwnd];
      if (!pane) pane = std::make_shared<Pane>();
      commands_.push_back([pane, command = std::move(command)] {
        if (!pane->destroyed) command(*pane);
      });
    }
    Wake();
  }

  void Wake() {
    if (wake_[1] >= 0) {
      char c = 1;
      (void)!write(wake_[1], &c, 1);
    }
  }

  // A question to the server asked on a window's thread, which reads the
  // answer from the connection itself. Meanwhile the presenter's thread
  // leaves the connection alone and listens to the wake-up pipe only: the
  // answer, readable but not its to take, would otherwise wake it again and
  // again, a busy loop on the processor the asking thread needs to read it.
  // At the end it is woken: Xlib may have read events meanwhile, which it
  // would not see waiting on the connection.
  class Asking {
   public:
    explicit Asking(X11Presenter& presenter) : presenter_(presenter) { ++presenter_.asking_; }
    ~Asking() {
      --presenter_.asking_;
      presenter_.Wake();
    }
    Asking(const Asking&) = delete;
    Asking& operator=(const Asking&) = delete;

   private:
    X11Presenter& presenter_;
  };

  ::Window Lookup(HWND hwnd) {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = byHwnd_.find(hwnd);
    return it == byHwnd_.end() ? 0 : it->second;
  }

  // Xft.dpi from the X resources the desktop loaded (96 when none). Xlib
  // reads them once, when the connection opens.
  int XftDpi() {
    const char* resources = XResourceManagerString(dpy_);
    const std::string text = resources != nullptr ? resources : "";
    const std::string key = "Xft.dpi:";
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
      if (at != 0 && text[at - 1] != '\n') continue;
      const double dpi = std::atof(text.c_str() + at + key.size());
      if (dpi > 0 && dpi < 10000) return static_cast<int>(dpi);
    }
    return 96;
  }

  // Whether the running window manager says it handles an EWMH request.
  bool WindowManagerSupports(Atom request) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(dpy_, root_, netSupported_, 0, 4096, False, XA_ATOM, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr && format == 32) {
      const Atom* atoms = reinterpret_cast<const Atom*>(data);
      for (unsigned long i = 0; i < count && !found; ++i) found = atoms[i] == request;
    }
    if (data != nullptr) XFree(data);
    return found;
  }

  // The work area the window manager gives the current desktop.
  bool DesktopWorkArea(RECT* out) {
    long desktop = 0;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy_, root_, netCurrentDesktop_, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr && format == 32 && count == 1) {
      desktop = reinterpret_cast<const long*>(data)[0];
    }
    if (data != nullptr) XFree(data);
    data = nullptr;
    bool found = false;
    if (desktop >= 0 && desktop < 64 &&
        XGetWindowProperty(dpy_, root_, netWorkArea_, desktop * 4, 4, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr && format == 32 && count == 4) {
      const long* v = reinterpret_cast<const long*>(data);
      if (v[2] > 0 && v[3] > 0) {
        *out = RECT{static_cast<LONG>(v[0]), static_cast<LONG>(v[1]), static_cast<LONG>(v[0] + v[2]),
                    static_cast<LONG>(v[1] + v[3])};
        found = true;
      }
    }
    if (data != nullptr) XFree(data);
    return found;
  }

  // The startup-notification protocol's "remove" for the launch's id, once:
  // a message of 8-bit client messages to the root window, 20 bytes each,
  // the first of type _NET_STARTUP_INFO_BEGIN, ending in a NUL, from a
  // window of ours that names it.
  void SendStartupRemove() {
    if (startupId_.empty() || startupEnded_.exchange(true)) return;
    std::string value = startupId_;
    if (value.find_first_of(" \"\\") != std::string::npos) {
      std::string quoted = "\"";
      for (char c : value) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
      }
      value = quoted + "\"";
    }
    std::string message = "remove: ID=" + value;
    message.push_back('\0');
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    ::Window sender = XCreateWindow(dpy_, root_, -100, -100, 1, 1, 0, 0, InputOnly, CopyFromParent,
                                    CWOverrideRedirect, &attrs);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.display = dpy_;
    e.xclient.window = sender;
    e.xclient.format = 8;
    for (std::size_t at = 0; at < message.size(); at += 20) {
      e.xclient.message_type = at == 0 ? startupInfoBegin_ : startupInfo_;
      std::memset(e.xclient.data.b, 0, sizeof e.xclient.data.b);
      std::memcpy(e.xclient.data.b, message.data() + at, std::min<std::size_t>(20, message.size() - at));
      XSendEvent(dpy_, root_, False, PropertyChangeMask, &e);
    }
    XDestroyWindow(dpy_, sender);
    XFlush(dpy_);
  }

  // ----- the presenter's thread

  // The window keeps the size the program gives it (min = max: nothing to
  // maximise or resize) and opens where the program places it.
  void SetSizeHints(::Window w, int x, int y, int width, int height) {
    XSizeHints hints{};
    hints.flags = PPosition | USPosition | PSize | PMinSize | PMaxSize;
    hints.x = x;
    hints.y = y;
    hints.width = hints.min_width = hints.max_width = width;
    hints.height = hints.min_height = hints.max_height = height;
    XSetWMNormalHints(dpy_, w, &hints);
  }

  void StoreTitle(::Window w, const std::u16string& title) {
    const std::string t = Utf16ToUtf8(title);
    XStoreName(dpy_, w, t.c_str());
    XChangeProperty(dpy_, w, netWmName_, utf8_, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(t.data()), static_cast<int>(t.size()));
  }

  bool EnsureWindow(HWND hwnd, Pane& p, const Look& look) {
    if (p.window != 0) return true;
    XSetWindowAttributes attrs{};
    attrs.background_pixel = BlackPixel(dpy_, screen_);
    attrs.event_mask = PointerMotionMask | ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask |
                       LeaveWindowMask | StructureNotifyMask;
    const RECT& r = look.rect;
    const int width = std::max<LONG>(r.right - r.left, 1), height = std::max<LONG>(r.bottom - r.top, 1);
    ::Window w = XCreateWindow(dpy_, root_, r.left, r.top, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                             CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attrs);
    XSetWMProtocols(dpy_, w, &wmDelete_, 1);
    SetSizeHints(w, r.left, r.top, width, height);
    // Who the window belongs to: the desktop's StartupWMClass, the task
    // list's grouping, and the process behind it.
    XClassHint classHint{};
    char resName[] = "flash-upgrade";
    char resClass[] = "FlashUpgrade";
    classHint.res_name = resName;
    classHint.res_class = resClass;
    XSetClassHint(dpy_, w, &classHint);
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0 && host[0] != 0) {
      XChangeProperty(dpy_, w, XA_WM_CLIENT_MACHINE, XA_STRING, 8, PropModeReplace,
                      reinterpret_cast<unsigned char*>(host), static_cast<int>(std::strlen(host)));
    }
    const long pid = static_cast<long>(getpid());
    XChangeProperty(dpy_, w, netWmPid_, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    if ((look.style & WS_CAPTION) != WS_CAPTION) {
      // No frame from the window manager: the window draws all of itself.
      long motif[5] = {2, 0, 0, 0, 0};  // flags: decorations; decorations: none
      XChangeProperty(dpy_, w, motifHints_, motifHints_, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(motif), 5);
    }
    StoreTitle(w, look.title);
    // The first window belongs to the desktop's launch.
    if (!startupId_.empty() && !startupEnded_.load()) {
      XChangeProperty(dpy_, w, netStartupId_, utf8_, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(startupId_.data()), static_cast<int>(startupId_.size()));
    }
    p.window = w;
    // The first picture's buffers are made now, while the window's thread
    // paints it; then it only copies into them. (A window too large for a
    // picture gets none.)
    if (Surface::SizeAllowed(width, height)) {
      p.pixels.Prepare(width, height);
      const std::size_t pictureSize = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
      if (!MakeShared(pictureSize) && frame_.pixels.size() < pictureSize) frame_.pixels.assign(pictureSize, 0);
    }
    {
      std::lock_guard<std::mutex> g(mutex_);
      byHwnd_[hwnd] = w;
      byWindow_[w] = hwnd;
    }
    {
      std::lock_guard<std::mutex> g(Quit().mutex);
      Quit().windows.push_back(hwnd);
    }
    return true;
  }

  void DestroyWindow(HWND hwnd, Pane& p) {
    p.destroyed = true;
    {
      std::lock_guard<std::mutex> g(mutex_);
      byHwnd_.erase(hwnd);
      if (p.window != 0) byWindow_.erase(p.window);
    }
    {
      std::lock_guard<std::mutex> g(Quit().mutex);
      std::vector<HWND>& windows = Quit().windows;
      windows.erase(std::remove(windows.begin(), windows.end(), hwnd), windows.end());
    }
    if (p.window != 0) XDestroyWindow(dpy_, p.window);
    if (p.picture != 0) XFreePixmap(dpy_, p.picture);
    p.window = 0;
    p.picture = 0;
  }

  // Memory shared with the X server (MIT-SHM), made with a window for its
  // first picture: the server copies the picture from there instead of
  // reading it through the connection. Used once, then dropped (a whole
  // picture is not kept twice).
  struct Shared {
    XShmSegmentInfo info{};
    std::uint32_t* pixels = nullptr;
    std::size_t room = 0;  // in pixels
  };

  // Only with a server on this machine that has the extension, and pixels
  // laid out as ours are (little-endian 0x00RRGGBB).
  bool SharedUsable() {
    if (sharedUsable_ < 0) {
      sharedUsable_ = 0;
      const char* name = DisplayString(dpy_);
      const bool local = name != nullptr && (name[0] == ':' || std::strncmp(name, "unix:", 5) == 0);
      int request = 0, event = 0, error = 0;
      if (local && trueColor_ && std::endian::native == std::endian::little && ImageByteOrder(dpy_) == LSBFirst &&
          XQueryExtension(dpy_, "MIT-SHM", &request, &event, &error)) {
        g_shmRequest = request;
        sharedUsable_ = 1;
      }
    }
    return sharedUsable_ == 1;
  }

  // Shared memory for `count` pixels, attached by the server; false when
  // there is none (a server that refuses it is not asked again).
  bool MakeShared(std::size_t count) {
    if (shared_.pixels != nullptr && shared_.room >= count) return true;
    DropShared();
    if (!SharedUsable()) return false;
    const int id = shmget(IPC_PRIVATE, count * sizeof(std::uint32_t), IPC_CREAT | 0600);
    if (id < 0) return false;
    void* at = shmat(id, nullptr, 0);
    if (at == reinterpret_cast<void*>(-1)) {
      shmctl(id, IPC_RMID, nullptr);
      return false;
    }
    shared_.info.shmid = id;
    shared_.info.shmaddr = static_cast<char*>(at);
    shared_.info.readOnly = True;
    g_shmAttachFailed = false;
    const bool sent = XShmAttach(dpy_, &shared_.info);
    XSync(dpy_, False);
    // Freed once both sides let go of it, also when the process dies.
    shmctl(id, IPC_RMID, nullptr);
    if (!sent || g_shmAttachFailed || g_displayLost) {
      shmdt(at);
      shared_ = Shared{};
      sharedUsable_ = 0;
      return false;
    }
    shared_.pixels = static_cast<std::uint32_t*>(at);
    shared_.room = count;
    // Its pages made and written now, not while the picture waits to be
    // copied in (made in one call where the kernel can).
    madvise(at, count * sizeof(std::uint32_t), MADV_POPULATE_WRITE);
    std::memset(at, 0, count * sizeof(std::uint32_t));
    return true;
  }

  void DropShared() {
    if (shared_.pixels == nullptr) return;
    // The server lets go after what it was asked before.
    if (!g_displayLost) XShmDetach(dpy_, &shared_.info);
    shmdt(shared_.info.shmaddr);
    shared_ = Shared{};
  }

  // The frame's pixels, taken into the shared memory, into the picture.
  bool PutShared(Pane& p, const PendingPixels::Frame& f) {
    const unsigned width = static_cast<unsigned>(f.rect.Width()), height = static_cast<unsigned>(f.rect.Height());
    XImage* image = XShmCreateImage(dpy_, visual_, static_cast<unsigned>(depth_), ZPixmap, shared_.info.shmaddr,
                                    &shared_.info, width, height);
    if (image == nullptr) return false;
    const bool same = image->bits_per_pixel == 32 && image->bytes_per_line == f.rect.Width() * 4;
    if (same) {
      XShmPutImage(dpy_, p.picture, DefaultGC(dpy_, screen_), image, 0, 0, f.rect.left, f.rect.top, width, height,
                   False);
    }
    XDestroyImage(image);  // the structure only: the memory is the segment's
    return same;
  }

  // The window's shape as rectangles, in one request. (A mask would need a
  // bitmap, and Xlib's first bitmap loads the cursor library: milliseconds
  // on the way to the first frame.) False for a shape of too many pieces.
  bool ShapeByRectangles(Pane& p, const PendingPixels::Frame& f) {
    constexpr std::size_t kMostRectangles = 16384;
    if (f.width > SHRT_MAX || f.height > SHRT_MAX) return false;
    std::vector<PixelRect> rects;
    if (!ShapeRectangles(f, kMostRectangles, &rects)) return false;
    std::vector<XRectangle> shape(rects.size());
    for (std::size_t i = 0; i < rects.size(); ++i) {
      shape[i] = XRectangle{static_cast<short>(rects[i].left), static_cast<short>(rects[i].top),
                            static_cast<unsigned short>(rects[i].Width()), static_cast<unsigned short>(rects[i].Height())};
    }
    XShapeCombineRectangles(dpy_, p.window, ShapeBounding, 0, 0, shape.data(), static_cast<int>(shape.size()), ShapeSet,
                            YXBanded);
    return true;
  }

  void MapIfPainted(Pane& p) {
    if (p.window == 0 || !p.wantMapped || p.mapped || !p.painted) return;
    XMapRaised(dpy_, p.window);
    p.mapped = true;
    // The program is on the screen: the launch's feedback ends.
    SendStartupRemove();
  }

  // Puts what changed into the window's picture and shows it.
  void ShowFrame(Pane& p, const PendingPixels::Frame& f) {
    if (!trueColor_) {
      // Only true-colour 24/32-bit screens are supported: the window stays black.
      p.painted = true;
      MapIfPainted(p);
      return;
    }
    const bool newPicture = p.picture == 0 || p.pictureWidth != f.width || p.pictureHeight != f.height;
    Pixmap old = 0;
    if (newPicture) {
      // A new size brings the whole picture (PendingPixels).
      old = p.picture;
      p.picture = XCreatePixmap(dpy_, p.window, static_cast<unsigned>(f.width), static_cast<unsigned>(f.height),
                                static_cast<unsigned>(depth_));
      p.pictureWidth = f.width;
      p.pictureHeight = f.height;
    }
    if (!f.rect.Empty() && !(f.inPlace && PutShared(p, f))) {
      const std::uint32_t* pixels = f.inPlace ? shared_.pixels : f.pixels.data();
      XImage* image = XCreateImage(dpy_, visual_, static_cast<unsigned>(depth_), ZPixmap, 0,
                                   reinterpret_cast<char*>(const_cast<std::uint32_t*>(pixels)),
                                   static_cast<unsigned>(f.rect.Width()), static_cast<unsigned>(f.rect.Height()), 32,
                                   f.rect.Width() * 4);
      if (image != nullptr) {
        image->byte_order = LSBFirst;
        XPutImage(dpy_, p.picture, DefaultGC(dpy_, screen_), image, 0, 0, f.rect.left, f.rect.top,
                  static_cast<unsigned>(f.rect.Width()), static_cast<unsigned>(f.rect.Height()));
        image->data = nullptr;  // the pixels are the frame's
        XDestroyImage(image);
      }
    }
    // The shape after the picture: what it uncovers is painted from the new
    // picture, so the colour key never shows, not even for a moment.
    if (hasShape_ && f.shapeChanged) {
      if (!f.hasKey) {
        XShapeCombineMask(dpy_, p.window, ShapeBounding, 0, 0, None, ShapeSet);
      } else if (!ShapeByRectangles(p, f)) {
        Pixmap mask = XCreatePixmapFromBitmapData(dpy_, p.window, reinterpret_cast<char*>(const_cast<std::uint8_t*>(f.shape.data())),
                                                  static_cast<unsigned>(f.width), static_cast<unsigned>(f.height), 1, 0, 1);
        XShapeCombineMask(dpy_, p.window, ShapeBounding, 0, 0, mask, ShapeSet);
        XFreePixmap(dpy_, mask);
      }
    }
    if (newPicture) {
      XSetWindowBackgroundPixmap(dpy_, p.window, p.picture);
      if (old != 0) XFreePixmap(dpy_, old);
      if (p.mapped) XClearWindow(dpy_, p.window);
    } else if (p.mapped && !f.rect.Empty()) {
      XClearArea(dpy_, p.window, f.rect.left, f.rect.top, static_cast<unsigned>(f.rect.Width()),
                 static_cast<unsigned>(f.rect.Height()), False);
    }
    p.painted = true;
    MapIfPainted(p);
  }

  // Runs what the windows' threads asked for, then shows what they painted.
  void DoQueuedWork() {
    std::deque<std::function<void()>> commands;
    {
      std::lock_guard<std::mutex> g(mutex_);
      commands.swap(commands_);
    }
    for (auto& command : commands) command();
    std::vector<std::shared_ptr<Pane>> panes;
    {
      std::lock_guard<std::mutex> g(mutex_);
      for (auto& [hwnd, pane] : panes_) panes.push_back(pane);
    }
    for (auto& pane : panes) {
      // A window not made yet keeps its pixels until it is.
      if (pane->window == 0 || pane->destroyed) continue;
      if (!pane->pixels.Take(&frame_, shared_.pixels, shared_.room)) continue;
      ShowFrame(*pane, frame_);
      // The shared memory was for a first picture.
      if (frame_.inPlace && frame_.rect.Width() == frame_.width && frame_.rect.Height() == frame_.height) {
        DropShared();
      }
    }
    if (frame_.pixels.capacity() > (std::size_t{1} << 17)) frame_.pixels = {};  // a whole picture is not kept twice
  }

  void FocusIfViewable(::Window w) {
    XWindowAttributes a;
    if (XGetWindowAttributes(dpy_, w, &a) && a.map_state == IsViewable) {
      XSetInputFocus(dpy_, w, RevertToParent, CurrentTime);
    }
  }

  HWND HwndOf(::Window w) {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = byWindow_.find(w);
    return it == byWindow_.end() ? nullptr : it->second;
  }

  void Handle(XEvent& e) {
    HWND hwnd = HwndOf(e.xany.window);
    if (hwnd == nullptr) return;
    InputEvent ev{};
    ev.top = hwnd;
    switch (e.type) {
      case MapNotify:
        // Without a window manager the keyboard focus follows the pointer;
        // give it to the window that just appeared.
        XSetInputFocus(dpy_, e.xmap.window, RevertToParent, CurrentTime);
        return;
      case MotionNotify:
        ev.kind = InputKind::Move;
        ev.x = e.xmotion.x;
        ev.y = e.xmotion.y;
        break;
      case ConfigureNotify: {
        // Moved by the window manager (or placed by us): where it is now.
        int x = e.xconfigure.x, y = e.xconfigure.y;
        if (!e.xconfigure.send_event) {
          // A real event is relative to the parent, which a window manager
          // may have put around the window.
          ::Window child = 0;
          if (!XTranslateCoordinates(dpy_, e.xconfigure.window, root_, 0, 0, &x, &y, &child)) return;
        }
        ev.kind = InputKind::Moved;
        ev.x = x;
        ev.y = y;
        break;
      }
      case ButtonPress:
      case ButtonRelease:
        if (e.xbutton.button != Button1) return;
        if (e.type == ButtonPress) {
          XSetInputFocus(dpy_, e.xbutton.window, RevertToParent, CurrentTime);
          std::lock_guard<std::mutex> g(mutex_);
          lastPress_ = {e.xbutton.window, POINT{e.xbutton.x_root, e.xbutton.y_root}};
        }
        ev.kind = e.type == ButtonPress ? InputKind::LeftDown : InputKind::LeftUp;
        ev.x = e.xbutton.x;
        ev.y = e.xbutton.y;
        break;
      case LeaveNotify:
        if (e.xcrossing.mode != NotifyNormal) return;
        ev.kind = InputKind::Leave;
        break;
      case KeyPress:
      case KeyRelease: {
        KeySym sym = XLookupKeysym(&e.xkey, 0);
        ev.key = VirtualKeyOf(sym);
        if (ev.key == 0) return;
        ev.kind = e.type == KeyPress ? InputKind::KeyDown : InputKind::KeyUp;
        break;
      }
      case ClientMessage:
        if (e.xclient.message_type != wmProtocols_ || static_cast<Atom>(e.xclient.data.l[0]) != wmDelete_) return;
        ev.kind = InputKind::Close;
        break;
      default:
        return;
    }
    PostInput(ev);
  }

  // The presenter's thread: sleeps until the server sends something or a
  // window's thread asks for something (the wake-up pipe), never by the
  // clock.
  void Run() {
    const int fd = ConnectionNumber(dpy_);
    while (!stop_ && !g_displayLost) {
      // While a window's thread waits for an answer the connection is its
      // (Asking); poll leaves out an entry whose descriptor is negative.
      const bool listen = asking_.load() == 0 || wake_[0] < 0;
      pollfd fds[2] = {{listen ? fd : -1, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      const int n = poll(fds, wake_[0] >= 0 ? 2 : 1, -1);
      if (stop_) break;
      if (n < 0) continue;
      // A server that went away: the connection is at its end. Seen here,
      // before Xlib runs into it, the windows' threads end their runs.
      if (fds[0].revents & (POLLHUP | POLLERR)) {
        LoseDisplay();
        break;
      }
      if (fds[0].revents & POLLIN) {
        char c;
        if (recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
          LoseDisplay();
          break;
        }
      }
      if (fds[1].revents & POLLIN) {
        char drain[64];
        while (read(wake_[0], drain, sizeof drain) > 0) {
        }
      }
      // Until nothing is left: handling an event may ask the server and
      // read more of them.
      for (bool more = true; more && !stop_ && !g_displayLost;) {
        DoQueuedWork();
        // XPending sends what is queued and reads the connection; a dead
        // server shows up here. Only this thread takes events.
        std::vector<XEvent> events;
        while (!g_displayLost && XPending(dpy_) > 0) {
          XEvent e;
          XNextEvent(dpy_, &e);
          events.push_back(e);
        }
        for (auto& e : events) Handle(e);
        more = !events.empty();
      }
    }
  }

  Display* dpy_;
  int screen_ = 0;
  ::Window root_ = 0;
  Visual* visual_ = nullptr;
  int depth_ = 0;
  bool trueColor_ = false;
  bool hasShape_ = false;
  Atom wmDelete_ = 0, wmProtocols_ = 0, netWmName_ = 0, utf8_ = 0, motifHints_ = 0;
  Atom netWmPid_ = 0, netSupported_ = 0, netActiveWindow_ = 0, netMoveResize_ = 0, netWorkArea_ = 0,
       netCurrentDesktop_ = 0;
  Atom netStartupId_ = 0, startupInfoBegin_ = 0, startupInfo_ = 0;
  std::string startupId_;                  // DESKTOP_STARTUP_ID; empty: not launched with one
  std::atomic<bool> startupEnded_{false};  // its "remove" is sent
  bool hasMonitors_ = false;
  int xftDpi_ = 96;
  std::mutex mutex_;  // what follows, up to the thread's own
  std::pair<::Window, POINT> lastPress_{0, POINT{}};
  std::map<HWND, ::Window> byHwnd_;
  std::map<::Window, HWND> byWindow_;
  std::map<HWND, std::shared_ptr<Pane>> panes_;
  std::deque<std::function<void()>> commands_;
  PendingPixels::Frame frame_;  // the presenter's thread's
  Shared shared_;               // the presenter's thread's
  int sharedUsable_ = -1;       // SharedUsable: not known yet
  int wake_[2] = {-1, -1};
  std::atomic<int> asking_{0};  // questions of windows' threads under way (Asking)
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<Presenter> MakeNativePresenter(PresenterKind* kind) {
  *kind = PresenterKind::X11;
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == 0) return nullptr;
  XInitThreads();
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return nullptr;
  XSetIOErrorHandler(&OnIoError);
  XSetIOErrorExitHandler(dpy, &OnIoErrorExit, nullptr);
  XSetErrorHandler(&OnXError);
  return std::make_unique<X11Presenter>(dpy);
}

}  // namespace fu::ui
