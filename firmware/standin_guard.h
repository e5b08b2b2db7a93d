// Stand-in firmware never reaches a real keyboard.
//
// Builds of this repository embed generated stand-in images (res/firmware;
// each carries the generator's tag) unless the build names a folder of the
// keyboard maker's images (FU_FIRMWARE_DIR). A stand-in image may go to the
// simulated keyboard and to tests' devices only: a device reached through
// the system's HID stack receives it only when it names itself as the
// project's own emulated keyboard (kSimulatedKeyboardProduct).
#pragma once

#include "device/hid_device.h"
#include "firmware/image.h"

namespace fu {

// True when this build embeds the stand-in images.
bool BuildCarriesStandInFirmware();

// True when the image carries the stand-in generator's tag.
bool ImageIsStandIn(const FirmwareImage& image);

// False when `image` is (or this build carries) stand-in firmware and the
// link's device is a real one; then it has written one line saying so to
// the debugger output and, on linux, to standard error.
bool MaySendImageTo(const FirmwareImage& image, const DeviceLink& link);

// The line written on a refusal.
extern const char kStandInRefusal[];

}  // namespace fu
