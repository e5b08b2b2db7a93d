/*
 * Decides whether an image may go to a device: an untagged image in a build with the flag at 0 may
 * go anywhere, while any other needs a device outside the system's HID stack or one with the
 * simulated keyboard's product name.
 */
#include "firmware/standin_guard.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/debug.h"
#include "platform/hid.h"

#ifndef FU_STANDIN_FIRMWARE
#error "FU_STANDIN_FIRMWARE must be defined by the build"
#endif

namespace fu {
namespace {

// What tools/hexgen writes into every image it makes (followed by the id).
constexpr char kStandInTag[] = "FLASHUPGRADE STAND-IN IMAGE ";

bool NamesItselfSimulated(HANDLE device) {
  WCHAR product[128] = {};
  // A failed read counts as not simulated, so the caller refuses the device.
  if (!HidD_GetProductString(device, product, sizeof product)) return false;
  product[127] = 0;
  // The compared length includes the terminating zero, so a longer name that merely starts the
  // same does not match.
  return std::char_traits<char16_t>::compare(product, kSimulatedKeyboardProduct,
                                             std::size(kSimulatedKeyboardProduct)) == 0;
}

}  // namespace

const char kStandInRefusal[] =
    "flash-upgrade: this build carries stand-in firmware images, which are not the keyboard maker's firmware; "
    "nothing was sent to the keyboard. To upgrade a real keyboard, build with the maker's images: "
    "cmake -DFU_FIRMWARE_DIR=<folder with 3032.hex ... 3047.hex>\n";

bool BuildCarriesStandInFirmware() { return FU_STANDIN_FIRMWARE != 0; }

bool ImageIsStandIn(const FirmwareImage& image) {
  // Drops the terminating zero, since in an image the tag is followed directly by the id.
  const std::size_t length = sizeof kStandInTag - 1;
  return std::search(image.begin(), image.end(), kStandInTag, kStandInTag + length) != image.end();
}

bool MaySendImageTo(const FirmwareImage& image, const DeviceLink& link) {
  if (!BuildCarriesStandInFirmware() && !ImageIsStandIn(image)) return true;
  if (!HidHandleReachesSystemDevice(link.handle) || NamesItselfSimulated(link.handle)) return true;
  OutputDebugStringA(kStandInRefusal);
#ifndef _WIN32
  std::fputs(kStandInRefusal, stderr);
  std::fflush(stderr);
#endif
  return false;
}

}  // namespace fu
