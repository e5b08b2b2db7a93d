// The main() of every test executable.
//
// Windows of the layer are findable from other processes of the same user
// through a rendezvous directory under $XDG_RUNTIME_DIR. Each test process
// gets a private one, so tests running side by side never see each other's
// windows; processes a test starts inherit it (and keep it, when they are
// test executables themselves). On Windows windows are found through the
// desktop instead, so the Windows tests run one at a time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  std::string runtimeDir;
#ifndef _WIN32
  const char* inherited = std::getenv("FU_TEST_RUNTIME_DIR");
  const char* current = std::getenv("XDG_RUNTIME_DIR");
  const bool started_by_a_test = inherited != nullptr && current != nullptr && std::string(inherited) == current;
  char pattern[] = "/tmp/fu-test-XXXXXX";
  if (!started_by_a_test && mkdtemp(pattern) != nullptr) {
    runtimeDir = pattern;
    setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
    setenv("FU_TEST_RUNTIME_DIR", runtimeDir.c_str(), 1);
  }
#endif
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  if (!runtimeDir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(runtimeDir, ignored);
  }
  return result;
}
