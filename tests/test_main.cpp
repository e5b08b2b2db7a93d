// The main() of every test executable.
//
// Each test process gets a private folder of its own, and with it:
//   - the rendezvous directory under $XDG_RUNTIME_DIR (linux) through which
//     windows of the layer are findable from other processes of the same
//     user, so tests running side by side never see each other's windows
//     (on Windows windows are found through the desktop instead, so the
//     Windows tests run one at a time);
//   - this user's state folder (XDG_STATE_HOME, on Windows LOCALAPPDATA),
//     where the programs keep their upgrade history, and the machine-wide
//     one an administrator's programs use instead (the same folder,
//     FLASHUPGRADE_MACHINE_STATE_DIR), so that no test writes into the
//     history of the user or the machine that runs them;
//   - the folder of the keyboard locks (FLASHUPGRADE_LOCK_DIR), so that
//     tests side by side that talk to the same simulated keyboard do not
//     take each other for a second program.
// Processes a test starts inherit them (and keep them, when they are test
// executables themselves).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace {

void Set(const char* name, const std::filesystem::path& value) {
#ifdef _WIN32
  _putenv_s(name, value.string().c_str());
#else
  setenv(name, value.string().c_str(), 1);
#endif
}

// A new folder for this process, or "" when none can be made.
std::filesystem::path MakePrivateFolder() {
#ifdef _WIN32
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) return {};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path folder =
        base / ("fu-test-" + std::to_string(_getpid()) + "-" + std::to_string(attempt));
    if (std::filesystem::create_directory(folder, error)) return folder;
  }
  return {};
#else
  char pattern[] = "/tmp/fu-test-XXXXXX";
  return mkdtemp(pattern) != nullptr ? std::filesystem::path(pattern) : std::filesystem::path();
#endif
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path folder;
  const char* inherited = std::getenv("FU_TEST_PRIVATE_DIR");
  if (inherited == nullptr || !std::filesystem::is_directory(inherited)) {
    folder = MakePrivateFolder();
    if (!folder.empty()) {
      std::error_code ignored;
      std::filesystem::create_directory(folder / "state", ignored);
      std::filesystem::create_directory(folder / "locks", ignored);
      Set("FU_TEST_PRIVATE_DIR", folder);
#ifdef _WIN32
      Set("LOCALAPPDATA", folder / "state");
      Set("FLASHUPGRADE_MACHINE_STATE_DIR", folder / "state" / "FlashUpgrade");
#else
      Set("XDG_RUNTIME_DIR", folder);
      Set("XDG_STATE_HOME", folder / "state");
      Set("FLASHUPGRADE_MACHINE_STATE_DIR", folder / "state" / "flashupgrade");
#endif
      Set("FLASHUPGRADE_LOCK_DIR", folder / "locks");
    }
  }
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  if (!folder.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  return result;
}
