/*
 * Checks the translation against literal DOS numbers, so a changed constant in the header fails
 * here too. The table, the fallback by call and the look at the disk for ENOENT each have a test.
 */
#include "platform/dos/dos_error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/dos/scratch_dir_testing.h"

namespace platform::dos_error {
namespace {

TEST(DosErrorTest, EachErrnoHasOneCodeWhateverTheCall) {
  struct Case {
    int err;
    int code;
  };
  const Case cases[] = {
      {ENOTDIR, 3}, {ELOOP, 3},  {ENAMETOOLONG, 3}, {EMFILE, 4},   {ENFILE, 4},
      {EACCES, 5},  {EPERM, 5},  {EISDIR, 5},       {ENOSPC, 101}, {EDQUOT, 101},
      {EFBIG, 101}, {EROFS, 150}, {EIO, 152},       {ENXIO, 152},  {ENODEV, 152},
  };
  for (const Case& c : cases) {
    // Running every call kind shows that the table is asked before the fallback.
    for (FileCall call : {FileCall::kOpen, FileCall::kRead, FileCall::kWrite}) {
      SCOPED_TRACE(testing::Message() << "errno " << c.err << ", call " << static_cast<int>(call));
      EXPECT_EQ(FromErrno(c.err, call), c.code);
    }
  }
}

TEST(DosErrorTest, AnUnknownErrnoTakesTheCodeOfWhatTheCallWasDoing) {
  EXPECT_EQ(FromErrno(ETXTBSY, FileCall::kOpen), 5);
  EXPECT_EQ(FromErrno(EAGAIN, FileCall::kRead), 152);
  EXPECT_EQ(FromErrno(EPIPE, FileCall::kWrite), 101);
}

// The bare name has no slash, so no directory is looked up; the last path has its only slash at 0,
// which stands for the root.
TEST(DosErrorTest, AMissingFileIsTwoAndAMissingDirectoryThree) {
  ScratchDir dir;
  EXPECT_EQ(FromErrno(ENOENT, FileCall::kOpen, "bare-name.txt"), 2);
  EXPECT_EQ(FromErrno(ENOENT, FileCall::kOpen, dir.File("missing.txt")), 2);
  EXPECT_EQ(FromErrno(ENOENT, FileCall::kOpen, dir.File("nodir/missing.txt")), 3);
  EXPECT_EQ(FromErrno(ENOENT, FileCall::kOpen, "/missing-at-the-root"), 2);
}

}  // namespace
}  // namespace platform::dos_error
