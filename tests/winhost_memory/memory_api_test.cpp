// The heap and local memory functions as the module uses them. Runs against the stand-in and,
// in the Windows build, against Wine.
#include <gtest/gtest.h>

#include <cstring>

#include "support/test_platform.h"

#if !defined(_WIN32)
#include "winhost/host.h"
#endif

namespace {

// Checks what HeapAlloc, HeapFree, LocalAlloc and LocalFree promise on both platforms, from zeroed
// blocks to refused frees. The two families report success differently: HeapFree returns nonzero,
// while LocalFree returns null and hands the pointer back when it fails. Outside Windows the
// fixture resets the host before each test, so each starts from a fresh account.
class MemoryApi : public ::testing::Test {
 protected:
  void SetUp() override {
#if !defined(_WIN32)
    HostResetMachine();
#endif
  }
};

bool AllBytesAre(const void* p, size_t n, unsigned char b) {
  const unsigned char* bytes = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i)
    if (bytes[i] != b) return false;
  return true;
}

TEST_F(MemoryApi, ZeroFlagsGiveZeroedBlocks) {
  void* heapBlock = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, 300);
  ASSERT_NE(heapBlock, nullptr);
  EXPECT_TRUE(AllBytesAre(heapBlock, 300, 0));
  EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, heapBlock));

  HLOCAL localBlock = LocalAlloc(LPTR, 300);
  ASSERT_NE(localBlock, nullptr);
  EXPECT_TRUE(AllBytesAre(localBlock, 300, 0));
  EXPECT_EQ(LocalFree(localBlock), nullptr);
}

TEST_F(MemoryApi, BlocksAreWritableToTheirFullSize) {
  char* a = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, 260));
  char* b = static_cast<char*>(LocalAlloc(LMEM_FIXED, 260));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  std::memset(a, 'a', 260);
  std::memset(b, 'b', 260);
  // Index 259 is the last byte of a 260-byte block.
  EXPECT_EQ(a[259], 'a');
  EXPECT_EQ(b[259], 'b');
  EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, a));
  EXPECT_EQ(LocalFree(b), nullptr);
}

// A request for 0 bytes still gives a pointer of its own, which must be freed like any other; null
// would mean failure.
TEST_F(MemoryApi, EmptyBlocksAreDistinctBlocks) {
  void* a = HeapAlloc(GetProcessHeap(), 0, 0);
  void* b = HeapAlloc(GetProcessHeap(), 0, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, a));
  EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, b));
}

TEST_F(MemoryApi, FreeingNothingSucceeds) {
  SetLastError(kLastErrorCanary);
  EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, nullptr));
  EXPECT_EQ(LocalFree(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), kLastErrorCanary);
}

TEST_F(MemoryApi, ARequestNoProcessCanHaveFails) {
  SetLastError(0);
  // Only the null result is checked here, because HeapAlloc does not report failure through the
  // last error; LocalAlloc does.
  EXPECT_EQ(HeapAlloc(GetProcessHeap(), 0, 0x7FFFFFF0), nullptr);
  SetLastError(0);
  EXPECT_EQ(LocalAlloc(LMEM_FIXED, 0x7FFFFFF0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
}

TEST_F(MemoryApi, LocalFreeOfSomethingItNeverGaveIsRefused) {
  char notABlock[64];
  SetLastError(0);
  // The pointer lies inside a stack array, so it was never handed out, and LocalFree signals the
  // refusal by returning it unchanged.
  EXPECT_EQ(LocalFree(notABlock + 16), static_cast<HLOCAL>(notABlock + 16));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(MemoryApi, LastErrorIsWhatWasSetLast) {
  SetLastError(ERROR_INVALID_DATATYPE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATATYPE));
  SetLastError(0);
  EXPECT_EQ(GetLastError(), 0u);
}

}  // namespace
