/*
 * Turns a refused open of a HID interface into one line of advice about the udev rule.
 * HidAccessProblem builds the text, HidAccessHint adds the program prefix and newline, and
 * ReportHidOpenFailure writes it; an empty string passes through them as nothing to say. The
 * filters run before any text is built: error code, then udev platform or simulated node, then the
 * path's USB ids.
 */
#include "device/hid_access_hint.h"

#include <cstring>

#include "platform/ascii.h"
#include "platform/hid_open_failure.h"

namespace fu {
namespace {

bool ContainsNoCase(const std::string& text, const std::string& part) {
  if (part.size() > text.size()) return false;
  for (std::size_t start = 0; start + part.size() <= text.size(); ++start) {
    std::size_t i = 0;
    while (i < part.size() &&
           AsciiLower(text[start + i]) == AsciiLower(part[i])) {
      ++i;
    }
    if (i == part.size()) return true;
  }
  return false;
}

bool IsKeyboardInterface(const std::string& path) {
  for (const KeyboardUsbIdentity& identity : kKeyboardUsbIdentities) {
    // Only the vendor and product ids are compared, not the interface number, so a refusal on
    // another interface of the keyboard gives the advice too.
    if (ContainsNoCase(path, IdentityPathText(identity))) return true;
  }
  return false;
}

std::string Printable(std::string text) {
  for (char& c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the test below 0x20; the
    // cast keeps UTF-8 text from turning into question marks.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = '?';
  }
  return text;
}

}  // namespace

std::string HidAccessProblem(const char* path, DWORD openError) {
  if (path == nullptr || openError != ERROR_ACCESS_DENIED) return {};
  const std::string interfacePath(path);
  // A simulated node stands for a hidraw node wherever the program runs.
  if (!HidAccessGrantedByUdevRules() && !HidOpenFailedOnSimulatedNode(interfacePath)) return {};
  if (!IsKeyboardInterface(interfacePath)) return {};
  // The backend knows the node ("/dev/hidraw3: permission denied", or
  // "simulated node ...: permission denied, ..."); without its words the
  // interface path stands for the node.
  std::string reason = DescribeHidOpenFailure(interfacePath);
  if (reason.empty()) reason = interfacePath + ": permission denied";
  return "the keyboard is connected but this user may not open it (" + Printable(reason) +
         "); install the udev rule " + kUdevRuleName +
         " (the package puts it in /usr/lib/udev/rules.d, by hand copy it to /etc/udev/rules.d), "
         "then unplug and re-plug the keyboard.";
}

std::string HidAccessHint(const char* path, DWORD openError) {
  const std::string problem = HidAccessProblem(path, openError);
  return problem.empty() ? problem : "flash-upgrade: " + problem + "\n";
}

bool ReportHidOpenFailure(const char* path, DWORD openError, std::FILE* out) {
  const std::string line = HidAccessHint(path, openError);
  if (line.empty() || out == nullptr) return false;
  std::fputs(line.c_str(), out);
  std::fflush(out);
  return true;
}

}  // namespace fu
