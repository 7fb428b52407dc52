// The driver's tests run it on the modelled PC with a scripted line behind
// every COM port.
#ifndef BELLSCAN_SERIAL_COM_TESTING_H_
#define BELLSCAN_SERIAL_COM_TESTING_H_

#include <gtest/gtest.h>

#include <vector>

#include "platform/pc/cpu.h"
#include "platform/screen/fakes_testing.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/memory.h"
#include "platform/pc/board.h"
#include "platform/pc/script_line_testing.h"
#include "platform/setup/machine_setup.h"
#include "serial/com.h"

class ComTest : public ::testing::Test {
 protected:
  ComTest() {
    platform::ResetMachine();
    platform::ServeMachineInWaits();
    platform::FailAllocationsAfter(-1);
    for (int com = 1; com <= ComPortCount; ++com) platform::AttachLine(com, &lines[com]);
    ComInit();
  }
  ~ComTest() override {
    for (PortNumber port = 1; port <= ComPortCount; ++port) ComClose(port);
    EXPECT_EQ(platform::BlocksInUse(), 0);
    platform::ResetMachine();
  }

  // Open and set up as the ring monitor does.
  void OpenReady(PortNumber port) {
    ASSERT_TRUE(ComOpen(port, 1024, 1024));
    ComSetLine(port, 9600, 8, 'N', 1);
  }
  std::vector<std::uint8_t> ReadAll(PortNumber port) {
    std::vector<std::uint8_t> got;
    while (!(Ports[port].Status & RxEmpty)) got.push_back(ComRead(port));
    return got;
  }

  platform::FakePlatform fake;
  platform::ScriptLine lines[ComPortCount + 1];
};

#endif  // BELLSCAN_SERIAL_COM_TESTING_H_
