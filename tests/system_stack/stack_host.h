// The host of the tests that run a FlashUpgrade program, unchanged, against
// the simulated keyboard through a system's own HID stack:
//
//   FlashUpgrade.exe -> hid.dll -> winebus.sys (Wine) -+
//   flash-upgrade -> hidraw backend (linux) -----------+-> /dev/hidrawN ioctls
//     -> umockdev's preload library -> this process: the simulated keyboard
//
// This process runs under umockdev's preload library (umockdev-wrapper);
// every program it starts inherits the testbed (LD_PRELOAD, UMOCKDEV_DIR),
// so the keyboard's node and its uevents are what those programs see of the
// machine's HID devices.
//
// Waits are bounded: each fails the test with a message saying what did
// not happen. Output of the programs stays in the test's work folder, which
// is kept when a test fails.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "linux_hid/hid_testbed.h"
#include "linux_hid/testbed_keyboard.h"
#include "test_env.h"

namespace fu::test {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

// ---------------------------------------------------------------- commands

// The full path of a program found in PATH (empty when it is not there).
std::string FindProgram(const std::string& name);

struct CommandResult {
  bool ended = false;  // false: it ran past its bound and was ended
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs a program to its end, at most timeout; environment as
// testenv::ChildProcess::Start has it.
CommandResult RunCommand(const std::string& program, const std::vector<std::string>& args, Millis timeout,
                         const std::vector<std::string>& extraEnv = {},
                         const std::vector<std::string>& dropPrefixes = {});

std::string ReadFileText(const std::filesystem::path& file);

// ---------------------------------------------------------------- the keyboard

// One report the keyboard answered, as its node saw it.
struct ReportEvent {
  Clock::time_point when;
  bool set = false;
  std::uint8_t kind = 0;    // byte 2: the command (set) or the reply's type (get)
  std::uint16_t block = 0;  // bytes 4-5: a block's number
};

// Emulated keyboards on one umockdev testbed. A thread of its own carries
// out their time-driven moves (leaving and coming back after reprogramming)
// every 10 ms of real time.
class KeyboardBench {
 public:
  KeyboardBench();
  ~KeyboardBench();
  KeyboardBench(const KeyboardBench&) = delete;
  KeyboardBench& operator=(const KeyboardBench&) = delete;

  // A keyboard, not yet plugged in; its reports are recorded.
  TestbedKeyboard& Add(SimKeyboardConfig config);
  void Plug(TestbedKeyboard& keyboard);
  void Unplug(TestbedKeyboard& keyboard);
  std::vector<ReportEvent> Reports();

 private:
  void PumpLoop();

  HidTestbed testbed_;
  std::mutex mutex_;  // the keyboards and their moves
  std::vector<std::unique_ptr<TestbedKeyboard>> keyboards_;
  std::mutex reportsMutex_;
  std::vector<ReportEvent> reports_;
  std::mutex stopMutex_;
  std::condition_variable stopCv_;
  bool stop_ = false;
  std::thread pump_;
};

// How a transfer went, from the keyboard's side: from the header's arrival
// to the reading of the last block's acknowledgement.
struct TransferTiming {
  int blocks = 0;
  double wallMs = 0;
  double idealMs = 0;      // blocks x 7 ms + 2000 ms: the program's own pauses
  double cycleMs = 0;      // mean time from one block's frame to the next
  double beyondPausesMs = 0;  // cycleMs less the 7 ms of pauses: a set + get and the program's work
  double setToGetMs = 0;   // mean time from a block's frame to its ack's reading (2 ms of it a pause)
};
std::optional<TransferTiming> MeasureTransfer(const std::vector<ReportEvent>& reports);
std::string Describe(const TransferTiming& timing);

// Bare exchanges: a 65-byte set and get, back to back, of a program that
// does nothing else.
struct ExchangeTiming {
  int rounds = 0;
  double meanMs = 0, minMs = 0, maxMs = 0;
};
std::string Describe(const ExchangeTiming& timing);
// Through the linux hidraw backend, here, on the interface whose path
// contains text; nullopt when it is missing or a report fails.
std::optional<ExchangeTiming> TimeHidrawExchanges(const std::string& text, int rounds);
// What fu-hid-probe.exe --exchanges printed.
std::optional<ExchangeTiming> ParseExchangeTiming(const std::string& out);

// ---------------------------------------------------------------- Wine

// A fresh Wine prefix (a copy of $FU_WINE_HID_TEMPLATE when that names one
// made by tools/wine-hid-prefix.sh, otherwise made here by that script) with
// its own wineserver and Wine's services started in this process's
// environment, so that winebus reads the testbed's nodes and uevents.
class WineSession {
 public:
  ~WineSession();
  // Empty on success, else what failed.
  std::string Start(const std::filesystem::path& folder);
  // The environment of a Windows program of this session.
  std::vector<std::string> Environment() const;
  // Runs a Windows program to its end, at most timeout.
  CommandResult Run(const std::string& exe, const std::vector<std::string>& args, Millis timeout);
  void Stop();

 private:
  std::filesystem::path prefix_;
  bool serverStarted_ = false;
};

// The lines of fu-hid-probe.exe of one present HID interface.
struct ProbedInterface {
  std::string path;
  std::map<std::string, std::string> fields;  // vid, pid, ver, feature, manufacturer, product, serial
};
std::vector<ProbedInterface> ParseProbe(const std::string& out);

// ---------------------------------------------------------------- the program

// What the program's debug channel said a window shows.
struct ShownTexts {
  std::string window;                        // "screen", "waiting window"
  std::map<std::string, std::string> texts;  // UTF-8, escapes undone
  std::string line;
};
std::vector<ShownTexts> ParseShownTexts(const std::string& log);

class ProgramRun {
 public:
  ~ProgramRun();
  // Starts the program; its standard output and error go to files in folder.
  bool Start(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& extraEnv, const std::vector<std::string>& dropPrefixes,
             const std::filesystem::path& folder);
  // Waits until the program reports a window showing what the predicate
  // accepts; nullopt when it ended or the time ran out first (why says).
  std::optional<ShownTexts> WaitForShown(const std::function<bool(const ShownTexts&)>& accept, Millis timeout,
                                         std::string* why);
  std::vector<ShownTexts> Shown() { return ParseShownTexts(Errors()); }
  std::string Errors() const { return ReadFileText(errorFile_); }
  // Waits for the program to end; its exit code, nullopt when it still runs.
  std::optional<int> WaitForExit(Millis timeout);
  void Kill();

 private:
  testenv::ChildProcess child_;
  std::filesystem::path errorFile_;
};

// ---------------------------------------------------------------- the X server

// The program's screen as the X server shows it.
struct XWindow {
  unsigned long id = 0;
  int x = 0, y = 0, width = 0, height = 0;
};

class XScreen {
 public:
  explicit XScreen(std::string xshot) : xshot_(std::move(xshot)) {}
  // The visible windows titled "ZP Flash Upgrade".
  std::vector<XWindow> Screens();
  // Waits for exactly one such window whose pixel at (dx, dy) has one of
  // the colours (RRGGBB).
  std::optional<XWindow> WaitForScreen(int dx, int dy, const std::vector<std::string>& colours, Millis timeout,
                                       std::string* why);
  std::string Pixel(int x, int y);
  // Pixels of the rectangle within tolerance of the colour.
  int Count(int x, int y, int w, int h, const std::string& colour, int tolerance);
  bool Click(int x, int y);
  // Rests the pointer in the display's bottom right corner, off any screen.
  bool PointerAway();
  bool SavePng(const XWindow& window, const std::filesystem::path& file);

 private:
  std::string xshot_;
};

// The screen's first button (UPGRADE NOW / EXIT) and a point of its face
// that has the button's colour while the pointer is away from it, in its
// normal and its pressed image.
inline constexpr int kButtonX = 307 + 60;
inline constexpr int kButtonY = 353 - 59 + 20;
inline constexpr int kButtonFaceX = 350;
inline constexpr int kButtonFaceY = 330;
inline constexpr const char* kButtonFace = "C30338";
inline constexpr const char* kButtonPressed = "A5002E";

}  // namespace fu::test
