// The installed program itself against umockdev: the keyboard's hidraw node
// exists but this user may not open it. The program must say so on its
// screen (the keyboard is there, this user may not open it, the udev rule
// and a re-plug), not "Not found !", and say on standard error which node
// failed, why, and how to fix it. The program runs in a child process as a
// user without rights over root's files (root without the capabilities that
// let it ignore file modes), on the headless presenter, which prints each
// screen in the terminal and closes it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <linux/capability.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "device/hid_access_hint.h"
#include "linux_hid/hid_testbed.h"
#include "linux_hid/silent_responder.h"

namespace fu {
namespace {

using test::HidTestbed;
using test::SilentResponder;
using test::UsbHidIdentity;

std::string ReadAll(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

struct ProgramRun {
  bool ran = false;
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs the program as a user without rights over root's files.
ProgramRun RunProgramAsUser() {
  ProgramRun run;
  char dirTemplate[] = "/tmp/fu-nf-XXXXXX";
  const char* dir = ::mkdtemp(dirTemplate);
  if (dir == nullptr) return run;
  const std::string home = dir, outPath = home + "/out", errPath = home + "/err";

  // The environment, built before fork: the child only calls what is safe
  // after a fork in a process with threads.
  std::vector<std::string> env = {"HOME=" + home, "XDG_RUNTIME_DIR=" + home,
                                  "FLASHUPGRADE_PRESENTER=headless", "PATH=/usr/bin:/bin"};
  for (const char* keep : {"LD_PRELOAD", "UMOCKDEV_DIR", "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(keep)) env.push_back(std::string(keep) + "=" + value);
  }
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const bool root = ::geteuid() == 0;

  const pid_t pid = ::fork();
  if (pid == 0) {
    if (root && (::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0 ||
                 ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0)) {
      ::_exit(77);
    }
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
    char* argv[] = {const_cast<char*>("flash-upgrade"), nullptr};
    ::execve(FU_PROGRAM, argv, envp.data());
    ::_exit(127);
  }
  if (pid < 0) return run;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.ran = run.exitCode != 77;
  run.out = ReadAll(outPath);
  run.err = ReadAll(errPath);
  ::unlink(outPath.c_str());
  ::unlink(errPath.c_str());
  ::rmdir(dir);
  return run;
}

class NotFoundUmockdevTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(HidTestbed::InMockEnvironment()) << "run under umockdev-wrapper"; }
  std::deque<SilentResponder> responders_;
  HidTestbed testbed_;
};

class KeyboardNodeTest : public NotFoundUmockdevTest,
                         public ::testing::WithParamInterface<UsbHidIdentity> {};

TEST_P(KeyboardNodeTest, AKeyboardTheUserMayNotOpenGivesThePermissionScreen) {
  const int n = testbed_.Add(GetParam(), &responders_.emplace_back());
  ASSERT_EQ(::chmod(testbed_.NodeFile(n).c_str(), 0), 0);  // to root what root:root 0600 is to a user
  const ProgramRun run = RunProgramAsUser();
  if (!run.ran) GTEST_SKIP() << "cannot give up file capabilities here";
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(run.out.find("Not found !"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("No permission !"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("The keyboard is connected, but this user may not open it."), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("udev rule 70-flash-upgrade.rules"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("unplug the keyboard and plug it in again"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("[ EXIT ]"), std::string::npos) << run.out;
}

TEST_P(KeyboardNodeTest, AKeyboardTheUserMayNotOpenIsNamedOnStandardError) {
  const int n = testbed_.Add(GetParam(), &responders_.emplace_back());
  ASSERT_EQ(::chmod(testbed_.NodeFile(n).c_str(), 0), 0);
  const ProgramRun run = RunProgramAsUser();
  if (!run.ran) GTEST_SKIP() << "cannot give up file capabilities here";
  const std::string node = "/dev/hidraw" + std::to_string(n);
  const std::string line = "flash-upgrade: the keyboard is connected but this user may not open it (" +
                           node + ": permission denied); install the udev rule " + kUdevRuleName;
  EXPECT_NE(run.err.find(line), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("No permission !"), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(BothIdentities, KeyboardNodeTest,
                         ::testing::Values(UsbHidIdentity{0x3d18, 0x25e0, 2, 0x0100},
                                           UsbHidIdentity{0x3c51, 0x2020, 2, 0x0100}),
                         [](const ::testing::TestParamInfo<UsbHidIdentity>& info) {
                           char name[16];
                           std::snprintf(name, sizeof name, "%04x_%04x", info.param.vendorId,
                                         info.param.productId);
                           return std::string(name);
                         });

// No keyboard at all: the not-found screen with what to check, and
// nothing about permissions.
TEST_F(NotFoundUmockdevTest, NoKeyboardGivesTheNotFoundScreenWithoutTheLine) {
  const ProgramRun run = RunProgramAsUser();
  if (!run.ran) GTEST_SKIP() << "cannot give up file capabilities here";
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Not found !"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Check the keyboard's USB cable, or try another port."), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find(kUdevRuleName), std::string::npos) << run.out;
  EXPECT_EQ(run.err.find(kUdevRuleName), std::string::npos) << run.err;
}

}  // namespace
}  // namespace fu
