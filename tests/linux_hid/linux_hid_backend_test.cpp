// The hidraw backend on its own, against a umockdev testbed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libudev.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include "linux/linux_hid.h"
#include "linux_hid/hid_testbed.h"
#include "linux_hid/notice_log.h"
#include "platform/hid.h"

namespace fu {
namespace {

using test::HidTestbed;
using test::NoticeLog;
using test::NodeFaults;
using test::UsbHidIdentity;

constexpr std::size_t kReport = 65;
constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kShared = FILE_SHARE_READ | FILE_SHARE_WRITE;

// A vendor collection with one 64-byte feature report.
std::vector<std::uint8_t> VendorDescriptor(std::uint8_t usage = 0x01) {
  return {0x06, 0x00, 0xFF, 0x09, usage, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00,
          0x75, 0x08, 0x95, 0x40, 0x09, 0x02, 0xB1, 0x02, 0xC0};
}

// Keeps what the host wrote; answers reads with a fixed report.
class RecordingResponder final : public test::FeatureResponder {
 public:
  DWORD OnSetFeature(const std::uint8_t* data, std::size_t length) override {
    written.emplace_back(data, data + length);
    return 0;
  }
  DWORD OnGetFeature(std::uint8_t* data, std::size_t length) override {
    ++reads;
    for (std::size_t i = 0; i < length; ++i) data[i] = reply[i % reply.size()];
    return 0;
  }
  std::vector<std::uint8_t> ReportDescriptor() const override { return descriptor; }

  std::vector<std::vector<std::uint8_t>> written;
  int reads = 0;
  std::vector<std::uint8_t> reply = std::vector<std::uint8_t>(kReport, 0);
  std::vector<std::uint8_t> descriptor = VendorDescriptor();
};

const UsbHidIdentity kKeyboardA{0x3d18, 0x25e0, 2, 0x0102};
const UsbHidIdentity kKeyboardB{0x3c51, 0x2020, 2, 0x0310};

class LinuxHidBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(HidTestbed::InMockEnvironment()) << "run under umockdev-wrapper";
    backend_ = CreateLinuxHidBackend();
  }
  void TearDown() override { backend_.reset(); }

  std::unique_ptr<HidDevice> Open(const std::string& path, DWORD access, DWORD share,
                                  DWORD* error) {
    return backend_->Open(path, access, share, false, error);
  }

  // Responders outlive the testbed: it takes its lock when it removes their
  // nodes, so their last answer (on umockdev's thread) is over before they
  // go, also as ThreadSanitizer sees it.
  RecordingResponder& NewResponder() { return responders_.emplace_back(); }

  std::deque<RecordingResponder> responders_;
  HidTestbed testbed_;  // before the backend: created first, gone last
  std::unique_ptr<HidBackend> backend_;
};

TEST_F(LinuxHidBackendTest, EnumeratesEveryNodeWithTheIdentityOfItsUsbAncestors) {
  RecordingResponder& a = NewResponder();
  RecordingResponder& b = NewResponder();
  RecordingResponder& c = NewResponder();
  RecordingResponder& d = NewResponder();
  testbed_.Add(kKeyboardA, &a);
  testbed_.Add(kKeyboardB, &b);
  testbed_.Add(UsbHidIdentity{0x3d18, 0x25e0, 0, 0x0102}, &c);  // the keyboard's key interface
  int virt = testbed_.AddNonUsb(0x1234, 0xABCD, &d);

  std::vector<std::string> paths;
  for (const auto& hid : backend_->Enumerate()) paths.push_back(hid.path);

  ASSERT_EQ(paths.size(), 4u);
  EXPECT_EQ(paths[0], "\\\\?\\hid#vid_3d18&pid_25e0&mi_02#hidraw0#{4d1e55b2-f16f-11cf-88cb-001111000030}");
  EXPECT_EQ(paths[1], "\\\\?\\hid#vid_3c51&pid_2020&mi_02#hidraw1#{4d1e55b2-f16f-11cf-88cb-001111000030}");
  EXPECT_EQ(paths[2], "\\\\?\\hid#vid_3d18&pid_25e0&mi_00#hidraw2#{4d1e55b2-f16f-11cf-88cb-001111000030}");
  // Without a USB parent the hid device's HID_ID gives the ids.
  EXPECT_EQ(paths[3], testbed_.PathOf(virt));
  EXPECT_NE(paths[3].find("vid_1234&pid_abcd"), std::string::npos) << paths[3];
  EXPECT_NE(paths[3].find("#hidraw3#"), std::string::npos) << paths[3];
}

TEST_F(LinuxHidBackendTest, NoNodesNoInterfaces) { EXPECT_TRUE(backend_->Enumerate().empty()); }

// Attributes come from the USB device for every kind of open; the report
// descriptor from the node when it is opened, from sysfs for a query-only
// open. The responder's descriptor changes after the node was added, so the
// two sources differ and show which one was used.
TEST_F(LinuxHidBackendTest, OpenGivesAttributesAndTheDescriptorFromTheRightSource) {
  RecordingResponder& responder = NewResponder();
  const auto sysfsDescriptor = responder.descriptor;
  int n = testbed_.Add(kKeyboardA, &responder);
  const auto nodeDescriptor = VendorDescriptor(0x07);
  {
    std::lock_guard<std::mutex> lock(testbed_.ResponderMutex());
    responder.descriptor = nodeDescriptor;
  }

  struct Case {
    DWORD access;
    bool descriptorIoctlFails;
    const std::vector<std::uint8_t>* expected;
  } cases[] = {
      {kReadWrite, false, &nodeDescriptor},
      {GENERIC_READ, false, &nodeDescriptor},
      {GENERIC_WRITE, false, &nodeDescriptor},
      {0, false, &sysfsDescriptor},
      {kReadWrite, true, &sysfsDescriptor},  // the node refuses: sysfs still has it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "access " << std::hex << c.access << " ioctl fails "
                                      << c.descriptorIoctlFails);
    NodeFaults faults;
    faults.descriptorIoctlFails = c.descriptorIoctlFails;
    testbed_.SetFaults(n, faults);
    DWORD error = 12345;
    auto device = Open(testbed_.PathOf(n), c.access, kShared, &error);
    ASSERT_NE(device, nullptr) << "error " << error;
    EXPECT_EQ(error, ERROR_SUCCESS);
    EXPECT_EQ(device->VendorId(), 0x3d18);
    EXPECT_EQ(device->ProductId(), 0x25e0);
    EXPECT_EQ(device->VersionNumber(), 0x0102);
    EXPECT_EQ(device->ReportDescriptor(), *c.expected);
  }
}

TEST_F(LinuxHidBackendTest, FeatureReportsPassThroughUnchanged) {
  RecordingResponder& responder = NewResponder();
  for (std::size_t i = 0; i < kReport; ++i) responder.reply[i] = static_cast<std::uint8_t>(200 - i);
  int n = testbed_.Add(kKeyboardB, &responder);
  DWORD error = 0;
  auto device = Open(testbed_.PathOf(n), kReadWrite, kShared, &error);
  ASSERT_NE(device, nullptr) << error;

  std::uint8_t out[kReport];
  for (std::size_t i = 0; i < kReport; ++i) out[i] = static_cast<std::uint8_t>(i * 3);
  out[0] = 0;  // report id
  EXPECT_EQ(device->SetFeature(out, kReport), ERROR_SUCCESS);
  std::uint8_t in[kReport] = {};
  EXPECT_EQ(device->GetFeature(in, kReport), ERROR_SUCCESS);

  std::lock_guard<std::mutex> lock(testbed_.ResponderMutex());
  ASSERT_EQ(responder.written.size(), 1u);
  EXPECT_EQ(responder.written[0], std::vector<std::uint8_t>(out, out + kReport));
  EXPECT_EQ(responder.reads, 1);
  EXPECT_EQ(std::vector<std::uint8_t>(in, in + kReport), responder.reply);
}

TEST_F(LinuxHidBackendTest, FailedAndShortTransfersGiveSystemErrorCodes) {
  RecordingResponder& responder = NewResponder();
  int n = testbed_.Add(kKeyboardA, &responder);
  DWORD error = 0;
  auto device = Open(testbed_.PathOf(n), kReadWrite, kShared, &error);
  ASSERT_NE(device, nullptr) << error;

  struct Case {
    int reportErrno;
    std::size_t shortBy;
    DWORD expected;
  } cases[] = {
      {ENODEV, 0, ERROR_DEVICE_NOT_CONNECTED},
      {ESHUTDOWN, 0, ERROR_DEVICE_NOT_CONNECTED},
      {EACCES, 0, ERROR_ACCESS_DENIED},
      {EPIPE, 0, ERROR_GEN_FAILURE},
      {EIO, 0, ERROR_GEN_FAILURE},
      {0, 1, ERROR_GEN_FAILURE},   // one byte short is not a report
      {0, 64, ERROR_GEN_FAILURE},  // only the report id
      {0, 0, ERROR_SUCCESS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "errno " << c.reportErrno << " short by " << c.shortBy);
    NodeFaults faults;
    faults.reportErrno = c.reportErrno;
    faults.shortBy = c.shortBy;
    testbed_.SetFaults(n, faults);
    std::uint8_t report[kReport] = {};
    EXPECT_EQ(device->SetFeature(report, kReport), c.expected);
    EXPECT_EQ(device->GetFeature(report, kReport), c.expected);
  }
}

TEST_F(LinuxHidBackendTest, ReportsOnAVanishedDeviceSayItIsNotConnected) {
  RecordingResponder& responder = NewResponder();
  int n = testbed_.Add(kKeyboardA, &responder);
  DWORD error = 0;
  auto device = Open(testbed_.PathOf(n), kReadWrite, kShared, &error);
  ASSERT_NE(device, nullptr) << error;
  const std::string path = testbed_.PathOf(n);
  testbed_.Remove(n);
  std::uint8_t report[kReport] = {};
  EXPECT_EQ(device->SetFeature(report, kReport), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(device->GetFeature(report, kReport), ERROR_DEVICE_NOT_CONNECTED);
  // And it cannot be opened again.
  EXPECT_EQ(Open(path, kReadWrite, kShared, &error), nullptr);
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
}

TEST_F(LinuxHidBackendTest, AQueryOnlyDeviceSendsNoReports) {
  RecordingResponder& responder = NewResponder();
  int n = testbed_.Add(kKeyboardA, &responder);
  DWORD error = 0;
  auto device = Open(testbed_.PathOf(n), 0, kShared, &error);
  ASSERT_NE(device, nullptr) << error;
  std::uint8_t report[kReport] = {};
  EXPECT_NE(device->SetFeature(report, kReport), ERROR_SUCCESS);
  EXPECT_NE(device->GetFeature(report, kReport), ERROR_SUCCESS);
  std::lock_guard<std::mutex> lock(testbed_.ResponderMutex());
  EXPECT_TRUE(responder.written.empty());
  EXPECT_EQ(responder.reads, 0);
}

TEST_F(LinuxHidBackendTest, BadReportArgumentsAreRefusedBeforeTheDevice) {
  RecordingResponder& responder = NewResponder();
  int n = testbed_.Add(kKeyboardA, &responder);
  DWORD error = 0;
  auto device = Open(testbed_.PathOf(n), kReadWrite, kShared, &error);
  ASSERT_NE(device, nullptr) << error;
  std::uint8_t report[kReport] = {};
  EXPECT_EQ(device->SetFeature(nullptr, kReport), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(device->GetFeature(report, 0), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(device->GetFeature(report, 1u << 20), ERROR_INVALID_PARAMETER);
  std::lock_guard<std::mutex> lock(testbed_.ResponderMutex());
  EXPECT_TRUE(responder.written.empty());
  EXPECT_EQ(responder.reads, 0);
}

// Only the exact path of a present node opens it; nothing an outside path
// says can make the backend open another file.
TEST_F(LinuxHidBackendTest, PathsThatDoNotNameAPresentNodeAreRefused) {
  RecordingResponder& responder = NewResponder();
  int n = testbed_.Add(kKeyboardA, &responder);
  ASSERT_EQ(n, 0);
  // A file that looks like a node but has no device behind it.
  { std::ofstream(testbed_.NodeFile(7)) << "x"; }
  const std::string guid = "#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  const std::string head = "\\\\?\\hid#vid_3d18&pid_25e0&mi_02#";
  const std::string hostile[] = {
      "",
      "/dev/hidraw0",
      "hidraw0",
      head + "../../etc/passwd" + guid,
      head + "/dev/hidraw0" + guid,
      head + "hidraw0/../hidraw0" + guid,
      head + "hidraw0 " + guid,
      head + "hidraw" + guid,
      head + "hidraw-1" + guid,
      head + "hidraw0x" + guid,
      head + "hidraw00000000000000000000" + guid,
      head + "hidraw7" + guid,  // a file, not a device
      head + "hidraw9" + guid,  // nothing at all
      head + "hidraw0" + guid + "#extra",
      head + "hidraw0#{00000000-0000-0000-0000-000000000000}",
      "\\\\?\\hid#vid_3c51&pid_2020&mi_02#hidraw0" + guid,  // another identity
      "\\\\?\\hid#vid_3d18&pid_25e0&mi_00#hidraw0" + guid,  // another interface
      std::string("\\\\?\\hid#vid_3d18&pid_25e0&mi_02#hidraw0\0#", 41) + guid,
  };
  for (const auto& path : hostile) {
    for (DWORD access : {DWORD{0}, kReadWrite}) {
      SCOPED_TRACE(::testing::Message() << "path '" << path << "' access " << access);
      DWORD error = 0;
      EXPECT_EQ(Open(path, access, kShared, &error), nullptr);
      EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
    }
  }
  // The right path opens, in any letter case.
  std::string upper = testbed_.PathOf(n);
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  DWORD error = 0;
  EXPECT_NE(Open(upper, kReadWrite, kShared, &error), nullptr) << error;
}

// After a node number went to another device, the old path does not reach
// the new device.
TEST_F(LinuxHidBackendTest, AStalePathDoesNotOpenTheDeviceThatTookItsNodeNumber) {
  RecordingResponder& a = NewResponder();
  RecordingResponder& b = NewResponder();
  int n = testbed_.Add(kKeyboardA, &a);
  const std::string oldPath = testbed_.PathOf(n);
  testbed_.Remove(n);
  testbed_.Add(kKeyboardB, &b, n);
  DWORD error = 0;
  EXPECT_EQ(Open(oldPath, kReadWrite, kShared, &error), nullptr);
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
  auto device = Open(testbed_.PathOf(n), kReadWrite, kShared, &error);
  ASSERT_NE(device, nullptr) << error;
  EXPECT_EQ(device->ProductId(), 0x2020);
}

TEST_F(LinuxHidBackendTest, ExclusiveOpensConflictWithEveryOtherOpenForAccess) {
  RecordingResponder& responder = NewResponder();
  int n = testbed_.Add(kKeyboardA, &responder);
  const std::string path = testbed_.PathOf(n);
  struct Case {
    DWORD firstShare;
    DWORD secondAccess;
    DWORD secondShare;
    DWORD expected;
  } cases[] = {
      {kShared, kReadWrite, kShared, ERROR_SUCCESS},
      {kShared, GENERIC_READ, kShared, ERROR_SUCCESS},
      {0, kReadWrite, kShared, ERROR_SHARING_VIOLATION},
      {kShared, kReadWrite, 0, ERROR_SHARING_VIOLATION},
      {0, kReadWrite, 0, ERROR_SHARING_VIOLATION},
      {0, 0, kShared, ERROR_SUCCESS},  // a query-only open takes no share
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "first share " << c.firstShare << ", second access "
                                      << c.secondAccess << " share " << c.secondShare);
    DWORD error = 0;
    auto first = Open(path, kReadWrite, c.firstShare, &error);
    ASSERT_NE(first, nullptr) << error;
    auto second = Open(path, c.secondAccess, c.secondShare, &error);
    EXPECT_EQ(error, c.expected);
    EXPECT_EQ(second != nullptr, c.expected == ERROR_SUCCESS);
    if (c.expected == ERROR_SHARING_VIOLATION) {
      EXPECT_NE(DescribeLastHidOpenFailure(path).find("in use"), std::string::npos)
          << DescribeLastHidOpenFailure(path);
      // Closing the first makes room.
      first.reset();
      EXPECT_NE(Open(path, c.secondAccess, c.secondShare, &error), nullptr) << error;
    }
  }
}

// A node the user may not open: attributes and descriptor still come through a
// query-only open, a read/write open is denied with a reason one can print.
// Root ignores file modes, so the check runs on a thread that gave up the
// capabilities that let it.
TEST_F(LinuxHidBackendTest, ANodeTheUserMayNotOpenStillAnswersQueries) {
  RecordingResponder& responder = NewResponder();
  int n = testbed_.Add(kKeyboardA, &responder);
  const std::string path = testbed_.PathOf(n);
  ASSERT_EQ(::chmod(testbed_.NodeFile(n).c_str(), 0), 0);

  bool dropped = false;
  DWORD rwError = 0, queryError = 0;
  bool rwOpened = true;
  std::unique_ptr<HidDevice> query;
  std::string reason;
  std::thread user([&] {
    dropped = test::DropFileCapabilitiesOfThisThread();
    if (!dropped) return;
    rwOpened = Open(path, kReadWrite, kShared, &rwError) != nullptr;
    reason = DescribeLastHidOpenFailure(path);
    query = Open(path, 0, kShared, &queryError);
  });
  user.join();
  if (!dropped && ::geteuid() == 0) GTEST_SKIP() << "cannot give up file capabilities here";

  EXPECT_FALSE(rwOpened);
  EXPECT_EQ(rwError, ERROR_ACCESS_DENIED);
  EXPECT_EQ(reason, "/dev/hidraw0: permission denied");
  ASSERT_NE(query, nullptr) << queryError;
  EXPECT_EQ(query->VendorId(), 0x3d18);
  EXPECT_EQ(query->ProductId(), 0x25e0);
  EXPECT_EQ(query->VersionNumber(), 0x0102);
  std::lock_guard<std::mutex> lock(testbed_.ResponderMutex());
  EXPECT_EQ(query->ReportDescriptor(), responder.descriptor);
  // A successful open clears the reason.
  EXPECT_EQ(DescribeLastHidOpenFailure(path), "");
}

// What Wine's HID bus reads of the testbed (tests/system_stack): a node
// whose reader waits instead of meeting an end of file, and the records'
// names and properties as the kernel writes them.
TEST_F(LinuxHidBackendTest, TheTestbedsNodeWaitsAndItsRecordsCarryTheKernelsProperties) {
  RecordingResponder& responder = NewResponder();
  const int n = testbed_.Add(kKeyboardA, &responder);
  struct stat node {};
  ASSERT_EQ(::stat(testbed_.NodeFile(n).c_str(), &node), 0);
  EXPECT_TRUE(S_ISFIFO(node.st_mode));
  const int fd = ::open(testbed_.NodeFile(n).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  char byte = 0;
  EXPECT_EQ(::read(fd, &byte, 1), -1) << "an end of file";
  EXPECT_EQ(errno, EAGAIN);
  ::close(fd);

  udev* u = udev_new();
  udev_device* hidraw = udev_device_new_from_subsystem_sysname(u, "hidraw", testbed_.SysnameOf(n).c_str());
  ASSERT_NE(hidraw, nullptr);
  udev_device* hid = udev_device_get_parent_with_subsystem_devtype(hidraw, "hid", nullptr);
  udev_device* usb = udev_device_get_parent_with_subsystem_devtype(hidraw, "usb", "usb_device");
  ASSERT_NE(hid, nullptr);
  ASSERT_NE(usb, nullptr);
  auto text = [](const char* value) { return std::string(value != nullptr ? value : "(none)"); };
  EXPECT_EQ(text(udev_device_get_property_value(hid, "HID_NAME")), test::kEmulatedProduct);
  EXPECT_EQ(text(udev_device_get_property_value(hid, "HID_PHYS")), "usb-0000:00:14.0-1/input2");
  EXPECT_EQ(text(udev_device_get_sysattr_value(usb, "product")), test::kEmulatedProduct);
  EXPECT_EQ(text(udev_device_get_sysattr_value(usb, "manufacturer")), test::kEmulatedManufacturer);
  EXPECT_EQ(text(udev_device_get_property_value(usb, "PRODUCT")), "3d18/25e0/102");
  udev_device_unref(hidraw);
  udev_unref(u);
}

TEST(LinuxHidErrno, MapsToSystemErrorCodes) {
  struct Case {
    int err;
    DWORD open;
    DWORD report;
  } cases[] = {
      {0, ERROR_SUCCESS, ERROR_SUCCESS},
      {EACCES, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {EPERM, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {ENOENT, ERROR_FILE_NOT_FOUND, ERROR_DEVICE_NOT_CONNECTED},
      {ENODEV, ERROR_DEVICE_NOT_CONNECTED, ERROR_DEVICE_NOT_CONNECTED},
      {ENXIO, ERROR_DEVICE_NOT_CONNECTED, ERROR_DEVICE_NOT_CONNECTED},
      {EBUSY, ERROR_SHARING_VIOLATION, ERROR_SHARING_VIOLATION},
      {EIO, ERROR_GEN_FAILURE, ERROR_GEN_FAILURE},
      {EPIPE, ERROR_GEN_FAILURE, ERROR_GEN_FAILURE},
      {EINVAL, ERROR_GEN_FAILURE, ERROR_GEN_FAILURE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    EXPECT_EQ(HidErrorFromErrno(c.err, HidErrnoContext::Open), c.open);
    EXPECT_EQ(HidErrorFromErrno(c.err, HidErrnoContext::Report), c.report);
  }
}

// --- notices ---------------------------------------------------------------------

TEST_F(LinuxHidBackendTest, ArrivalAndRemovalNoticesCarryTheInterfacePath) {
#if defined(__SANITIZE_THREAD__)
  // umockdev's preload library sends every sysfs access of the process
  // through one buffer of its own. Under ThreadSanitizer's timing the
  // monitor thread's reads then sometimes fail or see a repeated uevent as
  // a new node: faults of the test bed, not of the monitor (a kernel's sysfs
  // has no such buffer). The plain and AddressSanitizer runs cover this test.
  GTEST_SKIP() << "umockdev's path redirection races under ThreadSanitizer";
#endif
  RecordingResponder& a = NewResponder();
  RecordingResponder& b = NewResponder();
  NoticeLog log;
  int token = backend_->Subscribe(log.Callback());
  int na = testbed_.Add(kKeyboardA, &a);
  const std::string pathA = testbed_.PathOf(na);
  ASSERT_TRUE(log.WaitFor(1));
  testbed_.Remove(na);
  ASSERT_TRUE(log.WaitFor(2));
  int nb = testbed_.Add(kKeyboardB, &b);
  const std::string pathB = testbed_.PathOf(nb);
  ASSERT_TRUE(log.WaitFor(3));
  backend_->Unsubscribe(token);

  auto notices = log.Notices();
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_EQ(notices[0].kind, HidNoticeKind::Arrival);
  EXPECT_EQ(notices[0].path, pathA);
  EXPECT_EQ(notices[1].kind, HidNoticeKind::Removal);
  EXPECT_EQ(notices[1].path, pathA);
  EXPECT_EQ(notices[2].kind, HidNoticeKind::Arrival);
  EXPECT_EQ(notices[2].path, pathB);
  // The arrival's path opens the device.
  DWORD error = 0;
  EXPECT_NE(Open(pathB, kReadWrite, kShared, &error), nullptr) << error;
}

// A node that goes away without its tree left to read (and was never seen
// by this backend) is still reported, from the uevent's own properties.
TEST_F(LinuxHidBackendTest, RemovalOfAnUnseenNodeStillCarriesItsNode) {
  RecordingResponder& a = NewResponder();
  int n = testbed_.Add(kKeyboardA, &a);
  NoticeLog log;
  int token = backend_->Subscribe(log.Callback());
  testbed_.Remove(n);
  ASSERT_TRUE(log.WaitFor(1));
  backend_->Unsubscribe(token);
  auto notices = log.Notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].kind, HidNoticeKind::Removal);
  EXPECT_NE(notices[0].path.find("#hidraw0#"), std::string::npos) << notices[0].path;
}

TEST_F(LinuxHidBackendTest, UnsubscribedCallbacksHearNothingMore) {
#if defined(__SANITIZE_THREAD__)
  // umockdev's preload library sends every sysfs access of the process
  // through one buffer of its own. Under ThreadSanitizer's timing the
  // monitor thread's reads then sometimes fail or see a repeated uevent as
  // a new node: faults of the test bed, not of the monitor (a kernel's sysfs
  // has no such buffer). The plain and AddressSanitizer runs cover this test.
  GTEST_SKIP() << "umockdev's path redirection races under ThreadSanitizer";
#endif
  RecordingResponder& a = NewResponder();
  RecordingResponder& b = NewResponder();
  NoticeLog dropped, kept, selfDropping;
  int droppedToken = backend_->Subscribe(dropped.Callback());
  int keptToken = backend_->Subscribe(kept.Callback());
  // Unsubscribing from inside its own callback is allowed.
  std::atomic<int> selfToken{0};
  selfToken = backend_->Subscribe([&, cb = selfDropping.Callback()](const HidNotice& notice) {
    cb(notice);
    backend_->Unsubscribe(selfToken);
  });
  testbed_.Add(kKeyboardA, &a);
  ASSERT_TRUE(kept.WaitFor(1));
  backend_->Unsubscribe(droppedToken);
  testbed_.Add(kKeyboardB, &b);
  ASSERT_TRUE(kept.WaitFor(2));
  EXPECT_EQ(dropped.Notices().size(), 1u);
  EXPECT_EQ(selfDropping.Notices().size(), 1u);
  backend_->Unsubscribe(keptToken);
  // Subscribing again starts a new monitor that hears new devices.
  RecordingResponder& c = NewResponder();
  NoticeLog again;
  int againToken = backend_->Subscribe(again.Callback());
  testbed_.Add(UsbHidIdentity{0x3d18, 0x25e0, 0, 0x0100}, &c);
  ASSERT_TRUE(again.WaitFor(1));
  backend_->Unsubscribe(againToken);
  EXPECT_EQ(kept.Notices().size(), 2u);
}

}  // namespace
}  // namespace fu
