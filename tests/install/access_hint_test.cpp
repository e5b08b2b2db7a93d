// The stderr line for a keyboard interface this user may not open, from the
// path and the error alone (no backend words for these paths).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "device/hid_access_hint.h"

namespace fu {
namespace {

// Checks the line shown when a HID interface cannot be opened. HidAccessHint builds it from the
// device path and the error, and ReportHidOpenFailure writes that same line to a stream and
// returns whether it did. A hint comes out for access denied on the keyboard's vendor and product
// pairs; the other errors and devices tried here and a null path give an empty string. PathOf
// makes the Windows-style paths, whose identity part tells the devices apart.
constexpr const char* kGuid = "{4d1e55b2-f16f-11cf-88cb-001111000030}";

// The result looks like \\?\hid#vid_3d18&pid_25e0&mi_02#sim7# followed by the GUID. The instance
// part can be replaced to carry odd characters.
std::string PathOf(const char* identity, const char* instance = "sim7") {
  return std::string("\\\\?\\hid#") + identity + "#" + instance + "#" + kGuid;
}

std::size_t Count(const std::string& text, char c) {
  std::size_t n = 0;
  for (char x : text) n += (x == c);
  return n;
}

TEST(HidAccessHint, SpeaksOnlyOfPermissionFailuresOnTheKeyboardsIdentities) {
  const struct {
    std::string path;
    DWORD error;
    bool speaks;
  } kCases[] = {
      {PathOf("vid_3d18&pid_25e0&mi_02"), ERROR_ACCESS_DENIED, true},
      {PathOf("vid_3c51&pid_2020&mi_02"), ERROR_ACCESS_DENIED, true},
      {PathOf("VID_3C51&PID_2020&MI_02"), ERROR_ACCESS_DENIED, true},
      {PathOf("vid_0f2b&pid_0076&mi_02"), ERROR_ACCESS_DENIED, true},
      {PathOf("vid_0f2b&pid_00b5&mi_02"), ERROR_ACCESS_DENIED, true},
      // Other failures have other causes and fixes.
      {PathOf("vid_3d18&pid_25e0&mi_02"), ERROR_SHARING_VIOLATION, false},
      {PathOf("vid_3d18&pid_25e0&mi_02"), ERROR_FILE_NOT_FOUND, false},
      {PathOf("vid_3d18&pid_25e0&mi_02"), ERROR_SUCCESS, false},
      // Not the keyboard.
      {PathOf("vid_046d&pid_c52b&mi_02"), ERROR_ACCESS_DENIED, false},
      {PathOf("vid_0f2b&pid_0079&mi_02"), ERROR_ACCESS_DENIED, false},
      {PathOf("vid_3d18&pid_25e1&mi_02"), ERROR_ACCESS_DENIED, false},
      {"", ERROR_ACCESS_DENIED, false},
  };
  for (const auto& c : kCases) {
    const std::string line = HidAccessHint(c.path.c_str(), c.error);
    if (!c.speaks) {
      EXPECT_EQ(line, "") << c.path << " error " << c.error;
      continue;
    }
    // The path is quoted as it was passed in, upper case included, though the identity is matched
    // without regard to case.
    EXPECT_NE(line.find(c.path + ": permission denied"), std::string::npos) << line;
    EXPECT_NE(line.find(kUdevRuleName), std::string::npos) << line;
    EXPECT_NE(line.find("re-plug the keyboard"), std::string::npos) << line;
    EXPECT_EQ(Count(line, '\n'), 1u) << line;
    EXPECT_EQ(line.back(), '\n');
  }
  EXPECT_EQ(HidAccessHint(nullptr, ERROR_ACCESS_DENIED), "");
}

// A path is outside input: whatever it holds, the word stays one line and
// carries no terminal control sequences.
TEST(HidAccessHint, ControlCharactersOfThePathCannotBreakTheLine) {
  const std::string path = PathOf("vid_3d18&pid_25e0&mi_02", "x\ny\r\x1b[2J\x7fz");
  const std::string line = HidAccessHint(path.c_str(), ERROR_ACCESS_DENIED);
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(Count(line, '\n'), 1u);
  EXPECT_EQ(line.back(), '\n');
  // The closing newline is left out, being the one control character allowed. The cast keeps bytes
  // above 0x7f from comparing as negative.
  for (char c : line.substr(0, line.size() - 1)) {
    EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) << int(c);
  }
  EXPECT_NE(line.find("x?y??[2J?z"), std::string::npos) << line;
}

TEST(HidAccessHint, ReportWritesTheLineOrNothing) {
  const std::string path = PathOf("vid_3d18&pid_25e0&mi_02");
  for (DWORD error : {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION}) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    const bool wrote = ReportHidOpenFailure(path.c_str(), error, out);
    std::string written(4096, '\0');
    // A stream that was written to has to be repositioned before it can be read.
    std::rewind(out);
    written.resize(std::fread(written.data(), 1, written.size(), out));
    std::fclose(out);
    EXPECT_EQ(wrote, error == ERROR_ACCESS_DENIED);
    EXPECT_EQ(written, HidAccessHint(path.c_str(), error));
  }
  EXPECT_FALSE(ReportHidOpenFailure(path.c_str(), ERROR_ACCESS_DENIED, nullptr));
}

}  // namespace
}  // namespace fu
