// The udev rule shipped with the program: it must parse the way udev reads
// rules, and it must hand exactly interface 2 of the keyboard's identities to
// the user at the seat (uaccess), nothing to everybody. Which nodes udev
// itself tags is checked by udev_rule_applies.sh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "device/hid_access_hint.h"

namespace fu {
namespace {

// An empty attr stands for a key without braces. ParseRule treats empty braces the same way, so
// ATTRS{} is refused just like a bare ATTRS.
struct Term {
  std::string key;   // "SUBSYSTEM", "ATTRS", ...
  std::string attr;  // the {...} part, if any
  std::string op;    // "==", "!=", "=", "+=", "-=", ":="
  std::string value;
};

// Parses one rule line as udev does: comma-separated KEY[{attr}] OP "value"
// terms. Returns an error text, or "" and the terms.
std::string ParseRule(const std::string& line, std::vector<Term>* terms) {
  // TAG, ENV and ATTR stand in both sets, since udev lets them be matched or assigned; the
  // operator decides which set is consulted. So TAG=="uaccess" parses without error here, and only
  // CheckKeyboardRule turns it down.
  static const std::set<std::string> kMatchKeys = {"ACTION", "SUBSYSTEM", "SUBSYSTEMS", "KERNEL",
                                                   "KERNELS", "ATTR", "ATTRS", "ENV", "TAG",
                                                   "TAGS", "DRIVER", "DRIVERS", "DEVPATH"};
  static const std::set<std::string> kAssignKeys = {"TAG", "ENV", "MODE", "GROUP", "OWNER",
                                                    "RUN", "SYMLINK", "GOTO", "LABEL", "ATTR"};
  static const std::set<std::string> kWithAttr = {"ATTR", "ATTRS", "ENV"};
  // One cursor is shared by the whole parse. Each step leaves it just past what it consumed and
  // never beyond line.size(), which the compare and find calls below depend on.
  std::size_t i = 0;
  auto skipBlanks = [&] {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  };
  terms->clear();
  while (true) {
    skipBlanks();
    if (i >= line.size()) break;
    Term term;
    while (i < line.size() && (std::isupper(static_cast<unsigned char>(line[i])) || line[i] == '_')) {
      term.key += line[i++];
    }
    if (term.key.empty()) return "expected a key at column " + std::to_string(i + 1);
    if (i < line.size() && line[i] == '{') {
      const std::size_t close = line.find('}', i);
      if (close == std::string::npos) return "unclosed { after " + term.key;
      term.attr = line.substr(i + 1, close - i - 1);
      i = close + 1;
    }
    // Both sides are 0 or 1: whether the key wants braces and whether a name was given.
    // ATTRS=="3d18" gives 1 against 0 and returns "ATTRS needs {attribute}"; TAG{x} gives 0
    // against 1 and returns "TAG takes no {attribute}".
    if (kWithAttr.count(term.key) != (term.attr.empty() ? 0u : 1u)) {
      return term.key + (term.attr.empty() ? " needs" : " takes no") + " {attribute}";
    }
    skipBlanks();
    // The plain "=" must come last. Tried first, it would match the start of "==", leave the
    // second "=" in the line, and the quote check below would then fail on a good term.
    for (const char* op : {"==", "!=", "+=", "-=", ":=", "="}) {
      if (line.compare(i, std::char_traits<char>::length(op), op) == 0) {
        term.op = op;
        break;
      }
    }
    if (term.op.empty()) return "expected an operator after " + term.key;
    i += term.op.size();
    const bool match = term.op == "==" || term.op == "!=";
    if (match && !kMatchKeys.count(term.key)) return term.key + " cannot be matched";
    if (!match && !kAssignKeys.count(term.key)) return "invalid operator for " + term.key;
    skipBlanks();
    if (i >= line.size() || line[i] != '"') return "value of " + term.key + " is not quoted";
    // The value runs to the next quote, with no escapes. In ATTRS{idVendor}=="3d18,
    // ATTRS{idProduct}=="25e0" it becomes the text 3d18, ATTRS{idProduct}== and the parse then
    // stops at 25e0, where a comma is due.
    const std::size_t end = line.find('"', i + 1);
    if (end == std::string::npos) return "unterminated value of " + term.key;
    term.value = line.substr(i + 1, end - i - 1);
    i = end + 1;
    terms->push_back(std::move(term));
    skipBlanks();
    if (i >= line.size()) break;
    if (line[i] != ',') return "expected a comma at column " + std::to_string(i + 1);
    ++i;
    skipBlanks();
    if (i >= line.size()) return "nothing after the last comma";
  }
  // Reached with no terms only for a line that is empty or all blanks, because a comma at the end
  // of a line already returned above.
  if (terms->empty()) return "empty rule";
  return "";
}

bool IsLowerHex4(const std::string& text) {
  return text.size() == 4 && std::all_of(text.begin(), text.end(), [](char c) {
           return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f');
         });
}

// What is wrong with a rule line as a rule of this file: "" when it is
// SUBSYSTEM=="hidraw" + vendor + product (lower-case hex) + TAG+="uaccess"
// and nothing else. The identity goes to *identity.
std::string CheckKeyboardRule(const std::string& line, std::pair<std::string, std::string>* identity) {
  std::vector<Term> terms;
  std::string error = ParseRule(line, &terms);
  if (!error.empty()) return error;
  bool hidraw = false, uaccess = false;
  std::string vendor, product;
  // Terms may stand in any order. What was found is gathered here and judged after the loop, so a
  // missing term is noticed as well as a wrong one.
  for (const Term& t : terms) {
    if (t.key == "SUBSYSTEM" && t.op == "==" && t.value == "hidraw") {
      hidraw = true;
    } else if (t.key == "ATTRS" && t.attr == "idVendor" && t.op == "==") {
      vendor = t.value;
    } else if (t.key == "ATTRS" && t.attr == "idProduct" && t.op == "==") {
      product = t.value;
    } else if (t.key == "TAG" && t.op == "+=" && t.value == "uaccess") {
      uaccess = true;
    } else {
      // Whatever is not one of the four terms ends the check, so MODE="0666" is reported by name
      // before the missing uaccess tag is even looked at.
      return "unexpected term " + t.key + t.op + "\"" + t.value + "\"";
    }
  }
  if (!hidraw) return "does not match SUBSYSTEM==\"hidraw\"";
  if (!IsLowerHex4(vendor)) return "vendor id is not 4 lower-case hex digits";
  if (!IsLowerHex4(product)) return "product id is not 4 lower-case hex digits";
  if (!uaccess) return "does not add the uaccess tag";
  *identity = {vendor, product};
  return "";
}

// Keeps the 1-based line number of the file beside each rule, so that a failure points at the
// right line although blank lines and comments are dropped. The text itself is kept untrimmed.
std::vector<std::pair<int, std::string>> RuleLines(const std::string& text) {
  std::vector<std::pair<int, std::string>> lines;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    lines.emplace_back(number, line);
  }
  return lines;
}

// A file that cannot be opened gives an empty string rather than an error; the tests catch that
// with their ASSERTs on the text or on the number of rules.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// udev reads rules files in the order of their names, and 73-seat-late.rules is where the uaccess
// tag is acted on. A tag added by a file that sorts later would come too late to give the user
// access.
TEST(UdevRule, FileNameSortsBeforeTheSeatRulesThatApplyUaccess) {
  EXPECT_LT(std::string(kUdevRuleName), std::string("73-seat-late.rules"));
  // Takes the part after the last slash. The program prints kUdevRuleName in its hint, so the
  // constant and the shipped file must keep the same name.
  EXPECT_EQ(std::string(FU_UDEV_RULE_FILE).substr(std::string(FU_UDEV_RULE_FILE).rfind('/') + 1),
            kUdevRuleName);
}

// Only hidraw nodes of interface 2 reach the identity lines; everything
// else jumps to the end of the file.
const char* const kInterfaceGate[] = {
    R"(SUBSYSTEM!="hidraw", GOTO="flash_upgrade_end")",
    R"(ATTRS{bInterfaceNumber}=="02", GOTO="flash_upgrade_interface_2")",
    R"(GOTO="flash_upgrade_end")",
    R"(LABEL="flash_upgrade_interface_2")",
};
// Both GOTO lines of the gate jump here. It has to be the last rule, or rules after it would run
// for the nodes that were turned away.
constexpr const char* kEndLabel = R"(LABEL="flash_upgrade_end")";

// The interface number has lines of its own because udev wants all ATTRS matches of one rule to
// hold on the same parent device: bInterfaceNumber belongs to the USB interface, idVendor and
// idProduct to the USB device above it.
TEST(UdevRule, OnlyInterfaceTwoReachesTheIdentities) {
  const std::vector<std::pair<int, std::string>> lines = RuleLines(ReadFile(FU_UDEV_RULE_FILE));
  constexpr std::size_t kGateLines = std::size(kInterfaceGate);
  // Four gate lines, the end label and at least one identity make six rules the minimum. It must
  // be an ASSERT, since the code below indexes the gate lines without further checks.
  ASSERT_GT(lines.size(), kGateLines + 1);
  for (std::size_t i = 0; i < kGateLines; ++i) {
    EXPECT_EQ(lines[i].second, kInterfaceGate[i]) << "line " << lines[i].first;
    std::vector<Term> terms;
    EXPECT_EQ(ParseRule(lines[i].second, &terms), "") << "line " << lines[i].first;
  }
  EXPECT_EQ(lines.back().second, kEndLabel) << "the last rule";
}

TEST(UdevRule, EveryLineGivesOneKeyboardIdentityToTheSeatUser) {
  const std::string text = ReadFile(FU_UDEV_RULE_FILE);
  ASSERT_FALSE(text.empty()) << FU_UDEV_RULE_FILE;

  std::vector<std::pair<int, std::string>> lines = RuleLines(text);
  // Between the gate and the end label.
  ASSERT_GT(lines.size(), std::size(kInterfaceGate) + 1);
  // Leaves just the identity lines. The ASSERT above keeps both the erase and the pop_back within
  // the vector.
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::size(kInterfaceGate)));
  lines.pop_back();
  std::set<std::pair<std::string, std::string>> inRule;
  for (const auto& [number, line] : lines) {
    std::pair<std::string, std::string> identity;
    const std::string error = CheckKeyboardRule(line, &identity);
    EXPECT_EQ(error, "") << "line " << number << ": " << line;
    // Any term beyond the four (MODE, GROUP, OWNER, RUN...) is an error.
    if (error.empty()) {
      // insert reports false for a pair already seen. Lines with an error are left out, because
      // CheckKeyboardRule fills identity only on success.
      EXPECT_TRUE(inRule.insert(identity).second) << "line " << number << " repeats";
    }
  }

  // The program's own table written the way the rule spells it, four lower-case digits with
  // leading zeros, so that the two sets can be compared as text.
  std::set<std::pair<std::string, std::string>> wanted;
  for (const KeyboardUsbIdentity& id : kKeyboardUsbIdentities) {
    char vendor[8], product[8];
    std::snprintf(vendor, sizeof vendor, "%04x", id.vendorId);
    std::snprintf(product, sizeof product, "%04x", id.productId);
    wanted.insert({vendor, product});
  }
  // Equality works both ways: an identity the program knows but the rule lacks fails, and so does
  // one that only the rule has.
  EXPECT_EQ(inRule, wanted);
  // Pins the size of the table, so a new keyboard needs this number changed too. As wanted is a
  // set, a duplicate in the table would also show up here.
  EXPECT_EQ(wanted.size(), 12u);
}

// The checker above must see the faults it is there for; otherwise a broken
// rule would pass it.
TEST(UdevRule, CheckerRejectsFaultyLines) {
  // Each line departs from the accepted one at the end of the test in one place. The why text only
  // labels a failure; it is not compared with the error returned.
  const struct {
    const char* line;
    const char* why;
  } kBad[] = {
      {R"(SUBSYSTEM=="hidraw", ATTRS{idVendor}="3d18", ATTRS{idProduct}=="25e0", TAG+="uaccess")",
       "assignment to a match key"},
      {R"(SUBSYSTEM=="hidraw", ATTRS{idVendor}=="3d18, ATTRS{idProduct}=="25e0", TAG+="uaccess")",
       "misplaced quote"},
      {R"(SUBSYSTEM=="hidraw" ATTRS{idVendor}=="3d18", ATTRS{idProduct}=="25e0", TAG+="uaccess")",
       "missing comma"},
      {R"(SUBSYSTEM=="hidraw", ATTRS{idVendor}=="3D18", ATTRS{idProduct}=="25e0", TAG+="uaccess")",
       "upper-case hex"},
      {R"(SUBSYSTEM=="hidraw", ATTRS{idVendor}=="3d18", ATTRS{idProduct}=="25e0", TAG=="uaccess")",
       "tag matched instead of added"},
      {R"(SUBSYSTEM=="hidraw", ATTRS{idVendor}=="3d18", ATTRS{idProduct}=="25e0", MODE="0666")",
       "mode for everybody"},
      {R"(SUBSYSTEM=="usb", ATTRS{idVendor}=="3d18", ATTRS{idProduct}=="25e0", TAG+="uaccess")",
       "not the hidraw node"},
      {R"(SUBSYSTEM=="hidraw", ATTRS{idVendor}=="3d18", TAG+="uaccess")", "no product"},
      {R"(SUBSYSTEM=="hidraw", ATTRS=="3d18", ATTRS{idProduct}=="25e0", TAG+="uaccess")",
       "ATTRS without attribute"},
      {R"(SUBSYSTEM=="hidraw", ATTRS{idVendor}=="3d18", ATTRS{idProduct}=="25e0", TAG+="uaccess",)",
       "dangling comma"},
  };
  for (const auto& bad : kBad) {
    std::pair<std::string, std::string> identity;
    EXPECT_NE(CheckKeyboardRule(bad.line, &identity), "") << bad.why << ": " << bad.line;
  }
  // The sound line has to pass, or a checker that refused everything would satisfy the loop above.
  std::pair<std::string, std::string> identity;
  EXPECT_EQ(CheckKeyboardRule(
                R"(SUBSYSTEM=="hidraw", ATTRS{idVendor}=="3d18", ATTRS{idProduct}=="25e0", TAG+="uaccess")",
                &identity),
            "");
  EXPECT_EQ(identity, (std::pair<std::string, std::string>{"3d18", "25e0"}));
}

}  // namespace
}  // namespace fu
