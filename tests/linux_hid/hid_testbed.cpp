/*
 * Fakes hidraw keyboards for tests by building umockdev sysfs entries and device nodes whose
 * ioctls are answered by a FeatureResponder supplied by the test. Adding a node makes its file and
 * ioctl handler first and then the sysfs records, whose arrival is announced by uevents; removal
 * takes these apart again, children before parents. An ioctl on a node reaches the handler, which
 * applies the faults set for that node and otherwise asks its responder. One mutex guards the
 * table of current nodes, their faults and the responder calls. A helper at the end lets a test
 * thread running as root be refused by file modes.
 */
#include "linux_hid/hid_testbed.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <umockdev.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

#include "platform/hid_backend.h"

namespace fu::test {
namespace {

// Masks to 16 bits and pads to four lower-case digits, so 0x46d gives "046d".
std::string Hex4(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%04x", value & 0xFFFFu);
  return text;
}

// The width is a minimum: 5 with width 2 gives "05", but a value needing more digits is not cut.
std::string HexUpper(unsigned value, int width) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", width, value);
  return text;
}

// Two digits per byte with no separator, so the bytes 05 0C become "050C", the form the "H:" line
// takes.
std::string HexBytes(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (std::uint8_t b : bytes) out += HexUpper(b, 2);
  return out;
}

// Called for non-zero responder codes only; a code without a case of its own reaches the client as
// EIO.
DWORD ErrnoFromCode(DWORD code) {
  switch (code) {
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_FILE_NOT_FOUND: return ENODEV;
    case ERROR_ACCESS_DENIED: return EACCES;
    default: return EIO;
  }
}

}  // namespace


// Its address is the user data of the ioctl signal, so a Node must not move or be freed while its
// handler can still run.
struct Node {
  HidTestbed::Impl* owner = nullptr;
  int number = 0;
  bool usb = true;
  UsbHidIdentity identity;
  // Not owned: the test must keep the responder alive for as long as the node can receive ioctls.
  FeatureResponder* responder = nullptr;
  NodeFaults faults;
  bool present = false;
  std::vector<std::string> syspaths;  // top-down: usb device ... hidraw node
  UMockdevIoctlBase* handler = nullptr;
  int holdFd = -1;  // the FIFO, open for reading and writing while present
};

struct HidTestbed::Impl {
  UMockdevTestbed* testbed = nullptr;
  std::mutex mutex;  // nodes' present/faults and every responder call
  // Only nodes now plugged in, keyed by hidraw number; the pointers are borrowed from "all".
  std::map<int, Node*> current;
  std::vector<std::unique_ptr<Node>> all;  // kept until the end: handlers hold pointers
  int nextNumber = 0;
  // Grows with every node added, so plugging the same number in again still gives a new HID sysfs
  // path.
  int nextHidSerial = 1;

  static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
    auto* node = static_cast<Node*>(user);
    return node->owner->HandleIoctl(node, client);
  }

  gboolean HandleIoctl(Node* node, UMockdevIoctlClient* client) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    // FALSE leaves the request unhandled here; anything of type 'H' is completed below, even if
    // only with an error.
    if (_IOC_TYPE(request) != 'H') return FALSE;
    const unsigned nr = _IOC_NR(request);
    const std::size_t size = _IOC_SIZE(request);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);

    long result = -1;
    int error = 0;
    GError* gerror = nullptr;
    // Makes the client's buffer accessible here, with the length encoded in the request number. A
    // buffer that cannot be resolved is answered with EFAULT before any node state is looked at.
    UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, size, &gerror);
    if (!data) {
      if (gerror) g_error_free(gerror);
      umockdev_ioctl_client_complete(client, -1, EFAULT);
      return TRUE;
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Only the command numbers are compared, because the feature requests carry the caller's
      // buffer length in their size bits; the 0 passed to the macros does not matter.
      const bool feature = (nr == _IOC_NR(HIDIOCSFEATURE(0)) || nr == _IOC_NR(HIDIOCGFEATURE(0)));
      // Tested ahead of the faults and the responder, so an ioctl that arrives after removal has
      // begun gets ENODEV and never touches the responder.
      if (!node->present) {
        error = ENODEV;
      } else if (nr == _IOC_NR(HIDIOCGRDESCSIZE)) {
        if (node->faults.descriptorIoctlFails) {
          error = EIO;
        } else {
          int descriptorSize = static_cast<int>(node->responder->ReportDescriptor().size());
          std::memcpy(data->data, &descriptorSize, sizeof descriptorSize);
          result = 0;
        }
      } else if (nr == _IOC_NR(HIDIOCGRDESC)) {
        auto* descriptor = reinterpret_cast<hidraw_report_descriptor*>(data->data);
        auto bytes = node->responder->ReportDescriptor();
        // The caller fills in size before the request; a value smaller than the descriptor is
        // refused with EINVAL instead of being answered with a cut copy.
        if (node->faults.descriptorIoctlFails || descriptor->size < bytes.size()) {
          error = node->faults.descriptorIoctlFails ? EIO : EINVAL;
        } else {
          std::memcpy(descriptor->value, bytes.data(), bytes.size());
          result = 0;
        }
      } else if (feature && node->faults.reportErrno != 0) {
        // Must precede the two feature branches: the injected error then replaces the responder
        // call, which therefore sees no report. Descriptor requests are not affected.
        error = node->faults.reportErrno;
      } else if (nr == _IOC_NR(HIDIOCSFEATURE(0))) {
        DWORD code = node->responder->OnSetFeature(data->data, size);
        // Success returns the byte count less shortBy, held at zero: 65 bytes with shortBy 5 gives
        // 60, with shortBy 100 gives 0. The responder has still handled the full report.
        if (code == 0) result = static_cast<long>(size - std::min(size, node->faults.shortBy));
        else error = static_cast<int>(ErrnoFromCode(code));
      } else if (nr == _IOC_NR(HIDIOCGFEATURE(0))) {
        DWORD code = node->responder->OnGetFeature(data->data, size);
        if (code == 0) result = static_cast<long>(size - std::min(size, node->faults.shortBy));
        else error = static_cast<int>(ErrnoFromCode(code));
      } else {
        // Other hidraw requests, such as the one for raw device info, end here.
        error = ENOTTY;
      }
    }
    g_object_unref(data);
    umockdev_ioctl_client_complete(client, error ? -1 : result, error);
    return TRUE;
  }

  void AddString(const std::string& text) {
    GError* gerror = nullptr;
    if (!umockdev_testbed_add_from_string(testbed, text.c_str(), &gerror)) {
      std::string message = gerror ? gerror->message : "unknown";
      if (gerror) g_error_free(gerror);
      throw std::runtime_error("testbed: " + message);
    }
  }

  std::string RootDir() const {
    gchar* rootDir = umockdev_testbed_get_root_dir(testbed);
    std::string root(rootDir);
    g_free(rootDir);
    return root;
  }

  // The node as a FIFO held open here, with its ioctl handler.
  void MakeNode(Node& node) {
    const std::string devnode = "/dev/hidraw" + std::to_string(node.number);
    const std::string root = RootDir();
    ::mkdir((root + "/dev").c_str(), 0755);
    // A file left at this path would make mkfifo fail, so it is unlinked first.
    const std::string file = root + devnode;
    ::unlink(file.c_str());
    if (::mkfifo(file.c_str(), 0600) != 0) {
      throw std::runtime_error("testbed: mkfifo " + file + ": " + std::strerror(errno));
    }
    // Opening a FIFO for both reading and writing succeeds on Linux without a peer. While this
    // descriptor stays open, clients can open the node in either direction without blocking and
    // their reads see no end of file. O_CLOEXEC keeps it out of programs the tests execute.
    node.holdFd = ::open(file.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (node.holdFd < 0) throw std::runtime_error("testbed: open " + file + ": " + std::strerror(errno));
    node.handler = umockdev_ioctl_base_new();
    g_signal_connect(node.handler, "handle-ioctl", G_CALLBACK(&Impl::OnIoctl), &node);
    GError* gerror = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed, devnode.c_str(), node.handler, &gerror)) {
      std::string message = gerror ? gerror->message : "unknown";
      if (gerror) g_error_free(gerror);
      throw std::runtime_error("testbed: attach_ioctl: " + message);
    }
  }

  int AddNode(bool usb, const UsbHidIdentity& identity, FeatureResponder* responder, int number,
              const std::string& usbSerial) {
    // A negative number asks for the next free one. An explicit one moves the counter past itself:
    // after 5 the next automatic number is 6.
    if (number < 0) number = nextNumber;
    if (number >= nextNumber) nextNumber = number + 1;
    auto node = std::make_unique<Node>();
    node->owner = this;
    node->number = number;
    node->usb = usb;
    node->identity = identity;
    node->responder = responder;

    const std::string port = "1-" + std::to_string(number + 1);
    const std::string root = "/devices/pci0000:00/0000:00:14.0/usb1";
    // As the kernel writes it: vendor/product/bcdDevice in lower-case hex.
    char productProperty[32];
    // No zero padding here, unlike the attributes below: 3c51, 2020 and 0100 give "3c51/2020/100".
    std::snprintf(productProperty, sizeof productProperty, "%x/%x/%x", identity.vendorId,
                  identity.productId, identity.bcdDevice);
    std::string hidParent = root + "/" + port;
    // Where the kernel says the HID device sits (HID_PHYS); Wine takes the
    // interface number of its paths (&mi_NN) from the "/inputN" at its end.
    std::string phys;
    std::string text;
    if (usb) {
      const std::string usbDevice = root + "/" + port;
      const std::string usbInterface =
          usbDevice + "/" + port + ":1." + std::to_string(identity.interfaceNumber);
      // The doubled backslash puts a literal \n escape into the record, which umockdev turns into
      // the newline that ends a sysfs attribute; a real newline would end the record line instead.
      // With an empty usbSerial the device has no serial attribute at all.
      text += "P: " + usbDevice + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: PRODUCT=" +
              productProperty + "\nA: idVendor=" + Hex4(identity.vendorId) + "\nA: idProduct=" +
              Hex4(identity.productId) + "\nA: bcdDevice=" + Hex4(identity.bcdDevice) +
              "\nA: manufacturer=" + identity.manufacturer + "\\n\nA: product=" + identity.product +
              "\\n\n" + (usbSerial.empty() ? "" : "A: serial=" + usbSerial + "\\n\n") + "\n";
      text += "P: " + usbInterface + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: PRODUCT=" +
              productProperty + "\nA: bInterfaceNumber=" + HexUpper(identity.interfaceNumber, 2) +
              "\n\n";
      node->syspaths.push_back("/sys" + usbDevice);
      node->syspaths.push_back("/sys" + usbInterface);
      hidParent = usbInterface;
      phys = "usb-0000:00:14.0-" + std::to_string(number + 1) + "/input" +
             std::to_string(identity.interfaceNumber);
    } else {
      // This shared parent is not put into syspaths, so removing one such node leaves it alone.
      hidParent = "/devices/virtual/misc/uhid";
    }
    const std::string bus = usb ? "0003" : "0006";
    // For example "0003:3C51:2020.0001" for the first USB node, below its interface.
    const std::string hid = hidParent + "/" + bus + ":" + HexUpper(identity.vendorId, 4) + ":" +
                            HexUpper(identity.productId, 4) + "." +
                            HexUpper(static_cast<unsigned>(nextHidSerial++), 4);
    const std::string hidraw = hid + "/hidraw/hidraw" + std::to_string(number);
    text += "P: " + hid + "\nE: SUBSYSTEM=hid\nE: HID_ID=" + bus + ":0000" +
            HexUpper(identity.vendorId, 4) + ":0000" + HexUpper(identity.productId, 4) + "\n" +
            "E: HID_NAME=" + identity.product + "\n" + "E: HID_PHYS=" + phys + "\nE: HID_UNIQ=\n" +
            "H: report_descriptor=" + HexBytes(responder->ReportDescriptor()) + "\n\n";
    text += "P: " + hidraw + "\nE: SUBSYSTEM=hidraw\nE: DEVNAME=hidraw" + std::to_string(number) +
            "\nA: dev=241:" + std::to_string(number) + "\n";
    node->syspaths.push_back("/sys" + hid);
    node->syspaths.push_back("/sys" + hidraw);

    // The file, the handler and the present flag must be in place before AddString, since a
    // monitor may open the node as soon as the "add" uevent arrives and would otherwise find no
    // file or get ENODEV.
    MakeNode(*node);
    Node* raw = node.get();
    {
      std::lock_guard<std::mutex> lock(mutex);
      node->present = true;
      current[number] = raw;
    }
    all.push_back(std::move(node));
    AddString(text);  // sends the "add" uevents
    return number;
  }

  // An unknown or already removed number is ignored. With announce false the device disappears
  // without "remove" uevents.
  void RemoveNode(int number, bool announce) {
    Node* node;
    {
      std::lock_guard<std::mutex> lock(mutex);
      auto it = current.find(number);
      if (it == current.end()) return;
      node = it->second;
      // Cleared under the lock before anything is torn down, so a concurrent ioctl sees either a
      // whole node or ENODEV. The lock is released before the umockdev calls because HandleIoctl
      // needs the same mutex.
      node->present = false;
      current.erase(it);
    }
    const std::string devnode = "/dev/hidraw" + std::to_string(number);
    umockdev_testbed_detach_ioctl(testbed, devnode.c_str(), nullptr);
    // Walks from the hidraw node up to the USB device, so no parent goes while a child is still
    // listed.
    for (auto it = node->syspaths.rbegin(); it != node->syspaths.rend(); ++it) {
      if (announce) umockdev_testbed_uevent(testbed, it->c_str(), "remove");
      umockdev_testbed_remove_device(testbed, it->c_str());
    }
    // The node file itself.
    if (node->holdFd >= 0) ::close(node->holdFd);
    node->holdFd = -1;
    ::unlink((RootDir() + devnode).c_str());
  }
};

HidTestbed::HidTestbed() : impl_(std::make_unique<Impl>()) {
  impl_->testbed = umockdev_testbed_new();
}

HidTestbed::~HidTestbed() {
  // The numbers are copied out first because RemoveNode takes the same non-recursive mutex and
  // erases from the map being walked.
  std::vector<int> numbers;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    for (const auto& [number, node] : impl_->current) numbers.push_back(number);
  }
  for (auto it = numbers.rbegin(); it != numbers.rend(); ++it) impl_->RemoveNode(*it, false);
  g_object_unref(impl_->testbed);
  // Includes handlers of nodes removed earlier, which are kept until now; the Node objects go
  // after them, with impl_.
  for (auto& node : impl_->all) {
    if (node->handler) g_object_unref(node->handler);
  }
}

bool HidTestbed::InMockEnvironment() { return umockdev_in_mock_environment(); }

int HidTestbed::Add(const UsbHidIdentity& identity, FeatureResponder* responder, int number,
                    const std::string& usbSerial) {
  return impl_->AddNode(true, identity, responder, number, usbSerial);
}

int HidTestbed::AddNonUsb(std::uint16_t vendorId, std::uint16_t productId,
                          FeatureResponder* responder) {
  UsbHidIdentity identity;
  identity.vendorId = vendorId;
  identity.productId = productId;
  // Marks that there is no USB interface; PathOf passes -1 on for such nodes too.
  identity.interfaceNumber = -1;
  identity.bcdDevice = 0;
  return impl_->AddNode(false, identity, responder, -1, {});
}

void HidTestbed::Remove(int number, bool announce) { impl_->RemoveNode(number, announce); }

bool HidTestbed::Present(int number) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->current.count(number) != 0;
}

void HidTestbed::SetFaults(int number, const NodeFaults& faults) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto it = impl_->current.find(number);
  // Replaces the whole set of faults from the next ioctl on; an unknown number is ignored.
  if (it != impl_->current.end()) it->second->faults = faults;
}

std::string HidTestbed::NodeFile(int number) {
  // Builds the path without checking that the node exists, and takes no lock.
  return impl_->RootDir() + "/dev/hidraw" + std::to_string(number);
}

std::string HidTestbed::PathOf(int number) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto it = impl_->current.find(number);
  // An empty path means that no such node is plugged in.
  if (it == impl_->current.end()) return {};
  const Node& node = *it->second;
  return MakeHidInterfacePath(node.identity.vendorId, node.identity.productId,
                              node.usb ? node.identity.interfaceNumber : -1,
                              "hidraw" + std::to_string(number));
}

// Hold it to read or change a responder's state while ioctls may be running. Adding, removing,
// Present, SetFaults and PathOf lock it themselves, so calling them while holding it, or from
// inside a responder, would deadlock.
std::mutex& HidTestbed::ResponderMutex() { return impl_->mutex; }

// Meant for a thread the caller can let end afterwards, as nothing here restores the capabilities.
// Returns false if either system call fails.
bool DropFileCapabilitiesOfThisThread() {
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  header.pid = 0;
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  // Reads the current sets first, so that capset writes every other capability back unchanged.
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  // The two capabilities are numbers 1 and 2, so the mask is 6 and both bits lie in the first
  // 32-bit word, data[0].
  const unsigned drop = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
  data[0].effective &= ~drop;
  // The raw system call changes this thread only (glibc's wrappers would
  // change every thread of the process).
  return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace fu::test

#if defined(__SANITIZE_THREAD__)
// umockdev and GLib are not built with ThreadSanitizer: their worker thread
// hands data over through GLib's own locks, which it cannot see. Reports
// whose stacks pass through them are theirs, not ours. The same holds for
// umockdev's preload library, which rewrites every path the process (and
// libudev on the monitor thread) opens through one buffer of its own.
extern "C" const char* __tsan_default_suppressions() {
  // The adjacent literals join into one list with a suppression per line; each matches a race
  // report with that library in a stack.
  return "race:libumockdev.so\n"
         "race:libumockdev-preload.so\n"
         "race:libglib-2.0.so\n"
         "race:libgobject-2.0.so\n"
         "race:libgio-2.0.so\n";
}
#endif
