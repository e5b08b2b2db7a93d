#include "device/device_transaction.h"

#include <cstring>

#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/hid.h"

namespace fu {

std::atomic<bool> AcceptBadCheckValue{true};

namespace {

// Checks bytes 1..62 of a report against its stored check value (63..64).
bool CheckValueMatches(const BYTE* report) {
  const std::uint16_t stored = static_cast<std::uint16_t>(report[63] | (report[64] << 8));
  return ComputeCheckValue(report + 1, 62) == stored;
}

void SealReport(BYTE* report) {
  const std::uint16_t check = ComputeCheckValue(report + 1, 62);
  report[63] = static_cast<BYTE>(check & 0xFF);
  report[64] = static_cast<BYTE>(check >> 8);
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

  std::memset(link->commandReport, 0, sizeof link->commandReport);
  std::memset(link->replyReport, 0, sizeof link->replyReport);
  link->ackReceived = 0;
  link->responseReceived = 0;
  link->finalAckSent = 0;
  link->expectsResponse = 0;
  link->readComplete = 0;
  link->exchangeComplete = 0;
  link->readStatus = LINK_OK;
  link->writeStatus = LINK_OK;

  link->sequence = static_cast<BYTE>((link->sequence + 1) % 255);
  link->commandReport[0] = 0;
  link->commandReport[1] = 0;
  link->commandReport[2] = static_cast<BYTE>(command & 0xFF);
  link->commandReport[3] = link->sequence;
  const BYTE frameSequence = link->sequence;

  const CommandClass commandClass = ClassifyCommand(command);
  // A payload longer than the report can carry is refused like a refused
  // number: nothing is sent.
  if (commandClass == CommandClass::Refused || length > kPayloadLength) {
    DebugLine("command %d not sent: %s", static_cast<int>(command),
              commandClass == CommandClass::Refused ? "not a command of the keyboard" : "payload too long");
    return 1;
  }
  if (commandClass == CommandClass::AckAndResponse) link->expectsResponse = 1;
  if (command == 19) link->sequence = 0;  // the frame keeps its number; the next one is 1

  if (payload != nullptr) std::memcpy(link->commandReport + 4, payload, length);
  SealReport(link->commandReport);

  DWORD result = 1;
  DWORD lastSystemError = 0;
  bool awaitResponse = false;
  bool sendFinalAck = false;

  for (int attempt = 0; attempt < kExchangeAttempts; ++attempt) {
    link->exchangeComplete = 0;
    link->writeStatus = LINK_OK;
    Sleep(kPauseBeforeWriteMs);

    if (!HidD_SetFeature(link->handle, link->commandReport, kReportLength)) {
      result = GetLastError();
      lastSystemError = result;
      link->writeStatus = LINK_COMMAND_WRITE_FAILED;
      sendFinalAck = false;
    } else {
      // Acknowledgement phase.
      for (int poll = 0; poll < kPollsPerPhase; ++poll) {
        link->ackReceived = 0;
        link->readComplete = 0;
        link->readStatus = LINK_OK;
        std::memset(link->replyReport, 0, sizeof link->replyReport);
        Sleep(kPauseBeforeAckPollMs);
        if (!HidD_GetFeature(link->handle, link->replyReport, kReportLength)) {
          result = GetLastError();
          lastSystemError = result;
          link->readStatus = LINK_ACK_READ_FAILED;
          awaitResponse = false;
        } else if (link->replyReport[2] != ACK_REPORT) {
          link->readStatus = LINK_UNEXPECTED_REPORT;
        } else {
          link->ackReceived = 1;
          if (CheckValueMatches(link->replyReport) || AcceptBadCheckValue.load()) {
            if (link->replyReport[3] == link->commandReport[3]) {
              const auto status =
                  static_cast<std::int16_t>(link->replyReport[4] | (link->replyReport[5] << 8));
              if (status == 0) {
                link->readStatus = LINK_OK;
                result = 0;
                if (link->expectsResponse) awaitResponse = true;
              } else {
                link->readStatus = LINK_DEVICE_REFUSED;
              }
            } else {
              link->readStatus = LINK_SEQUENCE_MISMATCH;
            }
          } else {
            link->readStatus = LINK_BAD_CHECK_VALUE;
          }
        }
        if (link->readStatus == LINK_OK && link->ackReceived == 1) {
          link->readComplete = 1;
          break;
        }
      }

      // Response phase.
      for (int poll = 0; awaitResponse && poll < kPollsPerPhase; ++poll) {
        result = 1;
        link->responseReceived = 0;
        link->readComplete = 0;
        link->readStatus = LINK_OK;
        std::memset(link->replyReport, 0, sizeof link->replyReport);
        if (!HidD_GetFeature(link->handle, link->replyReport, kReportLength)) {
          result = GetLastError();
          lastSystemError = result;
          link->readStatus = LINK_RESPONSE_READ_FAILED;
          awaitResponse = false;
        } else if (link->replyReport[2] != RESPONSE_REPORT) {
          link->readStatus = LINK_UNEXPECTED_REPORT;
        } else {
          if (CheckValueMatches(link->replyReport) || AcceptBadCheckValue.load()) {
            if (link->replyReport[3] == static_cast<BYTE>((link->commandReport[3] + 1) % 255)) {
              link->readStatus = LINK_OK;
              result = 0;
            } else {
              link->readStatus = LINK_SEQUENCE_MISMATCH;
            }
          } else {
            link->readStatus = LINK_BAD_CHECK_VALUE;
          }
          link->responseReceived = 1;
          awaitResponse = false;
          sendFinalAck = true;
        }
        if (link->readStatus == LINK_OK && link->expectsResponse && link->ackReceived && link->responseReceived) {
          link->readComplete = 1;
          awaitResponse = false;
          break;
        }
      }
    }

    if (link->writeStatus == LINK_OK && link->readStatus == LINK_OK && link->ackReceived == 1 &&
        (!link->expectsResponse || link->responseReceived == 1)) {
      link->exchangeComplete = 1;
      break;
    }
  }

  // Final acknowledgement of a response.
  const bool finalAckDue = sendFinalAck;
  for (int attempt = 0; sendFinalAck && attempt < kFinalAckTries; ++attempt) {
    const BYTE responseSequence = link->replyReport[3];
    std::memset(link->commandReport, 0, sizeof link->commandReport);
    link->commandReport[2] = ACK_REPORT;
    link->commandReport[3] = responseSequence;
    SealReport(link->commandReport);
    if (HidD_SetFeature(link->handle, link->commandReport, kReportLength)) {
      link->finalAckSent = 1;
      result = 0;
      sendFinalAck = false;
    } else {
      result = GetLastError();
      lastSystemError = result;
      link->writeStatus = LINK_FINAL_ACK_WRITE_FAILED;
    }
  }

  // Success only for an exchange that completed and whose final
  // acknowledgement, when one was due, went out.
  if (link->exchangeComplete == 1 && (!finalAckDue || link->finalAckSent == 1)) return 0;
  const DWORD failure = result != 0 ? result : (lastSystemError != 0 ? lastSystemError : 1);
  DebugLine("exchange of command %d (sequence %u) failed: result %lu, readStatus %lu, writeStatus %lu, "
            "acknowledged %lu, answered %lu",
            static_cast<int>(command), static_cast<unsigned>(frameSequence), static_cast<unsigned long>(failure),
            static_cast<unsigned long>(link->readStatus), static_cast<unsigned long>(link->writeStatus),
            static_cast<unsigned long>(link->ackReceived), static_cast<unsigned long>(link->responseReceived));
  return failure;
}

}  // namespace fu
