// The standard streams on Windows: WriteConsoleW on a console (the text as
// UTF-16, so that any console code page shows it), WriteFile on a file or
// pipe, whole, under the process's one console lock.
#include "platform/console.h"
#include "platform/utf.h"

#include <windows.h>

#include <mutex>

namespace fu {
namespace {

std::mutex g_consoleMutex;

HANDLE Handle(StandardStream stream) {
  return ::GetStdHandle(stream == StandardStream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

bool StandardStreamIsTerminal(StandardStream stream) { return IsConsole(Handle(stream)); }

bool StandardInputIsTerminal() { return IsConsole(::GetStdHandle(STD_INPUT_HANDLE)); }

int StandardStreamColumns(StandardStream stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(Handle(stream), &info)) return 0;
  // The window's width: the buffer may be wider than what shows.
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? columns : info.dwSize.X;
}

bool WriteStandardStream(StandardStream stream, std::string_view text) {
  std::lock_guard<std::mutex> lock(g_consoleMutex);
  const HANDLE handle = Handle(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  if (IsConsole(handle)) {
    const std::u16string wide = Utf8ToUtf16(text);
    const char16_t* at = wide.data();
    std::size_t left = wide.size();
    while (left > 0) {
      DWORD written = 0;
      if (!::WriteConsoleW(handle, reinterpret_cast<const wchar_t*>(at), static_cast<DWORD>(left), &written,
                           nullptr) ||
          written == 0) {
        return false;
      }
      at += written;
      left -= written;
    }
    return true;
  }
  while (!text.empty()) {
    DWORD written = 0;
    if (!::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0) {
      return false;
    }
    text.remove_prefix(written);
  }
  return true;
}

}  // namespace fu
