// The stand-in's account of heap and local blocks and its injected allocation failures.
#include <gtest/gtest.h>

#include "winhost/host.h"

namespace {

// Checks the bookkeeping behind the heap and local functions: live blocks, a running total of
// allocations, and armed failures. Live blocks are counted separately by kind, but both kinds
// share one total and one fault countdown. The fixture resets the host before and after each test,
// since a leftover block or fault would upset the exact numbers expected here. For the same
// reason, an extra allocation inside a test shifts its counts.
class MemoryHost : public ::testing::Test {
 protected:
  void SetUp() override { HostResetMachine(); }
  void TearDown() override { HostResetMachine(); }
  static void* Heap(SIZE_T n) { return HeapAlloc(GetProcessHeap(), 0, n); }
  static bool Free(void* p) { return HeapFree(GetProcessHeap(), 0, p) != FALSE; }
};

TEST_F(MemoryHost, BlocksWithoutTheZeroFlagHoldAFillPattern) {
  // Windows promises nothing about such memory; the pattern shows up a read before a write.
  unsigned char* h = static_cast<unsigned char*>(Heap(16));
  unsigned char* l = static_cast<unsigned char*>(LocalAlloc(LMEM_FIXED, 16));
  ASSERT_NE(h, nullptr);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(h[0], 0xCD);
  // The first and last bytes are checked, so the fill has to reach the end of the block.
  EXPECT_EQ(h[15], 0xCD);
  EXPECT_EQ(l[7], 0xCD);
  Free(h);
  LocalFree(l);
}

TEST_F(MemoryHost, LiveBlocksAndAllocationsAreCountedByKind) {
  void* a = Heap(8);
  void* b = Heap(8);
  HLOCAL c = LocalAlloc(LPTR, 8);
  EXPECT_EQ(HostLiveHeapBlocks(), 2u);
  EXPECT_EQ(HostLiveLocalBlocks(), 1u);
  // Two heap blocks and one local block make 3. The total only grows, so it is still 3 after the
  // frees below.
  EXPECT_EQ(HostAllocationCount(), 3u);
  Free(a);
  LocalFree(c);
  EXPECT_EQ(HostLiveHeapBlocks(), 1u);
  EXPECT_EQ(HostLiveLocalBlocks(), 0u);
  EXPECT_EQ(HostAllocationCount(), 3u);
  Free(b);
  EXPECT_EQ(HostLiveHeapBlocks(), 0u);
}

TEST_F(MemoryHost, FreeingWhatWasNotGivenIsRefusedAndKeepsTheAccount) {
  void* heapBlock = Heap(8);
  HLOCAL localBlock = LocalAlloc(LMEM_FIXED, 8);
  char notABlock[8];
  SetLastError(0);
  EXPECT_FALSE(Free(notABlock));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Each kind of block goes back the way it came.
  EXPECT_FALSE(Free(localBlock));
  EXPECT_EQ(LocalFree(heapBlock), heapBlock);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // The block is genuine but the heap handle is not, so the handle is what gets reported and the
  // block stays live.
  EXPECT_FALSE(HeapFree(reinterpret_cast<HANDLE>(0x1234), 0, heapBlock));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // Four refused frees have gone by, and neither count has moved.
  EXPECT_EQ(HostLiveHeapBlocks(), 1u);
  EXPECT_EQ(HostLiveLocalBlocks(), 1u);
  // A block freed twice is unknown the second time.
  EXPECT_TRUE(Free(heapBlock));
  EXPECT_FALSE(Free(heapBlock));
  EXPECT_EQ(LocalFree(localBlock), nullptr);
  EXPECT_EQ(LocalFree(localBlock), localBlock);
}

TEST_F(MemoryHost, TheKthAllocationFromNowFailsOnce) {
  void* first = Heap(8);
  // The countdown starts here, so the block already allocated is left out: a is the 1st, b the 2nd
  // and fails, and c succeeds because false means one failure only.
  HostFailAllocation(2, false);
  void* a = Heap(8);
  SetLastError(0);
  HLOCAL b = LocalAlloc(LMEM_FIXED, 8);
  // Read before the next allocation, so that the error is the one b left.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  void* c = Heap(8);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(b, nullptr);
  EXPECT_NE(c, nullptr);
  // A failed allocation is counted, but holds nothing.
  EXPECT_EQ(HostAllocationCount(), 4u);
  // The live blocks are first, a and c; the total of 4 also includes the failed b.
  EXPECT_EQ(HostLiveHeapBlocks(), 3u);
  EXPECT_EQ(HostLiveLocalBlocks(), 0u);
  Free(first);
  Free(a);
  Free(c);
}

TEST_F(MemoryHost, APersistentFaultFailsEveryAllocationFromTheKthOn) {
  // With true the fault stays armed: the 1st allocation succeeds, and the next three fail, heap
  // and local alike, until the faults are cleared.
  HostFailAllocation(2, true);
  void* a = Heap(8);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(Heap(8), nullptr);
  EXPECT_EQ(LocalAlloc(LPTR, 8), nullptr);
  EXPECT_EQ(Heap(8), nullptr);
  HostClearAllocationFaults();
  void* b = Heap(8);
  EXPECT_NE(b, nullptr);
  Free(a);
  Free(b);
}

TEST_F(MemoryHost, AResetStartsTheAccountAfresh) {
  // Armed to fail the very next allocation and all after it, so the success below shows that the
  // reset disarmed it.
  HostFailAllocation(1, true);
  HostResetMachine();
  void* a = Heap(8);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(HostAllocationCount(), 1u);
  Free(a);
}

TEST_F(MemoryHost, MovableLocalMemoryIsNotOffered) {
  SetLastError(0);
  // 0x0002 is LMEM_MOVEABLE, which on Windows yields a handle to be locked rather than a pointer;
  // the refusal is reported as a bad parameter, not as lack of memory.
  EXPECT_EQ(LocalAlloc(0x0002, 8), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
