// The firmware images the package carries: which image a keyboard model
// takes (SelectImageProfile), reading its Intel HEX text into the 64 KB
// memory image (ParseIntelHex), and the 16-byte trailer every sent image
// ends with (FinishImage, ImageStamp).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>

#include "firmware/version.h"
#include "platform/win32types.h"

namespace fu {

// The memory image, indexed by the 16-bit record address.
constexpr DWORD kFirmwareImageBytes = 0x10000;
using FirmwareImage = std::array<BYTE, kFirmwareImageBytes>;

// Each HEX line passes through a line buffer of this size (text and a
// terminating zero), so a line holds at most 1023 characters.
constexpr std::size_t kHexLineBufferBytes = 1024;

// Resource type of the images; their names are "#" + id.
inline constexpr char16_t kHexResourceType[] = u"HEX";

// How one keyboard model's image is chosen and sent.
struct ImageProfile {
  WORD resourceId = 0;    // the "HEX" resource holding the image; 0: none
  DWORD imageSize = 0;    // S: image bytes from offset 0 (0x2000, 0x8000, 0x10000)
  BYTE blockSize = 0;     // B: image bytes per block command (32, 56, 57)
  WORD startOffset = 0;   // first image offset sent (0 or 0x1000)
  BYTE tail = 0;          // T: final image bytes left out of the image check value
};

// The profile for a keyboard's model code, its firmware version before the
// upgrade and its USB product id. resourceId is 0 when the model has no image.
ImageProfile SelectImageProfile(BYTE modelCode, const FirmwareVersion& previousVersion, WORD productId);

// Reads an Intel HEX text of `size` bytes (not zero-terminated) into `image`,
// which it first fills with 0xFF. Only data records (type 00) are stored, at
// their 16-bit addresses; the upper address of extended address records is
// not applied. True only when an end-of-file record was reached with every
// record before it well formed: lines end in CR LF, each line is exactly as
// long as its byte count says, every field is hexadecimal, and every data
// record's checksum is right. Every line goes to the debugger output.
bool ParseIntelHex(const char* text, DWORD size, FirmwareImage& image);

// The stamp written into the trailer: a process-wide byte that starts at
// 0xA0 and cycles 0xA0, 0xA1, 0xA2, 0xA3 with every finished image.
extern std::atomic<BYTE> ImageStamp;

// Writes the stamp into the last 16 bytes of the image (S = profile's
// imageSize) and advances ImageStamp, whatever `parsed` says. When `parsed`
// is true it then writes S (16-bit little-endian) at S-7, the check value of
// bytes 0 .. S-T-1 at S-5 and packageVersion at S-3 .. S-1.
void FinishImage(FirmwareImage& image, const ImageProfile& profile, const FirmwareVersion& packageVersion,
                 bool parsed);

}  // namespace fu
