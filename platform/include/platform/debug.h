// The debugger output channel.
//
// On Windows this is OutputDebugStringA. Elsewhere the text goes to standard
// error only when the environment variable FLASHUPGRADE_DEBUG is set to a
// non-empty value other than "0"; otherwise it is dropped. Tests may capture
// it with SetDebugSink.
#pragma once

#include <functional>
#include <string_view>

#include "platform/win32types.h"

namespace fu {

void OutputDebugStringA(LPCSTR text);

// Replaces where debug output goes (nullptr: the default behaviour above).
using DebugSink = std::function<void(std::string_view)>;
void SetDebugSink(DebugSink sink);

}  // namespace fu
