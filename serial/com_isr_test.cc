/*
 * Drives the interrupt handler and the buffered byte routines against simulated UARTs, then checks
 * status flags, bytes on the line and controller state. A typical test opens a port, injects bytes
 * or changes modem inputs, and calls ServiceMachine so that the handler runs before anything is
 * checked. Options are set after the port is open and before the traffic they govern. The ring
 * index arithmetic is tested directly, with no machine behind it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "serial/com.h"
#include "serial/com_testing.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::ComUart;
using platform::MasterPic;
using namespace platform::uart;

constexpr std::uint8_t kEsc = 0x1B;

// The 1024th byte brings the write index round to the read index, which sets RxFull; the 1025th
// finds that flag, sets RxOverflow and is dropped. Multiplying by 7 makes neighbouring bytes
// differ, so a shift by one slot would show.
TEST_F(ComTest, ReceiveBufferHoldsItsSizeAndDropsTheNextByte) {
  OpenReady(1);
  Bytes sent;
  for (int i = 0; i < 1025; ++i) sent.push_back(static_cast<std::uint8_t>(i * 7));
  lines[1].Inject(sent);
  platform::ServiceMachine();
  EXPECT_EQ(lines[1].waiting(), 0u);
  EXPECT_EQ(Ports[1].Status & (RxEmpty | RxFull | RxOverflow), RxFull | RxOverflow);

  EXPECT_EQ(ComRead(1), sent[0]);
  EXPECT_EQ(Ports[1].Status & (RxFull | RxOverflow), 0);
  const Bytes rest = ReadAll(1);
  EXPECT_EQ(rest, Bytes(sent.begin() + 1, sent.begin() + 1024)) << "the 1025th is the one lost";
}

TEST_F(ComTest, ReadOfAnEmptyBufferGivesZeroAndChangesNothing) {
  OpenReady(1);
  const std::uint8_t status = Ports[1].Status;
  EXPECT_EQ(ComRead(1), 0);
  EXPECT_EQ(Ports[1].Status, status);
  EXPECT_TRUE(InterruptsEnabled());
  EXPECT_EQ(ComRead(2), 0) << "not open";
}

// ComRead also returns 0 for an empty buffer, so only RxEmpty tells a stored zero from no data.
TEST_F(ComTest, ReceivedZeroByteIsStored) {
  OpenReady(1);
  lines[1].Inject({0x00});
  platform::ServiceMachine();
  EXPECT_EQ(Ports[1].Status & RxEmpty, 0);
  EXPECT_EQ(ComRead(1), 0x00);
  EXPECT_EQ(Ports[1].Status & RxEmpty, RxEmpty);
}

TEST_F(ComTest, ReadWaitTakesAByteThatArrivesWhileItWaits) {
  OpenReady(2);
  // The byte arrives only once WaitWhile sleeps, so the wait must really be entered. The closed
  // port below must return before waiting, as nothing would ever clear its RxEmpty.
  fake.clock.on_sleep = [this] { lines[2].Inject({'q'}); };
  EXPECT_EQ(ComReadWait(2), 'q');
  EXPECT_TRUE(InterruptsEnabled());
  EXPECT_EQ(ComReadWait(3), 0) << "not open";
}

struct QueryCase {
  const char* name;
  Bytes received;
  Bytes stored;
  Bytes answered;
};

class QueryTest : public ComTest, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(QueryTest, QueryPatternIsSwallowedAndAnswered) {
  OpenReady(1);
  Ports[1].Options = AnswerQuery;
  lines[1].Inject(GetParam().received);
  platform::ServiceMachine();
  EXPECT_EQ(ReadAll(1), GetParam().stored);
  EXPECT_EQ(lines[1].sent(), GetParam().answered);
}

// Bytes that matched are consumed, not replayed on a mismatch: ESC [ x stores only x. In
// DoubledEscape the second ESC fails against '[', resets the match and is stored, so the '[' and
// 'c' after it are ordinary data. The reply's closing zero is not sent.
INSTANTIATE_TEST_SUITE_P(
    Sequences, QueryTest,
    ::testing::Values(QueryCase{"Query", {kEsc, '[', 'c'}, {}, {kEsc, '[', '8', '2', '0'}},
                      QueryCase{"Mismatch", {kEsc, '[', 'x'}, {'x'}, {}},
                      QueryCase{"DoubledEscape", {kEsc, kEsc, '[', 'c'}, {kEsc, '[', 'c'}, {}},
                      QueryCase{"Twice",
                                {kEsc, '[', 'c', 'a', kEsc, '[', 'c'},
                                {'a'},
                                {kEsc, '[', '8', '2', '0', kEsc, '[', '8', '2', '0'}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Sending the last byte sets TxEmpty, and TransmitSwitch then clears the transmitter bit in IER;
// left on, it would keep interrupting with nothing to send.
TEST_F(ComTest, QueuedBytesGoOutAndTheTransmitterInterruptSwitchesOff) {
  OpenReady(1);
  for (std::uint8_t b : {'a', 'b', 'c'}) ComWrite(1, b);
  EXPECT_EQ(lines[1].sent(), (Bytes{'a', 'b', 'c'}));
  EXPECT_EQ(Ports[1].Status & TxEmpty, TxEmpty);
  EXPECT_EQ(PortIn(ComReg(1, kIer)) & kIerTransmitterEmpty, 0);
  EXPECT_EQ(PortIn(ComReg(1, kIir)), kIirNonePending);
  ComWriteWait(1, 'd');
  EXPECT_EQ(lines[1].sent().back(), 'd');
  EXPECT_EQ(PortIn(ComReg(1, kIer)) & kIerTransmitterEmpty, 0);
}

// 19 and 17 are the default XoffChar and XonChar. While held, ComQueueOut stores bytes without
// enabling the transmitter interrupt; the XON has to switch it on.
TEST_F(ComTest, XoffHoldsQueuedBytesUntilXon) {
  OpenReady(2);
  Ports[2].Options = XonXoffFlow;
  lines[2].Inject({19});
  platform::ServiceMachine();
  EXPECT_EQ(Ports[2].Status & TxHeldByXoff, TxHeldByXoff);
  ComWrite(2, 'h');
  ComWrite(2, 'i');
  platform::ServiceMachine();
  EXPECT_TRUE(lines[2].sent().empty());
  EXPECT_EQ(PortIn(ComReg(2, kIer)) & kIerTransmitterEmpty, 0);

  lines[2].Inject({17});
  platform::ServiceMachine();
  EXPECT_EQ(lines[2].sent(), (Bytes{'h', 'i'}));
  EXPECT_EQ(Ports[2].Status & (TxHeldByXoff | TxEmpty), TxEmpty);
  EXPECT_EQ(Ports[2].Status & RxEmpty, RxEmpty) << "neither flow byte is stored";
}

TEST_F(ComTest, FullTransmitBufferRefusesAndFlushKeepsTheHold) {
  ASSERT_TRUE(ComOpen(3, 16, 4));
  ComSetLine(3, 9600, 8, 'N', 1);
  Ports[3].Options = XonXoffFlow;
  lines[3].Inject({19, 'r'});
  platform::ServiceMachine();
  // Four bytes fill the buffer of 4 and the fifth is refused. The flush empties both buffers, 'r'
  // included, but the hold stays because the other end has not yet sent XON.
  for (std::uint8_t b : {'1', '2', '3', '4', '5'}) ComWrite(3, b);
  EXPECT_EQ(Ports[3].Status & (TxFull | TxOverflow), TxFull | TxOverflow);
  ComFlush(3, 'b');
  EXPECT_EQ(Ports[3].Status, RxEmpty | TxEmpty | TxHeldByXoff);
  lines[3].Inject({17});
  platform::ServiceMachine();
  EXPECT_TRUE(lines[3].sent().empty()) << "flushed bytes never go";
}

TEST_F(ComTest, CtsFlowHoldsTransmission) {
  OpenReady(4);
  Ports[4].Options = CtsFlow;
  lines[4].SetInputs(platform::ModemInputs{.cts = false, .dsr = true});
  platform::ServiceMachine();
  ComWrite(4, 'x');
  EXPECT_EQ(Ports[4].Status & TxHeldByCts, TxHeldByCts);
  EXPECT_TRUE(lines[4].sent().empty());
  lines[4].SetInputs(platform::ModemInputs{.cts = true, .dsr = true});
  platform::ServiceMachine();
  EXPECT_EQ(lines[4].sent(), Bytes{'x'});
}

// With 8 slots, RTS drops when 7 bytes are held and returns when a read brings the count down to
// 6.
TEST_F(ComTest, RtsFollowsTheReceiveBufferFill) {
  ASSERT_TRUE(ComOpen(1, 8, 8));
  ComSetLine(1, 9600, 8, 'N', 1);
  Ports[1].Options = RtsFlow;
  lines[1].Inject({1, 2, 3, 4, 5, 6});
  platform::ServiceMachine();
  EXPECT_TRUE(lines[1].outputs().rts);
  lines[1].Inject({7});
  platform::ServiceMachine();
  EXPECT_FALSE(lines[1].outputs().rts) << "7 of 8 held";
  ComRead(1);
  EXPECT_TRUE(lines[1].outputs().rts) << "6 of 8 held";
}

// Counts the entries of the handler on line 4.
long entries = 0;
void CountingIsr() {
  ++entries;
  ComIsr();
}

TEST_F(ComTest, ExactlyOneEndOfInterruptPerEntry) {
  OpenReady(1);
  OpenReady(3);
  entries = 0;
  SetVector(12, CountingIsr);
  const long eois = MasterPic().eoi_count();
  lines[1].Inject({'a', 'b'});
  lines[3].Inject({'c'});
  platform::ServiceMachine();
  ComWrite(3, 'z');
  EXPECT_GT(entries, 0);
  EXPECT_EQ(MasterPic().eoi_count() - eois, entries);
  EXPECT_EQ(MasterPic().isr(), 0);
  EXPECT_EQ(ReadAll(1), (Bytes{'a', 'b'}));
  EXPECT_EQ(ReadAll(3), Bytes{'c'});
}

TEST_F(ComTest, HandlerWithNothingPendingSendsOneEndOfInterrupt) {
  OpenReady(1);
  OpenReady(2);
  const long eois = MasterPic().eoi_count();
  DisableInterrupts();
  ComIsr();
  EnableInterrupts();
  EXPECT_EQ(MasterPic().eoi_count() - eois, 1);
}

TEST_F(ComTest, UartLeftInFifoModeCannotKeepTheHandlerLooping) {
  // Bits 6 and 7 stay set in every IIR read. Unless masked off, received data would read 0xC4,
  // match no case in Serve and remain pending.
  ComUart(2)->faults.iir_or = 0xC0;
  OpenReady(2);
  const long eois = MasterPic().eoi_count();
  lines[2].Inject({'f', 'i'});
  platform::ServiceMachine();
  ComWrite(2, 'o');
  EXPECT_EQ(ReadAll(2), (Bytes{'f', 'i'}));
  EXPECT_EQ(lines[2].sent(), Bytes{'o'});
  EXPECT_GE(MasterPic().eoi_count() - eois, 1);
}

// The handler gives up after 4 * 65536 = 262144 services and writes 0 to IER, which is what the
// last check sees.
TEST_F(ComTest, UartThatStaysPendingHoweverServedIsSilenced) {
  OpenReady(1);
  // Every read of IIR says "line status", which the handler's service then
  // re-arms into a new edge: without a way out the program never runs again.
  ComUart(1)->faults.iir_or = 0x06;
  ComWrite(1, 'x');
  EXPECT_EQ(PortIn(ComReg(1, kIer)), 0x00);
}

TEST_F(ComTest, LineStatusConditionIsCleared) {
  OpenReady(1);
  DisableInterrupts();
  // With interrupts off the first byte is not collected, so the second overwrites it and sets the
  // overrun bit; 0x1E covers the LSR's four error bits.
  ComUart(1)->ReceiveFromLine('1');
  ComUart(1)->ReceiveFromLine('2');  // overrun
  platform::ServiceMachine();
  EnableInterrupts();
  EXPECT_EQ(ComUart(1)->lsr() & 0x1E, 0);
  EXPECT_EQ(ReadAll(1), Bytes{'2'});
  EXPECT_EQ(PortIn(ComReg(1, kIir)), kIirNonePending);
}

// A wrapped count is size - read + write: 8 - 3 + 1 = 6. Equal indexes count as 0 even when the
// buffer is full, so callers must consult the full flag.
TEST(RingBufferTest, AdvanceAndCount) {
  EXPECT_EQ(AdvanceIndex(0, 4), 1);
  EXPECT_EQ(AdvanceIndex(3, 4), 0);
  EXPECT_EQ(AdvanceIndex(9, 4), 0) << "left over from a larger buffer";
  EXPECT_EQ(AdvanceIndex(65535, 65535), 0);
  EXPECT_EQ(BufferCount(3, 1, 8), 2);
  EXPECT_EQ(BufferCount(1, 3, 8), 6);
  EXPECT_EQ(BufferCount(5, 5, 8), 0);
}

}  // namespace
