#include "device/device_transaction.h"

#include <cstring>

#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/hid.h"
#include "platform/little_endian.h"

namespace fu {

std::atomic<bool> AcceptBadCheckValue{true};

namespace {

// Where the fields sit in a report (byte 0 is the report number).
constexpr std::size_t kReportType = 2;
constexpr std::size_t kFrameSequence = 3;
constexpr std::size_t kPayload = 4;     // command frames
constexpr std::size_t kAckStatus = 4;   // acknowledgements: a signed 16-bit status word
constexpr std::size_t kCheckValue = 63;  // over bytes 1..62

// Checks bytes 1..62 of a report against its stored check value (63..64).
bool CheckValueMatches(const BYTE* report) {
  return ComputeCheckValue(report + 1, 62) == ReadUint16Le(report + kCheckValue);
}

void SealReport(BYTE* report) { WriteUint16Le(report + kCheckValue, ComputeCheckValue(report + 1, 62)); }

// What the phases of one exchange hand on to each other.
struct Exchange {
  DWORD result = 1;
  DWORD lastSystemError = 0;
  bool awaitResponse = false;
  bool sendFinalAck = false;

  void NoteSystemError() {
    result = GetLastError();
    lastSystemError = result;
  }
};

// Fills the command frame: a new sequence number, the command, the payload
// and the check value. False, with nothing to send, for a number that is not
// a command of the keyboard or a payload longer than the report carries.
bool BuildCommandFrame(DeviceLink* link, std::int32_t command, const BYTE* payload, DWORD length) {
  link->sequence = static_cast<BYTE>((link->sequence + 1) % 255);
  link->commandReport[0] = 0;
  link->commandReport[1] = 0;
  link->commandReport[kReportType] = static_cast<BYTE>(command & 0xFF);
  link->commandReport[kFrameSequence] = link->sequence;

  const CommandClass commandClass = ClassifyCommand(command);
  if (commandClass == CommandClass::Refused || length > kPayloadLength) {
    DebugLine("command %d not sent: %s", static_cast<int>(command),
              commandClass == CommandClass::Refused ? "not a command of the keyboard" : "payload too long");
    return false;
  }
  if (commandClass == CommandClass::AckAndResponse) link->expectsResponse = 1;
  if (command == 19) link->sequence = 0;  // the frame keeps its number; the next one is 1

  if (payload != nullptr) std::memcpy(link->commandReport + kPayload, payload, length);
  SealReport(link->commandReport);
  return true;
}

// Reads one reply report. False, with readStatus set, when the read fails
// (`readFailure`; no response is awaited after that) or the report is not of
// the expected type.
bool ReadReply(DeviceLink* link, Exchange& exchange, BYTE expectedType, DWORD readFailure) {
  if (!HidD_GetFeature(link->handle, link->replyReport, kReportLength)) {
    exchange.NoteSystemError();
    link->readStatus = readFailure;
    exchange.awaitResponse = false;
    return false;
  }
  if (link->replyReport[kReportType] != expectedType) {
    link->readStatus = LINK_UNEXPECTED_REPORT;
    return false;
  }
  return true;
}

bool CheckValueAccepted(const BYTE* report) { return CheckValueMatches(report) || AcceptBadCheckValue.load(); }

// One read of the acknowledgement poll, judged into readStatus.
void ReadAcknowledgement(DeviceLink* link, Exchange& exchange) {
  if (!ReadReply(link, exchange, ACK_REPORT, LINK_ACK_READ_FAILED)) return;
  link->ackReceived = 1;
  if (!CheckValueAccepted(link->replyReport)) {
    link->readStatus = LINK_BAD_CHECK_VALUE;
  } else if (link->replyReport[kFrameSequence] != link->commandReport[kFrameSequence]) {
    link->readStatus = LINK_SEQUENCE_MISMATCH;
  } else if (static_cast<std::int16_t>(ReadUint16Le(link->replyReport + kAckStatus)) != 0) {
    link->readStatus = LINK_DEVICE_REFUSED;
  } else {
    link->readStatus = LINK_OK;
    exchange.result = 0;
    if (link->expectsResponse) exchange.awaitResponse = true;
  }
}

// Writes the command frame, then polls for its acknowledgement until a good
// one or kPollsPerPhase reads. False when the write failed.
bool WriteAndPollAcknowledgement(DeviceLink* link, Exchange& exchange) {
  Sleep(kPauseBeforeWriteMs);
  if (!HidD_SetFeature(link->handle, link->commandReport, kReportLength)) {
    exchange.NoteSystemError();
    link->writeStatus = LINK_COMMAND_WRITE_FAILED;
    exchange.sendFinalAck = false;
    return false;
  }
  for (int poll = 0; poll < kPollsPerPhase; ++poll) {
    link->ackReceived = 0;
    link->readComplete = 0;
    link->readStatus = LINK_OK;
    std::memset(link->replyReport, 0, sizeof link->replyReport);
    Sleep(kPauseBeforeAckPollMs);
    ReadAcknowledgement(link, exchange);
    if (link->readStatus == LINK_OK && link->ackReceived == 1) {
      link->readComplete = 1;
      break;
    }
  }
  return true;
}

// One read of the response poll, judged into readStatus. Any response ends
// the poll and makes the final acknowledgement due, a rejected one too.
void ReadResponse(DeviceLink* link, Exchange& exchange) {
  if (!ReadReply(link, exchange, RESPONSE_REPORT, LINK_RESPONSE_READ_FAILED)) return;
  if (!CheckValueAccepted(link->replyReport)) {
    link->readStatus = LINK_BAD_CHECK_VALUE;
  } else if (link->replyReport[kFrameSequence] != static_cast<BYTE>((link->commandReport[kFrameSequence] + 1) % 255)) {
    link->readStatus = LINK_SEQUENCE_MISMATCH;
  } else {
    link->readStatus = LINK_OK;
    exchange.result = 0;
  }
  link->responseReceived = 1;
  exchange.awaitResponse = false;
  exchange.sendFinalAck = true;
}

// Polls for the response of an acknowledged command that has one, until a
// response or kPollsPerPhase reads.
void PollResponse(DeviceLink* link, Exchange& exchange) {
  for (int poll = 0; exchange.awaitResponse && poll < kPollsPerPhase; ++poll) {
    exchange.result = 1;
    link->responseReceived = 0;
    link->readComplete = 0;
    link->readStatus = LINK_OK;
    std::memset(link->replyReport, 0, sizeof link->replyReport);
    ReadResponse(link, exchange);
    if (link->readStatus == LINK_OK && link->expectsResponse && link->ackReceived && link->responseReceived) {
      link->readComplete = 1;
      exchange.awaitResponse = false;
      break;
    }
  }
}

// One attempt of the exchange; true when it completed.
bool Attempt(DeviceLink* link, Exchange& exchange) {
  link->exchangeComplete = 0;
  link->writeStatus = LINK_OK;
  if (WriteAndPollAcknowledgement(link, exchange)) PollResponse(link, exchange);
  if (link->writeStatus == LINK_OK && link->readStatus == LINK_OK && link->ackReceived == 1 &&
      (!link->expectsResponse || link->responseReceived == 1)) {
    link->exchangeComplete = 1;
    return true;
  }
  return false;
}

// Acknowledges a response (with its sequence number), when one came, in up
// to kFinalAckTries writes.
void SendFinalAcknowledgement(DeviceLink* link, Exchange& exchange) {
  for (int attempt = 0; exchange.sendFinalAck && attempt < kFinalAckTries; ++attempt) {
    const BYTE responseSequence = link->replyReport[kFrameSequence];
    std::memset(link->commandReport, 0, sizeof link->commandReport);
    link->commandReport[kReportType] = ACK_REPORT;
    link->commandReport[kFrameSequence] = responseSequence;
    SealReport(link->commandReport);
    if (HidD_SetFeature(link->handle, link->commandReport, kReportLength)) {
      link->finalAckSent = 1;
      exchange.result = 0;
      exchange.sendFinalAck = false;
    } else {
      exchange.NoteSystemError();
      link->writeStatus = LINK_FINAL_ACK_WRITE_FAILED;
    }
  }
}

}  // namespace

std::uint32_t ReverseBits(std::uint32_t value, int n) {
  if (n <= 0) return 0;
  if (n > 32) n = 32;
  std::uint32_t result = 0;
  for (int i = 0; i < n; ++i) {
    if (value & (1u << i)) result |= 1u << (n - 1 - i);
  }
  return result;
}

std::uint16_t ComputeCheckValue(const BYTE* bytes, std::size_t length) {
  std::uint16_t sum = 0;
  if (bytes != nullptr) {
    for (std::size_t i = 0; i < length; ++i) sum = static_cast<std::uint16_t>(sum + bytes[i]);
  }
  return static_cast<std::uint16_t>(ReverseBits(sum, 16));
}

CommandClass ClassifyCommand(std::int32_t command) {
  switch (command) {
    case 2: case 4: case 6: case 13: case 15: case 17: case 26: case 27:
    case 28: case 30: case 31: case 32: case 39: case 41: case 42:
      return CommandClass::AckAndResponse;
    case 20: case 21: case 33: case 34:
      return CommandClass::Refused;
    default:
      return (command < 1 || command > 45) ? CommandClass::Refused : CommandClass::AckOnly;
  }
}

DWORD DeviceTransaction(DeviceLink* link, std::int32_t command, const BYTE* payload, DWORD length) {
  if (link == nullptr || link->isOpen == 0) {
    DebugLine("command %d not sent: the keyboard's link is not open", static_cast<int>(command));
    return 1;
  }

  ClearExchangeState(link);
  if (!BuildCommandFrame(link, command, payload, length)) return 1;
  const BYTE frameSequence = link->commandReport[kFrameSequence];

  Exchange exchange;
  for (int attempt = 0; attempt < kExchangeAttempts; ++attempt) {
    if (Attempt(link, exchange)) break;
  }

  const bool finalAckDue = exchange.sendFinalAck;
  SendFinalAcknowledgement(link, exchange);

  // Success only for an exchange that completed and whose final
  // acknowledgement, when one was due, went out.
  if (link->exchangeComplete == 1 && (!finalAckDue || link->finalAckSent == 1)) return 0;
  const DWORD failure =
      exchange.result != 0 ? exchange.result : (exchange.lastSystemError != 0 ? exchange.lastSystemError : 1);
  DebugLine("exchange of command %d (sequence %u) failed: result %lu, readStatus %lu, writeStatus %lu, "
            "acknowledged %lu, answered %lu",
            static_cast<int>(command), static_cast<unsigned>(frameSequence), static_cast<unsigned long>(failure),
            static_cast<unsigned long>(link->readStatus), static_cast<unsigned long>(link->writeStatus),
            static_cast<unsigned long>(link->ackReceived), static_cast<unsigned long>(link->responseReceived));
  return failure;
}

}  // namespace fu
