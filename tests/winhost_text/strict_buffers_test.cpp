// Where Windows lets a bad pointer fault, the stand-in ends the process as well: a caller's
// fault (a failed allocation passed on as a buffer) then shows as a crash, not as a quiet error.
#include <gtest/gtest.h>

#include <csignal>

#include "platform/platform.h"

namespace {

TEST(StrictBuffersDeathTest, WsprintfAThroughANullBufferEndsTheProcess) {
  char* nowhere = nullptr;
  EXPECT_EXIT(wsprintfA(nowhere, "%s\\migrate.inf", "C:\\X"), ::testing::KilledBySignal(SIGSEGV),
              "access violation: wvsprintfA writes");
}

TEST(StrictBuffersDeathTest, WsprintfAWithANullFormatEndsTheProcess) {
  char buffer[16];
  const char* noFormat = nullptr;
  EXPECT_EXIT(wsprintfA(buffer, noFormat), ::testing::KilledBySignal(SIGSEGV),
              "access violation: wvsprintfA reads");
}

}  // namespace
