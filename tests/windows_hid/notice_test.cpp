// Device notices of the system backend: WM_DEVICECHANGE broadcasts sent to
// its message-only window become HidNotices with the interface path; a
// garbled broadcast gives none and leaves the thread running.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/dbt.h"
#include "platform/hid.h"
#include "platform/hid_backend.h"
#include "win32_calls.h"
#include "windows/hid_system.h"

namespace fu::test {
namespace {

// Sends WM_DEVICECHANGE straight to the notice window of a fresh system backend and checks which
// HidNotices reach the subscribers. SetUp subscribes a NoticeLog first, because the window exists
// only while somebody is subscribed, then asks for the window. A test builds a record with
// MakeBroadcast, may damage it, sends it and empties the log with Take. The send is synchronous,
// so the log can be read right after it without waiting.
constexpr UINT kDbtDeviceQueryRemove = 0x8001;
constexpr UINT kDbtDevNodesChanged = 0x0007;
constexpr DWORD kDbtDevtypVolume = 0x00000002;
constexpr DWORD kDbtDevtypHandle = 0x00000006;
// Sizes are counted from here and not from sizeof the struct, which would also include the
// declared name array and any padding behind it.
constexpr std::size_t kNameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);

const std::u16string kArrivalName =
    u"\\\\?\\HID#VID_3C51&PID_2020&MI_02#7&1A2B3C4D&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
const std::string kArrivalPath =
    "\\\\?\\HID#VID_3C51&PID_2020&MI_02#7&1A2B3C4D&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";

// A broadcast record in a buffer of its own (aligned, with zeros behind it).
struct Broadcast {
  // record() points into this vector, so its pointer holds only until storage is resized or
  // destroyed.
  std::vector<std::uint32_t> storage;
  DEV_BROADCAST_DEVICEINTERFACE_W* record() { return reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(storage.data()); }
};

// Gives a well-formed record; tests that need a bad one damage the result.
Broadcast MakeBroadcast(const std::u16string& name) {
  // dbcc_size counts bytes and includes the terminator: a name of 12 units adds 13 * 2 = 26 bytes
  // to kNameOffset.
  const std::size_t bytes = kNameOffset + (name.size() + 1) * sizeof(char16_t);
  Broadcast b;
  // The division rounds down, and the 8 extra words cover the remainder and leave at least 29 zero
  // bytes behind the record.
  b.storage.assign(bytes / 4 + 8, 0);
  DEV_BROADCAST_DEVICEINTERFACE_W* r = b.record();
  r->dbcc_size = static_cast<DWORD>(bytes);
  r->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  HidD_GetHidGuid(&r->dbcc_classguid);
  std::memcpy(r->dbcc_name, name.c_str(), (name.size() + 1) * sizeof(char16_t));
  return b;
}

class NoticeLog {
 public:
  // The lambda keeps a pointer to this log, so the log must be alive whenever a notice can arrive.
  // The lock is needed because the callback runs on the notice thread while the test thread calls
  // Take.
  HidNoticeCallback Callback() {
    return [this](const HidNotice& n) {
      std::lock_guard<std::mutex> g(mutex_);
      notices_.push_back(n);
    };
  }
  // Moves the list out and leaves an empty one, so each call returns just what came since the call
  // before. The checks for silence depend on this.
  std::vector<HidNotice> Take() {
    std::lock_guard<std::mutex> g(mutex_);
    return std::exchange(notices_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<HidNotice> notices_;
};

class NoticeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend = system_hid::CreateNotices();
    token = backend->Subscribe(log.Callback());
    window = system_hid::NoticeWindowOf(*backend);
    // A fatal failure in SetUp keeps the test body from running, so no test sends to a null
    // window.
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(WindowExists(window));
  }

  // Sends the record; SendMessageW returns once the notice thread handled it.
  void Send(WPARAM event, const void* record) { SendDeviceChange(window, event, record); }

  std::unique_ptr<HidNotices> backend;
  NoticeLog log;
  int token = 0;
  HWND window = nullptr;
};

TEST_F(NoticeTest, ArrivalAndRemovalCarryThePathAsTheSystemSpellsIt) {
  Broadcast b = MakeBroadcast(kArrivalName);
  // Calls SendDeviceChange directly because Send drops the reply, and the reply is checked here.
  EXPECT_EQ(SendDeviceChange(window, DBT_DEVICEARRIVAL, b.record()), TRUE);
  Send(DBT_DEVICEREMOVECOMPLETE, b.record());
  const std::vector<HidNotice> notices = log.Take();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].kind, HidNoticeKind::Arrival);
  EXPECT_EQ(notices[0].path, kArrivalPath);
  EXPECT_EQ(notices[1].kind, HidNoticeKind::Removal);
  EXPECT_EQ(notices[1].path, kArrivalPath);

  // Beyond ASCII the path arrives in UTF-8.
  Broadcast wide = MakeBroadcast(u"\\\\?\\hid#caf\u00e9");
  Send(DBT_DEVICEARRIVAL, wide.record());
  const std::vector<HidNotice> more = log.Take();
  ASSERT_EQ(more.size(), 1u);
  // U+00E9 becomes the two bytes C3 A9, so 12 UTF-16 units give 13 bytes.
  EXPECT_EQ(more[0].path, "\\\\?\\hid#caf\xc3\xa9");
}

TEST_F(NoticeTest, AGarbledBroadcastGivesNoNotice) {
  struct Case {
    const char* what;
    UINT event;
    std::function<void(Broadcast&)> garble;
  };
  // A case departs from a good broadcast in one respect, so a stray notice points to its cause.
  // kArrivalName has 88 units, 178 bytes with its terminator. Taking 2 bytes off dbcc_size leaves
  // 88 units and no terminator, and taking 1 leaves half of it. The zero is still in memory in
  // both cases, so only a check against dbcc_size can refuse them. The surrogate 0xD800 is
  // followed by 'H', not by a low surrogate, and so has no UTF-8 form.
  const Case cases[] = {
      {"header only", DBT_DEVICEARRIVAL, [](Broadcast& b) { b.record()->dbcc_size = sizeof(DEV_BROADCAST_HDR); }},
      {"no room for a name", DBT_DEVICEARRIVAL, [](Broadcast& b) { b.record()->dbcc_size = kNameOffset; }},
      {"no terminator within dbcc_size", DBT_DEVICEARRIVAL,
       [](Broadcast& b) { b.record()->dbcc_size -= sizeof(char16_t); }},
      {"odd size cutting the terminator", DBT_DEVICEREMOVECOMPLETE,
       [](Broadcast& b) { b.record()->dbcc_size -= 1; }},
      {"size beyond belief", DBT_DEVICEARRIVAL, [](Broadcast& b) { b.record()->dbcc_size = 0xFFFFFFF0u; }},
      {"volume record", DBT_DEVICEARRIVAL, [](Broadcast& b) { b.record()->dbcc_devicetype = kDbtDevtypVolume; }},
      {"handle record", DBT_DEVICEREMOVECOMPLETE,
       [](Broadcast& b) { b.record()->dbcc_devicetype = kDbtDevtypHandle; }},
      {"another interface class", DBT_DEVICEARRIVAL, [](Broadcast& b) { b.record()->dbcc_classguid.Data1 ^= 1; }},
      {"empty name", DBT_DEVICEARRIVAL,
       [](Broadcast& b) {
         b.record()->dbcc_name[0] = 0;
         // The size is shrunk to match, which leaves the empty name as the only reason to refuse
         // the record.
         b.record()->dbcc_size = kNameOffset + sizeof(char16_t);
       }},
      {"lone surrogate", DBT_DEVICEARRIVAL, [](Broadcast& b) { b.record()->dbcc_name[3] = 0xD800; }},
      {"query, not a change", kDbtDeviceQueryRemove, [](Broadcast&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case, as garble changes the record in place.
    Broadcast b = MakeBroadcast(kArrivalName);
    c.garble(b);
    Send(c.event, b.record());
    EXPECT_TRUE(log.Take().empty());
  }
  Send(DBT_DEVICEARRIVAL, nullptr);
  Send(kDbtDevNodesChanged, nullptr);
  EXPECT_TRUE(log.Take().empty());

  // The thread is still there and still listening.
  Broadcast good = MakeBroadcast(kArrivalName);
  // This also shows that the silence above did not come from a lost subscription.
  Send(DBT_DEVICEARRIVAL, good.record());
  EXPECT_EQ(log.Take().size(), 1u);
}

TEST_F(NoticeTest, TheLastSubscriberLeavingClosesTheWindowAndANewOneOpensIt) {
  NoticeLog second;
  const int secondToken = backend->Subscribe(second.Callback());
  EXPECT_EQ(system_hid::NoticeWindowOf(*backend), window);  // one thread for all subscribers
  Broadcast b = MakeBroadcast(kArrivalName);
  Send(DBT_DEVICEARRIVAL, b.record());
  EXPECT_EQ(log.Take().size(), 1u);
  EXPECT_EQ(second.Take().size(), 1u);

  // One subscriber is left, so the window must stay open and serve it alone.
  backend->Unsubscribe(token);
  Send(DBT_DEVICEARRIVAL, b.record());
  EXPECT_TRUE(log.Take().empty());
  EXPECT_EQ(second.Take().size(), 1u);

  backend->Unsubscribe(secondToken);
  EXPECT_EQ(system_hid::NoticeWindowOf(*backend), nullptr);
  // The fixture still holds the old handle, which is what lets the test ask whether that window is
  // gone.
  EXPECT_FALSE(WindowExists(window));

  token = backend->Subscribe(log.Callback());
  // The handle must be asked for again, since the old one names a destroyed window.
  window = system_hid::NoticeWindowOf(*backend);
  ASSERT_NE(window, nullptr);
  Send(DBT_DEVICEREMOVECOMPLETE, b.record());
  const std::vector<HidNotice> notices = log.Take();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].kind, HidNoticeKind::Removal);
}

TEST_F(NoticeTest, TheBackendGoingAwayWithSubscribersStopsItsThread) {
  // Nobody unsubscribes first. The check follows at once, so the destructor has to close the
  // window before it returns.
  backend.reset();
  EXPECT_FALSE(WindowExists(window));
}

TEST_F(NoticeTest, OnlyTheSystemBackendHasANoticeWindow) {
  // The least a HidBackend can be; NoticeWindowOf must answer null for such a foreign type.
  struct Empty final : HidBackend {
    std::vector<HidInterface> Enumerate() override { return {}; }
    std::unique_ptr<HidDevice> Open(const std::string&, DWORD, DWORD, bool, DWORD*) override { return nullptr; }
    int Subscribe(HidNoticeCallback) override { return 1; }
    void Unsubscribe(int) override {}
  } other;
  EXPECT_EQ(system_hid::NoticeWindowOf(other), nullptr);
}

}  // namespace
}  // namespace fu::test
