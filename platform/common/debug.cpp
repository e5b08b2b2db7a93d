#include "platform/debug.h"

#include "common/system_backends.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace fu {
namespace {

std::mutex g_mutex;
DebugSink g_sink;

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
  std::lock_guard<std::mutex> guard(g_mutex);
  if (g_sink) {
    g_sink(text);
    return;
  }
  WriteSystemDebugOutput(text);
  if (DebugEnabled()) std::fputs(text, stderr);
}

void SetDebugSink(DebugSink sink) {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_sink = std::move(sink);
}

}  // namespace fu
