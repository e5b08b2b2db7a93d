// The simulated HID bus: an in-process HidBackend holding simulated
// keyboards. Keyboards come and go (plugged, pulled, reprogramming) and each
// change is announced to the subscribers with the interface path.
//
// Enumerate and Open first apply the keyboards' time-driven changes
// (SimKeyboard::Update), so tests under a FakeClock see them at the virtual
// time they are due.
//
// Thread-safe. Notices are delivered on the thread that caused the change;
// a subscriber must not call back into the bus.
//
// The last failed open of a simulated node is remembered with its words
// (common/system_backends.h DescribeLastSimHidOpenFailure), which the
// programs give as platform/hid_open_failure.h DescribeHidOpenFailure.
//
// What it does not do: input and output reports (feature reports only);
// overlapped opens (every report is synchronous; the flag is accepted and
// ignored); devices other than the keyboards it is given.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hid_backend.h"
#include "sim/sim_keyboard.h"

namespace fu {

class SimHidBus final : public HidBackend, public SimKeyboardHost {
 public:
  SimHidBus();
  ~SimHidBus() override;

  // Adds a keyboard and plugs it in (an arrival notice goes out). With
  // config.accessDenied, as SetOpenFault(keyboard, ERROR_ACCESS_DENIED).
  std::shared_ptr<SimKeyboard> AddKeyboard(SimKeyboardConfig config = {});
  // Pulls a keyboard out (if it is on the bus) and forgets it.
  void RemoveKeyboard(const std::shared_ptr<SimKeyboard>& keyboard);
  std::vector<std::shared_ptr<SimKeyboard>> Keyboards();

  // Makes every later Open of this keyboard fail with error (0: no fault).
  // queryOnlyToo: also opens without access rights fail.
  void SetOpenFault(const std::shared_ptr<SimKeyboard>& keyboard, DWORD error, bool queryOnlyToo = false);

  // Applies the keyboards' time-driven changes now.
  void Update();

  // Open handles on the bus (all keyboards).
  int OpenHandleCount();

  // HidBackend
  std::vector<HidInterface> Enumerate() override;
  std::unique_ptr<HidDevice> Open(const std::string& path, DWORD desiredAccess, DWORD shareMode,
                                  bool overlapped, DWORD* error) override;
  int Subscribe(HidNoticeCallback callback) override;
  void Unsubscribe(int token) override;

  // SimKeyboardHost
  void Attach(SimKeyboard& keyboard, const SimIdentity& identity, const std::string& path) override;
  void Detach(SimKeyboard& keyboard, const std::string& path) override;

  struct Sessions;  // open handles of one keyboard (shared with the handles)

 private:
  struct Entry {
    std::shared_ptr<SimKeyboard> keyboard;
    bool attached = false;
    std::string path;
    DWORD openError = 0;
    bool openErrorQueryOnly = false;
    std::shared_ptr<Sessions> sessions;
  };
  Entry* FindLocked(const SimKeyboard* keyboard);
  void Notify(const HidNotice& notice);

  std::mutex mutex_;
  std::vector<Entry> entries_;
  std::map<int, HidNoticeCallback> subscribers_;
  int nextToken_ = 1;
};

// The process-wide bus that FLASHUPGRADE_HID=sim selects: the keyboards
// FLASHUPGRADE_SIM describes (sim_setting.h), by default one keyboard,
// 3c51:2020 interface 2, firmware 7.4.17, model code 5, unlock code
// FU_UNLOCK_CODE.
SimHidBus& DefaultSimHidBus();

}  // namespace fu
