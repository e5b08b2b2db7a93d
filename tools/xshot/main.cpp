// fu-xshot: what the X server shows, for scripts that check windows of other
// programs (the Windows GUI test under Wine). Reads the screen through Xlib,
// never through the program under test.
//
//   fu-xshot png WINDOW FILE      the screen area of a window (X id, decimal
//                                 or 0x hex) as a PNG file
//   fu-xshot pixel X Y            the screen's colour at (X, Y) as RRGGBB
//   fu-xshot count X Y W H RRGGBB [TOL]
//                                 how many pixels of the rectangle have the
//                                 colour (each channel within TOL, default 0)
//   fu-xshot pointer X Y          moves the pointer to (X, Y) on the screen
//   fu-xshot focus [WINDOW]       the top-level window with the keyboard
//                                 focus (decimal X id; 0 when none); with
//                                 WINDOW, gives that window the focus
//   fu-xshot decoy                maps a small window in the screen's
//                                 bottom right corner, gives it the focus,
//                                 prints its id and stays until killed
// Exit status 0 on success, 1 when the display or the window cannot be read,
// 2 on a usage error.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/gdi.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: fu-xshot png WINDOW FILE | pixel X Y | count X Y W H RRGGBB [TOL] | pointer X Y | focus [WINDOW] | decoy\n");
  return 2;
}

bool Number(const char* text, long* out) {
  char* end = nullptr;
  *out = std::strtol(text, &end, 0);
  return end != text && *end == 0;
}

// The screen's pixels of a rectangle (0x00RRGGBB), clipped to the screen.
bool Grab(Display* dpy, long x, long y, long w, long h, fu::Surface* out) {
  const int screenW = DisplayWidth(dpy, DefaultScreen(dpy)), screenH = DisplayHeight(dpy, DefaultScreen(dpy));
  if (w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > screenW || y + h > screenH) return false;
  XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), static_cast<int>(x), static_cast<int>(y),
                          static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
  if (img == nullptr) return false;
  *out = fu::Surface(static_cast<int>(w), static_cast<int>(h), 0);
  for (long j = 0; j < h; ++j) {
    for (long i = 0; i < w; ++i) {
      const unsigned long p = XGetPixel(img, static_cast<int>(i), static_cast<int>(j));
      out->set(static_cast<int>(i), static_cast<int>(j), static_cast<fu::Pixel>(p & 0xFFFFFF));
    }
  }
  XDestroyImage(img);
  return true;
}

Window TopLevelOf(Display* dpy, Window w) {
  const Window root = DefaultRootWindow(dpy);
  while (w != 0 && w != root && w != PointerRoot) {
    Window r, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, w, &r, &parent, &children, &n)) return 0;
    if (children) XFree(children);
    if (parent == root) return w;
    w = parent;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) {
    std::fprintf(stderr, "fu-xshot: cannot open the display\n");
    return 1;
  }
  if (command == "png" && argc == 4) {
    long id;
    if (!Number(argv[2], &id)) return Usage();
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, static_cast<Window>(id), &a)) return 1;
    Window child;
    int x = 0, y = 0;
    XTranslateCoordinates(dpy, static_cast<Window>(id), DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    fu::Surface s;
    if (!Grab(dpy, x, y, a.width, a.height, &s) || !fu::SaveSurfaceAsPng(s, argv[3])) return 1;
    return 0;
  }
  if (command == "pixel" && argc == 4) {
    long x, y;
    fu::Surface s;
    if (!Number(argv[2], &x) || !Number(argv[3], &y)) return Usage();
    if (!Grab(dpy, x, y, 1, 1, &s)) return 1;
    std::printf("%06X\n", s.at(0, 0));
    return 0;
  }
  if (command == "count" && (argc == 7 || argc == 8)) {
    long x, y, w, h, tolerance = 0;
    if (!Number(argv[2], &x) || !Number(argv[3], &y) || !Number(argv[4], &w) || !Number(argv[5], &h) ||
        (argc == 8 && !Number(argv[7], &tolerance))) {
      return Usage();
    }
    char* end = nullptr;
    const unsigned long color = std::strtoul(argv[6], &end, 16);
    if (end == argv[6] || *end != 0) return Usage();
    fu::Surface s;
    if (!Grab(dpy, x, y, w, h, &s)) return 1;
    auto near = [tolerance](long a, long b) { return std::labs(a - b) <= tolerance; };
    long matching = 0;
    for (int j = 0; j < s.height(); ++j) {
      for (int i = 0; i < s.width(); ++i) {
        const fu::Pixel p = s.at(i, j);
        matching += near((p >> 16) & 0xFF, (color >> 16) & 0xFF) && near((p >> 8) & 0xFF, (color >> 8) & 0xFF) &&
                    near(p & 0xFF, color & 0xFF);
      }
    }
    std::printf("%ld\n", matching);
    return 0;
  }
  if (command == "pointer" && argc == 4) {
    long x, y;
    if (!Number(argv[2], &x) || !Number(argv[3], &y)) return Usage();
    XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, static_cast<int>(x), static_cast<int>(y));
    XSync(dpy, False);
    return 0;
  }
  if (command == "focus" && argc == 3) {
    long id;
    if (!Number(argv[2], &id)) return Usage();
    XSetInputFocus(dpy, static_cast<Window>(id), RevertToPointerRoot, CurrentTime);
    XSync(dpy, False);
    return 0;
  }
  if (command == "focus" && argc == 2) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    std::printf("%lu\n", static_cast<unsigned long>(TopLevelOf(dpy, focus)));
    return 0;
  }
  if (command == "decoy" && argc == 2) {
    const int screen = DefaultScreen(dpy);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixel = WhitePixel(dpy, screen);
    const int x = DisplayWidth(dpy, screen) - 100, y = DisplayHeight(dpy, screen) - 50;
    const Window w = XCreateWindow(dpy, DefaultRootWindow(dpy), x, y, 100, 50, 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
    XStoreName(dpy, w, "fu-xshot decoy");
    XMapRaised(dpy, w);
    XSync(dpy, False);
    XSetInputFocus(dpy, w, RevertToPointerRoot, CurrentTime);
    XSync(dpy, False);
    std::printf("%lu\n", static_cast<unsigned long>(w));
    std::fflush(stdout);
    for (;;) pause();
  }
  return Usage();
}
