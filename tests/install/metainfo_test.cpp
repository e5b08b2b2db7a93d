// The AppStream metainfo shipped with the window program: software centres
// offer the program for a device whose modalias matches one of its
// <provides><modalias> patterns. They must be exactly interface 2 of the
// keyboard's application identities (the table the detection goes by), in
// the form udev gives a USB interface, so the keyboard is matched and
// nothing else is. appstreamcli checks the rest of the file.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "device/keyboard_identities.h"

namespace fu {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The text between <tag> and </tag>, every occurrence, in order.
std::vector<std::string> Elements(const std::string& text, const std::string& tag) {
  std::vector<std::string> found;
  const std::string open = "<" + tag + ">", close = "</" + tag + ">";
  for (std::size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
    const std::size_t end = text.find(close, at);
    if (end == std::string::npos) break;
    found.push_back(text.substr(at + open.size(), end - at - open.size()));
    at = end + close.size();
  }
  return found;
}

std::string WithoutComments(std::string text) {
  for (std::size_t at = text.find("<!--"); at != std::string::npos; at = text.find("<!--", at)) {
    const std::size_t end = text.find("-->", at);
    text.erase(at, end == std::string::npos ? std::string::npos : end + 3 - at);
  }
  return text;
}

// The modaliases of the file's <provides> (comments left out).
std::vector<std::string> ProvidedModaliases() {
  const std::vector<std::string> provides = Elements(WithoutComments(ReadFile(FU_METAINFO_FILE)), "provides");
  if (provides.size() != 1) {
    ADD_FAILURE() << FU_METAINFO_FILE << " has " << provides.size() << " <provides>, want 1";
    return {};
  }
  return Elements(provides[0], "modalias");
}

// The modalias udev gives interface `number` of a USB device: vendor and
// product in upper-case hexadecimal, then the device's release, class,
// subclass and protocol and the interface's (the keyboard's interfaces are
// HID, class 03).
std::string InterfaceModalias(std::uint16_t vendor, std::uint16_t product, int number) {
  char text[96];
  std::snprintf(text, sizeof text, "usb:v%04Xp%04Xd0100dc00dsc00dp00ic03isc00ip00in%02X", vendor, product,
                number);
  return text;
}

bool AnyMatches(const std::vector<std::string>& patterns, const std::string& modalias) {
  for (const std::string& pattern : patterns) {
    if (fnmatch(pattern.c_str(), modalias.c_str(), 0) == 0) return true;
  }
  return false;
}

TEST(Metainfo, ModaliasesAreInterfaceTwoOfEachApplicationIdentityInTheTablesOrder) {
  std::vector<std::string> wanted;
  for (const KeyboardUsbIdentity& id : kApplicationIdentities) {
    char pattern[64];
    std::snprintf(pattern, sizeof pattern, "usb:v%04Xp%04Xd*dc*dsc*dp*ic*isc*ip*in%02X*", id.vendorId,
                  id.productId, kKeyboardInterface);
    wanted.push_back(pattern);
  }
  EXPECT_EQ(ProvidedModaliases(), wanted);
  EXPECT_EQ(wanted.size(), 2u);
}

// What udev would report, and whether a software centre should take the
// program for it.
TEST(Metainfo, ModaliasesMatchTheKeyboardsCommandInterfaceOnly) {
  const std::vector<std::string> patterns = ProvidedModaliases();
  ASSERT_FALSE(patterns.empty());
  const struct {
    std::string modalias;
    bool matched;
    const char* what;
  } kCases[] = {
      {InterfaceModalias(0x3d18, 0x25e0, 2), true, "3d18:25e0, its command interface"},
      {InterfaceModalias(0x3c51, 0x2020, 2), true, "3c51:2020, its command interface"},
      {"usb:v3C51p2020d0207dc00dsc00dp00ic03isc01ip01in02", true, "another release and interface protocol"},
      {InterfaceModalias(0x3d18, 0x25e0, 0), false, "the interface that carries the keystrokes"},
      {InterfaceModalias(0x3c51, 0x2020, 1), false, "interface 1"},
      {InterfaceModalias(0x3c51, 0x2020, 0x12), false, "interface 0x12"},
      {InterfaceModalias(0x0f2b, 0x0076, 2), false, "the loader: nothing to offer while it reprograms"},
      {InterfaceModalias(0x3c51, 0x2021, 2), false, "another product of the vendor"},
      {"usb:v3C51p2020d0100dc00dsc00dp00", false, "the device, not an interface"},
      {"hid:b0003g0001v00003C51p00002020", false, "the HID device above the node"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(AnyMatches(patterns, c.modalias), c.matched) << c.what << ": " << c.modalias;
  }
}

}  // namespace
}  // namespace fu
