/*
 * Holds the unlock code taken from the build and reads the serial number through
 * DeviceTransaction, which leaves the reply in the link for decoding.
 */
#include "device/device_commands.h"

#include <algorithm>
#include <cstring>

#include "device/device_transaction.h"

#ifndef FU_UNLOCK_CODE
#error "FU_UNLOCK_CODE must be defined by the build"
#endif

namespace fu {

// sizeof counts the terminating zero, so 32 characters give 33; a shorter literal would otherwise
// be zero-padded unnoticed.
static_assert(sizeof(FU_UNLOCK_CODE) == kUnlockCodeLength, "the unlock code has 32 characters");

const char UnlockCode[kUnlockCodeLength] = FU_UNLOCK_CODE;

bool ReadDeviceSerial(DeviceLink* link, CommandScratchSpan commandScratch, WCHAR* serial) {
  std::fill(commandScratch.begin(), commandScratch.end(), BYTE{0});
  if (DeviceTransaction(link, CMD_READ_SERIAL, commandScratch.data(),
                        static_cast<DWORD>(commandScratch.size())) != 0) {
    return false;
  }
  if (serial != nullptr) {
    // Single-byte characters, each taken as the code point of the same value.
    std::size_t i = 0;
    for (; i < kSerialLength; ++i) {
      const BYTE c = link->replyReport[kSerialOffset + i];
      if (c == 0) break;
      serial[i] = static_cast<WCHAR>(c);
    }
    // i is at most 32 here, hence the room for 33.
    serial[i] = 0;
  }
  return true;
}

}  // namespace fu
