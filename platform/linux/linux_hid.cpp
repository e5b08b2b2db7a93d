// The linux HID backend: hidraw nodes, libudev for discovery and hotplug,
// HIDIOCSFEATURE / HIDIOCGFEATURE for feature reports. It is the machine's
// HID: devices and notices, served by the layer; linux has no system HID
// stack below the layer that would know other objects.
//
// What it does not do: input and output reports (feature reports only);
// overlapped I/O (reports are synchronous; the flag is accepted and
// ignored); wait for a node that is busy (a sharing conflict fails at once).
#include "linux/linux_hid.h"
#include "common/system_backends.h"

#include "platform/ascii.h"
#include "platform/hid.h"
#include "platform/utf.h"

#include <fcntl.h>
#include <libudev.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

namespace fu {
namespace {

constexpr std::size_t kMaxFeatureReport = 4096;

// --- small helpers ------------------------------------------------------------

struct UdevDeleter {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
  void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
};
using UdevPtr = std::unique_ptr<udev, UdevDeleter>;
using UdevDevicePtr = std::unique_ptr<udev_device, UdevDeleter>;
using UdevEnumeratePtr = std::unique_ptr<udev_enumerate, UdevDeleter>;
using UdevMonitorPtr = std::unique_ptr<udev_monitor, UdevDeleter>;


// Parses up to `maxDigits` hexadecimal digits; the whole text must be used
// (surrounding blanks and a trailing newline aside).
std::optional<unsigned long> ParseHex(const char* text, std::size_t maxDigits) {
  if (!text) return std::nullopt;
  std::string s(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  std::size_t start = s.find_first_not_of(' ');
  if (start == std::string::npos) return std::nullopt;
  s = s.substr(start);
  if (s.empty() || s.size() > maxDigits) return std::nullopt;
  unsigned long value = 0;
  for (char c : s) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    value = value * 16 + static_cast<unsigned long>(digit);
  }
  return value;
}

// A hidraw node's kernel name: "hidraw" and 1 to 9 decimal digits, nothing
// else. This is what stands between an outside path and the file we open.
bool IsHidrawName(const std::string& name) {
  constexpr std::size_t kPrefix = 6;
  if (name.size() <= kPrefix || name.size() > kPrefix + 9) return false;
  if (name.compare(0, kPrefix, "hidraw") != 0) return false;
  for (std::size_t i = kPrefix; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

// The instance part of an interface path: \\?\hid#<identity>#<instance>#{guid}
std::optional<std::string> InstanceOfPath(const std::string& path) {
  std::size_t first = path.find('#');
  if (first == std::string::npos) return std::nullopt;
  std::size_t second = path.find('#', first + 1);
  if (second == std::string::npos) return std::nullopt;
  std::size_t third = path.find('#', second + 1);
  if (third == std::string::npos) return std::nullopt;
  if (path.find('#', third + 1) != std::string::npos) return std::nullopt;
  std::string instance = path.substr(second + 1, third - second - 1);
  for (char& c : instance) c = AsciiLower(c);  // paths are compared without case
  if (!IsHidrawName(instance)) return std::nullopt;
  return instance;
}

// Reads a whole (small) file; nullopt when it cannot be read.
std::optional<std::vector<std::uint8_t>> ReadSmallFile(const std::string& file, std::size_t limit) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::vector<std::uint8_t> data;
  std::uint8_t chunk[1024];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    data.insert(data.end(), chunk, chunk + n);
    if (data.size() > limit) {
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return data;
}

// --- what a hidraw node is ----------------------------------------------------

struct NodeInfo {
  std::string sysname;   // "hidraw0"
  std::string hidSyspath;  // the hid device above it (report_descriptor lives there)
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  int interfaceNumber = -1;  // -1: not a USB interface
  std::uint16_t version = 0;
  std::string product;  // the device's product string (UTF-8), as the kernel read it
  std::string serial;   // the USB device's serial number string (UTF-8); empty: none
  std::string usbPort;  // the USB device's sysfs name ("1-1.2"); empty: no USB parent

  std::string Path() const {
    return MakeHidInterfacePath(vendorId, productId, interfaceNumber, sysname);
  }
};

// vendor and product from a HID_ID property: "0003:00003D18:000025E0".
bool ParseHidId(const char* hidId, std::uint16_t* vendor, std::uint16_t* product) {
  if (!hidId) return false;
  std::string s(hidId);
  std::size_t a = s.find(':');
  std::size_t b = (a == std::string::npos) ? a : s.find(':', a + 1);
  if (b == std::string::npos) return false;
  auto v = ParseHex(s.substr(a + 1, b - a - 1).c_str(), 8);
  auto p = ParseHex(s.substr(b + 1).c_str(), 8);
  if (!v || !p || *v > 0xFFFF || *p > 0xFFFF) return false;
  *vendor = static_cast<std::uint16_t>(*v);
  *product = static_cast<std::uint16_t>(*p);
  return true;
}

// Identity of a hidraw node from its ancestors. Returns nullopt when the node
// has no hid parent and no usable identity at all.
std::optional<NodeInfo> ReadNodeInfo(udev_device* node) {
  const char* sysname = udev_device_get_sysname(node);
  if (!sysname || !IsHidrawName(sysname)) return std::nullopt;
  NodeInfo info;
  info.sysname = sysname;

  // The parents returned below belong to `node`; they are not unreferenced.
  udev_device* hid = udev_device_get_parent_with_subsystem_devtype(node, "hid", nullptr);
  if (hid && udev_device_get_syspath(hid)) info.hidSyspath = udev_device_get_syspath(hid);

  udev_device* usbDevice = udev_device_get_parent_with_subsystem_devtype(node, "usb", "usb_device");
  udev_device* usbInterface =
      udev_device_get_parent_with_subsystem_devtype(node, "usb", "usb_interface");
  std::optional<unsigned long> vid, pid;
  if (usbDevice) {
    vid = ParseHex(udev_device_get_sysattr_value(usbDevice, "idVendor"), 4);
    pid = ParseHex(udev_device_get_sysattr_value(usbDevice, "idProduct"), 4);
  }
  if (vid && pid) {
    info.vendorId = static_cast<std::uint16_t>(*vid);
    info.productId = static_cast<std::uint16_t>(*pid);
    if (const char* product = udev_device_get_sysattr_value(usbDevice, "product")) info.product = product;
    if (const char* serial = udev_device_get_sysattr_value(usbDevice, "serial")) info.serial = serial;
    // The kernel names a USB device after its place: bus, then the hub
    // ports down to it.
    if (const char* port = udev_device_get_sysname(usbDevice)) info.usbPort = port;
    if (auto bcd = ParseHex(udev_device_get_sysattr_value(usbDevice, "bcdDevice"), 4)) {
      info.version = static_cast<std::uint16_t>(*bcd);
    }
    if (usbInterface) {
      if (auto number = ParseHex(udev_device_get_sysattr_value(usbInterface, "bInterfaceNumber"), 2)) {
        info.interfaceNumber = static_cast<int>(*number);
      }
    }
    return info;
  }
  if (hid && ParseHidId(udev_device_get_property_value(hid, "HID_ID"), &info.vendorId,
                        &info.productId)) {
    if (const char* name = udev_device_get_property_value(hid, "HID_NAME")) info.product = name;
    return info;
  }
  return std::nullopt;
}

// Identity from the properties of a uevent alone (the sysfs tree may be gone
// when a node is removed).
NodeInfo NodeInfoFromProperties(udev_device* node) {
  NodeInfo info;
  const char* sysname = udev_device_get_sysname(node);
  info.sysname = sysname ? sysname : "";
  std::uint16_t v = 0, p = 0;
  if (ParseHidId(udev_device_get_property_value(node, "HID_ID"), &v, &p)) {
    info.vendorId = v;
    info.productId = p;
  } else {
    auto vid = ParseHex(udev_device_get_property_value(node, "ID_VENDOR_ID"), 4);
    auto pid = ParseHex(udev_device_get_property_value(node, "ID_MODEL_ID"), 4);
    if (vid && pid) {
      info.vendorId = static_cast<std::uint16_t>(*vid);
      info.productId = static_cast<std::uint16_t>(*pid);
    }
  }
  if (auto number = ParseHex(udev_device_get_property_value(node, "ID_USB_INTERFACE_NUM"), 2)) {
    info.interfaceNumber = static_cast<int>(*number);
  }
  return info;
}

// --- open failures, kept for a plain explanation --------------------------------

struct OpenFailure {
  std::string path;
  std::string reason;
};
std::mutex g_failureMutex;
OpenFailure g_lastFailure;

void RememberFailure(const std::string& path, std::string reason) {
  std::lock_guard<std::mutex> lock(g_failureMutex);
  g_lastFailure.path = path;
  g_lastFailure.reason = std::move(reason);
}

void ForgetFailure(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_failureMutex);
  if (g_lastFailure.path == path) g_lastFailure = OpenFailure{};
}

std::string ErrnoWords(int err) {
  switch (err) {
    case EACCES:
    case EPERM: return "permission denied";
    case ENOENT: return "no such device node";
    case ENODEV:
    case ENXIO: return "device not connected";
    case EBUSY:
    case EWOULDBLOCK: return "in use by another program";
    default: {
      char buffer[128];
      // GNU strerror_r returns the text (maybe not in buffer).
      const char* text = strerror_r(err, buffer, sizeof buffer);
      return text ? text : "error " + std::to_string(err);
    }
  }
}

// --- an open node -----------------------------------------------------------------

class LinuxHidDevice final : public HidDevice {
 public:
  LinuxHidDevice(int fd, const NodeInfo& info, std::vector<std::uint8_t> descriptor)
      : fd_(fd), info_(info), descriptor_(std::move(descriptor)) {}
  ~LinuxHidDevice() override {
    if (fd_ >= 0) ::close(fd_);  // also drops the flock
  }
  LinuxHidDevice(const LinuxHidDevice&) = delete;
  LinuxHidDevice& operator=(const LinuxHidDevice&) = delete;

  std::uint16_t VendorId() const override { return info_.vendorId; }
  std::uint16_t ProductId() const override { return info_.productId; }
  std::uint16_t VersionNumber() const override { return info_.version; }
  std::vector<std::uint8_t> ReportDescriptor() const override { return descriptor_; }
  std::u16string ProductString() const override { return Utf8ToUtf16(info_.product); }
  std::u16string SerialNumberString() const override { return Utf8ToUtf16(info_.serial); }
  std::string UsbPort() const override { return info_.usbPort; }
  bool IsSystemDevice() const override { return true; }

  DWORD SetFeature(const std::uint8_t* data, std::size_t length) override {
    if (fd_ < 0) return ERROR_INVALID_HANDLE;
    if (!data || length == 0 || length > kMaxFeatureReport) return ERROR_INVALID_PARAMETER;
    std::vector<std::uint8_t> buffer(data, data + length);  // the request is read/write
    return Transfer(HIDIOCSFEATURE(length), buffer.data(), length);
  }

  DWORD GetFeature(std::uint8_t* data, std::size_t length) override {
    if (fd_ < 0) return ERROR_INVALID_HANDLE;
    if (!data || length == 0 || length > kMaxFeatureReport) return ERROR_INVALID_PARAMETER;
    return Transfer(HIDIOCGFEATURE(length), data, length);
  }

 private:
  DWORD Transfer(unsigned long request, std::uint8_t* buffer, std::size_t length) {
    int result;
    do {
      result = ::ioctl(fd_, request, buffer);
    } while (result < 0 && errno == EINTR);
    if (result < 0) return HidErrorFromErrno(errno, HidErrnoContext::Report);
    if (static_cast<std::size_t>(result) != length) return ERROR_GEN_FAILURE;  // short transfer
    return ERROR_SUCCESS;
  }

  int fd_;
  NodeInfo info_;
  std::vector<std::uint8_t> descriptor_;
};

std::optional<std::vector<std::uint8_t>> DescriptorFromNode(int fd) {
  int size = 0;
  if (::ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0) return std::nullopt;
  if (size <= 0 || size > HID_MAX_DESCRIPTOR_SIZE) return std::nullopt;
  hidraw_report_descriptor descriptor{};
  descriptor.size = static_cast<__u32>(size);
  if (::ioctl(fd, HIDIOCGRDESC, &descriptor) < 0) return std::nullopt;
  return std::vector<std::uint8_t>(descriptor.value, descriptor.value + size);
}

std::optional<std::vector<std::uint8_t>> DescriptorFromSysfs(const NodeInfo& info) {
  if (info.hidSyspath.empty()) return std::nullopt;
  auto data = ReadSmallFile(info.hidSyspath + "/report_descriptor", HID_MAX_DESCRIPTOR_SIZE);
  if (!data || data->empty()) return std::nullopt;
  return data;
}

// --- the backend --------------------------------------------------------------------

// One running udev monitor and the thread that waits on it.
struct Monitor {
  UdevPtr context;
  UdevMonitorPtr monitor;
  int wakeRead = -1;
  int wakeWrite = -1;
  std::thread thread;
  // Used by the monitor's thread only: the nodes it has told of, by name,
  // and the names whose removal it has told since.
  std::map<std::string, std::string> present;
  std::set<std::string> removed;

  ~Monitor() {
    if (wakeRead >= 0) ::close(wakeRead);
    if (wakeWrite >= 0) ::close(wakeWrite);
  }
};

class LinuxHidBackend final : public HidBackend {
 public:
  LinuxHidBackend() = default;
  ~LinuxHidBackend() override {
    std::unique_ptr<Monitor> monitor;
    {
      std::lock_guard<std::recursive_mutex> lock(subscribersMutex_);
      subscribers_.clear();
      monitor = std::move(monitor_);
    }
    StopMonitor(std::move(monitor));
  }

  std::vector<HidInterface> Enumerate() override {
    std::vector<HidInterface> result;
    UdevPtr context(udev_new());
    if (!context) return result;
    UdevEnumeratePtr enumerate(udev_enumerate_new(context.get()));
    if (!enumerate) return result;
    udev_enumerate_add_match_subsystem(enumerate.get(), "hidraw");
    if (udev_enumerate_scan_devices(enumerate.get()) < 0) return result;
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
      const char* syspath = udev_list_entry_get_name(entry);
      if (!syspath) continue;
      UdevDevicePtr node(udev_device_new_from_syspath(context.get(), syspath));
      if (!node) continue;
      auto info = ReadNodeInfo(node.get());
      if (!info) continue;
      std::string path = info->Path();
      Remember(info->sysname, path);
      result.push_back(HidInterface{path});
    }
    return result;
  }

  std::unique_ptr<HidDevice> Open(const std::string& path, DWORD desiredAccess, DWORD shareMode,
                                  bool /*overlapped: reports are synchronous either way*/,
                                  DWORD* error) override {
    auto fail = [&](DWORD code, std::string reason) -> std::unique_ptr<HidDevice> {
      RememberFailure(path, std::move(reason));
      if (error) *error = code;
      return nullptr;
    };
    auto instance = InstanceOfPath(path);
    if (!instance) return fail(ERROR_FILE_NOT_FOUND, "not a HID interface path");

    UdevPtr context(udev_new());
    if (!context) return fail(ERROR_GEN_FAILURE, "udev is not available");
    UdevDevicePtr node(udev_device_new_from_subsystem_sysname(context.get(), "hidraw",
                                                              instance->c_str()));
    if (!node) return fail(ERROR_FILE_NOT_FOUND, *instance + ": no such device");
    auto info = ReadNodeInfo(node.get());
    // The path must name this node as it is now: a stale path whose node
    // number went to another device must not reach that device.
    if (!info || !EqualsNoCaseAscii(info->Path(), path)) {
      return fail(ERROR_FILE_NOT_FOUND, *instance + ": not the device of this path");
    }
    // Its removal is told under this path, even when it was not enumerated
    // here and its arrival came before the monitor started.
    Remember(info->sysname, info->Path());

    const std::string devnode = "/dev/" + info->sysname;
    const bool wantRead = (desiredAccess & GENERIC_READ) != 0;
    const bool wantWrite = (desiredAccess & GENERIC_WRITE) != 0;
    if (!wantRead && !wantWrite) {
      // Query only: nothing but sysfs, which anyone may read.
      struct stat st;
      if (::stat(devnode.c_str(), &st) != 0) {
        int err = errno;
        return fail(HidErrorFromErrno(err, HidErrnoContext::Open), devnode + ": " + ErrnoWords(err));
      }
      auto descriptor = DescriptorFromSysfs(*info);
      ForgetFailure(path);
      if (error) *error = ERROR_SUCCESS;
      return std::make_unique<LinuxHidDevice>(-1, *info, descriptor ? std::move(*descriptor)
                                                                     : std::vector<std::uint8_t>{});
    }

    int flags = O_CLOEXEC | O_NOCTTY;
    flags |= (wantRead && wantWrite) ? O_RDWR : (wantWrite ? O_WRONLY : O_RDONLY);
    int fd;
    do {
      fd = ::open(devnode.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      int err = errno;
      return fail(HidErrorFromErrno(err, HidErrnoContext::Open), devnode + ": " + ErrnoWords(err));
    }
    int lock = (shareMode == 0 ? LOCK_EX : LOCK_SH) | LOCK_NB;
    int locked;
    do {
      locked = ::flock(fd, lock);
    } while (locked < 0 && errno == EINTR);
    if (locked < 0) {
      int err = errno;
      ::close(fd);
      DWORD code = (err == EWOULDBLOCK) ? ERROR_SHARING_VIOLATION
                                        : HidErrorFromErrno(err, HidErrnoContext::Open);
      return fail(code, devnode + ": " + ErrnoWords(err));
    }
    auto descriptor = DescriptorFromNode(fd);
    if (!descriptor) descriptor = DescriptorFromSysfs(*info);
    ForgetFailure(path);
    if (error) *error = ERROR_SUCCESS;
    return std::make_unique<LinuxHidDevice>(fd, *info, descriptor ? std::move(*descriptor)
                                                                   : std::vector<std::uint8_t>{});
  }

  int Subscribe(HidNoticeCallback callback) override {
    std::lock_guard<std::recursive_mutex> lock(subscribersMutex_);
    int token = ++lastToken_;
    subscribers_[token] = std::move(callback);
    if (!monitor_) monitor_ = StartMonitor();
    return token;
  }

  void Unsubscribe(int token) override {
    std::unique_ptr<Monitor> stopping;
    {
      std::lock_guard<std::recursive_mutex> lock(subscribersMutex_);
      subscribers_.erase(token);
      // The monitor thread cannot wait for itself; when a callback drops the
      // last subscription the thread idles until the next Unsubscribe or the
      // backend's end.
      if (subscribers_.empty() && monitor_ &&
          monitor_->thread.get_id() != std::this_thread::get_id()) {
        stopping = std::move(monitor_);
      }
    }
    StopMonitor(std::move(stopping));
  }

 private:
  void Remember(const std::string& sysname, const std::string& path) {
    std::lock_guard<std::mutex> lock(knownMutex_);
    known_[sysname] = path;
  }

  std::optional<std::string> Forget(const std::string& sysname) {
    std::lock_guard<std::mutex> lock(knownMutex_);
    auto it = known_.find(sysname);
    if (it == known_.end()) return std::nullopt;
    std::string path = std::move(it->second);
    known_.erase(it);
    return path;
  }

  // Called with subscribersMutex_ held. The monitor is created and enabled
  // here, before Subscribe returns, so no event after it is missed.
  std::unique_ptr<Monitor> StartMonitor() {
    auto monitor = std::make_unique<Monitor>();
    monitor->context.reset(udev_new());
    if (!monitor->context) return nullptr;
    monitor->monitor.reset(udev_monitor_new_from_netlink(monitor->context.get(), "udev"));
    if (!monitor->monitor) return nullptr;
    if (udev_monitor_filter_add_match_subsystem_devtype(monitor->monitor.get(), "hidraw",
                                                        nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor->monitor.get()) < 0) {
      return nullptr;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
    monitor->wakeRead = fds[0];
    monitor->wakeWrite = fds[1];
    Monitor* raw = monitor.get();
    monitor->thread = std::thread([this, raw] { RunMonitor(raw); });
    return monitor;
  }

  static void StopMonitor(std::unique_ptr<Monitor> monitor) {
    if (!monitor) return;
    if (monitor->thread.joinable()) {
      char wake = 1;
      ssize_t ignored;
      do {
        ignored = ::write(monitor->wakeWrite, &wake, 1);
      } while (ignored < 0 && errno == EINTR);
      monitor->thread.join();
    }
  }

  void RunMonitor(Monitor* monitor) {
    const int monitorFd = udev_monitor_get_fd(monitor->monitor.get());
    for (;;) {
      pollfd fds[2] = {{monitorFd, POLLIN, 0}, {monitor->wakeRead, POLLIN, 0}};
      int ready = ::poll(fds, 2, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
      if (!(fds[0].revents & POLLIN)) continue;
      UdevDevicePtr node(udev_monitor_receive_device(monitor->monitor.get()));
      if (!node) continue;
      HandleEvent(monitor, node.get());
    }
  }

  // Turns one uevent into a notice. Each node's arrival and removal is told
  // once, even when the event source repeats itself (umockdev's does).
  void HandleEvent(Monitor* monitor, udev_device* node) {
    const char* action = udev_device_get_action(node);
    const char* sysname = udev_device_get_sysname(node);
    if (!action || !sysname || !IsHidrawName(sysname)) return;
    HidNotice notice;
    if (std::strcmp(action, "add") == 0) {
      auto info = ReadNodeInfo(node);
      NodeInfo chosen = info ? *info : NodeInfoFromProperties(node);
      notice = HidNotice{HidNoticeKind::Arrival, chosen.Path()};
      auto seen = monitor->present.find(sysname);
      if (seen != monitor->present.end() && seen->second == notice.path) return;
      monitor->present[sysname] = notice.path;
      monitor->removed.erase(sysname);
      Remember(sysname, notice.path);
    } else if (std::strcmp(action, "remove") == 0) {
      auto seen = monitor->present.find(sysname);
      if (seen == monitor->present.end() && monitor->removed.count(sysname) != 0) return;
      std::optional<std::string> path;
      if (seen != monitor->present.end()) {
        path = seen->second;
        monitor->present.erase(seen);
        Forget(sysname);
      } else {
        path = Forget(sysname);
      }
      if (!path) {
        auto info = ReadNodeInfo(node);
        path = (info ? *info : NodeInfoFromProperties(node)).Path();
      }
      monitor->removed.insert(sysname);
      notice = HidNotice{HidNoticeKind::Removal, *path};
    } else {
      return;
    }
    Deliver(notice);
  }

  void Deliver(const HidNotice& notice) {
    std::lock_guard<std::recursive_mutex> lock(subscribersMutex_);
    std::vector<int> tokens;
    tokens.reserve(subscribers_.size());
    for (const auto& [token, callback] : subscribers_) tokens.push_back(token);
    for (int token : tokens) {
      auto it = subscribers_.find(token);
      if (it == subscribers_.end()) continue;  // dropped by an earlier callback
      HidNoticeCallback callback = it->second;  // the callback may unsubscribe itself
      if (callback) callback(notice);
    }
  }

  // Held while notices are delivered, so that after Unsubscribe returns (on
  // another thread) its callback is neither running nor called again.
  std::recursive_mutex subscribersMutex_;
  std::map<int, HidNoticeCallback> subscribers_;
  int lastToken_ = 0;
  std::unique_ptr<Monitor> monitor_;

  std::mutex knownMutex_;
  std::map<std::string, std::string> known_;  // sysname -> path, for removals
};

}  // namespace

DWORD HidErrorFromErrno(int err, HidErrnoContext context) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOENT:
      return context == HidErrnoContext::Open ? ERROR_FILE_NOT_FOUND : ERROR_DEVICE_NOT_CONNECTED;
    case ENODEV:
    case ENXIO:
    case ESHUTDOWN: return ERROR_DEVICE_NOT_CONNECTED;
    case EBUSY: return ERROR_SHARING_VIOLATION;
    default: return ERROR_GEN_FAILURE;
  }
}

std::string DescribeLastHidOpenFailure(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_failureMutex);
  if (g_lastFailure.path != path) return {};
  return g_lastFailure.reason;
}

std::string HidrawNodeOfPath(const std::string& path) {
  const std::optional<std::string> instance = InstanceOfPath(path);
  return instance ? "/dev/" + *instance : std::string();
}

std::unique_ptr<HidBackend> CreateLinuxHidBackend() { return std::make_unique<LinuxHidBackend>(); }

const MachineHid& TheMachineHid() {
  static const MachineHid machine = [] {
    HidBackend* hidraw = CreateLinuxHidBackend().release();  // never destroyed
    return MachineHid{hidraw, hidraw, nullptr};
  }();
  return machine;
}

}  // namespace fu
