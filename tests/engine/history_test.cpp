// The upgrade history keeps every upgrade it was told of, whatever happens
// to the program or the disk: a begin record and an end record read back as
// one upgrade, a begin record alone as one that never finished; a write the
// disk cannot take leaves the file as it was; a line cut short by a power
// loss does not swallow the next record; and no line, however long or
// deeply nested, stops the reader.
#include "engine/history.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/user_files.h"
#include "test_env.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fu::test {
namespace {

using namespace std::chrono_literals;

// Fixed rather than read from the clock, so that the expected records and sentences below can be
// written out as literal text.
const std::chrono::system_clock::time_point kStart{std::chrono::seconds(1714557603)};  // 2024-05-01T10:00:03Z

// Fills every field, the optional ones too; a test that needs an unknown value resets it
// afterwards. The id is what pairs the record with its End.
HistoryBegin Begin(const std::string& id, const std::string& serial = "BK20-0042") {
  HistoryBegin begin;
  begin.upgrade = id;
  begin.start = kStart;
  begin.program = "flash-upgrade-cli";
  begin.programVersion = "7.4.18";
  begin.identity = "3c51:2020";
  begin.path = "/dev/hidraw3";
  begin.serial = serial;
  begin.model = 5;
  begin.versionBefore = "7.4.17";
  begin.packageVersion = "7.4.18";
  return begin;
}

// The result decides the other fields. Success brings the Done stage and a version after; Failure
// brings the details of block 3. A result that is neither still gets the Block stage and the
// refusal as its reason, so a test using one sets the stage itself.
HistoryEnd End(const std::string& id, HistoryResult result = HistoryResult::Success,
               const std::string& serial = "BK20-0042") {
  HistoryEnd end;
  end.upgrade = id;
  // 10:00:03 plus 95 seconds is the 10:01:38 that the expected texts hold.
  end.end = kStart + 95s;
  end.result = result;
  end.stage = result == HistoryResult::Success ? HistoryStage::Done : HistoryStage::Block;
  if (result == HistoryResult::Success) end.versionAfter = "7.4.18";
  end.serial = serial;
  // With other results the failure stays unset, and the record must then show it as null.
  if (result == HistoryResult::Failure) {
    end.failure = Json{{"stage", "block"}, {"block", 3}, {"blocks", 504}, {"read_status", 0}, {"write_status", 2}};
  }
  end.reason = result == HistoryResult::Success ? "the keyboard reports 7.4.18" : "block 3 was refused";
  return end;
}

// The dump escapes line breaks inside strings, so a record takes exactly one line of the file
// whatever its reason says.
std::string Line(const Json& record) { return record.dump() + "\n"; }

// An upgrade written in one line, as the command-line program did before
// the two records.
const char kOneLine[] = R"({"start":"2024-01-02T00:00:00Z","end":"2024-01-02T00:01:00Z","program":"flash-upgrade-cli",)"
                        R"("program_version":"7.4.18","identity":"3c51:2020","path":"/dev/hidraw1","serial":"OLD",)"
                        R"("model":5,"version_before":"7.4.16","version_after":"7.4.18","package_version":"7.4.18",)"
                        R"("result":"success","failure":null,"reason":"the keyboard reports 7.4.18"})";

// Boils each upgrade down to one word, in the reader's order, so that a test can check count,
// order and outcome in one comparison. A result that is null comes out as the text "null".
std::vector<std::string> Results(const HistoryContents& contents) {
  std::vector<std::string> results;
  for (const Json& record : contents.records) {
    results.push_back(record["result"].is_string() ? record["result"].get<std::string>() : "null");
  }
  return results;
}

// Reads text from memory with no file involved, so the record, merge, limit and describe tests
// need no state folder.
HistoryContents Parse(const std::string& text) {
  HistoryContents contents;
  ParseHistoryText(text, &contents);
  return contents;
}

// ------------------------------------------------------------------ records

TEST(HistoryRecordTest, BeginAndEndRecordsHoldTheirFieldsInTheirOrder) {
  // The dumped text is compared, not the values, so a changed order of the fields fails as much as
  // a changed value does.
  EXPECT_EQ(HistoryBeginRecord(Begin("u1")).dump(),
            R"({"record":"begin","upgrade":"u1","start":"2024-05-01T10:00:03Z","program":"flash-upgrade-cli",)"
            R"("program_version":"7.4.18","identity":"3c51:2020","path":"/dev/hidraw3","serial":"BK20-0042",)"
            R"("model":5,"version_before":"7.4.17","package_version":"7.4.18"})");
  // What is not known must be written as a null under its name, not left out: the checks below
  // look the names up in a const object, which needs them to be there.
  HistoryBegin unknown = Begin("u2");
  unknown.serial.reset();
  unknown.model.reset();
  unknown.versionBefore.reset();
  const Json begin = HistoryBeginRecord(unknown);
  EXPECT_TRUE(begin["serial"].is_null());
  EXPECT_TRUE(begin["model"].is_null());
  EXPECT_TRUE(begin["version_before"].is_null());

  EXPECT_EQ(HistoryEndRecord(End("u1", HistoryResult::Failure)).dump(),
            R"({"record":"end","upgrade":"u1","end":"2024-05-01T10:01:38Z","result":"failure","stage":"block",)"
            R"("version_after":null,"serial":"BK20-0042","failure":{"stage":"block","block":3,"blocks":504,)"
            R"("read_status":0,"write_status":2},"reason":"block 3 was refused"})");
  // End gives every result but Success the Block stage, so the stage is replaced here with the one
  // this test expects back.
  HistoryEnd noVerdict = End("u3", HistoryResult::NoVerdict);
  noVerdict.stage = HistoryStage::Reconnect;
  noVerdict.serial.reset();
  const Json end = HistoryEndRecord(noVerdict);
  EXPECT_EQ(end["result"], "no-verdict");
  EXPECT_EQ(end["stage"], "reconnect");
  EXPECT_TRUE(end["serial"].is_null());
  EXPECT_TRUE(end["failure"].is_null());
}

TEST(HistoryRecordTest, UpgradeIdsDoNotRepeat) {
  std::set<std::string> ids;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = NewUpgradeId();
    // An id with a blank, a quote, a backslash or a line break would need escaping in the JSON or
    // break up the line it stands in.
    EXPECT_EQ(id.find_first_of(" \"\\\n"), std::string::npos) << id;
    ids.insert(id);
  }
  // The set drops repeats, so one id given twice would leave 999.
  EXPECT_EQ(ids.size(), 1000u);
}

// ------------------------------------------------------------------ merging

TEST(HistoryMergeTest, ABeginAndItsEndAreOneUpgrade) {
  const HistoryContents contents =
      Parse(Line(HistoryBeginRecord(Begin("u1"))) + Line(HistoryEndRecord(End("u1", HistoryResult::Failure))));
  ASSERT_EQ(contents.records.size(), 1u);
  EXPECT_EQ(contents.skippedLines, 0);
  // Both records carry a serial: the one from the begin record stays "serial", the one from the
  // end record becomes "serial_after". The "record" field, which only told the two kinds apart, is
  // gone from the merged upgrade.
  EXPECT_EQ(contents.records[0].dump(),
            R"({"upgrade":"u1","start":"2024-05-01T10:00:03Z","end":"2024-05-01T10:01:38Z",)"
            R"("program":"flash-upgrade-cli","program_version":"7.4.18","identity":"3c51:2020",)"
            R"("path":"/dev/hidraw3","serial":"BK20-0042","serial_after":"BK20-0042","model":5,)"
            R"("version_before":"7.4.17","version_after":null,"package_version":"7.4.18","result":"failure",)"
            R"("stage":"block","failure":{"stage":"block","block":3,"blocks":504,"read_status":0,)"
            R"("write_status":2},"reason":"block 3 was refused"})");
}

TEST(HistoryMergeTest, ABeginWithoutAnEndIsUnfinished) {
  const HistoryContents contents = Parse(Line(HistoryBeginRecord(Begin("u1"))));
  ASSERT_EQ(contents.records.size(), 1u);
  const Json& record = contents.records[0];
  EXPECT_EQ(record["result"], "unfinished");
  EXPECT_EQ(record["start"], "2024-05-01T10:00:03Z");
  EXPECT_EQ(record["version_before"], "7.4.17");
  // The merged record has the same fields whether or not the end arrived. Presence is asserted
  // first because looking up a missing name in a const object is not allowed.
  for (const char* key : {"end", "stage", "version_after", "serial_after", "failure", "reason"}) {
    ASSERT_TRUE(record.contains(key)) << key;
    EXPECT_TRUE(record[key].is_null()) << key;
  }
}

TEST(HistoryMergeTest, AnEndWhoseBeginWasRotatedAwayStandsAlone) {
  const HistoryContents contents = Parse(Line(HistoryEndRecord(End("gone"))));
  ASSERT_EQ(contents.records.size(), 1u);
  const Json& record = contents.records[0];
  EXPECT_EQ(record["upgrade"], "gone");
  EXPECT_EQ(record["result"], "success");
  EXPECT_EQ(record["version_after"], "7.4.18");
  // The serial of an end record is the one seen after the upgrade, so without a begin record it
  // may not pass for the one before.
  EXPECT_EQ(record["serial_after"], "BK20-0042");
  EXPECT_TRUE(record["start"].is_null());
  EXPECT_TRUE(record["serial"].is_null());
}

struct MergeCase {
  const char* name;
  std::vector<std::string> lines;
  std::vector<std::string> results;  // each upgrade's result, oldest first
  std::vector<std::string> serials;  // each upgrade's serial before ("null" when none)
  int skipped;
};

// GoogleTest finds this by the type of its argument and prints the case's name in its messages,
// instead of the raw bytes of the struct.
void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

// A missing serial becomes the text "null", which the table's expectations can spell out.
std::string Serial(const Json& record) {
  return record["serial"].is_string() ? record["serial"].get<std::string>() : "null";
}

class HistoryMergeTableTest : public ::testing::TestWithParam<MergeCase> {};

TEST_P(HistoryMergeTableTest, GivesOneRecordPerUpgradeOldestFirst) {
  const MergeCase& c = GetParam();
  std::string text;
  // Each line gets its break here, so the table's lines are written without one.
  for (const std::string& line : c.lines) text += line + "\n";
  const HistoryContents contents = Parse(text);
  EXPECT_EQ(Results(contents), c.results);
  std::vector<std::string> serials;
  for (const Json& record : contents.records) serials.push_back(Serial(record));
  EXPECT_EQ(serials, c.serials);
  EXPECT_EQ(contents.skippedLines, c.skipped);
}

// The two upgrades differ in id, serial and result (A succeeds, B fails), so a mix-up between them
// shows in the results or in the serials.
const std::string kBeginA = HistoryBeginRecord(Begin("a", "A")).dump();
const std::string kBeginB = HistoryBeginRecord(Begin("b", "B")).dump();
const std::string kEndA = HistoryEndRecord(End("a", HistoryResult::Success, "A")).dump();
const std::string kEndB = HistoryEndRecord(End("b", HistoryResult::Failure, "B")).dump();

// Upgrades come in the order of their begin lines: with A begun first and B ended first, A still
// leads. An end joins only a begin that stands before it and has no end yet, so an early or a
// second end is an upgrade of its own, with no serial before. In the last case four lines count as
// skipped: the plain text, the array, the string and the object cut short; the empty line and the
// one of blanks and a carriage return do not count.
INSTANTIATE_TEST_SUITE_P(
    Lines, HistoryMergeTableTest,
    ::testing::Values(
        MergeCase{"pairs in a row", {kBeginA, kEndA, kBeginB, kEndB}, {"success", "failure"}, {"A", "B"}, 0},
        MergeCase{"pairs interleaved", {kBeginA, kBeginB, kEndB, kEndA}, {"success", "failure"}, {"A", "B"}, 0},
        MergeCase{"a kill between the two", {kBeginA, kBeginB, kEndB}, {"unfinished", "failure"}, {"A", "B"}, 0},
        MergeCase{
            "the one-line format among them", {kOneLine, kBeginA, kEndA}, {"success", "success"}, {"OLD", "A"}, 0},
        MergeCase{"an end before any begin", {kEndA, kBeginA}, {"success", "unfinished"}, {"null", "A"}, 0},
        MergeCase{"a second end of one upgrade", {kBeginA, kEndA, kEndA}, {"success", "success"}, {"A", "null"}, 0},
        MergeCase{"an unknown kind of record",
                  {kBeginA, R"({"record":"pause","upgrade":"a"})", kEndA},
                  {"success"},
                  {"A"},
                  1},
        MergeCase{"records without an id",
                  {R"({"record":"begin","serial":"X"})", R"({"record":"end","result":"failure"})"},
                  {"unfinished", "failure"},
                  {"X", "null"},
                  0},
        MergeCase{"lines that are no object, and blank ones",
                  {"not json", "[1,2,3]", "\"text\"", "", "  \r", kBeginA, kEndA, R"({"start":"2024-01-03", "res)"},
                  {"success"},
                  {"A"},
                  4}));

// ------------------------------------------------------------------ limits

std::string Nested(int depth, const std::string& inner = "1") {
  // Builds one object inside another: a depth of 2 gives {"a":{"a":1}}, so the depth equals the
  // number of braces open at the innermost value.
  std::string line;
  for (int i = 0; i < depth; ++i) line += R"({"a":)";
  line += inner;
  line.append(static_cast<std::size_t>(depth), '}');
  return line;
}

struct LimitCase {
  const char* name;
  std::string line;
  // Whether the line lies within the limits and must come back as a record of its own.
  bool read;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class HistoryLimitTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(HistoryLimitTest, ALineBeyondTheLimitsIsSkippedAndCountedWithoutParsing) {
  const LimitCase& c = GetParam();
  // The line under test stands between the two halves of one upgrade. If skipped, it must not keep
  // them from joining: one record and one skipped line. If read, it adds a second record.
  const HistoryContents contents = Parse(kBeginA + "\n" + c.line + "\n" + kEndA + "\n");
  EXPECT_EQ(contents.skippedLines, c.read ? 0 : 1);
  ASSERT_EQ(contents.records.size(), c.read ? 2u : 1u);
  EXPECT_EQ(contents.records[0]["result"], "success") << "the lines around it are read";
  // A line that passes the limits is also described and dumped, since a record the reader lets
  // through must not stop the code that shows it either.
  for (const Json& record : contents.records) {
    EXPECT_FALSE(DescribeHistoryRecord(record).empty());
    EXPECT_FALSE(record.dump().empty());
  }
}

// ManyNames(3) gives {"k0":0,"k1":0,"k2":0}. The names all differ, so none replaces another, and
// the nesting stays at one level.
std::string ManyNames(int names) {
  std::string line = "{";
  for (int i = 0; i < names; ++i) line += (i > 0 ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
  return line + "}";
}

// The limits are met from both sides. The frame {"reason":""} takes 13 bytes, so
// kHistoryMaxLineBytes - 13 letters make a line of exactly the greatest length and one letter more
// exceeds it. Brackets and colons inside a string must not count, and the escaped quote among the
// brackets must not be taken for the string's end.
INSTANTIATE_TEST_SUITE_P(
    Lines, HistoryLimitTest,
    ::testing::Values(
        LimitCase{"nested as deep as allowed", Nested(kHistoryMaxDepth), true},
        LimitCase{"nested one deeper", Nested(kHistoryMaxDepth + 1), false},
        LimitCase{"objects nested 100000 deep", Nested(100000), false},
        LimitCase{"arrays nested 100000 deep", R"({"a":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
                  false},
        LimitCase{"brackets in a string do not count",
                  R"({"reason":")" + std::string(1000, '{') + R"(\"[[[[)" + std::string(1000, '[') + R"("})", true},
        LimitCase{"as many names as allowed", ManyNames(kHistoryMaxNames), true},
        LimitCase{"one name more", ManyNames(kHistoryMaxNames + 1), false},
        LimitCase{"colons in a string do not count", R"({"reason":")" + std::string(5000, ':') + R"("})", true},
        LimitCase{"as long as allowed", R"({"reason":")" + std::string(kHistoryMaxLineBytes - 13, 'x') + R"("})", true},
        LimitCase{"one byte longer", R"({"reason":")" + std::string(kHistoryMaxLineBytes - 12, 'x') + R"("})", false},
        LimitCase{"10 MB long", R"({"reason":")" + std::string(10 << 20, 'x') + R"("})", false}));

// ------------------------------------------------------------------ the files

class HistoryFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = testenv::MakeTempDir("fu-engine-history-");
    ASSERT_FALSE(base_.empty());
    // This user's and the machine's folder are one here, whoever runs it.
    env_ = std::make_unique<testenv::ScopedStateFolder>(base_);
#ifdef _WIN32
    folder_ = base_ / "FlashUpgrade";
#else
    folder_ = base_ / "flashupgrade";
#endif
    // A failed assertion here keeps the test body from running, so no test writes unless both
    // lookups lead into its own temporary folder.
    ASSERT_EQ(std::filesystem::path(UserStateFolder(nullptr)), folder_);
    ASSERT_EQ(std::filesystem::path(StateFolder(nullptr)), folder_);
  }
  void TearDown() override {
    // Released while its folder still exists, the reverse of the order in SetUp.
    env_.reset();
    // With an error code to fill, remove_all does not throw, so a leftover file does not turn a
    // passed test into a failed one.
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
  }

  // Replaces the file as a whole. Binary mode keeps each line break one byte on Windows too; the
  // tests that fill a file up to a given size depend on that. The stream closes on return, so the
  // text is on file before the program's code reads it.
  void Write(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(folder_);
    std::ofstream out(folder_ / name, std::ios::binary | std::ios::trunc);
    out << text;
  }
  // A file that does not exist reads as the empty text.
  std::string Contents(const std::string& name) const {
    std::ifstream in(folder_ / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // A failed assertion here leaves only this helper; the test that called it goes on.
  void Append(const Json& record) {
    std::string error;
    ASSERT_TRUE(AppendHistory(record, &error)) << error;
  }

  std::filesystem::path base_;
  std::unique_ptr<testenv::ScopedStateFolder> env_;
  std::filesystem::path folder_;
};

TEST_F(HistoryFilesTest, AnUpgradeSplitByTheRotationIsReadAsOne) {
  // One-line records up to one byte below the limit with the begin record:
  // it still fits, the end record makes the file rotate.
  const std::string begin = Line(HistoryBeginRecord(Begin("split")));
  const std::string old = std::string(kOneLine) + "\n";
  const std::string padFrame = R"({"pad":""})"
                               "\n";
  std::string filler;
  std::size_t count = 0;
  // Leaves room for at least an empty padding line and the begin record. With a limit of 1000, old
  // lines of 350 bytes, a frame of 11 and a begin record of 300, one old line goes in (661 is
  // below 1000) and a second does not (1011).
  while (filler.size() + old.size() + padFrame.size() + begin.size() < kHistoryRotateBytes) {
    filler += old;
    ++count;
  }
  // The padding takes up what is left, and the loop's condition keeps it from going below zero. In
  // the same example it is 1000 - 1 - 300 - 350 - 11 = 338 letters: the filler grows to 699 bytes
  // and the begin record brings the file to 999.
  const std::size_t pad = kHistoryRotateBytes - 1 - begin.size() - filler.size() - padFrame.size();
  filler += R"({"pad":")" + std::string(pad, 'x') + "\"}\n";
  // The padding line is an object within the limits, so it counts as a record too.
  ++count;
  Write(kHistoryFileName, filler);
  Append(HistoryBeginRecord(Begin("split")));
  Append(HistoryEndRecord(End("split")));
  ASSERT_EQ(Contents(std::string(kHistoryFileName) + ".1"), filler + begin) << "the end record rotated the file";
  // The end record goes into the new file whole, which leaves the two halves of the upgrade in
  // different files.
  ASSERT_EQ(Contents(kHistoryFileName), Line(HistoryEndRecord(End("split"))));

  const HistoryContents contents = ReadHistory();
  EXPECT_EQ(contents.error, "");
  EXPECT_EQ(contents.skippedLines, 0);
  // The filler's records and one for the split upgrade; had the halves not met across the files,
  // there would be one more.
  ASSERT_EQ(contents.records.size(), count + 1);
  // A record in the one-line format comes back as it was written, without added fields.
  EXPECT_EQ(contents.records.front(), Json::parse(kOneLine));
  EXPECT_EQ(contents.records.back()["upgrade"], "split");
  EXPECT_EQ(contents.records.back()["result"], "success");
  EXPECT_EQ(contents.records.back()["start"], "2024-05-01T10:00:03Z");
}

TEST_F(HistoryFilesTest, ATornLastLineOfTheRotatedFileStaysALineOfItsOwn) {
  // The rotated file ends without a line break. Joined directly to the current file, the torn text
  // and B's begin record would form one unreadable line, and B would lose its start.
  Write(std::string(kHistoryFileName) + ".1", kBeginA + "\n" + R"({"record":"end","upgrade":"a","res)");
  Write(kHistoryFileName, kBeginB + "\n" + kEndB + "\n");
  const HistoryContents contents = ReadHistory();
  EXPECT_EQ(Results(contents), (std::vector<std::string>{"unfinished", "failure"}));
  EXPECT_EQ(contents.skippedLines, 1);
}

TEST_F(HistoryFilesTest, ARecordAfterATornLineStartsALineOfItsOwn) {
  const std::string torn = kBeginA + "\n" + R"({"record":"end","upgrade":"a","res)";
  Write(kHistoryFileName, torn);
  Append(HistoryBeginRecord(Begin("b", "B")));
  // The missing line break is written ahead of the new record; the torn text itself stays
  // untouched.
  EXPECT_EQ(Contents(kHistoryFileName), torn + "\n" + kBeginB + "\n");
  // This end carries the default serial, not B; the two records still join, because the id pairs
  // them.
  Append(HistoryEndRecord(End("b", HistoryResult::Failure)));
  const HistoryContents contents = ReadHistory();
  EXPECT_EQ(Results(contents), (std::vector<std::string>{"unfinished", "failure"}));
  EXPECT_EQ(contents.skippedLines, 1);
}

TEST_F(HistoryFilesTest, HugeAndDeepLinesInTheFileAreSkippedAndCounted) {
  Write(kHistoryFileName, kBeginA + "\n" + Nested(100000) + "\n" + kEndA + "\n" + kBeginB + "\n");
  HistoryContents contents = ReadHistory();
  EXPECT_EQ(Results(contents), (std::vector<std::string>{"success", "unfinished"}));
  EXPECT_EQ(contents.skippedLines, 1);

  // A file past the read limit: what lies beyond it counts as one line.
  Write(kHistoryFileName,
        kBeginA + "\n" + kEndA + "\n" + R"({"reason":")" + std::string(10 << 20, 'x') + "\"}\n" + kBeginB + "\n");
  contents = ReadHistory();
  // B's begin record lies beyond the read limit, behind the huge line, so it is not reported, and
  // the two lost lines count as one.
  EXPECT_EQ(Results(contents), (std::vector<std::string>{"success"}));
  EXPECT_EQ(contents.skippedLines, 1);
}

#ifndef _WIN32
// Appends the record in a child process whose files may not grow past
// limit bytes (RLIMIT_FSIZE, with SIGXFSZ ignored): the kernel takes only
// what fits, as a full disk does. Whether the child's AppendHistory said it
// wrote the record, and its error.
bool AppendWithFileSizeLimit(const Json& record, rlim_t limit, std::string* error) {
  // The child has its own copy of the memory, so the error text has to come back through a pipe;
  // the yes or no comes back as the exit code.
  int channel[2];
  if (::pipe(channel) != 0) return false;
  // The limit is set in a child because it holds for a whole process: the test itself must still
  // be able to write its files afterwards.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    // The same value serves as the soft and the hard limit.
    const rlimit bound{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &bound);
    std::string why;
    const bool written = AppendHistory(record, &why);
    (void)!::write(channel[1], why.data(), why.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(channel[1]);
  // Reading ends once every write end is closed: the parent's was closed just above, the child's
  // closes when it exits. A text longer than the buffer arrives in pieces and is put together.
  char buffer[512];
  ssize_t n;
  error->clear();
  while ((n = ::read(channel[0], buffer, sizeof buffer)) > 0) error->append(buffer, static_cast<std::size_t>(n));
  ::close(channel[0]);
  // The child is waited for only after the pipe is drained, so it cannot be stuck writing into a
  // full pipe while the parent waits for its end.
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child that a signal ended counts as not having written the record.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct FullDiskCase {
  const char* name;
  bool torn;      // the file ends in a line cut short
  int roomBytes;  // how much more the file may grow
};

void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.name; }

// Takes the folder and file helpers from HistoryFilesTest and adds the table's parameter to them.
class HistoryFullDiskTest : public HistoryFilesTest, public ::testing::WithParamInterface<FullDiskCase> {};

TEST_P(HistoryFullDiskTest, AWriteThatCannotCompleteLeavesTheFileAsItWas) {
  const FullDiskCase& c = GetParam();
  const std::string before = kBeginA + "\n" + (c.torn ? R"({"record":"end","upgr)" : "");
  Write(kHistoryFileName, before);

  std::string error;
  // The limit is on the file's whole size, so the room is counted from what it already holds. Even
  // the largest room in the table, 100 bytes, is less than the record needs.
  EXPECT_FALSE(AppendWithFileSizeLimit(HistoryEndRecord(End("a")), before.size() + c.roomBytes, &error))
      << "reported as written";
  EXPECT_NE(error.find("the disk is full"), std::string::npos) << error;
  // After a torn line the record is preceded by a line break, and that has to be taken back too:
  // with room for one byte, it is all that fitted.
  EXPECT_EQ(Contents(kHistoryFileName), before) << "no fragment is left behind";

  // With room again, the record goes in whole.
  Append(HistoryEndRecord(End("a")));
  const HistoryContents contents = ReadHistory();
  ASSERT_EQ(Results(contents), (std::vector<std::string>{"success"}));
  EXPECT_EQ(contents.records[0]["version_after"], "7.4.18");
  // The torn line remains in the file and is counted, but does not keep the end record from
  // joining its begin.
  EXPECT_EQ(contents.skippedLines, c.torn ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Limits, HistoryFullDiskTest,
                         ::testing::Values(FullDiskCase{"no room at all", false, 0},
                                           FullDiskCase{"room for one byte", false, 1},
                                           FullDiskCase{"room for half a record", false, 100},
                                           FullDiskCase{"after a torn line, room for its line break", true, 1},
                                           FullDiskCase{"after a torn line, room for half a record", true, 100}));
#endif

#ifdef _WIN32
// The same full disk for the Windows code under Wine: tests/engine's
// CMakeLists.txt runs this test again with the process's files limited to
// FU_TEST_FILE_SIZE_LIMIT bytes (RLIMIT_FSIZE around Wine, SIGXFSZ ignored),
// so that WriteFile takes what fits and then fails.
TEST_F(HistoryFilesTest, AWriteCutShortByTheFileSizeLimitLeavesTheFileAsItWas) {
  const char* limitText = std::getenv("FU_TEST_FILE_SIZE_LIMIT");
  // In an ordinary run the variable is not set, and the test is skipped rather than failed.
  if (limitText == nullptr) GTEST_SKIP() << "runs only with its file size limit (FU_TEST_FILE_SIZE_LIMIT)";
  const std::size_t limit = std::stoul(limitText);
  const std::size_t room = 300;
  const std::string torn = R"({"record":"end","upgr)";
  const std::string padFrame = R"({"pad":""})"
                               "\n";
  std::string before = kBeginA + "\n";
  // The sizes are unsigned: with too small a limit the subtraction below would wrap round to a
  // huge count of letters.
  ASSERT_GT(limit, room + before.size() + padFrame.size() + torn.size());
  // Fills the file up to 300 bytes below the limit, ending in a torn line. With a limit of 4096
  // and a begin line of 250 bytes, the padding is 4096 - 300 - 250 - 11 - 21 = 3514 letters and
  // the file 3796 bytes.
  before +=
      R"({"pad":")" + std::string(limit - room - before.size() - padFrame.size() - torn.size(), 'x') + "\"}\n" + torn;
  Write(kHistoryFileName, before);
  ASSERT_EQ(before.size(), limit - room);

  HistoryEnd tooLong = End("a", HistoryResult::Success, "A");
  // The reason alone is twice the room, so the write is bound to be cut short.
  tooLong.reason = std::string(2 * room, 'r');
  std::string error;
  EXPECT_FALSE(AppendHistory(HistoryEndRecord(tooLong), &error)) << "reported as written";
  EXPECT_NE(error.find(kHistoryFileName), std::string::npos) << error;
  EXPECT_EQ(Contents(kHistoryFileName), before) << "no fragment is left behind";

  // A record that fits goes in whole after it.
  Append(HistoryEndRecord(End("a", HistoryResult::Success, "A")));
  const HistoryContents contents = ReadHistory();
  // The end joins A's begin record at the top of the file. The "null" is the padding line, a
  // record without a result; the torn line is the one skipped.
  EXPECT_EQ(Results(contents), (std::vector<std::string>{"success", "null"}));
  EXPECT_EQ(contents.skippedLines, 1);
}
#endif

// ------------------------------------------------------------------ for a person

struct DescribeCase {
  const char* name;
  // Together these lines must make exactly one upgrade, which the test asserts before it takes the
  // first record.
  std::vector<std::string> lines;
  const char* text;
};

void PrintTo(const DescribeCase& c, std::ostream* os) { *os << c.name; }

class HistoryDescribeTest : public ::testing::TestWithParam<DescribeCase> {};

TEST_P(HistoryDescribeTest, SaysWhatHappenedInOneLine) {
  const DescribeCase& c = GetParam();
  std::string text;
  for (const std::string& line : c.lines) text += line + "\n";
  const HistoryContents contents = Parse(text);
  ASSERT_EQ(contents.records.size(), 1u);
  EXPECT_EQ(DescribeHistoryRecord(contents.records[0]), c.text);
}

// Has the id of kBeginA, so the two join, but another serial than the one the upgrade began with.
HistoryEnd OtherSerialAfter() { return End("a", HistoryResult::Success, "OTHER"); }

// The serial after is named only when it differs from the one before or when that is not known: A
// with A stays silent, A with OTHER and an end alone do not. A question mark stands for what is
// not known. An unfinished upgrade shows the package's version with a question mark, since it may
// or may not have gone in, while a failed one shows (none).
INSTANTIATE_TEST_SUITE_P(
    Records, HistoryDescribeTest,
    ::testing::Values(
        DescribeCase{
            "success", {kBeginA, kEndA}, "2024-05-01T10:00:03Z  success  3c51:2020 serial A  7.4.17 -> 7.4.18"},
        DescribeCase{"failure",
                     {kBeginB, kEndB},
                     "2024-05-01T10:00:03Z  failure  3c51:2020 serial B  7.4.17 -> (none)  failed at block 3 of 504, "
                     "read_status 0, write_status 2"},
        DescribeCase{"unfinished",
                     {kBeginA},
                     "2024-05-01T10:00:03Z  begun, never finished  3c51:2020 serial A  7.4.17 -> 7.4.18?  (the "
                     "program or the machine stopped before the result was written)"},
        DescribeCase{"another serial after the return",
                     {kBeginA, HistoryEndRecord(OtherSerialAfter()).dump()},
                     "2024-05-01T10:00:03Z  success  3c51:2020 serial A  7.4.17 -> 7.4.18  serial after it OTHER"},
        DescribeCase{"an end alone",
                     {kEndB},
                     "?  failure  ?  ? -> (none)  serial after it B  failed at block 3 of 504, "
                     "read_status 0, write_status 2"}));

}  // namespace
}  // namespace fu::test
