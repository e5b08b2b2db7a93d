// The keyboard's command set.
//
//   CMD_TRANSFER_BEGIN  8  ack only          59 bytes: transfer header
//   CMD_TRANSFER_BLOCK  9  ack only          59 bytes: block number (LE16) + data
//   CMD_GET_INFO       17  ack and response  59 zero bytes; reply bytes 4..7:
//                                            major, minor, build, model code
//   CMD_UNLOCK         19  ack only          33 bytes: UnlockCode + zero
//   CMD_READ_SERIAL    30  ack and response  59 zero bytes; reply bytes 4..35
#pragma once

#include <cstddef>
#include <span>

#include "device/hid_device.h"
#include "platform/win32types.h"

namespace fu {

constexpr std::int32_t CMD_TRANSFER_BEGIN = 8;
constexpr std::int32_t CMD_TRANSFER_BLOCK = 9;
constexpr std::int32_t CMD_GET_INFO = 17;
constexpr std::int32_t CMD_UNLOCK = 19;
constexpr std::int32_t CMD_READ_SERIAL = 30;

// Reply offsets (replyReport bytes).
constexpr std::size_t kInfoMajorOffset = 4;
constexpr std::size_t kInfoMinorOffset = 5;
constexpr std::size_t kInfoBuildOffset = 6;
constexpr std::size_t kInfoModelCodeOffset = 7;
constexpr std::size_t kSerialOffset = 4;
constexpr std::size_t kSerialLength = 32;

// The 32-character code the keyboards accept, with its terminating zero
// (a build setting, FU_UNLOCK_CODE).
constexpr std::size_t kUnlockCodeLength = 33;
extern const char UnlockCode[kUnlockCodeLength];

// The owner's payload scratch buffer (CommandScratch).
constexpr std::size_t kCommandScratchSize = 59;
using CommandScratchSpan = std::span<BYTE, kCommandScratchSize>;

// Reads the serial number with CMD_READ_SERIAL, building the payload in the
// owner's scratch buffer. False when the exchange did not return 0. When
// serial is given (room for 33 characters) it receives the serial, ended at
// its first zero byte or after 32 characters.
bool ReadDeviceSerial(DeviceLink* link, CommandScratchSpan commandScratch,
                      WCHAR* serial = nullptr);

}  // namespace fu
