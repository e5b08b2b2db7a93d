// The program's standard streams, for a console program (the command
// line) and the debug channel's copy on standard error.
//
// Each write goes out whole: one system write (a Windows console: one
// WriteConsoleW of the text's UTF-16), under one lock of the process that
// every writer through here shares, so that a line of one thread never
// lands inside another's. What a console shows is the program's words: on
// Windows a console gets the text as UTF-16, a file or pipe its UTF-8 bytes.
#pragma once

#include <string_view>

namespace fu {

enum class StandardStream { Out, Err };

// Whether the stream is a terminal (a Windows console).
bool StandardStreamIsTerminal(StandardStream stream);
bool StandardInputIsTerminal();

// The width of the terminal the stream shows on, in columns; 0 when it is
// not a terminal or its width cannot be told.
int StandardStreamColumns(StandardStream stream);

// Writes all of the text. False when the stream is closed or fails (what
// remains is dropped: a closed pipe never ends the program).
bool WriteStandardStream(StandardStream stream, std::string_view text);

}  // namespace fu
