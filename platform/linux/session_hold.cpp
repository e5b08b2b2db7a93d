// Holding off sleep and shutdown on linux: a logind inhibitor lock
// ("sleep:shutdown", mode "block") taken through sd-bus on the system bus
// while the critical work runs, released by closing its descriptor. No
// logind (no system bus, or nobody owns org.freedesktop.login1): no lock,
// and the work goes on.
//
// The calls go to the system bus from a thread of their own, so that a slow
// or absent bus never holds up the thread that noticed the change. The
// thread sleeps on a condition until there is something to do. libsystemd
// is opened there, at the first lock: loaded with the program, it and the
// libraries it needs would cost every start a few milliseconds for a call
// only an upgrade makes.
#include <systemd/sd-bus.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <type_traits>

#include "common/system_backends.h"
#include "platform/debug.h"
#include "platform/utf.h"

namespace fu {
namespace {

// A bus that does not answer within this time is taken as absent.
constexpr std::uint64_t kCallTimeoutUsec = 5'000'000;

struct Holder {
  std::mutex mutex;
  std::condition_variable cv;
  bool wanted = false;
  std::u16string reason;
  std::uint64_t requests = 0;  // changes asked for
  bool started = false;
};

Holder& TheHolder() {
  static Holder* const holder = new Holder();  // its thread runs until the process ends
  return *holder;
}

// The sd-bus calls used here, from libsystemd opened at the first use;
// nullptr when it is not there.
struct SdBus {
  decltype(&sd_bus_open_system) open_system = nullptr;
  decltype(&sd_bus_set_method_call_timeout) set_method_call_timeout = nullptr;
  decltype(&sd_bus_call_method) call_method = nullptr;
  decltype(&sd_bus_message_read) message_read = nullptr;
  decltype(&sd_bus_message_unref) message_unref = nullptr;
  decltype(&sd_bus_error_free) error_free = nullptr;
  decltype(&sd_bus_flush_close_unref) flush_close_unref = nullptr;
};

const SdBus* TheSdBus() {
  static const SdBus* const loaded = []() -> const SdBus* {
    void* library = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    auto* calls = new SdBus();  // kept with the library until the process ends
    bool found = true;
    auto find = [&](auto& call, const char* name) {
      call = reinterpret_cast<std::remove_reference_t<decltype(call)>>(dlsym(library, name));
      found = found && call != nullptr;
    };
    find(calls->open_system, "sd_bus_open_system");
    find(calls->set_method_call_timeout, "sd_bus_set_method_call_timeout");
    find(calls->call_method, "sd_bus_call_method");
    find(calls->message_read, "sd_bus_message_read");
    find(calls->message_unref, "sd_bus_message_unref");
    find(calls->error_free, "sd_bus_error_free");
    find(calls->flush_close_unref, "sd_bus_flush_close_unref");
    if (!found) {
      delete calls;
      dlclose(library);
      return nullptr;
    }
    return calls;
  }();
  return loaded;
}

// The inhibitor's descriptor, or -1 when logind cannot be reached.
int TakeLock(const std::u16string& reason) {
  const SdBus* sd = TheSdBus();
  sd_bus* bus = nullptr;
  if (sd == nullptr || sd->open_system(&bus) < 0) {
    OutputDebugStringA("FlashUpgrade: no system bus; sleep and shutdown are not held off.\n");
    return -1;
  }
  sd->set_method_call_timeout(bus, kCallTimeoutUsec);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  const std::string why = Utf16ToUtf8(reason);
  int fd = -1;
  if (sd->call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                      "Inhibit", &error, &reply, "ssss", "sleep:shutdown", "FlashUpgrade", why.c_str(),
                      "block") >= 0) {
    int received = -1;
    // The descriptor belongs to the message: keep a copy of our own.
    if (sd->message_read(reply, "h", &received) >= 0 && received >= 0) {
      fd = fcntl(received, F_DUPFD_CLOEXEC, 3);
    }
  } else {
    OutputDebugStringA("FlashUpgrade: no logind inhibitor lock; sleep and shutdown are not held off.\n");
  }
  sd->message_unref(reply);
  sd->error_free(&error);
  sd->flush_close_unref(bus);
  return fd;
}

void Run() {
  Holder& h = TheHolder();
  int fd = -1;
  bool held = false;
  std::uint64_t done = 0;
  std::unique_lock<std::mutex> lock(h.mutex);
  for (;;) {
    h.cv.wait(lock, [&] { return h.requests != done; });
    done = h.requests;
    const bool wanted = h.wanted;
    const std::u16string reason = h.reason;
    // A work that ended and started again while a call was under way
    // (requests coalesced) still gets its lock if the last try failed.
    if (wanted == held && !(wanted && fd < 0)) continue;
    lock.unlock();
    if (wanted) {
      fd = TakeLock(reason);
    } else if (fd >= 0) {
      close(fd);
      fd = -1;
    }
    held = wanted;
    lock.lock();
  }
}

}  // namespace

void HoldSystemSession(bool hold, const std::u16string& reason) {
  Holder& h = TheHolder();
  {
    std::lock_guard<std::mutex> g(h.mutex);
    h.wanted = hold;
    h.reason = reason;
    ++h.requests;
    if (!h.started) {
      h.started = true;
      std::thread(&Run).detach();
    }
  }
  h.cv.notify_all();
}

}  // namespace fu
