// fu-xproc-peer: a test helper that publishes one window for other
// processes and answers one message number with a given value.
//
//   fu-xproc-peer --class C --title T [--message M --answer V] [--die-on M]
//
// Prints "ready" on stdout once the window is findable. Then reads commands
// from stdin, one a line, and prints "ok" after each:
//   retitle TEXT   change the window's title
//   unpublish      withdraw the window
// Ends at the end of stdin or when killed. With --die-on it ends at once,
// without answering, when it receives message M.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "ui/xproc/xproc.h"

namespace {

std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

}  // namespace

int main(int argc, char** argv) {
  std::string className, title;
  long long message = -1, answer = 0, dieOn = -1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const char* value = argv[i + 1];
    if (option == "--class") className = value;
    else if (option == "--title") title = value;
    else if (option == "--message") message = std::strtoll(value, nullptr, 0);
    else if (option == "--answer") answer = std::strtoll(value, nullptr, 0);
    else if (option == "--die-on") dieOn = std::strtoll(value, nullptr, 0);
    else return 2;
  }
  const auto window = reinterpret_cast<fu::HWND>(std::uintptr_t{0x1000});
  const bool ok = fu::xproc::Publish(
      window, Widen(className), Widen(title),
      [=](fu::UINT m, fu::WPARAM, fu::LPARAM) -> fu::LRESULT {
        if (static_cast<long long>(m) == dieOn) _exit(0);
        if (m == fu::xproc::kRaiseMessage) return 1;
        return static_cast<long long>(m) == message ? static_cast<fu::LRESULT>(answer) : 0;
      });
  if (!ok) return 1;
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("retitle ", 0) == 0) {
      fu::xproc::Retitle(window, Widen(line.substr(8)));
    } else if (line == "unpublish") {
      fu::xproc::Unpublish(window);
    }
    std::cout << "ok" << std::endl;
  }
  return 0;
}
