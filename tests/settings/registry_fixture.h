// A registry file of its own for each test, and a way to act as an
// ordinary (non-root) user. Linux only: on Windows the machine's store is
// the system registry, not a file.
#pragma once

#ifndef _WIN32

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "i18n/settings_store.h"
#include "platform/registry.h"

namespace fu::testing {

namespace fs = std::filesystem;

inline std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A hand-written registry file under the settings key.
inline std::string SettingsFile(const std::string& valueLines) {
  return "Windows Registry Editor Version 5.00\r\n\r\n"
         "[HKEY_LOCAL_MACHINE\\Software\\Brindle\\FlashUpgrade]\r\n" +
         valueLines;
}

class RegistryFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/fu-registry-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    chmod(dir_.c_str(), 0755);  // readable by everyone, as /etc is
    file_ = dir_ / "registry.reg";
    SetRegistryBackendForTesting(RegistryBackendKind::File);
    SetRegistryFileForTesting(file_.string());
    ResetSettingsStoreForTesting();
  }
  void TearDown() override {
    SetRegistryFileForTesting("");
    SetRegistryBackendForTesting(RegistryBackendKind::FromEnvironment);
    ResetSettingsStoreForTesting();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  void Write(const std::string& bytes) {
    std::ofstream(file_, std::ios::binary | std::ios::trunc) << bytes;
    chmod(file_.c_str(), 0644);
  }
  std::vector<std::uint8_t> Bytes() const { return ReadBytes(file_); }
  std::size_t FilesInFolder() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }

  // Runs fn as an ordinary user and returns its result (0 to 255). As root:
  // in a child process that has become "nobody". Otherwise: here, with the
  // file and its folder made read-only for the time of the call.
  int AsOrdinaryUser(const std::function<int()>& fn) {
    if (geteuid() != 0) {
      chmod(dir_.c_str(), 0555);
      chmod(file_.c_str(), 0444);
      const int result = fn();
      chmod(dir_.c_str(), 0755);
      chmod(file_.c_str(), 0644);
      return result;
    }
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(254);
      _exit(fn() & 0xFF);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  fs::path dir_;
  fs::path file_;
};

}  // namespace fu::testing

#endif  // _WIN32
