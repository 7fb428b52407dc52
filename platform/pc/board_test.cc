/*
 * Checks the way from a received byte to an interrupt handler, by port reads and writes as a
 * program would make them. A test injects bytes into a ScriptLine, ServiceMachine moves them into
 * the UART, and a request that passes OUT2, the controller's mask and the processor's flag runs
 * the handler at its vector. The handlers defined here log themselves in entries, which the tests
 * share, so the fixture resets the machine and clears the log before each test.
 */
#include "platform/pc/board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/pc/cpu.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/script_line_testing.h"

namespace platform {
namespace {

struct Entry {
  int vector;
  bool flag_inside;
};
std::vector<Entry> entries;

void RecordAndServe(int vector) {
  entries.push_back({vector, InterruptsEnabled()});
  PortIn(0x3F8);       // takes the byte: the UART's request goes away
  PortOut(0x20, 0x20);
}
void Handler12() { RecordAndServe(12); }

// A line 3 request that comes while line 4 is served and the handler has
// enabled interrupts again is taken only after the handler returns.
ScriptLine* com2_line = nullptr;
int depth = 0;
int deepest = 0;
void Com2Handler() {
  deepest = std::max(deepest, ++depth);
  entries.push_back({11, InterruptsEnabled()});
  PortIn(0x2F8);
  PortOut(0x20, 0x20);
  --depth;
}
void EnablingHandler() {
  deepest = std::max(deepest, ++depth);
  com2_line->Inject({2});
  ServiceMachine();
  EnableInterrupts();
  RecordAndServe(12);
  --depth;
}

// COM1 set up to interrupt on received data, its line unmasked.
class MachineTest : public ::testing::Test {
 protected:
  MachineTest() {
    ResetMachine();
    AttachLine(1, &line);
    entries.clear();
    SetVector(12, Handler12);
    PortOut(0x3F9, 0x01);
    PortOut(0x21, static_cast<std::uint8_t>(PortIn(0x21) & ~0x10));
  }
  // Lets go of line before the member is destroyed.
  ~MachineTest() override { ResetMachine(); }
  ScriptLine line;
};

TEST_F(MachineTest, UartReachesTheControllerOnlyThroughOut2) {
  line.Inject({0x41});
  ServiceMachine();
  EXPECT_TRUE(ComUart(1)->InterruptOutput());
  EXPECT_EQ(MasterPic().irr() & 0x10, 0);
  EXPECT_TRUE(entries.empty());
  // OUT2 on: the write lets the waiting request through, and the bus's write hook delivers it
  // without another ServiceMachine.
  PortOut(0x3FC, 0x08);
  ASSERT_EQ(entries.size(), 1u) << "taken right after the write that raised it";
  EXPECT_EQ(entries[0].vector, 12);
  EXPECT_FALSE(entries[0].flag_inside);
  EXPECT_TRUE(InterruptsEnabled()) << "set again on return";
  EXPECT_EQ(MasterPic().isr(), 0);
}

TEST_F(MachineTest, NothingIsTakenWhileInterruptsAreDisabled) {
  PortOut(0x3FC, 0x08);
  const bool saved = SaveAndDisableInterrupts();
  EXPECT_TRUE(saved);
  line.Inject({0x41});
  ServiceMachine();
  ServiceMachine();
  EXPECT_TRUE(entries.empty());
  RestoreInterrupts(saved);
  EXPECT_EQ(entries.size(), 1u);

  DisableInterrupts();
  line.Inject({0x42});
  ServiceMachine();
  EXPECT_EQ(entries.size(), 1u);
  EnableInterrupts();
  EXPECT_EQ(entries.size(), 2u);
}

TEST_F(MachineTest, TwoUartsShareOneLine) {
  ScriptLine com3;
  AttachLine(3, &com3);
  PortOut(0x3E9, 0x01);
  PortOut(0x3EC, 0x08);
  PortOut(0x3FC, 0x08);
  // Held off so that both requests wait at once; Handler12 reads only COM1's port.
  DisableInterrupts();
  com3.Inject({7});
  line.Inject({8});
  ServiceMachine();
  PortIn(0x3E8);  // COM3 quiet again, but COM1 still drives line 4
  EXPECT_EQ(MasterPic().irr() & 0x10, 0x10);
  EnableInterrupts();
  EXPECT_EQ(entries.size(), 1u);
}

TEST_F(MachineTest, HandlerDoesNotNestWhenItEnablesInterrupts) {
  ScriptLine com2;
  com2_line = &com2;
  depth = deepest = 0;
  AttachLine(2, &com2);
  SetVector(12, EnablingHandler);
  SetVector(11, Com2Handler);
  PortOut(0x2F9, 0x01);
  PortOut(0x2FC, 0x08);
  PortOut(0x21, 0x00);
  PortOut(0x3FC, 0x08);
  line.Inject({1});
  ServiceMachine();
  ASSERT_EQ(entries.size(), 2u);
  // EnablingHandler logs 12 after it enables interrupts, so a nested Com2Handler would have put 11
  // first.
  EXPECT_EQ(entries[0].vector, 12);
  EXPECT_EQ(entries[1].vector, 11);
  EXPECT_EQ(deepest, 1);
}

TEST_F(MachineTest, DefaultHandlerEndsTheInterrupt) {
  SetVector(12, nullptr);
  EXPECT_EQ(GetVector(12), DefaultInterruptHandler);
  PortOut(0x3FC, 0x08);
  line.Inject({1});
  ServiceMachine();
  EXPECT_EQ(MasterPic().isr(), 0);
  EXPECT_EQ(MasterPic().eoi_count(), 1);
}

// Once COM0 wrapped round to COM4: a number outside 1 to 4 reaches no port.
TEST_F(MachineTest, NumbersOutsideOneToFourAreNoPort) {
  ScriptLine stray;
  for (int com : {0, 5, -3}) {
    SCOPED_TRACE(com);
    EXPECT_FALSE(AttachLine(com, &stray));
    EXPECT_FALSE(RemoveUart(com));
    EXPECT_EQ(ComUart(com), nullptr);
  }
  EXPECT_EQ(ComUart(4)->line(), nullptr) << "COM4 untouched";
  EXPECT_EQ(ComUart(1)->line(), &line);
  // Had RemoveUart reached COM4, its addresses would read 0xFF.
  EXPECT_NE(PortIn(0x2E8 + 4), 0xFF) << "COM4 still fitted";
}

}  // namespace
}  // namespace platform
