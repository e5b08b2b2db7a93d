// The native calls the Windows window tests make, behind plain C++ types:
// the tests include the layer's headers, which must not meet <windows.h>.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fu::test::native {

// ::FindWindowW over every top-level window of the desktop, ours included.
void* Find(const char16_t* className, const char16_t* title);
bool Exists(void* window);
bool Visible(void* window);
std::u16string ClassName(void* window);
std::u16string Title(void* window);
struct Rect {
  long left, top, right, bottom;
};
Rect WindowRect(void* window);
// The colour key of a layered window; false when it has none.
bool ColorKey(void* window, std::uint32_t* key);
std::intptr_t Send(void* window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
bool Post(void* window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

// Running under Wine (which lacks a few calls of the system).
bool IsWine();
// ShutdownBlockReasonQuery; false when the window holds no reason.
bool BlockReason(void* window, std::u16string* reason);

// Makes the next presenter the native one, whatever the environment says.
void AllowNativePresenter();

// A program started beside the test executable, its standard output on a
// pipe.
class Process {
 public:
  Process() = default;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();
  // `program` is a file name in the test executable's folder.
  bool Start(const std::u16string& program, const std::u16string& arguments);
  // One line of output without its line end; "<eof>" at the end.
  std::string ReadLine();
  // Waits at most `limitMs` for the process to end; false when it still runs.
  bool Wait(unsigned limitMs, unsigned long* exitCode);

 private:
  void* process_ = nullptr;
  void* output_ = nullptr;
};

}  // namespace fu::test::native
