/*
 * Starts programs with a time limit, simulates keyboards for them to talk to, and turns what they
 * print and draw into values a test can check. External tools go through RunCommand, which hands
 * back exit code and output; the program under test stays running in ProgramRun, whose error log
 * is parsed again on each wait. A KeyboardBench thread moves the keyboards along while a separate
 * lock guards the recorded reports, which MeasureTransfer later turns into timings. WineSession
 * must be started before anything runs in it, and XScreen finds windows and reads pixels by
 * running outside tools.
 */
#include "system_stack/stack_host.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "device/device_commands.h"
#include "device/device_transaction.h"
#include "linux/linux_hid.h"
#include "platform/hid.h"

namespace fu::test {
namespace fs = std::filesystem;

namespace {

constexpr Millis kPollInterval{50};

// Keeps empty parts, so n separators give n + 1 parts: "a::b" gives "a", "" and "b", and an empty
// text gives one empty part. The result therefore has at least one entry, which ParseShownTexts
// needs for its pop_back.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// Undoes the escapes of ReportShownTexts from text[i] (just after the
// opening quote) up to the closing quote; i ends after it.
std::optional<std::string> Unescape(const std::string& text, std::size_t& i) {
  std::string out;
  while (i < text.size()) {
    const char c = text[i++];
    if (c == '"') return out;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    // A backslash as the last character has nothing to escape, so the text counts as cut off, just
    // like one that runs out before its closing quote.
    if (i >= text.size()) return std::nullopt;
    const char e = text[i++];
    if (e == 'r') {
      out.push_back('\r');
    } else if (e == 'n') {
      out.push_back('\n');
    } else if (e == 'x') {
      // The length is checked first so that both digits can be read. Exactly two are taken, and
      // what follows is plain text again: \x41B gives "AB". The casts are needed because isxdigit
      // is undefined for negative char values, such as UTF-8 bytes where char is signed.
      if (i + 2 > text.size() || !std::isxdigit(static_cast<unsigned char>(text[i])) ||
          !std::isxdigit(static_cast<unsigned char>(text[i + 1]))) {
        return std::nullopt;
      }
      out.push_back(static_cast<char>(std::strtol(text.substr(i, 2).c_str(), nullptr, 16)));
      i += 2;
    } else {
      // Any other escaped character stands for itself, which covers \" and \\; an escaped quote
      // therefore does not end the value.
      out.push_back(e);
    }
  }
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------- commands

std::string FindProgram(const std::string& name) {
  // Folders are tried in PATH order and the first hit wins. Without a PATH the two usual system
  // folders are searched, and empty entries are skipped rather than read as the current folder.
  const char* path = std::getenv("PATH");
  for (const std::string& folder : Split(path != nullptr ? path : "/usr/bin:/bin", ':')) {
    if (folder.empty()) continue;
    const std::string candidate = folder + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// A file that cannot be opened reads as an empty text, not as an error, so callers may poll a log
// before it exists.
std::string ReadFileText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The output goes to files in a temporary folder of its own rather than to pipes, so a program
// that prints a lot cannot block on a full pipe while this loop only polls. A failure to start is
// told through err, with ended still false and exitCode -1.
CommandResult RunCommand(const std::string& program, const std::vector<std::string>& args, Millis timeout,
                         const std::vector<std::string>& extraEnv, const std::vector<std::string>& dropPrefixes) {
  CommandResult result;
  const fs::path folder = testenv::MakeTempDir("fu-stack-cmd-");
  if (folder.empty()) {
    result.err = "no temporary folder";
    return result;
  }
  testenv::ChildProcess child;
  if (!child.Start(program, args, extraEnv, dropPrefixes, (folder / "out").string(), (folder / "err").string())) {
    result.err = "cannot start " + program;
  } else {
    const auto end = Clock::now() + timeout;
    while (!child.Poll() && Clock::now() < end) std::this_thread::sleep_for(Millis(20));
    // Polled once more after the loop, so a program that ended during the last sleep counts as
    // ended even though the time is up. What a killed program had written by then is still read
    // below.
    result.ended = child.Poll();
    if (!result.ended) child.Kill();
    result.exitCode = child.Exited() ? child.ExitCode() : -1;
    result.out = ReadFileText(folder / "out");
    result.err = ReadFileText(folder / "err");
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return result;
}

// ---------------------------------------------------------------- the keyboard

KeyboardBench::KeyboardBench() : pump_(&KeyboardBench::PumpLoop, this) {}

// The pump thread is joined before the keyboards go, since it calls them. They are cleared here
// rather than left to the members' destruction, because their observers write to reports_ and
// reportsMutex_, which are declared after keyboards_ and would be destroyed before it.
KeyboardBench::~KeyboardBench() {
  {
    std::lock_guard<std::mutex> lock(stopMutex_);
    stop_ = true;
  }
  stopCv_.notify_all();
  pump_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  keyboards_.clear();
}

TestbedKeyboard& KeyboardBench::Add(SimKeyboardConfig config) {
  auto keyboard = std::make_unique<TestbedKeyboard>(testbed_, std::move(config));
  // The observer is set before the keyboard joins the list, so the pump never meets one without
  // it. It takes reportsMutex_ and not mutex_, so a report can be recorded while Plug, Unplug or
  // the pump holds mutex_.
  keyboard->SetReportObserver([this](bool set, const std::uint8_t* data, std::size_t length) {
    ReportEvent event;
    event.when = Clock::now();
    event.set = set;
    // Bytes up to index 5 are read, so a shorter report is recorded with kind and block left at 0.
    // The block number has its low byte first: F7 01 is 503, the last of 504 blocks.
    if (length > 5) {
      event.kind = data[2];
      event.block = static_cast<std::uint16_t>(data[4] | (data[5] << 8));
    }
    std::lock_guard<std::mutex> lock(reportsMutex_);
    reports_.push_back(event);
  });
  std::lock_guard<std::mutex> lock(mutex_);
  keyboards_.push_back(std::move(keyboard));
  // The reference outlives later calls of Add: a growing vector moves the unique_ptrs, not the
  // keyboards they own.
  return *keyboards_.back();
}

void KeyboardBench::Plug(TestbedKeyboard& keyboard) {
  std::lock_guard<std::mutex> lock(mutex_);
  keyboard.Plug();
}

void KeyboardBench::Unplug(TestbedKeyboard& keyboard) {
  std::lock_guard<std::mutex> lock(mutex_);
  keyboard.Unplug();
}

std::vector<ReportEvent> KeyboardBench::Reports() {
  std::lock_guard<std::mutex> lock(reportsMutex_);
  return reports_;
}

// stopMutex_ is released while the keyboards are pumped, so the two locks are never held together
// here and the destructor can set stop_ in the middle of a round. The wait tests stop_ under the
// lock, so a stop set during the round ends the loop without a further delay.
void KeyboardBench::PumpLoop() {
  std::unique_lock<std::mutex> stopLock(stopMutex_);
  while (!stop_) {
    stopLock.unlock();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto& keyboard : keyboards_) keyboard->Pump();
    }
    stopLock.lock();
    stopCv_.wait_for(stopLock, Millis(10), [this] { return stop_; });
  }
}

// Works from the first header in the record. Blocks must first appear in the order 0, 1, 2 and so
// on; a repeated frame of a block already seen is passed over, so its time stays that of the first
// sending.
std::optional<TransferTiming> MeasureTransfer(const std::vector<ReportEvent>& reports) {
  auto header = std::find_if(reports.begin(), reports.end(),
                             [](const ReportEvent& r) { return r.set && r.kind == CMD_TRANSFER_BEGIN; });
  if (header == reports.end()) return std::nullopt;
  // Each block's first frame, and the first acknowledgement read after it.
  std::vector<Clock::time_point> frames, acks;
  int expected = 0;
  bool awaitingAck = false;
  for (auto it = header + 1; it != reports.end(); ++it) {
    if (it->set && it->kind == CMD_TRANSFER_BLOCK && it->block == expected) {
      frames.push_back(it->when);
      ++expected;
      awaitingAck = true;
    } else if (!it->set && awaitingAck && it->kind == ACK_REPORT) {
      acks.push_back(it->when);
      awaitingAck = false;
    }
  }
  // Frames and acknowledgements are paired by index below, so their counts must match. If the next
  // block arrives before the previous one's acknowledgement was read, only one acknowledgement is
  // recorded for the two frames and the whole measurement is given up.
  if (frames.empty() || acks.size() != frames.size()) return std::nullopt;
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  TransferTiming t;
  t.blocks = static_cast<int>(frames.size());
  t.wallMs = ms(acks.back() - header->when);
  // For 504 blocks with 7 ms of pauses each this is 3528 + 2000 = 5528 ms.
  t.idealMs = t.blocks * double(kPauseBeforeWriteMs + kPauseBeforeAckPollMs) + 2000.0;
  // The steps between frames add up to last minus first, so their mean needs only those two times:
  // 504 frames span 503 steps. A single block has no step, and the guard avoids a division by
  // zero.
  if (frames.size() > 1) t.cycleMs = ms(frames.back() - frames.front()) / double(frames.size() - 1);
  t.beyondPausesMs = t.cycleMs - double(kPauseBeforeWriteMs + kPauseBeforeAckPollMs);
  double setToGet = 0;
  for (std::size_t k = 0; k < frames.size(); ++k) setToGet += ms(acks[k] - frames[k]);
  t.setToGetMs = setToGet / double(frames.size());
  return t;
}

std::string Describe(const TransferTiming& t) {
  char text[480];
  std::snprintf(text, sizeof text,
                "%d blocks: transfer %.0f ms = %.2f x (blocks x 7 ms + 2000 ms = %.0f ms); one block %.2f ms: "
                "7 ms of pauses + %.2f ms of set + get and the program's work (frame to acknowledgement read "
                "%.2f ms)",
                t.blocks, t.wallMs, t.wallMs / t.idealMs, t.idealMs, t.cycleMs, t.beyondPausesMs, t.setToGetMs);
  return text;
}

std::string Describe(const ExchangeTiming& t) {
  char text[160];
  std::snprintf(text, sizeof text, "%d bare set + get exchanges: mean %.2f ms (least %.2f, most %.2f)", t.rounds,
                t.meanMs, t.minMs, t.maxMs);
  return text;
}

// Only the first interface whose path contains text is tried; if it cannot be opened, the search
// ends there. One failed report discards the whole series. rounds must be above zero, as the mean
// divides by it.
std::optional<ExchangeTiming> TimeHidrawExchanges(const std::string& text, int rounds) {
  const std::unique_ptr<HidBackend> backend = CreateLinuxHidBackend();
  for (const HidInterface& found : backend->Enumerate()) {
    if (found.path.find(text) == std::string::npos) continue;
    DWORD error = 0;
    const auto device = backend->Open(found.path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      false, &error);
    if (!device) return std::nullopt;
    ExchangeTiming t;
    t.rounds = rounds;
    // Starts above any real exchange time, so the first round replaces it; maxMs can start from
    // its default of 0.
    t.minMs = 1e9;
    double total = 0;
    for (int i = 0; i < rounds; ++i) {
      std::uint8_t report[65] = {};
      const auto start = Clock::now();
      if (device->SetFeature(report, sizeof report) != 0 || device->GetFeature(report, sizeof report) != 0) {
        return std::nullopt;
      }
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      total += ms;
      t.minMs = std::min(t.minMs, ms);
      t.maxMs = std::max(t.maxMs, ms);
    }
    t.meanMs = total / rounds;
    return t;
  }
  return std::nullopt;
}

std::optional<ExchangeTiming> ParseExchangeTiming(const std::string& out) {
  ExchangeTiming t;
  // sscanf returns how many values it filled in, so anything less than all four is refused. The
  // text has to begin with "exchanges="; whatever follows the fourth number is ignored.
  if (std::sscanf(out.c_str(), "exchanges=%d mean_ms=%lf min_ms=%lf max_ms=%lf", &t.rounds, &t.meanMs, &t.minMs,
                  &t.maxMs) != 4) {
    return std::nullopt;
  }
  return t;
}

// ---------------------------------------------------------------- Wine

WineSession::~WineSession() { Stop(); }

std::vector<std::string> WineSession::Environment() const {
  // WINEDEBUG=-all silences Wine's own log channels, which would otherwise mix with the program's
  // error output. The empty override turns mscoree and mshtml off, so Wine does not ask to install
  // Mono or Gecko.
  return {"WINEPREFIX=" + prefix_.string(), "WINEDEBUG=-all", "WINEARCH=win64", "WINEDLLOVERRIDES=mscoree,mshtml="};
}

std::string WineSession::Start(const fs::path& folder) {
  const std::string wine = FindProgram("wine"), wineserver = FindProgram("wineserver");
  if (wine.empty() || wineserver.empty()) return "Wine is not installed (tools/setup.sh test)";
  prefix_ = folder / "prefix";
  const char* templ = std::getenv("FU_WINE_HID_TEMPLATE");
  CommandResult made;
  if (templ != nullptr && fs::exists(fs::path(templ) / "system.reg")) {
    // The trailing "/." copies the template's contents into the prefix itself instead of making a
    // folder of the template's name inside it.
    made = RunCommand("/bin/cp", {"-a", std::string(templ) + "/.", prefix_.string()}, Millis(60000));
  } else {
    made = RunCommand(FU_SOURCE_DIR "/tools/wine-hid-prefix.sh", {prefix_.string()}, Millis(300000));
  }
  if (!made.ended || made.exitCode != 0) return "cannot make the Wine prefix " + prefix_.string() + ": " + made.err;
  // Checked for a copied and a newly made prefix alike. A missing system.reg reads as empty and is
  // refused here too.
  if (ReadFileText(prefix_ / "system.reg").find("\"Enable SDL\"=dword:00000000") == std::string::npos) {
    return "the prefix does not turn winebus's SDL bus off (make it with tools/wine-hid-prefix.sh)";
  }
  // The server and the services start here, in this process's environment:
  // winedevice.exe, which runs winebus, inherits the testbed from them.
  const std::vector<std::string> drop = {"WINE", "FLASHUPGRADE_"};
  // -p keeps the server running with no client attached, so every later Run meets the same server
  // and services instead of starting new ones.
  const CommandResult server = RunCommand(wineserver, {"-p"}, Millis(30000), Environment(), drop);
  // Set before the result is looked at, so that Stop also shuts down a server whose start failed
  // or ran out of time.
  serverStarted_ = true;
  if (!server.ended || server.exitCode != 0) return "wineserver -p failed: " + server.err;
  // The command itself does nothing; running a first Windows program is what brings Wine's
  // services up.
  const CommandResult services = RunCommand(wine, {"cmd.exe", "/c", "exit"}, Millis(120000), Environment(), drop);
  if (!services.ended || services.exitCode != 0) {
    return "Wine's services did not start within 120 s (exit " + std::to_string(services.exitCode) + "): " +
           services.err;
  }
  return {};
}

CommandResult WineSession::Run(const std::string& exe, const std::vector<std::string>& args, Millis timeout) {
  std::vector<std::string> all = {exe};
  all.insert(all.end(), args.begin(), args.end());
  return RunCommand(FindProgram("wine"), all, timeout, Environment(), {"WINE", "FLASHUPGRADE_"});
}

// The order matters: -k tells the server to end, -w waits until it has, and only then is the
// prefix deleted, since the server keeps its registry files there. prefix_ is cleared last because
// Environment() needs it for both commands. A second call, as from the destructor after an
// explicit Stop, finds nothing left to do.
void WineSession::Stop() {
  if (serverStarted_) {
    const std::string wineserver = FindProgram("wineserver");
    RunCommand(wineserver, {"-k"}, Millis(30000), Environment(), {"WINE"});
    RunCommand(wineserver, {"-w"}, Millis(30000), Environment(), {"WINE"});
    serverStarted_ = false;
  }
  if (!prefix_.empty()) {
    std::error_code ignored;
    fs::remove_all(prefix_, ignored);
    prefix_.clear();
  }
}

std::vector<ProbedInterface> ParseProbe(const std::string& out) {
  std::vector<ProbedInterface> found;
  for (const std::string& line : Split(out, '\n')) {
    const std::vector<std::string> fields = Split(Trimmed(line), '\t');
    if (fields.size() < 2 || fields[0].rfind("\\\\?\\", 0) != 0) continue;
    ProbedInterface entry;
    entry.path = fields[0];
    for (std::size_t i = 1; i < fields.size(); ++i) {
      const std::size_t equals = fields[i].find('=');
      if (equals != std::string::npos) entry.fields[fields[i].substr(0, equals)] = fields[i].substr(equals + 1);
    }
    found.push_back(entry);
  }
  return found;
}

// ---------------------------------------------------------------- the program

std::vector<ShownTexts> ParseShownTexts(const std::string& log) {
  static const std::string kMark = "FlashUpgrade shows ";
  std::vector<ShownTexts> shown;
  std::vector<std::string> lines = Split(log, '\n');
  // Split puts whatever follows the last newline here. Dropping it keeps a line the program is
  // still writing from being parsed half finished; it is picked up on a later read of the log.
  lines.pop_back();  // not ended yet (or empty)
  for (const std::string& raw : lines) {
    // Text before the mark is ignored. From there, a line such as FlashUpgrade shows screen:
    // version="7.4.17" gives the window "screen" and texts["version"] = "7.4.17".
    const std::size_t at = raw.find(kMark);
    if (at == std::string::npos) continue;
    const std::string line = Trimmed(raw.substr(at));
    const std::size_t colon = line.find(": ", kMark.size());
    if (colon == std::string::npos) continue;
    ShownTexts entry;
    entry.window = line.substr(kMark.size(), colon - kMark.size());
    entry.line = line;
    std::size_t i = colon + 1;
    bool complete = true;
    while (i < line.size()) {
      if (line[i] == ' ') {
        ++i;
        continue;
      }
      const std::size_t equals = line.find("=\"", i);
      if (equals == std::string::npos) {
        complete = false;
        break;
      }
      const std::string name = line.substr(i, equals - i);
      i = equals + 2;
      std::optional<std::string> value = Unescape(line, i);
      if (!value) {
        complete = false;
        break;
      }
      entry.texts[name] = *value;
    }
    // A line with a broken name or value is dropped whole, so a predicate never judges a window by
    // part of its texts.
    if (complete) shown.push_back(entry);
  }
  return shown;
}

ProgramRun::~ProgramRun() { Kill(); }

bool ProgramRun::Start(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& extraEnv, const std::vector<std::string>& dropPrefixes,
                       const fs::path& folder) {
  errorFile_ = folder / "program-stderr.txt";
  return child_.Start(program, args, extraEnv, dropPrefixes, (folder / "program-stdout.txt").string(),
                      errorFile_.string());
}

std::optional<ShownTexts> ProgramRun::WaitForShown(const std::function<bool(const ShownTexts&)>& accept,
                                                   Millis timeout, std::string* why) {
  const auto end = Clock::now() + timeout;
  for (;;) {
    // Polled before the log is read: if the program has ended, everything it wrote is already in
    // the file, and this last pass still finds it. The other way round, lines written between
    // reading and polling would be missed.
    const bool ended = child_.Poll();
    // The log is searched from its start on every pass, so the earliest accepted entry is
    // returned, even one from before this call. The predicate has to tell the awaited state from
    // those already shown.
    for (const ShownTexts& shown : Shown()) {
      if (accept(shown)) return shown;
    }
    if (ended) {
      if (why) *why = "the program ended (exit " + std::to_string(child_.ExitCode()) + ")";
      return std::nullopt;
    }
    if (Clock::now() >= end) {
      if (why) *why = "not within " + std::to_string(timeout.count() / 1000) + " s";
      return std::nullopt;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

std::optional<int> ProgramRun::WaitForExit(Millis timeout) {
  const auto end = Clock::now() + timeout;
  while (!child_.Poll()) {
    if (Clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(kPollInterval);
  }
  return child_.Exited() ? child_.ExitCode() : -1;
}

void ProgramRun::Kill() {
  // A program that was never started or has already ended is left alone, so the destructor may
  // follow an explicit Kill.
  if (child_.Started() && !child_.Poll()) child_.Kill();
}

// ---------------------------------------------------------------- the X server

std::vector<XWindow> XScreen::Screens() {
  std::vector<XWindow> found;
  // The name is a regular expression; its anchors keep out windows that merely contain the title.
  const CommandResult search = RunCommand(FindProgram("xdotool"),
                                          {"search", "--onlyvisible", "--name", "^ZP Flash Upgrade$"}, Millis(10000));
  for (const std::string& id : Split(search.out, '\n')) {
    if (Trimmed(id).empty()) continue;
    const CommandResult geometry =
        RunCommand(FindProgram("xdotool"), {"getwindowgeometry", "--shell", Trimmed(id)}, Millis(10000));
    XWindow window;
    window.id = std::stoul(Trimmed(id));
    // The --shell form prints one NAME=value per line. Other names are passed over, and a value
    // that is not printed leaves its field at 0.
    for (const std::string& line : Split(geometry.out, '\n')) {
      const std::size_t equals = line.find('=');
      if (equals == std::string::npos) continue;
      const std::string name = line.substr(0, equals);
      const int value = std::atoi(line.c_str() + equals + 1);
      if (name == "X") window.x = value;
      if (name == "Y") window.y = value;
      if (name == "WIDTH") window.width = value;
      if (name == "HEIGHT") window.height = value;
    }
    found.push_back(window);
  }
  return found;
}

// dx and dy count from the window's corner, while Pixel takes display coordinates, hence the sum.
// Colours are compared as text, so case matters, and the list must not be empty because the
// message names its first entry. The reason given on a timeout is the last one noted.
std::optional<XWindow> XScreen::WaitForScreen(int dx, int dy, const std::vector<std::string>& colours,
                                              Millis timeout, std::string* why) {
  const auto end = Clock::now() + timeout;
  std::string last = "no window titled \"ZP Flash Upgrade\"";
  while (Clock::now() < end) {
    const std::vector<XWindow> screens = Screens();
    if (screens.size() == 1) {
      const std::string seen = Pixel(screens[0].x + dx, screens[0].y + dy);
      if (std::find(colours.begin(), colours.end(), seen) != colours.end()) return screens[0];
      last = "the pixel at " + std::to_string(dx) + "," + std::to_string(dy) + " is " + seen + ", not " +
             colours.front();
    } else if (screens.size() > 1) {
      last = std::to_string(screens.size()) + " windows titled \"ZP Flash Upgrade\"";
    }
    std::this_thread::sleep_for(Millis(100));
  }
  if (why) *why = last;
  return std::nullopt;
}

std::string XScreen::Pixel(int x, int y) {
  return Trimmed(RunCommand(xshot_, {"pixel", std::to_string(x), std::to_string(y)}, Millis(10000)).out);
}

int XScreen::Count(int x, int y, int w, int h, const std::string& colour, int tolerance) {
  const CommandResult r =
      RunCommand(xshot_,
                 {"count", std::to_string(x), std::to_string(y), std::to_string(w), std::to_string(h), colour,
                  std::to_string(tolerance)},
                 Millis(10000));
  // -1 sets a failed count apart from a rectangle with no matching pixel, which gives 0.
  return r.exitCode == 0 ? std::atoi(r.out.c_str()) : -1;
}

bool XScreen::Click(int x, int y) {
  const std::string xdotool = FindProgram("xdotool");
  // --sync returns once the pointer has moved, so the click lands at the new place; if the move
  // fails, no click is sent.
  return RunCommand(xdotool, {"mousemove", "--sync", std::to_string(x), std::to_string(y)}, Millis(10000))
                 .exitCode == 0 &&
         RunCommand(xdotool, {"click", "1"}, Millis(10000)).exitCode == 0;
}

bool XScreen::PointerAway() {
  const CommandResult size = RunCommand(FindProgram("xdotool"), {"getdisplaygeometry"}, Millis(10000));
  int width = 0, height = 0;
  if (std::sscanf(size.out.c_str(), "%d %d", &width, &height) != 2) return false;
  // Coordinates start at 0, so a display of 800 by 600 has its last pixel at 799,599.
  return RunCommand(xshot_, {"pointer", std::to_string(width - 1), std::to_string(height - 1)}, Millis(10000))
             .exitCode == 0;
}

bool XScreen::SavePng(const XWindow& window, const fs::path& file) {
  return RunCommand(xshot_, {"png", std::to_string(window.id), file.string()}, Millis(10000)).exitCode == 0;
}

}  // namespace fu::test
