/*
 * Exercises the Win32-style file calls against real files in a temporary folder that is made
 * before each test and removed after it. Open and Write fix the arguments that don't vary, so a
 * test gives a path and a disposition, or a text. Outcomes are checked by return value and last
 * error, and also through std::filesystem and streams, which bypass the calls under test. The
 * symlink and mode tests are built only where _WIN32 is not defined.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fu {
namespace {

namespace fs = std::filesystem;

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixture's address and the test's name together make the folder name. An address can
    // recur in a later run, so leftovers under the same name are removed before the folder is
    // created.
    dir_ = fs::temp_directory_path() /
           ("fu-files-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The error_code overload does not throw, so a failed cleanup does not fail the test.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::u16string Path(const std::string& name) const { return (dir_ / name).u16string(); }
  std::string Read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir_;
};

HANDLE Open(const std::u16string& path, DWORD disposition) {
  return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A short write counts as failure: the call must succeed and report the full length.
bool Write(HANDLE file, const std::string& text) {
  DWORD written = 0;
  return WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != FALSE &&
         written == text.size();
}

// The translator's log: open an existing file, else create it; append at
// the end; close.
TEST_F(Files, CreateAppendAndReopen) {
  const std::u16string log = Path("log.txt");
  EXPECT_EQ(Open(log, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  HANDLE file = Open(log, CREATE_ALWAYS);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_END), 0u);
  EXPECT_TRUE(Write(file, "first\r\n"));
  EXPECT_TRUE(CloseHandle(file));

  file = Open(log, OPEN_EXISTING);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // The return value is the new position: "first" plus CR LF is 7 bytes, so the next write
  // appends.
  EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_END), 7u);
  EXPECT_TRUE(Write(file, "second\r\n"));
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_EQ(Read("log.txt"), "first\r\nsecond\r\n");

  // CREATE_ALWAYS starts the file anew.
  file = Open(log, CREATE_ALWAYS);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_EQ(Read("log.txt"), "");
}

TEST_F(Files, UnusablePathsAndHandlesFail) {
  // A folder, a file in a missing folder, an empty path.
  EXPECT_EQ(Open((dir_).u16string(), OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(Open((dir_).u16string(), CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(Open(Path("missing/log.txt"), CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(Open(u"", CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  // A failed create must not leave the missing parent folder behind.
  EXPECT_FALSE(fs::exists(dir_ / "missing"));

  // A closed handle is refused by every call.
  HANDLE file = Open(Path("x.txt"), CREATE_ALWAYS);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(CloseHandle(file));
  EXPECT_FALSE(CloseHandle(file));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // Starts at a nonzero value so that the zero below proves the failing call reset it.
  DWORD written = 7;
  EXPECT_FALSE(WriteFile(file, "a", 1, &written, nullptr));
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
}

TEST_F(Files, NonAsciiNames) {
  // Joining an empty name leaves a trailing separator, so the file name can be appended directly.
  const std::u16string name = Path("") + u"\u65e5\u5fd7.txt";  // "log" in Chinese
  HANDLE file = Open(name, CREATE_ALWAYS);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(Write(file, "x"));
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_TRUE(fs::exists(fs::path(name)));
}

#ifndef _WIN32
// The translator's log is opened without following a symlink in the last
// component (a folder symlink on the way is fine), and is created 0644
// whatever the umask allows more.
TEST_F(Files, SymlinkAsTheFileIsRefused) {
  // The temporary stream closes at the end of the statement, so "keep" is on disk before any open.
  std::ofstream(dir_ / "target.txt") << "keep";
  fs::create_symlink(dir_ / "target.txt", dir_ / "log.txt");
  fs::create_symlink(dir_ / "missing.txt", dir_ / "dangling.txt");
  for (const char* name : {"log.txt", "dangling.txt"}) {
    SCOPED_TRACE(name);
    for (DWORD disposition : {OPEN_EXISTING, CREATE_ALWAYS, OPEN_ALWAYS}) {
      EXPECT_EQ(Open(Path(name), disposition), INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
  }
  // Following the link with CREATE_ALWAYS would have emptied the target, and following the
  // dangling one would have created missing.txt.
  EXPECT_EQ(Read("target.txt"), "keep");
  EXPECT_FALSE(fs::exists(dir_ / "missing.txt"));

  fs::create_directory(dir_ / "real");
  fs::create_directory_symlink(dir_ / "real", dir_ / "folder");
  HANDLE file = Open(Path("folder/log.txt"), CREATE_ALWAYS);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_TRUE(fs::exists(dir_ / "real" / "log.txt"));
}

TEST_F(Files, CreatedWithMode0644) {
  // With a common umask of 022, a file requested as 0666 would also end up 0644, so the mask is
  // cleared to expose the requested mode. It is process-wide, and is restored before an assertion
  // can leave the test.
  const mode_t old = umask(0);
  HANDLE file = Open(Path("log.txt"), CREATE_ALWAYS);
  umask(old);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(file));
  struct stat st {};
  ASSERT_EQ(stat((dir_ / "log.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}
#endif

}  // namespace
}  // namespace fu
