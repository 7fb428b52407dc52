#include "platform/dos/exit.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

std::string ran;
void PlainA() { ran += "a"; }

// An object's action stands beside the plain ones, newest first, and goes
// with its owner.
TEST(ExitActionsTest, AnOwnersActionIsReplacedAndWithdrawnByItsOwner) {
  ran.clear();
  int owner = 0, other = 0;
  AtProgramExit(PlainA);
  AtProgramExit(&owner, [] { ran += "x"; });
  AtProgramExit(&other, [] { ran += "o"; });
  AtProgramExit(&owner, [] { ran += "y"; });  // replaces x, keeps its place
  AtProgramExit(PlainA);                      // one a
  RunExitActions();
  EXPECT_EQ(ran, "oya");

  ran.clear();
  AtProgramExit(&owner, [] { ran += "x"; });
  AtProgramExit(PlainA);
  AtProgramExit(&other, [] { ran += "o"; });
  ForgetExitAction(&owner);
  ForgetExitAction(nullptr);  // no owner: nothing plain goes
  RunExitActions();
  EXPECT_EQ(ran, "oa");
  RunExitActions();
  EXPECT_EQ(ran, "oa") << "each action runs once";
}

}  // namespace
}  // namespace platform
