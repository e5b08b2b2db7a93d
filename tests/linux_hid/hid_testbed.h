// A umockdev testbed with USB HID devices whose feature reports are answered
// by an in-process responder.
//
// Each device is the tree the kernel builds for a USB HID interface:
//   usb_device (idVendor, idProduct, bcdDevice, manufacturer, product;
//               PRODUCT=vid/pid/bcd, where Wine reads the version number)
//     usb_interface (bInterfaceNumber; PRODUCT)
//       hid (HID_ID, HID_NAME, HID_PHYS ending in /input<interface>,
//            HID_UNIQ empty, report_descriptor)
//         hidraw/hidrawN  -> /dev/hidrawN
// The hidraw node's ioctls (HIDIOCGRDESCSIZE, HIDIOCGRDESC, HIDIOCSFEATURE,
// HIDIOCGFEATURE) are answered from umockdev's worker thread by the device's
// responder, under the testbed's lock; other ioctls fail with ENOTTY.
//
// The node is a FIFO that the testbed holds open for reading and writing:
// opens for reading or writing alone do not wait, and a reader of input
// reports waits instead of seeing the end of a file (Wine's HID bus reads
// every node it opens). Node and ioctl handler exist before the records are
// written, because writing a record sends its "add" uevent at once and a
// listener may open the node as soon as it hears it.
//
// The test binary must run under umockdev-wrapper (or with
// libumockdev-preload in LD_PRELOAD) and create the testbed before the code
// under test creates a udev monitor. Child processes inherit the testbed
// (LD_PRELOAD and UMOCKDEV_DIR).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32types.h"

namespace fu::test {

// The device's side of the feature reports.
class FeatureResponder {
 public:
  virtual ~FeatureResponder() = default;
  virtual DWORD OnSetFeature(const std::uint8_t* data, std::size_t length) = 0;
  virtual DWORD OnGetFeature(std::uint8_t* data, std::size_t length) = 0;
  virtual std::vector<std::uint8_t> ReportDescriptor() const = 0;
};

// How the project's emulated devices name themselves to a system's HID
// stack: USB string descriptors and the HID device's name (HID_NAME, which
// is what Wine's HidD_GetProductString gives; its manufacturer string there
// is always "hidraw").
inline constexpr const char* kEmulatedManufacturer = "FlashUpgrade";
inline constexpr const char* kEmulatedProduct = "FlashUpgrade simulated keyboard";

struct UsbHidIdentity {
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  int interfaceNumber = 2;
  std::uint16_t bcdDevice = 0x0100;
  std::string manufacturer = kEmulatedManufacturer;
  std::string product = kEmulatedProduct;  // also the HID device's HID_NAME
};

// Faults the testbed itself injects on a node's report ioctls.
struct NodeFaults {
  int reportErrno = 0;         // nonzero: feature ioctls fail with this errno
  std::size_t shortBy = 0;     // feature ioctls report this many bytes fewer
  bool descriptorIoctlFails = false;  // HIDIOCGRDESC* fail (sysfs still has it)
};

class HidTestbed {
 public:
  HidTestbed();
  ~HidTestbed();
  HidTestbed(const HidTestbed&) = delete;
  HidTestbed& operator=(const HidTestbed&) = delete;

  // Whether the process runs with umockdev's preload library.
  static bool InMockEnvironment();

  // Adds a device (its records' "add" uevents go out, top-down); returns its
  // node number N (/dev/hidrawN). number < 0 takes the next unused number.
  // The responder is not owned and must outlive the node (or its removal).
  // The USB device is "1-<N+1>"; it has a serial attribute when usbSerial
  // is not empty.
  int Add(const UsbHidIdentity& identity, FeatureResponder* responder, int number = -1,
          const std::string& usbSerial = {});
  // Removes the device of node N, deepest first, each level with a "remove"
  // uevent first (announce false: without uevents). Reports on handles still
  // open then fail with ENODEV.
  void Remove(int number, bool announce = true);
  bool Present(int number);

  // Adds a device without a USB parent (a virtual or bluetooth HID device),
  // identified only by the hid device's HID_ID.
  int AddNonUsb(std::uint16_t vendorId, std::uint16_t productId, FeatureResponder* responder);

  void SetFaults(int number, const NodeFaults& faults);
  // The file behind /dev/hidrawN in the testbed (a FIFO; for chmod and the
  // like).
  std::string NodeFile(int number);
  // The interface path the backend gives node N.
  std::string PathOf(int number);
  std::string SysnameOf(int number) const { return "hidraw" + std::to_string(number); }

  // Held while a responder answers; take it to touch a responder's state
  // from the test thread.
  std::mutex& ResponderMutex();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Reads the effective capability set and drops CAP_DAC_OVERRIDE and
// CAP_DAC_READ_SEARCH from the calling thread only, so that root meets file
// modes like any user. Returns false when that is not possible.
bool DropFileCapabilitiesOfThisThread();

}  // namespace fu::test
