/*
 * Wraps window and process calls of the system in plain types, so that callers can use them
 * without the system's headers. Windows travel as void* and texts as char16_t, and both are cast
 * at the call. Process runs a program from the test's own folder with its output in a pipe: Start
 * comes first, then ReadLine and Wait, and the destructor ends what is still running.
 */
#include <windows.h>

#include <cstdlib>

#include "windows_ui/native_calls.h"

namespace fu::test::native {
namespace {

HWND H(void* window) { return static_cast<HWND>(window); }
// The cast works because wchar_t has 16 bits on Windows, like char16_t.
const wchar_t* W(const char16_t* s) { return reinterpret_cast<const wchar_t*>(s); }

}  // namespace

void* Find(const char16_t* className, const char16_t* title) { return ::FindWindowW(W(className), W(title)); }

bool Exists(void* window) { return ::IsWindow(H(window)) != FALSE; }

bool Visible(void* window) { return ::IsWindowVisible(H(window)) != FALSE; }

std::u16string ClassName(void* window) {
  wchar_t text[256] = {};
  const int n = ::GetClassNameW(H(window), text, 256);
  // n leaves out the terminator and is 0 on failure, which gives an empty string.
  return std::u16string(reinterpret_cast<const char16_t*>(text), n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::u16string Title(void* window) {
  wchar_t text[256] = {};
  const int n = ::GetWindowTextW(H(window), text, 256);
  return std::u16string(reinterpret_cast<const char16_t*>(text), n > 0 ? static_cast<std::size_t>(n) : 0);
}

Rect WindowRect(void* window) {
  RECT r{};
  ::GetWindowRect(H(window), &r);
  return Rect{r.left, r.top, r.right, r.bottom};
}

bool ColorKey(void* window, std::uint32_t* key) {
  COLORREF k = 0;
  BYTE alpha = 0;
  DWORD flags = 0;
  // The call also succeeds for a window that has only an alpha value, so the flag decides whether
  // k means anything. On false, *key stays as it was.
  if (!::GetLayeredWindowAttributes(H(window), &k, &alpha, &flags) || !(flags & LWA_COLORKEY)) return false;
  *key = k;
  return true;
}

std::intptr_t Send(void* window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  return ::SendMessageW(H(window), message, wParam, lParam);
}

bool Post(void* window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  return ::PostMessageW(H(window), message, wParam, lParam) != FALSE;
}

bool IsWine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  // Wine's ntdll exports this function and the one of Windows does not.
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool BlockReason(void* window, std::u16string* reason) {
  wchar_t text[512] = {};
  DWORD size = 512;
  if (!::ShutdownBlockReasonQuery(H(window), text, &size)) return false;
  *reason = reinterpret_cast<const char16_t*>(text);
  return true;
}

// With nothing after the equals sign, the C runtime removes the variable.
void AllowNativePresenter() { _putenv("FLASHUPGRADE_PRESENTER="); }

Process::~Process() {
  if (process_ != nullptr) {
    // A wait of 0 ms only asks whether the process still runs.
    if (::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) ::TerminateProcess(process_, 1);
    ::CloseHandle(process_);
  }
  if (output_ != nullptr) ::CloseHandle(output_);
}

bool Process::Start(const std::u16string& program, const std::u16string& arguments) {
  wchar_t self[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self);
  // Keeps the folder with its last separator: "C:\t\a.exe" becomes "C:\t\". The quotes added below
  // protect spaces in the path.
  path.erase(path.find_last_of(L"\\/") + 1);
  path += reinterpret_cast<const wchar_t*>(program.c_str());
  std::wstring commandLine = L"\"" + path + L"\" " + reinterpret_cast<const wchar_t*>(arguments.c_str());

  // Makes both pipe ends inheritable. The read end is then taken out again, as the child needs
  // only the write end.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return false;
  ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd;
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  // CreateProcessW may write into the command line, so it gets a buffer of its own. Our copy of
  // writeEnd is closed right after; while it stayed open, ReadLine would never see the end of the
  // output.
  const BOOL started = ::CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &info);
  ::CloseHandle(writeEnd);
  if (!started) {
    ::CloseHandle(readEnd);
    return false;
  }
  ::CloseHandle(info.hThread);
  process_ = info.hProcess;
  output_ = readEnd;
  return true;
}

// Blocks until a line or the end arrives. It reads single bytes, so nothing after the newline is
// taken from the next call. A last line without a newline is still returned, and "<eof>" comes
// only when no text is left.
std::string Process::ReadLine() {
  std::string line;
  for (;;) {
    char c;
    DWORD n = 0;
    if (!::ReadFile(output_, &c, 1, &n, nullptr) || n == 0) return line.empty() ? "<eof>" : line;
    if (c == '\n') return line;
    if (c != '\r') line += c;
  }
}

bool Process::Wait(unsigned limitMs, unsigned long* exitCode) {
  // False means no process, a failed wait or the limit reached. The handle stays open, so Wait can
  // be called again.
  if (process_ == nullptr || ::WaitForSingleObject(process_, limitMs) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  ::GetExitCodeProcess(process_, &code);
  if (exitCode != nullptr) *exitCode = code;
  return true;
}

}  // namespace fu::test::native
