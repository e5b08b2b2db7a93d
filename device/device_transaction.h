// The feature-report exchange with the keyboard.
//
// Command report (host to device), 65 bytes: 0 report id, 1 zero, 2 command,
// 3 sequence, 4..62 payload, 63..64 check value of bytes 1..62 (LE).
// Reply report: 2 type (ACK_REPORT / RESPONSE_REPORT), 3 sequence (an
// acknowledgement repeats the command's, a response carries it plus 1 modulo
// 255), 4..5 status word of an acknowledgement (0 accepted), 4..62 response
// data, 63..64 check value.
#pragma once

#include <atomic>
#include <cstdint>

#include "device/hid_device.h"
#include "platform/win32types.h"

namespace fu {

constexpr BYTE ACK_REPORT = 20;
constexpr BYTE RESPONSE_REPORT = 21;

// Outcome codes kept in readStatus / writeStatus.
constexpr DWORD LINK_OK = 0;
constexpr DWORD LINK_BAD_CHECK_VALUE = 1;
constexpr DWORD LINK_UNEXPECTED_REPORT = 2;
constexpr DWORD LINK_SEQUENCE_MISMATCH = 3;
constexpr DWORD LINK_DEVICE_REFUSED = 4;
constexpr DWORD LINK_COMMAND_WRITE_FAILED = 6;
constexpr DWORD LINK_FINAL_ACK_WRITE_FAILED = 7;
constexpr DWORD LINK_RESPONSE_READ_FAILED = 8;
constexpr DWORD LINK_ACK_READ_FAILED = 9;

// How many polls and attempts an exchange makes, and its pauses.
constexpr int kExchangeAttempts = 100;
constexpr int kPollsPerPhase = 20;
constexpr int kFinalAckTries = 100;
constexpr DWORD kPauseBeforeWriteMs = 5;
constexpr DWORD kPauseBeforeAckPollMs = 2;

// While true, a reply whose check value does not match is taken as if it
// matched. Starts true; the detection turns it off for old firmware.
extern std::atomic<bool> AcceptBadCheckValue;

// Reverses the low n bits of value (bits above n are dropped).
std::uint32_t ReverseBits(std::uint32_t value, int n);
// 16-bit wrapping byte sum with its bit order reversed.
std::uint16_t ComputeCheckValue(const BYTE* bytes, std::size_t length);

// Whether the device answers the command with a response report, and whether
// the number is sent at all.
enum class CommandClass { AckOnly, AckAndResponse, Refused };
CommandClass ClassifyCommand(std::int32_t command);

// One exchange on an open link. Returns 0 only when the exchange completed
// (exchangeComplete 1) and any final acknowledgement that was due went out;
// otherwise the last system error code of a failed report write or read, or
// 1. A link that is not open, a refused command number or a length above 59
// returns 1 and sends nothing. Reply data is left in link->replyReport.
DWORD DeviceTransaction(DeviceLink* link, std::int32_t command, const BYTE* payload, DWORD length);

}  // namespace fu
