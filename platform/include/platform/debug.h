// The debugger output channel.
//
// On Windows this is OutputDebugStringA. Elsewhere the text goes to standard
// error only when the environment variable FLASHUPGRADE_DEBUG is set to a
// non-empty value other than "0" (on Windows too, beside the debugger);
// otherwise it is dropped. Tests may capture it with SetDebugSink.
//
// The channel carries whole lines: what a thread writes is held until its
// line ends (a part of more than 4 KiB without a line end goes out as it
// is), then its whole lines go out in one piece, so that a line of one
// thread never lands inside another's (on standard error, beside the
// program's own lines: platform/console.h).
#pragma once

#include <functional>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "platform/win32types.h"

namespace fu {

void OutputDebugStringA(LPCSTR text);

// One line of the program's own account of what it does, printf-style,
// written to the channel as "FlashUpgrade: <text>\n". Control characters
// of the text (a device path, a name a device gave) are shown as '?', so
// the line stays one line. Long lines are cut at 1000 bytes.
void DebugLine(const char* format, ...)
#if defined(__MINGW32__)
    __attribute__((format(gnu_printf, 1, 2)))
#elif defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Replaces where debug output goes (nullptr: the default behaviour above).
using DebugSink = std::function<void(std::string_view)>;
void SetDebugSink(DebugSink sink);

// Whether anyone reads the channel here: FLASHUPGRADE_DEBUG is set, or a
// sink is installed.
bool DebugChannelShown();

// Names on the channel the texts a window has just drawn, once per change
// of what that kind of window shows, while DebugChannelShown() (nothing
// otherwise). One line:
//   FlashUpgrade shows <window>: <name>="<text>" ...
// the texts in UTF-8 with backslash, double quote, CR, LF and other control
// characters written as \\, \", \r, \n and \xHH. Tests that run the
// program read its screens from these lines.
void ReportShownTexts(const char* window, std::initializer_list<std::pair<const char*, LPCWSTR>> texts);

}  // namespace fu
