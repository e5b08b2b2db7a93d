// The registry layer: handles, access, buffer sizes, the file store (linux;
// on Windows the machine's store is the system registry, tested in
// system_registry_test.cpp), the memory store.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "common/registry_store.h"
#include "platform/registry.h"
#include "settings/registry_fixture.h"

namespace fu {
namespace {

// Relative to HKEY_LOCAL_MACHINE. It names the same key as the section line SettingsFile writes,
// so values a test puts in the file are found through Open. Change both together.
constexpr const WCHAR* kKey = u"Software\\Brindle\\FlashUpgrade";

// Goes through the create call, so a missing key is made even when access is KEY_READ. On a
// failure the result is null and the code is handed out only if the caller passes status. The
// caller closes the handle.
HKEY Open(REGSAM access, LONG* status = nullptr) {
  HKEY key = nullptr;
  const LONG s = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, access, nullptr, &key, nullptr);
  if (status) *status = s;
  return s == 0 ? key : nullptr;
}

struct Read {
  LONG status;
  DWORD type;
  // Cut to the size the query reported; empty when status is not 0.
  std::vector<std::uint8_t> data;
};

Read Query(HKEY key, const WCHAR* name) {
  // 70,000 bytes is far more than any value these tests query (the longest has 100), so
  // ERROR_MORE_DATA does not get in the way here. BufferSizesInBytes calls the API directly to
  // test short buffers.
  Read r{0, 0, std::vector<std::uint8_t>(70000)};
  DWORD size = static_cast<DWORD>(r.data.size());
  r.status = RegQueryValueExW(key, name, nullptr, &r.type, r.data.data(), &size);
  // Without this cut, a comparison of data would also see the unused zero bytes of the buffer.
  r.data.resize(r.status == 0 ? size : 0);
  return r;
}

#ifndef _WIN32
using testing::RegistryFileTest;
using testing::SettingsFile;
namespace fs = std::filesystem;
using namespace std::string_literals;

// The bytes of a string value as the registry holds them, low byte of each unit first. Sz(u"abc")
// gives 61 00 62 00 63 00 00 00, 8 bytes. With terminated false the last two are left out.
std::vector<std::uint8_t> Sz(const std::u16string& text, bool terminated = true) {
  std::vector<std::uint8_t> b;
  for (char16_t c : text) {
    b.push_back(static_cast<std::uint8_t>(c & 0xFF));
    b.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  if (terminated) b.insert(b.end(), {0, 0});
  return b;
}

// A file's bytes in UTF-16LE with the byte-order mark.
std::string Utf16(const std::u16string& text) {
  // The byte-order mark U+FEFF with its low byte first, which tells a reader that the units below
  // are little-endian.
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

// The size argument goes in as the room in the buffer and comes back as the size of the value,
// both in bytes and with the terminator counted: "abc" is (3 + 1) * 2 = 8.
TEST_F(RegistryFileTest, BufferSizesInBytes) {
  Write(SettingsFile("\"Name\"=\"abc\"\r\n"));
  HKEY key = Open(KEY_READ);
  ASSERT_NE(key, nullptr);
  DWORD type = 0, size = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"Name", nullptr, &type, nullptr, &size), 0);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 8u);

  std::uint8_t buffer[8];
  // A fill that is not part of the value, so that even a partial copy by the refused call would
  // show.
  std::memset(buffer, 0xAA, sizeof buffer);
  // One byte too few. The call must report the 8 bytes needed and leave the buffer alone rather
  // than hand back a cut string.
  size = 7;
  EXPECT_EQ(RegQueryValueExW(key, u"Name", nullptr, &type, buffer, &size), static_cast<LONG>(ERROR_MORE_DATA));
  EXPECT_EQ(size, 8u);
  for (std::uint8_t b : buffer) EXPECT_EQ(b, 0xAA);  // nothing written

  size = 8;
  EXPECT_EQ(RegQueryValueExW(key, u"name", nullptr, &type, buffer, &size), 0);  // names ignore case
  EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 8), Sz(u"abc"));

  EXPECT_EQ(RegQueryValueExW(key, u"Other", nullptr, &type, buffer, &size), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  // A data buffer without a size gives the call no way to know how much room there is, so this is
  // a wrong argument, not a missing value.
  EXPECT_EQ(RegQueryValueExW(key, u"Name", nullptr, &type, buffer, nullptr),
            static_cast<LONG>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(RegCloseKey(key), 0);
}

// The rights asked for at opening belong to the handle, not to the key: two handles to one key
// differ in what they may do. KEY_SET_VALUE alone does not include reading.
TEST_F(RegistryFileTest, AccessMaskDecidesWhatAHandleMayDo) {
  Write(SettingsFile("\"Name\"=\"abc\"\r\n"));
  HKEY reader = Open(KEY_READ);
  ASSERT_NE(reader, nullptr);
  const BYTE one[4] = {1, 0, 0, 0};
  EXPECT_EQ(RegSetValueExW(reader, u"Translation", 0, REG_DWORD, one, 4), static_cast<LONG>(ERROR_ACCESS_DENIED));
  HKEY writer = Open(KEY_SET_VALUE);
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(Query(writer, u"Name").status, static_cast<LONG>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(RegSetValueExW(writer, u"Translation", 0, REG_DWORD, one, 4), 0);
  // reader was opened before the write and still sees it, so a handle does not hold a copy of the
  // values from the time it was opened.
  EXPECT_EQ(Query(reader, u"Translation").data, std::vector<std::uint8_t>(one, one + 4));
  RegCloseKey(reader);
  RegCloseKey(writer);
}

// Handles that were not given out, or are closed already, must be answered with an error code and
// not be followed as pointers.
TEST_F(RegistryFileTest, BadHandlesAndNames) {
  HKEY key = nullptr;
  EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(0x1234)), static_cast<LONG>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(Query(reinterpret_cast<HKEY>(0x1234), u"x").status, static_cast<LONG>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(RegCreateKeyExW(reinterpret_cast<HKEY>(0x1234), kKey, 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr),
            static_cast<LONG>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_READ, nullptr, nullptr, nullptr),
            static_cast<LONG>(ERROR_INVALID_PARAMETER));
  // In turn: a leading backslash, an empty part in the middle, a trailing backslash and a control
  // character. Full access is asked for, so the refusal can only come from the name.
  for (const WCHAR* bad : {u"\\Software", u"Software\\\\Brindle", u"Software\\", u"Soft\nware"}) {
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, bad, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              static_cast<LONG>(ERROR_BADKEY));
  }
  // The test has written no file, so one found here would have been made by a refused call.
  EXPECT_FALSE(fs::exists(file_));

  key = Open(KEY_ALL_ACCESS);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(RegCloseKey(key), 0);
  // Closing ends the handle's life at once: a second close and a query through it are both
  // refused, though the value of the pointer has not changed.
  EXPECT_EQ(RegCloseKey(key), static_cast<LONG>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(Query(key, u"x").status, static_cast<LONG>(ERROR_INVALID_HANDLE));
}

// Creating the deepest key creates its parents too. The later calls find those parents, one by a
// name in other case and one relative to an open key, and the final text shows that no key was
// listed twice.
TEST_F(RegistryFileTest, CreatesKeysAndKeepsThemInTheFile) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_READ, nullptr, &key, &disposition), 0);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  RegCloseKey(key);
  // key is used again for a new handle, which is why the first one is closed above.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"software\\BRINDLE", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            &disposition),
            0);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);  // created as a parent
  HKEY sub = nullptr;
  // Here the parent is the handle just opened, so the name is only the last part of the path.
  ASSERT_EQ(RegCreateKeyExW(key, u"FlashUpgrade", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, &disposition), 0);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  const std::vector<std::uint8_t> value = Sz(u"/opt/flashupgrade/");
  EXPECT_EQ(RegSetValueExW(sub, u"InstallDir", 0, REG_SZ, value.data(), static_cast<DWORD>(value.size())), 0);
  RegCloseKey(sub);
  RegCloseKey(key);

  // The export format, UTF-16LE with its byte-order mark, readable by everyone.
  const std::vector<std::uint8_t> bytes = Bytes();
  std::u16string text;
  // Starts at 2 to skip the byte-order mark. The shift binds before the or, so 57 00 becomes
  // 0x0057. The test on i + 1 keeps a file of odd length, or one shorter than the mark, from being
  // read past its end.
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) text.push_back(static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8));
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xFE);
  // The names keep the spelling they were created with; opening the key as "software\\BRINDLE" did
  // not change them. Each key is listed after its parent, with a blank line before it.
  EXPECT_EQ(text,
            u"Windows Registry Editor Version 5.00\r\n"
            u"\r\n[HKEY_LOCAL_MACHINE\\Software]\r\n"
            u"\r\n[HKEY_LOCAL_MACHINE\\Software\\Brindle]\r\n"
            u"\r\n[HKEY_LOCAL_MACHINE\\Software\\Brindle\\FlashUpgrade]\r\n"
            u"\"InstallDir\"=\"/opt/flashupgrade/\"\r\n");
  struct stat st {};
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(FilesInFolder(), 1u);  // no temporary file left
}

// The folder does not exist yet, so opening the key has to make both the folder and the file.
TEST_F(RegistryFileTest, CreatesItsFolderReadableByEveryone) {
  const fs::path file = dir_ / "flashupgrade" / "registry.reg";
  SetRegistryFileForTesting(file.string());
  // A umask of 077 would turn a mode of 0777 into 0700 and 0666 into 0600. The modes expected
  // below therefore hold only if the store does not leave them to the umask. It is a setting of
  // the whole process and is put back before the first assertion that can leave the test.
  const mode_t old = umask(077);
  HKEY key = Open(KEY_READ);
  umask(old);
  ASSERT_NE(key, nullptr);
  RegCloseKey(key);
  struct stat st {};
  ASSERT_EQ(stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// Type and bytes must come back exactly as they were set, also where the data does not fit its
// type: strings without a terminator or with an odd byte, an empty string value and a dword of 2
// bytes. The entry with the empty name is the key's default value.
TEST_F(RegistryFileTest, EveryValueSurvivesTheFile) {
  HKEY key = Open(KEY_ALL_ACCESS);
  ASSERT_NE(key, nullptr);
  std::vector<std::uint8_t> binary(100);
  // The product wraps at 256, so the bytes do not simply rise: index 36 gives 252 and index 37
  // gives 259 - 256 = 3.
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<std::uint8_t>(i * 7);
  const struct {
    const WCHAR* name;
    DWORD type;
    std::vector<std::uint8_t> data;
  } values[] = {
      {u"Plain", REG_SZ, Sz(u"C:\\Program Files\\\"Brindle\"\\")},
      {u"Chinese", REG_SZ, Sz(u"固件升级")},
      {u"Lines", REG_SZ, Sz(u"a\r\nb")},
      {u"Unterminated", REG_SZ, Sz(u"abc", false)},
      {u"Odd", REG_SZ, {0x41}},
      {u"Empty", REG_SZ, {}},
      {u"Translation", REG_DWORD, {4, 0, 0, 0}},
      {u"Short dword", REG_DWORD, {4, 0}},
      {u"Binary", REG_BINARY, binary},
      {u"Multi", REG_MULTI_SZ, Sz(u"a\0b\0"s)},
      {u"Quote\" and \\", REG_DWORD, {1, 2, 3, 4}},
      {u"", REG_SZ, Sz(u"default")},
  };
  for (const auto& v : values) {
    ASSERT_EQ(RegSetValueExW(key, v.name, 0, v.type, v.data.data(), static_cast<DWORD>(v.data.size())), 0);
  }
  RegCloseKey(key);
  // Every query reads the file again.
  key = Open(KEY_READ);
  // All values are set before the first is read, so one that damaged the lines of another would be
  // noticed.
  for (const auto& v : values) {
    const Read r = Query(key, v.name);
    // The name is narrowed unit by unit for the failure message only; characters outside ASCII do
    // not survive that.
    EXPECT_EQ(r.status, 0) << std::string(v.name, v.name + std::char_traits<char16_t>::length(v.name));
    EXPECT_EQ(r.type, v.type);
    EXPECT_EQ(r.data, v.data);
  }
  RegCloseKey(key);
}

// Different spellings of the same content. Each file must yield V as the string "x" and no W, so
// one set of checks serves them all. In the hex case 78,00 is the letter x and 00,00 its
// terminator, split over two lines by the trailing backslash.
TEST_F(RegistryFileTest, HandWrittenFiles) {
  const std::string key = "[HKEY_LOCAL_MACHINE\\Software\\Brindle\\FlashUpgrade]";
  const struct {
    const char* what;
    std::string file;
  } cases[] = {
      {"UTF-16 with BOM, as exported",
       Utf16(u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Brindle\\FlashUpgrade]"
             u"\r\n\"V\"=\"x\"\r\n")},
      {"UTF-8, LF", "Windows Registry Editor Version 5.00\n\n" + key + "\n\"V\"=\"x\"\n"},
      {"UTF-8 with BOM", "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n" + key + "\r\n\"V\"=\"x\"\r\n"},
      {"comments and blanks", "\r\nWindows Registry Editor Version 5.00\r\n; exported\r\n\r\n" + key +
                                  "\r\n  \"V\" = \"x\"  \r\n"},
      {"hex over lines", "Windows Registry Editor Version 5.00\r\n" + key + "\r\n\"V\"=hex(1):78,00,\\\r\n  00,00\r\n"},
      {"a value removed", "Windows Registry Editor Version 5.00\r\n" + key + "\r\n\"V\"=\"x\"\r\n\"W\"=\"y\"\r\n\"W\"=-\r\n"},
      {"another key removed", "Windows Registry Editor Version 5.00\r\n" + key + "\r\n\"V\"=\"x\"\r\n" +
                                  "[HKEY_LOCAL_MACHINE\\Software\\Other]\r\n\"W\"=\"y\"\r\n" +
                                  "[-HKEY_LOCAL_MACHINE\\Software\\Other]\r\n"},
      {"key names ignore case", "Windows Registry Editor Version 5.00\r\n[hkey_local_machine\\SOFTWARE\\brindle\\flashupgrade]\r\n\"V\"=\"x\"\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Write(c.file);
    HKEY k = Open(KEY_READ);
    ASSERT_NE(k, nullptr);
    const Read r = Query(k, u"V");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.type, REG_SZ);
    EXPECT_EQ(r.data, Sz(u"x"));
    // In the cases that remove something, W was listed earlier in the file; in the others it is
    // not there at all.
    EXPECT_EQ(Query(k, u"W").status, static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    RegCloseKey(k);
  }
}

// One bad line makes the whole file unusable. Many cases hold a sound value V beside the bad line,
// and opening the key must still fail instead of offering the part that could be read.
TEST_F(RegistryFileTest, MalformedFilesHoldNoValuesAndAreNeverRewritten) {
  const std::string key = "[HKEY_LOCAL_MACHINE\\Software\\Brindle\\FlashUpgrade]\r\n";
  const std::string header = "Windows Registry Editor Version 5.00\r\n";
  const struct {
    const char* what;
    // Built with an explicit length where the text holds NUL bytes, since a plain literal would
    // end at the first one. The value line with the NUL is 10 bytes long, the line end included.
    std::string file;
  } cases[] = {
      {"no header", key + "\"V\"=\"x\"\r\n"},
      {"the old format", "REGEDIT4\r\n" + key + "\"V\"=\"x\"\r\n"},
      {"value before any key", header + "\"V\"=\"x\"\r\n" + key},
      {"unknown root", header + "[HKEY_NOWHERE\\Software]\r\n" + key + "\"V\"=\"x\"\r\n"},
      {"empty key part", header + "[HKEY_LOCAL_MACHINE\\Software\\\\Brindle]\r\n" + key + "\"V\"=\"x\"\r\n"},
      {"unterminated string", header + key + "\"V\"=\"x\r\n"},
      {"bad escape", header + key + "\"V\"=\"a\\nb\"\r\n"},
      {"dword too long", header + key + "\"V\"=\"x\"\r\n\"D\"=dword:123456789\r\n"},
      {"dword not hex", header + key + "\"V\"=\"x\"\r\n\"D\"=dword:12g4\r\n"},
      {"bad hex byte", header + key + "\"V\"=\"x\"\r\n\"B\"=hex:01,2\r\n"},
      {"continuation at the end", header + key + "\"V\"=\"x\"\r\n\"B\"=hex:01,\\"},
      {"no value data", header + key + "\"V\"=\"x\"\r\n\"B\"=\r\n"},
      {"unknown data", header + key + "\"V\"=\"x\"\r\n\"B\"=qword:1\r\n"},
      {"lone CR", header + key + "\"V\"=\"x\r\"\r\n"},
      {"NUL byte", header + key + std::string("\"V\"=\"x\0\"\r\n", 10)},
      {"not UTF-8", header + key + "\"V\"=\"\xC3\x28\"\r\n"},
      {"odd UTF-16", "\xFF\xFE\x57"},
      {"binary junk", std::string("\x7F" "ELF\x02\x01\x01\0\0\0", 10)},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Write(c.file);
    // Compared after both opens. The second asks for write access, the case in which a store might
    // be tempted to start a new file over the damaged one.
    const std::vector<std::uint8_t> before = Bytes();
    LONG status = 0;
    EXPECT_EQ(Open(KEY_READ, &status), nullptr);
    EXPECT_EQ(status, static_cast<LONG>(ERROR_BADDB));
    EXPECT_EQ(Open(KEY_ALL_ACCESS, &status), nullptr);
    EXPECT_EQ(Bytes(), before);
    EXPECT_EQ(FilesInFolder(), 1u);
  }
  // A folder where the file should be: no values, no crash.
  fs::remove(file_);
  // TearDown removes the folder with everything in it, so the directory needs no cleaning up here.
  fs::create_directory(file_);
  EXPECT_EQ(Open(KEY_READ), nullptr);
}

// A key path of 20,000 levels in a 40 KB file: far beyond the registry's
// 512 levels. The file holds no values and is never rewritten.
TEST_F(RegistryFileTest, DeepKeyFileIsUnusable) {
  // Each level adds the two characters "\\k", so 20,000 levels make about 40,000 bytes. The dword
  // before this line is sound, yet it must not be readable either.
  std::string deep = "[HKEY_LOCAL_MACHINE";
  for (int i = 0; i < 20000; ++i) deep += "\\k";
  Write(SettingsFile("\"TranslationMode\"=dword:00000001\r\n") + deep + "]\r\n");
  const std::vector<std::uint8_t> before = Bytes();
  LONG status = 0;
  EXPECT_EQ(Open(KEY_READ, &status), nullptr);
  EXPECT_EQ(status, static_cast<LONG>(ERROR_BADDB));
  EXPECT_EQ(Open(KEY_ALL_ACCESS, &status), nullptr);
  EXPECT_EQ(status, static_cast<LONG>(ERROR_BADDB));
  EXPECT_EQ(Bytes(), before);
  EXPECT_EQ(FilesInFolder(), 1u);
}

// Keys made through the calls stay within what the file may hold.
TEST_F(RegistryFileTest, KeysDeeperThanTheRegistryAllowsAreNotCreated) {
  // "Software" is the first level and the loop adds 511 more, which makes exactly 512. The root is
  // not counted.
  std::u16string path = u"Software";
  for (int i = 1; i < 512; ++i) path += u"\\k";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            0);
  const BYTE one[4] = {1, 0, 0, 0};
  EXPECT_EQ(RegSetValueExW(key, u"V", 0, REG_DWORD, one, 4), 0);
  EXPECT_EQ(Query(key, u"V").data, std::vector<std::uint8_t>(one, one + 4)) << "512 levels: read back";
  RegCloseKey(key);
  const std::vector<std::uint8_t> before = Bytes();
  // One level more, the 513th, is refused for its name before anything is written: the bytes of
  // the file stay the same.
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (path + u"\\k").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            static_cast<LONG>(ERROR_BADKEY));
  EXPECT_EQ(Bytes(), before);
}

// Runs fn in a forked child; its exit status (0 to 255), or -1.
int InChild(const std::function<int()>& fn) {
  // The child starts with a copy of any output still waiting in stdio buffers, so the caller
  // flushes before calling.
  const pid_t pid = fork();
  // _exit ends the child without the exit handlers and buffer flushing of the test program, which
  // belong to the parent. An exit status has 8 bits, hence the mask.
  if (pid == 0) _exit(fn() & 0xFF);
  int status = 0;
  // A failed fork is checked first, as waitpid(-1) would wait for any child. A child ended by a
  // signal has no exit status and also gives -1, which cannot be mistaken for a result from 0 to
  // 255.
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces a sanitizer with these predefined macros; the branch below asks through
// __has_feature, as Clang allows.
#define FU_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The question stands in an #if of its own because a preprocessor without __has_feature could not
// parse the call, even behind a check on the same line.
#define FU_UNDER_SANITIZER 1
#endif
#endif

// Memory running out while the file is read or parsed: the file counts as
// unusable (no values, never rewritten); the program goes on.
TEST_F(RegistryFileTest, RunningOutOfMemoryMakesTheFileUnusable) {
#ifdef FU_UNDER_SANITIZER
  GTEST_SKIP() << "a sanitizer's runtime needs more address space than the limit leaves";
#else
  // A sound file of about 4 MB.
  std::string lines;
  // A line has 109 bytes for V0 and a few more for longer numbers. The loop stops at the first
  // size within 4,096 bytes of the limit, so it goes over by less than one line and leaves room
  // for the header and key line that SettingsFile adds.
  for (int i = 0; lines.size() < registry::kMaxFileBytes - 4096; ++i) {
    lines += "\"V" + std::to_string(i) + "\"=\"" + std::string(100, 'x') + "\"\r\n";
  }
  Write(SettingsFile(lines));
  const std::vector<std::uint8_t> before = Bytes();

  fflush(nullptr);
  // The limit is set in a child because it would otherwise hold for the rest of the test program.
  // Results 10 and 11 mean the limit could not be set up; 1 and 2 tell which of the two opens went
  // wrong.
  const int result = InChild([] {
    long pages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
      // The first number in statm is the size of the process's address space in pages, the same
      // quantity that RLIMIT_AS bounds.
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    if (pages == 0) return 10;
    // Room for reading the file, not for its parsed form.
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (12u << 20);
    // Soft and hard limit alike: what the process has mapped now plus 12 MiB.
    const rlimit cap{limit, limit};
    if (setrlimit(RLIMIT_AS, &cap) != 0) return 11;
    LONG status = 0;
    if (Open(KEY_READ, &status) != nullptr || status != static_cast<LONG>(ERROR_BADDB)) return 1;
    if (Open(KEY_ALL_ACCESS, &status) != nullptr || status != static_cast<LONG>(ERROR_BADDB)) return 2;
    return 0;
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Bytes(), before);
  EXPECT_EQ(FilesInFolder(), 1u);
  // Opened in the parent, which has no limit. This shows that the refusal in the child came from
  // the lack of memory and not from the content of the file.
  HKEY key = Open(KEY_READ);
  ASSERT_NE(key, nullptr) << "without the limit the same file is usable";
  EXPECT_EQ(Query(key, u"V0").status, 0);
  RegCloseKey(key);
#endif
}

// The checks run inside AsOrdinaryUser and hand back a number, because under root they run in a
// child whose failed expectations the parent would not see.
TEST_F(RegistryFileTest, AnOrdinaryUserReadsButCannotWrite) {
  Write(SettingsFile("\"TranslationMode\"=dword:00000003\r\n"));
  const std::vector<std::uint8_t> before = Bytes();
  const int read = AsOrdinaryUser([] {
    HKEY key = Open(KEY_READ);
    // 100 and 101 stand for a failed open and a failed read; both differ from the 3 that the file
    // holds.
    if (key == nullptr) return 100;
    const Read r = Query(key, u"TranslationMode");
    return r.status == 0 && r.data.size() == 4 ? static_cast<int>(r.data[0]) : 101;
  });
  EXPECT_EQ(read, 3);
  const int write = AsOrdinaryUser([] {
    LONG status = 0;
    Open(KEY_ALL_ACCESS, &status);
    HKEY other = nullptr;
    // Only KEY_READ is asked for, but the key does not exist, and creating it means writing the
    // file. It must be refused just as the open for writing is.
    const LONG create = RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Brindle\\Other", 0, nullptr, 0, KEY_READ,
                                        nullptr, &other, nullptr);
    return status == static_cast<LONG>(ERROR_ACCESS_DENIED) && create == static_cast<LONG>(ERROR_ACCESS_DENIED) ? 0
                                                                                                               : 1;
  });
  EXPECT_EQ(write, 0);
  EXPECT_EQ(Bytes(), before);
  EXPECT_EQ(FilesInFolder(), 1u);

  // Without a file, an ordinary user cannot create the key, and no file appears.
  fs::remove(file_);
  // With no file, even an open for reading has to create the key first, so it now fails for a user
  // who may not write to the folder.
  const int create = AsOrdinaryUser([] {
    LONG status = 0;
    Open(KEY_READ, &status);
    return static_cast<int>(status);
  });
  EXPECT_EQ(create, static_cast<int>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(fs::exists(file_));
}

#endif  // _WIN32

// Uses no fixture, so the test chooses the memory store itself and undoes each setting at its end.
// The store belongs to the whole process.
TEST(RegistryMemory, StartsEmptyAndCanBeMadeReadOnly) {
  SetRegistryBackendForTesting(RegistryBackendKind::Memory);
  ResetMemoryRegistryForTesting();
  HKEY key = Open(KEY_ALL_ACCESS);
  ASSERT_NE(key, nullptr);
  // The key could be opened, so the code speaks of the value: the fresh store has none by this
  // name.
  EXPECT_EQ(Query(key, u"InstallDir").status, static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  const BYTE one[4] = {1, 0, 0, 0};
  EXPECT_EQ(RegSetValueExW(key, u"TranslationMode", 0, REG_DWORD, one, 4), 0);
  RegCloseKey(key);

  // From here full access is refused when the key is opened. Reading still works because the key
  // was created while the store was writable.
  SetMemoryRegistryWritableForTesting(false);
  LONG status = 0;
  EXPECT_EQ(Open(KEY_ALL_ACCESS, &status), nullptr);
  EXPECT_EQ(status, static_cast<LONG>(ERROR_ACCESS_DENIED));
  key = Open(KEY_READ);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(Query(key, u"TranslationMode").data, std::vector<std::uint8_t>(one, one + 4));
  RegCloseKey(key);

  SetMemoryRegistryWritableForTesting(true);
  ResetMemoryRegistryForTesting();
  SetRegistryBackendForTesting(RegistryBackendKind::FromEnvironment);
}

}  // namespace
}  // namespace fu
