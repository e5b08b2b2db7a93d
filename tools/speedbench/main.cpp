// fu-speedbench: what a user waits for, measured from outside the program,
// run by hand (tools/speed-bench.sh runs it in the usual ways).
//
//   fu-speedbench [--runs N] [--idle SECONDS] [--upgrade] [--settle MS] -- PROGRAM [ARGS...]
//
// Each run starts PROGRAM (with FLASHUPGRADE_DEBUG=1, which makes it name
// every screen it draws on standard error) and measures:
//  - with a display (X11): the time from exec to the first complete frame
//    the X server shows of the program's window. Every change of the window
//    (Damage extension) is grabbed from the screen as it happens; once the
//    window has settled, the first grab equal to the settled picture is the
//    first complete frame, and the different grabs before it are frames the
//    user saw before the window was painted. Then the peak memory (VmHWM),
//    with --idle the wake-ups per second of all the program's threads while
//    it waits for the user (context switches), with --upgrade a whole
//    upgrade (a click on "UPGRADE NOW" with xdotool, until the result
//    screen) and its peak memory, and last the time from the window
//    manager's close request to the end of the process.
//  - without a display (headless presenter): the time from exec to the
//    first screen drawn (its debug line) and the peak memory then.
// The medians of all runs close the output.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Options {
  int runs = 5;
  double idleSeconds = 0;
  bool upgrade = false;
  int settleMs = 1000;
  std::vector<char*> command;
};

struct Result {
  std::optional<double> firstFrameMs, mappedMs, paintedMs, exitMs, idleWakeups, offerRssMb, upgradeRssMb;
  int incompleteFrames = 0;
};

int Usage() {
  std::fprintf(stderr, "usage: fu-speedbench [--runs N] [--idle SECONDS] [--upgrade] [--settle MS] -- PROGRAM [ARGS...]\n");
  return 2;
}

// ---------------------------------------------------------------- the child

struct Child {
  pid_t pid = -1;
  int err = -1;  // its standard error (non-blocking)
  std::string pending;  // a line not yet complete
  Clock::time_point start;
};

bool Spawn(const Options& o, Child* child) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  setenv("FLASHUPGRADE_DEBUG", "1", 1);
  child->start = Clock::now();
  const int failed = posix_spawnp(&child->pid, o.command[0], &actions, nullptr, o.command.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (failed != 0) {
    close(fds[0]);
    std::fprintf(stderr, "fu-speedbench: cannot start %s: %s\n", o.command[0], std::strerror(failed));
    return false;
  }
  child->err = fds[0];
  fcntl(child->err, F_SETFL, O_NONBLOCK);
  return true;
}

// Reads what the child wrote; the complete lines that name a drawn screen.
std::vector<std::string> ReadScreens(Child* child, bool* ended) {
  std::vector<std::string> screens;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(child->err, buffer, sizeof buffer);
    if (n == 0) *ended = true;
    if (n <= 0) break;
    child->pending.append(buffer, static_cast<std::size_t>(n));
  }
  for (std::size_t end; (end = child->pending.find('\n')) != std::string::npos;) {
    std::string line = child->pending.substr(0, end);
    child->pending.erase(0, end + 1);
    if (line.rfind("FlashUpgrade shows screen", 0) == 0) screens.push_back(line);
  }
  return screens;
}

double PeakRssMb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}

// Context switches of all the process's threads so far: each one is a
// thread that went to sleep (or was put aside) after it had woken.
long ContextSwitches(pid_t pid) {
  long total = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return -1;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream status(tasks + "/" + e->d_name + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        total += std::atol(line.c_str() + line.find(':') + 1);
      }
    }
  }
  closedir(dir);
  return total;
}

void EndChild(Child* child) {
  if (child->pid > 0) {
    kill(child->pid, SIGKILL);
    waitpid(child->pid, nullptr, 0);
  }
  if (child->err >= 0) close(child->err);
  child->pid = -1;
  child->err = -1;
}

// ---------------------------------------------------------------- headless

bool RunHeadless(const Options& o, Result* r) {
  Child child;
  if (!Spawn(o, &child)) return false;
  bool ended = false;
  while (!ended && Ms(Clock::now() - child.start) < 10000) {
    pollfd p{child.err, POLLIN, 0};
    poll(&p, 1, 100);
    if (!ReadScreens(&child, &ended).empty()) {
      r->paintedMs = Ms(Clock::now() - child.start);
      r->firstFrameMs = r->paintedMs;
      r->offerRssMb = PeakRssMb(child.pid);
      break;
    }
  }
  EndChild(&child);
  return r->firstFrameMs.has_value();
}

// ---------------------------------------------------------------- X11

std::uint64_t Hash(const XImage* img) {
  std::uint64_t h = 1469598103934665603ull;
  for (int y = 0; y < img->height; ++y) {
    const unsigned char* row = reinterpret_cast<const unsigned char*>(img->data) + static_cast<long>(y) * img->bytes_per_line;
    for (int x = 0; x < img->width * 4; ++x) {
      if (x % 4 == 3) continue;  // the unused byte of a 24-bit pixel
      h = (h ^ row[x]) * 1099511628211ull;
    }
  }
  return h;
}

class XBench {
 public:
  explicit XBench(Display* dpy) : dpy_(dpy), root_(DefaultRootWindow(dpy)) {
    XDamageQueryExtension(dpy_, &damageEvent_, &damageError_);
    XSelectInput(dpy_, root_, SubstructureNotifyMask);
    wmPid_ = XInternAtom(dpy_, "_NET_WM_PID", False);
    wmProtocols_ = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    wmDelete_ = XInternAtom(dpy_, "WM_DELETE_WINDOW", False);
    XSync(dpy_, False);
  }

  bool Run(const Options& o, Result* r) {
    windows_.clear();
    frames_.clear();
    Child child;
    if (!Spawn(o, &child)) return false;
    window_ = 0;
    Clock::time_point lastChange{};
    bool ended = false;
    // The first screen, until it has not changed for the settle time.
    while (!ended) {
      Pump(child, &lastChange, &ended, r);
      if (window_ != 0 && !frames_.empty() && Ms(Clock::now() - lastChange) >= o.settleMs) break;
      if (Ms(Clock::now() - child.start) > 20000) {
        std::fprintf(stderr, "fu-speedbench: no settled window within 20 s\n");
        EndChild(&child);
        return false;
      }
    }
    if (ended || window_ == 0) {
      EndChild(&child);
      return false;
    }
    const std::uint64_t settled = Grab(window_);
    for (const auto& [at, hash] : frames_) {
      if (hash == settled) {
        r->firstFrameMs = at;
        break;
      }
      ++r->incompleteFrames;
    }
    r->offerRssMb = PeakRssMb(child.pid);

    if (o.idleSeconds > 0) {
      const long before = ContextSwitches(child.pid);
      const auto from = Clock::now();
      while (Ms(Clock::now() - from) < o.idleSeconds * 1000) {
        pollfd p{child.err, POLLIN, 0};
        poll(&p, 1, 100);
        ReadScreens(&child, &ended);
      }
      const long after = ContextSwitches(child.pid);
      r->idleWakeups = static_cast<double>(after - before) / (Ms(Clock::now() - from) / 1000);
    }

    if (o.upgrade) {
      XWindowAttributes a{};
      XGetWindowAttributes(dpy_, window_, &a);
      const int scale = std::max(1, a.width / 500);
      // "UPGRADE NOW": x 307, 59 pixels above the bottom, 174 x 45.
      const std::string click = "xdotool mousemove --window " + std::to_string(window_) + " " +
                                std::to_string((307 + 87) * scale) + " " + std::to_string((353 - 59 + 22) * scale) +
                                " click 1";
      if (std::system(click.c_str()) != 0) std::fprintf(stderr, "fu-speedbench: xdotool failed\n");
      bool result = false;
      const auto from = Clock::now();
      while (!result && !ended && Ms(Clock::now() - from) < 120000) {
        pollfd p{child.err, POLLIN, 0};
        poll(&p, 1, 100);
        for (const std::string& line : ReadScreens(&child, &ended)) {
          result = result || line.find("successful") != std::string::npos;
        }
        DrainEvents();
      }
      if (!result) {
        std::fprintf(stderr, "fu-speedbench: the upgrade showed no result\n");
        EndChild(&child);
        return false;
      }
      r->upgradeRssMb = PeakRssMb(child.pid);
    }

    // The window manager's close request; the time until the process ended.
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window_;
    e.xclient.message_type = wmProtocols_;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(wmDelete_);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy_, window_, False, NoEventMask, &e);
    XSync(dpy_, False);
    const auto closed = Clock::now();
    int status = 0;
    waitpid(child.pid, &status, 0);
    r->exitMs = Ms(Clock::now() - closed);
    child.pid = -1;
    EndChild(&child);
    DrainEvents();
    return true;
  }

 private:
  void DrainEvents() {
    while (XPending(dpy_) > 0) {
      XEvent e;
      XNextEvent(dpy_, &e);
      if (e.type == damageEvent_ + XDamageNotify) {
        XDamageSubtract(dpy_, reinterpret_cast<XDamageNotifyEvent*>(&e)->damage, 0, 0);
      }
    }
  }

  long PidOf(Window w) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(dpy_, w, wmPid_, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr && format == 32 && count == 1) {
      pid = reinterpret_cast<long*>(data)[0];
    }
    if (data != nullptr) XFree(data);
    return pid;
  }

  // What the screen shows in the window's place.
  std::uint64_t Grab(Window w) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy_, w, &a) || a.map_state != IsViewable) return 0;
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(dpy_, w, root_, 0, 0, &x, &y, &child);
    XImage* img = XGetImage(dpy_, root_, x, y, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height),
                            AllPlanes, ZPixmap);
    if (img == nullptr) return 0;
    const std::uint64_t h = Hash(img);
    XDestroyImage(img);
    return h;
  }

  void Pump(Child& child, Clock::time_point* lastChange, bool* ended, Result* r) {
    pollfd p[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {child.err, POLLIN, 0}};
    if (XPending(dpy_) == 0) poll(p, 2, 50);
    if (!ReadScreens(&child, ended).empty() && !r->paintedMs) r->paintedMs = Ms(Clock::now() - child.start);
    while (XPending(dpy_) > 0) {
      XEvent e;
      XNextEvent(dpy_, &e);
      const auto now = Clock::now();
      if (e.type == CreateNotify && e.xcreatewindow.parent == root_) {
        const Window w = e.xcreatewindow.window;
        windows_[w] = XDamageCreate(dpy_, w, XDamageReportNonEmpty);
      } else if (e.type == MapNotify && windows_.count(e.xmap.window) != 0 && window_ == 0) {
        if (PidOf(e.xmap.window) == child.pid) {
          window_ = e.xmap.window;
          r->mappedMs = Ms(now - child.start);
          *lastChange = now;
          frames_.emplace_back(Ms(now - child.start), Grab(window_));
        }
      } else if (e.type == damageEvent_ + XDamageNotify) {
        const auto* d = reinterpret_cast<XDamageNotifyEvent*>(&e);
        XDamageSubtract(dpy_, d->damage, 0, 0);
        if (d->drawable == window_ && window_ != 0) {
          *lastChange = now;
          frames_.emplace_back(Ms(now - child.start), Grab(window_));
        }
      }
    }
  }

  Display* dpy_;
  Window root_;
  int damageEvent_ = 0, damageError_ = 0;
  Atom wmPid_ = 0, wmProtocols_ = 0, wmDelete_ = 0;
  std::map<Window, Damage> windows_;
  Window window_ = 0;
  std::vector<std::pair<double, std::uint64_t>> frames_;
};

int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }  // windows that went away

// ---------------------------------------------------------------- report

void Line(const char* what, const std::optional<double>& v, const char* unit) {
  if (v) std::printf("  %s %.1f %s", what, *v, unit);
}

std::optional<double> Median(const std::vector<Result>& results, std::optional<double> Result::*field) {
  std::vector<double> values;
  for (const Result& r : results) {
    if (r.*field) values.push_back(*(r.*field));
  }
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void Print(const char* label, const Result& r) {
  std::printf("%s:", label);
  Line("first frame", r.firstFrameMs, "ms");
  Line("(mapped", r.mappedMs, "ms,");
  Line("painted", r.paintedMs, "ms)");
  if (r.mappedMs) std::printf("  frames before it %d", r.incompleteFrames);
  Line("peak RSS", r.offerRssMb, "MB");
  Line("idle", r.idleWakeups, "wake-ups/s");
  Line("upgrade peak RSS", r.upgradeRssMb, "MB");
  Line("exit", r.exitMs, "ms");
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      o.runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--idle" && i + 1 < argc) {
      o.idleSeconds = std::atof(argv[++i]);
    } else if (a == "--settle" && i + 1 < argc) {
      o.settleMs = std::max(100, std::atoi(argv[++i]));
    } else if (a == "--upgrade") {
      o.upgrade = true;
    } else {
      return Usage();
    }
  }
  if (i + 1 >= argc) return Usage();
  for (++i; i < argc; ++i) o.command.push_back(argv[i]);
  o.command.push_back(nullptr);
  signal(SIGPIPE, SIG_IGN);

  const char* display = std::getenv("DISPLAY");
  Display* dpy = display != nullptr && *display != 0 ? XOpenDisplay(nullptr) : nullptr;
  std::optional<XBench> x;
  if (dpy != nullptr) {
    XSetErrorHandler(&IgnoreXErrors);
    x.emplace(dpy);
  } else {
    setenv("FLASHUPGRADE_PRESENTER", "headless", 1);
  }
  std::vector<Result> results;
  for (int run = 1; run <= o.runs; ++run) {
    Result r;
    const bool ok = x ? x->Run(o, &r) : RunHeadless(o, &r);
    if (!ok) {
      std::fprintf(stderr, "fu-speedbench: run %d failed\n", run);
      return 1;
    }
    results.push_back(r);
    const std::string label = "run " + std::to_string(run);
    Print(label.c_str(), r);
    std::fflush(stdout);
  }
  Result median;
  median.firstFrameMs = Median(results, &Result::firstFrameMs);
  median.mappedMs = Median(results, &Result::mappedMs);
  median.paintedMs = Median(results, &Result::paintedMs);
  median.exitMs = Median(results, &Result::exitMs);
  median.idleWakeups = Median(results, &Result::idleWakeups);
  median.offerRssMb = Median(results, &Result::offerRssMb);
  median.upgradeRssMb = Median(results, &Result::upgradeRssMb);
  for (const Result& r : results) median.incompleteFrames = std::max(median.incompleteFrames, r.incompleteFrames);
  Print(x ? "median (X11; frames before it: the most of any run)" : "median (headless)", median);
  return 0;
}
