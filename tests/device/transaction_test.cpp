// The feature-report exchange: frames, check values, sequence numbers,
// polling and retries, outcome codes and the returned value.
#include <cstring>
#include <vector>

#include "device_test_support.h"

namespace fu::test {
namespace {

// --- Check values ---------------------------------------------------------------

TEST(CheckValueTest, ReverseBitsTable) {
  // Only the lowest n bits are reversed and the bits above them are dropped. 0x0012 has bits 1 and
  // 4 set, which move to 14 and 11 and give 0x4800. 0x1F0 with n = 4 gives 0, because its low four
  // bits are all zero.
  struct Case {
    std::uint32_t value;
    int n;
    std::uint32_t expected;
  } cases[] = {
      {0x0001, 16, 0x8000}, {0x8000, 16, 0x0001}, {0xFFFF, 16, 0xFFFF}, {0x0012, 16, 0x4800},
      {0b110, 3, 0b011},    {0x1F0, 4, 0x0},      {0xFFFF0001, 16, 0x8000}, {1, 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReverseBits(c.value, c.n), c.expected) << std::hex << c.value << " n=" << std::dec << c.n;
  }
}

TEST(CheckValueTest, ByteSumWrapsAndIsReversed) {
  const BYTE abc[] = {0x61, 0x62, 0x63};
  // The bytes add up to 0x126, with bits 1, 2, 5 and 8 set; reversed in 16 bits they become 14,
  // 13, 10 and 7, which is 0x6480.
  EXPECT_EQ(ComputeCheckValue(abc, 3), 0x6480);
  EXPECT_EQ(ComputeCheckValue(abc, 0), 0x0000);
  std::vector<BYTE> ff(257, 0xFF);  // 257 * 255 = 0xFFFF
  EXPECT_EQ(ComputeCheckValue(ff.data(), ff.size()), 0xFFFF);
  ff.push_back(0xFF);  // wraps to 0x00FE
  // 0xFFFF + 0xFF keeps 0x00FE in 16 bits. Its bits 1 to 7 move to 14 to 8, giving 0x7F00.
  EXPECT_EQ(ComputeCheckValue(ff.data(), ff.size()), 0x7F00);
}

TEST(CheckValueTest, KeyboardComputesTheSameValue) {
  std::vector<BYTE> bytes(4096);
  // A fixed start value gives the same bytes on every run, so a mismatch can be reproduced.
  std::uint32_t x = 12345;
  for (BYTE& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<BYTE>(x >> 16);
  }
  // 62 is the length the check value covers in a report, bytes 1 to 62; 0 covers empty input.
  for (std::size_t n : {0u, 1u, 62u, 257u, 4096u}) {
    EXPECT_EQ(SimKeyboard::CheckValue(bytes.data(), n), ComputeCheckValue(bytes.data(), n)) << n;
  }
}

// --- Frames -----------------------------------------------------------------------

class TransactionTest : public SimBusTest {
 protected:
  void SetUp() override {
    // The base must run too, since it installs the recorder as the backend.
    SimBusTest::SetUp();
    keyboard = AddKeyboard();
  }
  // One keyboard serves all cases of a table test, so a case clears its faults at the end;
  // otherwise the next OpenAndUnlock could run into them.
  std::shared_ptr<SimKeyboard> keyboard;
};

TEST_F(TransactionTest, GetInfoFrameAndFinalAcknowledgement) {
  OpenAndUnlock(keyboard);
  link.sequence = 0;
  ASSERT_EQ(GetInfo(), 0u);

  const std::vector<Report> writes = recorder.Writes();
  ASSERT_EQ(writes.size(), 2u);
  Report frame{};
  // Command 0x11 and sequence 1 add up to 0x12, which reverses to 0x4800. The low byte goes to 63
  // and the high byte to 64.
  frame[2] = 0x11;
  frame[3] = 0x01;
  frame[63] = 0x00;
  frame[64] = 0x48;
  EXPECT_EQ(writes[0], frame);

  // The response carries sequence 2; the final acknowledgement repeats it.
  Report finalAck{};
  // 0x14 + 2 = 0x16, which reverses to 0x6800, so byte 63 stays 0 and byte 64 is 0x68.
  finalAck[2] = 0x14;
  finalAck[3] = 0x02;
  finalAck[64] = 0x68;
  EXPECT_EQ(writes[1], finalAck);
  EXPECT_EQ(link.finalAckSent, 1u);
  EXPECT_EQ(link.exchangeComplete, 1u);
  EXPECT_EQ(link.replyReport[2], RESPONSE_REPORT);
  EXPECT_EQ(link.replyReport[3], 2);
  // Version 7.4.17, model code 5.
  EXPECT_EQ(link.replyReport[4], 7);
  EXPECT_EQ(link.replyReport[5], 4);
  EXPECT_EQ(link.replyReport[6], 17);
  EXPECT_EQ(link.replyReport[7], 5);
  EXPECT_EQ(keyboard->Stats().finalAcks, 1);
}

TEST_F(TransactionTest, PayloadFillsBytesFourOnward) {
  OpenAndUnlock(keyboard);
  BYTE payload[kPayloadLength];
  // The whole buffer is filled with nonzero bytes but only three are passed on, so a copy that ran
  // too far would show in byte 7.
  for (std::size_t i = 0; i < kPayloadLength; ++i) payload[i] = static_cast<BYTE>(0x80 + i);
  // Command 12 is acknowledged (as unknown) and refused by the keyboard:
  // only the first frame matters here.
  DeviceTransaction(&link, 12, payload, 3);
  const Report frame = recorder.Writes().at(0);
  EXPECT_EQ(frame[4], 0x80);
  EXPECT_EQ(frame[6], 0x82);
  EXPECT_EQ(frame[7], 0x00);  // beyond the caller's three bytes
  const std::uint16_t check = ComputeCheckValue(frame.data() + 1, 62);
  EXPECT_EQ(frame[63], check & 0xFF);
  EXPECT_EQ(frame[64], check >> 8);
}

// --- Sequence numbers ---------------------------------------------------------------

TEST_F(TransactionTest, SequenceWrapsAfter254) {
  OpenAndUnlock(keyboard);
  // The next three commands carry 254, 0 and 1, so 255 is skipped. A command moves the counter by
  // one, although its response carries the number after it.
  link.sequence = 253;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(GetInfo(), 0u);
  std::vector<int> commandSequences;
  for (const Report& w : recorder.Writes()) {
    // Final acknowledgements are recorded as well and carry numbers of their own, so they are left
    // out.
    if (w[2] == CMD_GET_INFO) commandSequences.push_back(w[3]);
  }
  EXPECT_EQ(commandSequences, (std::vector<int>{254, 0, 1}));
}

TEST_F(TransactionTest, UnlockRestartsNumbering) {
  ASSERT_TRUE(OpenLink(keyboard->Path()));
  // The unlock still goes out with the next number, 5. Its success sets the counter to 0, so the
  // command after it carries 1.
  link.sequence = 4;
  ASSERT_EQ(Unlock(), 0u);
  EXPECT_EQ(link.sequence, 0);
  ASSERT_EQ(GetInfo(), 0u);
  const std::vector<Report> writes = recorder.Writes();
  ASSERT_GE(writes.size(), 2u);
  EXPECT_EQ(writes[0][2], CMD_UNLOCK);
  EXPECT_EQ(writes[0][3], 5);
  // Unlock ends with its acknowledgement, so no final acknowledgement stands between the two
  // commands.
  EXPECT_EQ(writes[1][2], CMD_GET_INFO);
  EXPECT_EQ(writes[1][3], 1);
  // The keyboard restarts its numbering the same way: no gap seen.
  EXPECT_EQ(keyboard->Stats().outOfOrderSequences, 0);
}

TEST_F(TransactionTest, RefusedNumbersAndOverlongPayloadsSendNothing) {
  OpenAndUnlock(keyboard);
  // 0x111 shows that the whole number is tested and not just the byte that would be sent. 60 bytes
  // are one too many: from byte 4 up to the check value at byte 63 there is room for 59.
  struct Case {
    std::int32_t command;
    DWORD length;
  } cases[] = {{0, 0},  {20, 0},  {21, 0},   {33, 0},         {34, 0}, {46, 0}, {-1, 0},
               {0x111, 0} /* low byte 17 */, {17, 60}, {8, 65}, {19, 1000}};
  BYTE payload[1000] = {};
  for (const Case& c : cases) {
    // All fields start out nonzero, so the checks below can see them cleared. A refused call still
    // uses up a number, 10 to 11, and wipes the previous result.
    link.sequence = 10;
    std::memset(link.replyReport, 0xAA, sizeof link.replyReport);
    link.ackReceived = link.responseReceived = link.finalAckSent = 1;
    link.readComplete = link.exchangeComplete = 1;
    link.readStatus = link.writeStatus = 9;
    EXPECT_EQ(DeviceTransaction(&link, c.command, payload, c.length), 1u) << c.command;
    EXPECT_EQ(link.sequence, 11) << c.command;
    EXPECT_EQ(link.replyReport[10], 0) << c.command;
    EXPECT_EQ(link.ackReceived + link.responseReceived + link.finalAckSent + link.readComplete +
                  link.exchangeComplete + link.readStatus + link.writeStatus,
              0u)
        << c.command;
  }
  EXPECT_TRUE(recorder.Writes().empty());
  EXPECT_EQ(recorder.ReadCalls(), 0);
  // The refusal is decided before the first attempt, so there are no retries and no pauses.
  EXPECT_EQ(clock.PauseCount(), 0u);
}

TEST_F(TransactionTest, LinkNotOpenChangesNothing) {
  ASSERT_TRUE(OpenLink(keyboard->Path()));
  // Unlike a refused command, a call on a link that is not open leaves the counter and the last
  // reply as they were.
  link.isOpen = 0;
  link.sequence = 7;
  link.replyReport[4] = 0x33;
  EXPECT_EQ(GetInfo(), 1u);
  EXPECT_EQ(DeviceTransaction(nullptr, CMD_GET_INFO, nullptr, 0), 1u);
  EXPECT_EQ(link.sequence, 7);
  EXPECT_EQ(link.replyReport[4], 0x33);
  EXPECT_TRUE(recorder.Writes().empty());
}

// --- Polling and retries --------------------------------------------------------------

TEST_F(TransactionTest, RefusalIsPolledTwentyTimesThenWrittenAgain) {
  OpenAndUnlock(keyboard);
  // The single refusal counts for one written frame and not for one read: it is seen on all 20
  // polls, and the second frame is then accepted.
  keyboard->SetFaults({{.kind = SimFaultKind::Refuse, .command = CMD_GET_INFO, .times = 1, .status = 0x0001}});
  ASSERT_EQ(GetInfo(), 0u);

  const std::vector<Report> writes = recorder.Writes();
  ASSERT_EQ(writes.size(), 3u);  // command, the same command again, final ack
  EXPECT_EQ(writes[0], writes[1]);
  // Twenty reads see the refused acknowledgement; the second attempt needs one for its
  // acknowledgement and one for its response.
  EXPECT_EQ(recorder.ReadCalls(), 20 + 2);
  EXPECT_EQ(PausesOf(5), 2u);
  // The 2 ms pauses belong to the acknowledgement polls, 20 + 1; reading the response adds none.
  // The 5 ms pauses go with the two command writes, and the final acknowledgement has none.
  EXPECT_EQ(PausesOf(2), 21u);
  EXPECT_EQ(link.readStatus, LINK_OK);
}

TEST_F(TransactionTest, RefusalThatLastsGivesDeviceRefused) {
  OpenAndUnlock(keyboard);
  keyboard->SetFaults({{.kind = SimFaultKind::Refuse, .command = CMD_GET_INFO, .status = 0x0001}});
  EXPECT_EQ(GetInfo(), 1u);
  EXPECT_EQ(link.readStatus, LINK_DEVICE_REFUSED);
  // An acknowledgement did arrive, even though it refused the command, so this flag does not mean
  // success.
  EXPECT_EQ(link.ackReceived, 1u);
  EXPECT_EQ(link.exchangeComplete, 0u);
  EXPECT_EQ(recorder.Writes().size(), 100u);
}

TEST_F(TransactionTest, CheckValueSwitch) {
  // The acknowledgement of an acknowledgement-only command, or the response
  // of command 17, carries a wrong check value.
  struct Case {
    bool accept;
    std::int32_t command;
    SimPhase phase;
    DWORD result;
    DWORD readStatus;
    std::size_t commandWrites;
  } cases[] = {
      {true, CMD_UNLOCK, SimPhase::Ack, 0, LINK_OK, 1},
      {true, CMD_GET_INFO, SimPhase::Response, 0, LINK_OK, 1},
      {false, CMD_UNLOCK, SimPhase::Ack, 1, LINK_BAD_CHECK_VALUE, 100},
      {false, CMD_GET_INFO, SimPhase::Response, 1, LINK_BAD_CHECK_VALUE, 100},
  };
  for (const Case& c : cases) {
    // Must come before the switch and the fault are set, because the unlock here has to succeed.
    OpenAndUnlock(keyboard);
    AcceptBadCheckValue = c.accept;
    keyboard->SetFaults({{.kind = SimFaultKind::BadCheckValue, .command = c.command, .phase = c.phase}});
    const DWORD result = c.command == CMD_UNLOCK ? Unlock() : GetInfo();
    EXPECT_EQ(result, c.result) << c.accept << " " << c.command;
    EXPECT_EQ(link.readStatus, c.readStatus) << c.accept << " " << c.command;
    std::size_t commandWrites = 0;
    // Counts by command byte, since a completed GetInfo also records its final acknowledgement.
    for (const Report& w : recorder.Writes()) commandWrites += (w[2] == c.command);
    EXPECT_EQ(commandWrites, c.commandWrites) << c.accept << " " << c.command;
    if (c.command == CMD_UNLOCK && !c.accept) {
      // 100 writes with 20 polls each. A bad acknowledgement is polled again before the frame is
      // written again.
      EXPECT_EQ(recorder.ReadCalls(), 2000);
    }
    keyboard->SetFaults({});
    AcceptBadCheckValue = true;
  }
}

TEST_F(TransactionTest, ResponseWithWrongSequenceIsRetried) {
  OpenAndUnlock(keyboard);
  keyboard->SetFaults({{.kind = SimFaultKind::WrongSequence, .command = CMD_GET_INFO,
                        .phase = SimPhase::Response, .times = 1}});
  ASSERT_EQ(GetInfo(), 0u);
  const std::vector<Report> writes = recorder.Writes();
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0], writes[1]);          // written again with the same number
  EXPECT_EQ(writes[2][2], ACK_REPORT);     // then the final acknowledgement
  // Plain addition is enough here: numbering restarted at the unlock, so the command carries 1 and
  // the acknowledgement 2.
  EXPECT_EQ(writes[2][3], writes[0][3] + 1);
  EXPECT_EQ(link.readStatus, LINK_OK);
}

TEST_F(TransactionTest, AcknowledgementWithWrongSequence) {
  OpenAndUnlock(keyboard);
  keyboard->SetFaults({{.kind = SimFaultKind::WrongSequence, .command = CMD_UNLOCK, .phase = SimPhase::Ack}});
  EXPECT_EQ(Unlock(), 1u);
  EXPECT_EQ(link.readStatus, LINK_SEQUENCE_MISMATCH);
  // Set although no acknowledgement had the right number; it records arrival, and readStatus holds
  // the verdict.
  EXPECT_EQ(link.ackReceived, 1u);
  EXPECT_EQ(recorder.Writes().size(), 100u);
}

TEST_F(TransactionTest, DeviceThatNeverAnswers) {
  struct Case {
    SimFault fault;
    DWORD result;
    DWORD readStatus;
  } cases[] = {
      {{.kind = SimFaultKind::WrongReportType, .reportType = 0}, 1, LINK_UNEXPECTED_REPORT},
      {{.kind = SimFaultKind::ReadFailure, .error = ERROR_READ_FAULT}, ERROR_READ_FAULT, LINK_ACK_READ_FAILED},
  };
  for (const Case& c : cases) {
    OpenAndUnlock(keyboard);
    // A report of the wrong type is no system error, so the result is 1. A failed read passes its
    // own error code on. Both use up all attempts.
    keyboard->SetFaults({c.fault});
    BYTE scratch[kPayloadLength] = {};
    EXPECT_EQ(DeviceTransaction(&link, CMD_TRANSFER_BEGIN, scratch, kPayloadLength), c.result);
    EXPECT_EQ(link.readStatus, c.readStatus);
    EXPECT_EQ(link.exchangeComplete, 0u);
    EXPECT_EQ(recorder.Writes().size(), 100u);
    EXPECT_EQ(recorder.ReadCalls(), 2000);
    EXPECT_EQ(PausesOf(5), 100u);
    EXPECT_EQ(PausesOf(2), 2000u);
    EXPECT_EQ(clock.PauseCount(), 2100u);
    // 100 writes at 5 ms and 2000 polls at 2 ms make 500 + 4000 ms, which pass on the fake clock
    // only.
    EXPECT_EQ(clock.TotalPausedMs(), 4500u);
    keyboard->SetFaults({});
  }
}

TEST_F(TransactionTest, CommandWriteFailure) {
  OpenAndUnlock(keyboard);
  keyboard->SetFaults({{.kind = SimFaultKind::WriteFailure, .error = ERROR_GEN_FAILURE}});
  EXPECT_EQ(GetInfo(), ERROR_GEN_FAILURE);
  EXPECT_EQ(link.writeStatus, LINK_COMMAND_WRITE_FAILED);
  EXPECT_EQ(recorder.Writes().size(), 100u);
  // A frame that could not be written is not polled for; the attempt ends and the next one writes
  // again.
  EXPECT_EQ(recorder.ReadCalls(), 0);
  EXPECT_EQ(PausesOf(5), 100u);
}

TEST_F(TransactionTest, FinalAcknowledgementThatCannotBeSent) {
  OpenAndUnlock(keyboard);
  // The fault names the acknowledgement report, so the command and its response go through and
  // only the last step fails.
  keyboard->SetFaults({{.kind = SimFaultKind::WriteFailure, .command = ACK_REPORT, .error = ERROR_WRITE_FAULT}});
  EXPECT_EQ(GetInfo(), ERROR_WRITE_FAULT);
  EXPECT_EQ(link.readStatus, LINK_OK);
  EXPECT_EQ(link.writeStatus, LINK_FINAL_ACK_WRITE_FAILED);
  EXPECT_EQ(link.finalAckSent, 0u);
  // The command goes out once. Only the final acknowledgement is repeated, up to 100 times, so the
  // keyboard does not run the command again.
  EXPECT_EQ(recorder.Writes().size(), 1u + 100u);
}

TEST_F(TransactionTest, TransientWriteFailureIsRetried) {
  OpenAndUnlock(keyboard);
  keyboard->SetFaults({{.kind = SimFaultKind::WriteFailure, .times = 2, .error = ERROR_GEN_FAILURE}});
  EXPECT_EQ(GetInfo(), 0u);
  // The third write succeeds and replaces the failure status left by the first two.
  EXPECT_EQ(link.writeStatus, LINK_OK);
  EXPECT_EQ(link.exchangeComplete, 1u);
}

// --- A rejected reply is never success -------------------------------------------------

// All 100 attempts end on a response that fails its tests: the final
// acknowledgement still goes out, but the exchange is not reported as done.
TEST_F(TransactionTest, RejectedResponseIsNotSuccessEvenAfterFinalAck) {
  struct Case {
    SimFaultKind kind;
    // The switch covers check values only: a wrong sequence number is rejected even when this is
    // true.
    bool accept;
    DWORD readStatus;
  } cases[] = {
      {SimFaultKind::WrongSequence, true, LINK_SEQUENCE_MISMATCH},
      {SimFaultKind::BadCheckValue, false, LINK_BAD_CHECK_VALUE},
  };
  for (const Case& c : cases) {
    OpenAndUnlock(keyboard);
    AcceptBadCheckValue = c.accept;
    keyboard->SetFaults({{.kind = c.kind, .command = CMD_GET_INFO, .phase = SimPhase::Response}});
    EXPECT_EQ(GetInfo(), 1u);
    EXPECT_EQ(link.readStatus, c.readStatus);
    EXPECT_EQ(link.finalAckSent, 1u);
    EXPECT_EQ(link.exchangeComplete, 0u);
    EXPECT_EQ(recorder.Writes().back()[2], ACK_REPORT);
    keyboard->SetFaults({});
    AcceptBadCheckValue = true;
  }
}

// A response that failed its tests, then reads that fail: the final
// acknowledgement goes out, and the result is the read's system error.
TEST_F(TransactionTest, FailuresAfterAnEarlierResponseAreNotSuccess) {
  OpenAndUnlock(keyboard);
  // Returning false lets the read through with any change made to data; returning true replaces it
  // with the error. Index 0 is the first acknowledgement and passes unchanged.
  recorder.interceptRead = [](int index, std::uint8_t* data, DWORD* error) {
    if (index == 1) {  // the first response: wrong sequence
      // The check value is not recomputed, so it no longer fits. That is accepted here because the
      // switch is on, which leaves the sequence number as the one fault.
      data[3] = static_cast<std::uint8_t>(data[3] + 1);
      return false;
    }
    if (index >= 2) {
      *error = ERROR_READ_FAULT;
      return true;
    }
    return false;
  };
  EXPECT_EQ(GetInfo(), ERROR_READ_FAULT);
  // The response from the first attempt still counts as received in the later ones, which is why
  // the acknowledgement is due.
  EXPECT_EQ(link.finalAckSent, 1u);
  // The later attempts fail at their first read, so the status names the acknowledgement and not
  // the response.
  EXPECT_EQ(link.readStatus, LINK_ACK_READ_FAILED);
  EXPECT_EQ(link.exchangeComplete, 0u);
}

// A response that cannot be read ends the attempt: the frame is written
// again with the same number. Once the read works the exchange completes;
// while it keeps failing, the result is the read's system error, and with no
// response the final acknowledgement is not due.
TEST_F(TransactionTest, ResponseReadFailure) {
  struct Case {
    int times;
    DWORD result;
    DWORD readStatus;
    std::size_t writes;  // command frames and the final acknowledgement
    // With one failure the reads are acknowledgement, failed response, acknowledgement, response:
    // 4. With lasting failure each of the 100 attempts makes two reads: 200.
    int readCalls;
  } cases[] = {
      {1, 0, LINK_OK, 2 + 1, 4},
      {kSimForever, ERROR_READ_FAULT, LINK_RESPONSE_READ_FAILED, 100, 200},
  };
  for (const Case& c : cases) {
    OpenAndUnlock(keyboard);
    keyboard->SetFaults({{.kind = SimFaultKind::ReadFailure, .command = CMD_GET_INFO, .phase = SimPhase::Response,
                          .times = c.times, .error = ERROR_READ_FAULT}});
    EXPECT_EQ(GetInfo(), c.result);
    EXPECT_EQ(link.readStatus, c.readStatus);
    EXPECT_EQ(link.ackReceived, 1u);
    EXPECT_EQ(link.exchangeComplete, c.result == 0 ? 1u : 0u);
    EXPECT_EQ(link.finalAckSent, c.result == 0 ? 1u : 0u);
    const std::vector<Report> writes = recorder.Writes();
    ASSERT_EQ(writes.size(), c.writes);
    EXPECT_EQ(writes[0], writes[1]);  // written again with the same number
    // A failed response read is not polled again within the attempt, unlike a failed
    // acknowledgement read, which is tried 20 times.
    EXPECT_EQ(recorder.ReadCalls(), c.readCalls);
    EXPECT_EQ(PausesOf(5), c.result == 0 ? 2u : 100u);
    keyboard->SetFaults({});
  }
}

// The response phase gives up after 20 polls without a response; with no
// response the final acknowledgement is not due.
TEST_F(TransactionTest, MissingResponse) {
  OpenAndUnlock(keyboard);
  // The response arrives in time but marked as an acknowledgement, so it is not taken for a
  // response.
  keyboard->SetFaults({{.kind = SimFaultKind::WrongReportType, .command = CMD_GET_INFO,
                        .phase = SimPhase::Response, .reportType = ACK_REPORT}});
  EXPECT_EQ(GetInfo(), 1u);
  EXPECT_EQ(link.readStatus, LINK_UNEXPECTED_REPORT);
  EXPECT_EQ(link.responseReceived, 0u);
  EXPECT_EQ(link.finalAckSent, 0u);
  // The keyboard's own count confirms what the link reports.
  EXPECT_EQ(keyboard->Stats().finalAcks, 0);
}

}  // namespace
}  // namespace fu::test
