/*
 * Keeps a list of simulated keyboards and hands out handles to them under sharing rules like those
 * of Windows. Open finds an attached keyboard by path, applies any set open error and the sharing
 * rules, and returns a SimHidDevice that forwards feature reports with the generation it was
 * opened under. In the other direction a keyboard calls Attach and Detach, which update its entry
 * and then tell the subscribers. mutex_ guards entries and subscribers and is released before
 * calls into keyboards or callbacks, because those can lead back to code that locks it.
 */
#include "sim/sim_bus.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "common/system_backends.h"
#include "platform/ascii.h"
#include "platform/hid.h"
#include "platform/utf.h"
#include "sim/sim_setting.h"

namespace fu {

// The open handles of one keyboard, for the sharing rules. Replaced by a
// fresh table whenever the keyboard leaves the bus: handles from before no
// longer count.
struct SimHidBus::Sessions {
  std::mutex mutex;
  // An entry lasts as long as its SimHidDevice. Ids are not reused within a table, so a closing
  // handle cannot erase another one's entry.
  std::map<int, std::pair<DWORD, DWORD>> open;  // id -> access, share mode
  int nextId = 1;
};

namespace {

// The last failed open of a simulated node (through any bus of this
// process), for the words the programs give about it.
std::mutex g_failureMutex;
std::string g_failedPath;
std::string g_failureReason;

std::string OpenFailureWords(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED: return "permission denied, as a hidraw node no udev rule has given this user";
    case ERROR_SHARING_VIOLATION: return "in use by another handle";
    case ERROR_FILE_NOT_FOUND: return "no such node";
    default: return "system error " + std::to_string(error);
  }
}

// Returns nullptr with *error set, so an open can end with it.
std::unique_ptr<HidDevice> OpenFailed(const std::string& path, DWORD failure, DWORD* error) {
  {
    // Open can get here while it holds a sessions mutex, so this lock is the inner one; nothing
    // takes a sessions mutex while holding it.
    std::lock_guard<std::mutex> lock(g_failureMutex);
    g_failedPath = path;
    g_failureReason = "simulated node " + path + ": " + OpenFailureWords(failure);
  }
  *error = failure;
  return nullptr;
}

void ForgetOpenFailure(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_failureMutex);
  // A successful open clears the failure of its own path; one remembered for another path stays.
  if (g_failedPath == path) {
    g_failedPath.clear();
    g_failureReason.clear();
  }
}

// Whether an open with access/share can coexist with one already open.
bool Compatible(DWORD access, DWORD share, DWORD otherAccess, DWORD otherShare) {
  // The test runs both ways: each side's access must be allowed by the other side's share mode. A
  // reader sharing read and write admits a second such reader, but a writer that shares only read
  // is refused, since the first handle's read would pass and the writer's own access passes, yet a
  // third writer would then fail on its share mode.
  if ((access & GENERIC_READ) && !(otherShare & FILE_SHARE_READ)) return false;
  if ((access & GENERIC_WRITE) && !(otherShare & FILE_SHARE_WRITE)) return false;
  if ((otherAccess & GENERIC_READ) && !(share & FILE_SHARE_READ)) return false;
  if ((otherAccess & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE)) return false;
  return true;
}

class SimHidDevice final : public HidDevice {
 public:
  SimHidDevice(std::shared_ptr<SimKeyboard> keyboard, std::uint64_t generation,
               std::shared_ptr<SimHidBus::Sessions> sessions, int id)
      : keyboard_(std::move(keyboard)),
        generation_(generation),
        sessions_(std::move(sessions)),
        id_(id),
        vendorId_(keyboard_->VendorId()),
        productId_(keyboard_->ProductId()),
        versionNumber_(keyboard_->VersionNumber()) {}

  ~SimHidDevice() override {
    std::lock_guard<std::mutex> guard(sessions_->mutex);
    // If the keyboard has left the bus since the open, this is the old table, kept alive by
    // sessions_, and the current table is untouched.
    sessions_->open.erase(id_);
  }

  std::uint16_t VendorId() const override { return vendorId_; }
  std::uint16_t ProductId() const override { return productId_; }
  std::uint16_t VersionNumber() const override { return versionNumber_; }
  std::vector<std::uint8_t> ReportDescriptor() const override { return keyboard_->ReportDescriptor(); }
  std::u16string ProductString() const override { return Utf8ToUtf16(keyboard_->Product()); }
  // The serial the keyboard reports is also its USB serial number, and its
  // instance text stands for the port: both stay while it restarts under
  // another identity, as a real keyboard's do.
  std::u16string SerialNumberString() const override { return Utf8ToUtf16(keyboard_->Serial()); }
  std::string UsbPort() const override { return keyboard_->Instance(); }
  DWORD SetFeature(const std::uint8_t* data, std::size_t length) override {
    // The keyboard compares this generation with its own and answers ERROR_DEVICE_NOT_CONNECTED
    // once it has detached, even if it is attached again by then.
    return keyboard_->OnSetFeature(data, length, generation_);
  }
  DWORD GetFeature(std::uint8_t* data, std::size_t length) override {
    return keyboard_->OnGetFeature(data, length, generation_);
  }

 private:
  // Must stay declared before the id fields: members are initialised in this order, and the ids
  // are read through keyboard_.
  std::shared_ptr<SimKeyboard> keyboard_;
  std::uint64_t generation_;
  std::shared_ptr<SimHidBus::Sessions> sessions_;
  int id_;
  // Copied at the open, so a handle keeps the ids it was opened with when the keyboard restarts
  // under another identity.
  std::uint16_t vendorId_, productId_, versionNumber_;
};

}  // namespace

SimHidBus::SimHidBus() = default;

SimHidBus::~SimHidBus() {
  // Handles and callers may keep keyboards alive longer than the bus, so each must drop its
  // pointer to it. SetHost also waits for notices that are under way.
  std::vector<std::shared_ptr<SimKeyboard>> keyboards = Keyboards();
  for (auto& keyboard : keyboards) keyboard->SetHost(nullptr);
}

std::shared_ptr<SimKeyboard> SimHidBus::AddKeyboard(SimKeyboardConfig config) {
  // Read before config is moved into the keyboard.
  const bool accessDenied = config.accessDenied;
  auto keyboard = std::make_shared<SimKeyboard>(std::move(config));
  {
    // The entry has to exist before Plug, because Attach looks it up and drops the arrival when it
    // finds none.
    std::lock_guard<std::mutex> guard(mutex_);
    Entry entry;
    entry.keyboard = keyboard;
    entry.sessions = std::make_shared<Sessions>();
    if (accessDenied) entry.openError = ERROR_ACCESS_DENIED;
    entries_.push_back(std::move(entry));
  }
  // Done without mutex_: Plug calls Attach on this thread, and Attach locks it.
  keyboard->SetHost(this);
  keyboard->Plug();
  return keyboard;
}

void SimHidBus::RemoveKeyboard(const std::shared_ptr<SimKeyboard>& keyboard) {
  if (!keyboard) return;
  // Unplug comes first, while host and entry are still in place, so that the removal notice goes
  // out.
  keyboard->Unplug();
  keyboard->SetHost(nullptr);
  std::lock_guard<std::mutex> guard(mutex_);
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [&](const Entry& e) { return e.keyboard == keyboard; }),
                 entries_.end());
}

std::vector<std::shared_ptr<SimKeyboard>> SimHidBus::Keyboards() {
  std::lock_guard<std::mutex> guard(mutex_);
  std::vector<std::shared_ptr<SimKeyboard>> keyboards;
  for (const Entry& e : entries_) keyboards.push_back(e.keyboard);
  return keyboards;
}

void SimHidBus::SetOpenFault(const std::shared_ptr<SimKeyboard>& keyboard, DWORD error, bool queryOnlyToo) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (Entry* e = FindLocked(keyboard.get())) {
    e->openError = error;
    e->openErrorQueryOnly = queryOnlyToo;
  }
}

void SimHidBus::Update() {
  for (auto& keyboard : Keyboards()) keyboard->Update();
}

int SimHidBus::OpenHandleCount() {
  // Collects the tables first, so that mutex_ and a table's mutex are not held together. Handles
  // from before a detach are in replaced tables and do not count.
  std::vector<std::shared_ptr<Sessions>> tables;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const Entry& e : entries_) tables.push_back(e.sessions);
  }
  int count = 0;
  for (auto& t : tables) {
    std::lock_guard<std::mutex> guard(t->mutex);
    count += static_cast<int>(t->open.size());
  }
  return count;
}

std::vector<HidInterface> SimHidBus::Enumerate() {
  // Before the lock, since due changes call Attach and Detach, which take mutex_.
  Update();
  std::lock_guard<std::mutex> guard(mutex_);
  std::vector<HidInterface> present;
  for (const Entry& e : entries_) {
    if (e.attached) present.push_back({e.path});
  }
  return present;
}

std::unique_ptr<HidDevice> SimHidBus::Open(const std::string& path, DWORD desiredAccess, DWORD shareMode,
                                           bool /*overlapped*/, DWORD* error) {
  Update();
  DWORD dummy = 0;
  if (error == nullptr) error = &dummy;
  std::shared_ptr<SimKeyboard> keyboard;
  std::shared_ptr<Sessions> sessions;
  DWORD openError = 0;
  bool queryOnlyToo = false;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const Entry& e : entries_) {
      if (e.attached && EqualsNoCaseAscii(e.path, path)) {
        keyboard = e.keyboard;
        sessions = e.sessions;
        openError = e.openError;
        queryOnlyToo = e.openErrorQueryOnly;
        break;
      }
    }
  }
  if (!keyboard) return OpenFailed(path, ERROR_FILE_NOT_FOUND, error);
  const DWORD access = desiredAccess & (GENERIC_READ | GENERIC_WRITE);
  // A query-only open has access 0 and passes a fault set without queryOnlyToo; a read or write
  // open fails on it.
  if (openError != 0 && (access != 0 || queryOnlyToo)) return OpenFailed(path, openError, error);
  const std::uint64_t generation = keyboard->Generation();
  int id;
  {
    // Check and insert share one lock, so two opens that exclude each other cannot both succeed.
    std::lock_guard<std::mutex> guard(sessions->mutex);
    for (const auto& [otherId, other] : sessions->open) {
      if (!Compatible(access, shareMode, other.first, other.second)) {
        return OpenFailed(path, ERROR_SHARING_VIOLATION, error);
      }
    }
    id = sessions->nextId++;
    sessions->open[id] = {access, shareMode};
  }
  ForgetOpenFailure(path);
  *error = ERROR_SUCCESS;
  return std::make_unique<SimHidDevice>(keyboard, generation, sessions, id);
}

int SimHidBus::Subscribe(HidNoticeCallback callback) {
  std::lock_guard<std::mutex> guard(mutex_);
  const int token = nextToken_++;
  subscribers_[token] = std::move(callback);
  return token;
}

void SimHidBus::Unsubscribe(int token) {
  std::lock_guard<std::mutex> guard(mutex_);
  subscribers_.erase(token);
}

// The caller must hold mutex_, and the pointer is good only until entries_ changes.
SimHidBus::Entry* SimHidBus::FindLocked(const SimKeyboard* keyboard) {
  for (Entry& e : entries_) {
    if (e.keyboard.get() == keyboard) return &e;
  }
  return nullptr;
}

void SimHidBus::Attach(SimKeyboard& keyboard, const SimIdentity&, const std::string& path) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    Entry* e = FindLocked(&keyboard);
    if (e == nullptr) return;
    // State is updated before the notice, so another thread that enumerates on hearing of the
    // arrival finds the path.
    e->attached = true;
    e->path = path;
  }
  Notify({HidNoticeKind::Arrival, path});
}

void SimHidBus::Detach(SimKeyboard& keyboard, const std::string& path) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    Entry* e = FindLocked(&keyboard);
    if (e == nullptr) return;
    e->attached = false;
    // Old handles keep the former table, so one still open does not block an open after the
    // keyboard returns.
    e->sessions = std::make_shared<Sessions>();
  }
  Notify({HidNoticeKind::Removal, path});
}

void SimHidBus::Notify(const HidNotice& notice) {
  std::vector<HidNoticeCallback> callbacks;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Copied so that callbacks run without mutex_. The thread still holds the keyboard's
    // hostMutex_, though, so a callback that enters Enumerate or Open would block on it.
    for (const auto& [token, callback] : subscribers_) callbacks.push_back(callback);
  }
  for (const auto& callback : callbacks) callback(notice);
}

SimHidBus& DefaultSimHidBus() {
  // Built on first use and never deleted, so handles that live until exit still have their bus.
  static SimHidBus* bus = [] {
    std::vector<SimKeyboardConfig> keyboards;
    std::string error;
    if (!SimKeyboardsFromEnvironment(&keyboards, &error)) {
      // Programs check the setting at their start (CheckSimSetting); one
      // that did not never runs on a keyboard it was not asked for.
      std::fprintf(stderr, "FLASHUPGRADE_SIM: %s\n", error.c_str());
      std::_Exit(2);
    }
    auto* b = new SimHidBus();
    for (SimKeyboardConfig& config : keyboards) b->AddKeyboard(std::move(config));
    return b;
  }();
  return *bus;
}

HidBackend& DefaultSimHidBackend() { return DefaultSimHidBus(); }

std::string DescribeLastSimHidOpenFailure(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_failureMutex);
  // The comparison is exact, unlike the one in Open: pass the path spelled as it was in the failed
  // call.
  return g_failedPath == path ? g_failureReason : std::string();
}

}  // namespace fu
