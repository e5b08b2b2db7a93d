#include "platform/debug.h"

#include "common/system_backends.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/console.h"
#include "platform/utf.h"

namespace fu {
namespace {

std::mutex g_mutex;
DebugSink g_sink;

// A line a thread writes in parts (an Intel HEX line, then its line end)
// waits here for its end, so that no other thread's line lands inside it.
// A part that never ends grows no further than this before it goes out.
constexpr std::size_t kMaxPendingBytes = 4096;
thread_local std::string t_pending;

// Reads the environment once, at the first call, so later changes have no effect. Unset, empty and
// exactly "0" mean off; "00" means on.
bool DebugEnabled() {
  static const bool enabled = [] {
    const char* v = std::getenv("FLASHUPGRADE_DEBUG");
    return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
  }();
  return enabled;
}

}  // namespace

void OutputDebugStringA(LPCSTR text) {
  if (text == nullptr) return;
  t_pending += text;
  const std::size_t end = t_pending.rfind('\n');
  std::string whole;
  if (end != std::string::npos) {
    whole = t_pending.substr(0, end + 1);
    t_pending.erase(0, end + 1);
  } else if (t_pending.size() >= kMaxPendingBytes) {
    whole.swap(t_pending);
  } else {
    return;
  }
  std::lock_guard<std::mutex> guard(g_mutex);
  if (g_sink) {
    g_sink(whole);
    return;
  }
  WriteSystemDebugOutput(whole.c_str());
  // Standard error is shared with the program's own lines: one write under
  // the console's lock.
  if (DebugEnabled()) WriteStandardStream(StandardStream::Err, whole);
}

void DebugLine(const char* format, ...) {
  if (format == nullptr) return;
  char text[1000];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return;
  std::string line = "FlashUpgrade: ";
  for (const char* c = text; *c != '\0'; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    // An embedded newline becomes '?', keeping one call to one line; bytes from 0x80 up pass
    // through.
    line += (byte < 0x20 || byte == 0x7F) ? '?' : *c;
  }
  line += '\n';
  OutputDebugStringA(line.c_str());
}

void SetDebugSink(DebugSink sink) {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_sink = std::move(sink);
}

bool DebugChannelShown() {
  {
    std::lock_guard<std::mutex> guard(g_mutex);
    if (g_sink) return true;
  }
  return DebugEnabled();
}

void ReportShownTexts(const char* window, std::initializer_list<std::pair<const char*, LPCWSTR>> texts) {
  if (window == nullptr || !DebugChannelShown()) return;
  std::string line = std::string("FlashUpgrade shows ") + window + ":";
  for (const auto& [name, text] : texts) {
    line += std::string(" ") + name + "=\"";
    for (char c : Utf16ToUtf8(text != nullptr ? std::u16string_view(text) : std::u16string_view())) {
      const auto byte = static_cast<unsigned char>(c);
      if (c == '\\' || c == '"') {
        line += '\\';
        line += c;
      } else if (c == '\r') {
        line += "\\r";
      } else if (c == '\n') {
        line += "\\n";
      } else if (byte < 0x20 || byte == 0x7F) {
        char code[8];
        std::snprintf(code, sizeof code, "\\x%02X", byte);
        line += code;
      } else {
        line += c;
      }
    }
    line += '"';
  }
  line += "\n";
  static std::mutex lastMutex;
  static std::map<std::string, std::string> last;  // per kind of window
  {
    std::lock_guard<std::mutex> guard(lastMutex);
    std::string& previous = last[window];
    // Text equal to the last report for the same window is dropped; A, A, B, A gives three lines.
    if (previous == line) return;
    previous = line;
  }
  OutputDebugStringA(line.c_str());
}

}  // namespace fu
