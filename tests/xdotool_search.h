// The X11 tests find their windows with xdotool. Its walk of the window
// tree ends with an X error (BadWindow) when any window goes away meanwhile,
// another client's included (a window manager's, a probe window the test
// ended, a screen the program closes), and then it finds nothing; a search
// that ends early without a window is therefore run again, up to the limit.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "test_env.h"

namespace fu::test {

// The first visible window whose title is `title` (a regular expression of
// xdotool's), waited for at most `seconds`; "" when none shows.
inline std::string FindVisibleWindow(const std::string& title, int seconds = 30) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    const std::string id = testenv::CommandOutput("timeout 5 xdotool search --sync --onlyvisible --name '" + title +
                                                  "' 2>/dev/null | head -1");
    if (!id.empty() || std::chrono::steady_clock::now() >= limit) return id;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace fu::test
