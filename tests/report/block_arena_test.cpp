/*
 * Tests the block arena by what it returns and by what its blocks record afterwards: requests are
 * cut from the fill mark of the current block, and one that does not fit opens a further block
 * chained to it. The Arena fixture makes an arena for each test and destroys it at the end, and
 * LeaveFree brings the current block to an exact number of free bytes, so that a test can stand
 * right on the edge between fitting and not fitting. Outside Windows, further tests make chosen
 * heap allocations fail and count the live heap blocks, to show that failure and destruction leave
 * nothing allocated.
 */
#include "report/block_arena.h"

#include <stdint.h>

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include "winhost/host.h"
#endif

namespace {

// The minimum size counts the whole block, header included, so this is what remains for data.
constexpr size_t MinCapacity = ArenaMinBlockSize - ArenaHeaderSize;

size_t FreeBytes(const BlockArena* arena) {
  return arena->current->capacity - arena->current->used;
}

class Arena : public ::testing::Test {
 protected:
  void SetUp() override {
#if !defined(_WIN32)
    HostResetMachine();
#endif
    arena = ArenaCreate();
    ASSERT_NE(arena, nullptr);
  }
  void TearDown() override {
    // The pointer is null here when SetUp failed or when a test has destroyed the arena itself;
    // without the check that arena would be destroyed twice.
    if (arena != nullptr) ArenaDestroy(arena);
  }
  // Takes bytes (no alignment) until exactly `left` stay free in the current block.
  void LeaveFree(size_t left) {
    ASSERT_GE(FreeBytes(arena), left);
    // Alignment 0 reserves no extra byte, so this request fits even when it takes everything. If
    // `left` bytes are free already, it asks for zero bytes and the mark stays put.
    ASSERT_NE(ArenaAlloc(arena, FreeBytes(arena) - left, 0), nullptr);
    ASSERT_EQ(FreeBytes(arena), left);
  }
  BlockArena* arena = nullptr;
};

TEST_F(Arena, FreshArenaHasOneMinimumBlockWhoseDataFollowsTheHeader) {
  ArenaBlock* block = arena->current;
  EXPECT_EQ(block->used, 0u);
  EXPECT_EQ(block->capacity, MinCapacity);
  EXPECT_EQ(block->older, nullptr);
  EXPECT_EQ(block->newer, nullptr);
  EXPECT_EQ(block->data, reinterpret_cast<unsigned char*>(block) + ArenaHeaderSize);
  EXPECT_EQ(arena->heap, GetProcessHeap());
}

TEST_F(Arena, RequestThatFitsIsTakenFromTheFillMark) {
  unsigned char* first = static_cast<unsigned char*>(ArenaAlloc(arena, 10, 0));
  unsigned char* second = static_cast<unsigned char*>(ArenaAlloc(arena, 7, 0));
  EXPECT_EQ(first, arena->current->data);
  EXPECT_EQ(second, first + 10);
  EXPECT_EQ(arena->current->used, 17u);
}

TEST_F(Arena, SmallRequestThatDoesNotFitOpensAMinimumBlockAndChainsIt) {
  ArenaBlock* old = arena->current;
  LeaveFree(100);
  // One byte more than the 100 that are free, the smallest request that must move on to a new
  // block.
  void* p = ArenaAlloc(arena, 101, 0);
  ASSERT_NE(p, nullptr);
  ArenaBlock* block = arena->current;
  EXPECT_NE(block, old);
  EXPECT_EQ(block->capacity, MinCapacity);
  EXPECT_EQ(block->used, 101u);
  EXPECT_EQ(p, block->data);
  EXPECT_EQ(block->older, old);
  EXPECT_EQ(old->newer, block);
  EXPECT_EQ(old->used, MinCapacity - 100) << "the old block keeps its abandoned rest";
}

TEST_F(Arena, LargeRequestGetsABlockOfExactlySizePlusAlignment) {
  // Larger than a minimum block can hold, so the new block is sized by the request instead of the
  // minimum.
  size_t size = MinCapacity + 500;
  void* p = ArenaAlloc(arena, size, 1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(arena->current->capacity, size + 1);
  EXPECT_EQ(FreeBytes(arena), 1u) << "alignment 1 never pads, its reserved byte stays free";
}

TEST_F(Arena, AlignmentOneNeedsOneSpareByte) {
  ArenaBlock* old = arena->current;
  // 20 bytes with alignment 1 need 20 + 1 = 21 free bytes. One stays free afterwards, and the next
  // request, 1 + 1 = 2, no longer fits.
  LeaveFree(21);
  EXPECT_NE(ArenaAlloc(arena, 20, 1), nullptr);
  EXPECT_EQ(arena->current, old);
  EXPECT_EQ(FreeBytes(arena), 1u);
  EXPECT_NE(ArenaAlloc(arena, 1, 1), nullptr);
  EXPECT_NE(arena->current, old) << "a text of n bytes needs n + 1 free bytes";
}

TEST_F(Arena, ExactFitWithoutAlignmentFillsTheBlock) {
  ArenaBlock* old = arena->current;
  LeaveFree(40);
  EXPECT_NE(ArenaAlloc(arena, 40, 0), nullptr);
  EXPECT_EQ(arena->current, old);
  EXPECT_EQ(FreeBytes(arena), 0u);
  EXPECT_NE(ArenaAlloc(arena, 1, 0), nullptr);
  EXPECT_NE(arena->current, old);
}

TEST_F(Arena, ZeroBytesWithoutAlignmentReserveNothingEvenInAFullBlock) {
  LeaveFree(0);
  ArenaBlock* full = arena->current;
  // In a full block the fill mark is the end of the data, so the result is a non-null address with
  // no byte behind it that may be written. As nothing is reserved, a second call gives the same
  // address.
  void* p = ArenaAlloc(arena, 0, 0);
  EXPECT_EQ(p, full->data + full->used);
  EXPECT_EQ(ArenaAlloc(arena, 0, 0), p);
  EXPECT_EQ(arena->current, full);
}

class ArenaAlignment : public Arena, public ::testing::WithParamInterface<size_t> {};

TEST_P(ArenaAlignment, AddressIsAMultipleAndPaddingCountsAsUsed) {
  size_t alignment = GetParam();
  ASSERT_NE(ArenaAlloc(arena, 1, 0), nullptr);  // an odd fill mark
  size_t before = arena->current->used;
  unsigned char* p = static_cast<unsigned char*>(ArenaAlloc(arena, 5, alignment));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
  // The padding is worked out from the fill mark before the call. If the data starts at a multiple
  // of 8 and alignment is 8, the mark 1 gives a pad of 7 and a new mark of 1 + 7 + 5 = 13.
  size_t pad = static_cast<size_t>(p - (arena->current->data + before));
  EXPECT_LT(pad, alignment);
  EXPECT_EQ(arena->current->used, before + pad + 5);
}

// Values such as 3, 12 and 100 are not powers of two, so rounding the address by a bit mask would
// fail here; the remainder has to be used.
INSTANTIATE_TEST_SUITE_P(AnyPositiveValue, ArenaAlignment,
                         ::testing::Values<size_t>(2, 3, 8, 12, 16, 100, 4097));

TEST_F(Arena, RoomTestReservesTheWholeAlignment) {
  ArenaBlock* old = arena->current;
  LeaveFree(10 + 12);
  // Needs 10 + 13 = 23 bytes where 22 are free. The second request below needs 10 + 12 = 22 and
  // stays in its block.
  EXPECT_NE(ArenaAlloc(arena, 10, 13), nullptr);
  EXPECT_NE(arena->current, old) << "padding might be less, but the room test does not know";
  ArenaBlock* fresh = arena->current;
  LeaveFree(10 + 12);
  EXPECT_NE(ArenaAlloc(arena, 10, 12), nullptr) << "size + alignment free bytes suffice";
  EXPECT_EQ(arena->current, fresh);
}

TEST_F(Arena, SizesThatWouldWrapAreRefusedAndChangeNothing) {
  ArenaBlock* block = arena->current;
  size_t used = block->used;
  // The first two sums of size and alignment wrap to 0. The third size wraps to 0 only when the
  // header is added, so both additions have to be checked, and ArenaAddBlock has to check its own.
  EXPECT_EQ(ArenaAlloc(arena, SIZE_MAX, 1), nullptr);
  EXPECT_EQ(ArenaAlloc(arena, SIZE_MAX - 2, 3), nullptr);
  EXPECT_EQ(ArenaAlloc(arena, SIZE_MAX - ArenaHeaderSize + 1, 0), nullptr);
  EXPECT_FALSE(ArenaAddBlock(arena, SIZE_MAX));
  EXPECT_EQ(arena->current, block);
  EXPECT_EQ(block->used, used);
}

// Unlike the wrapping sizes, half of SIZE_MAX can be added to the header without overflow, so here
// it is the heap that refuses. A new block may be linked only once it has been obtained.
TEST_F(Arena, FailedBlockLeavesTheCurrentBlockUsable) {
  ASSERT_NE(ArenaAlloc(arena, 100, 0), nullptr);
  ArenaBlock* block = arena->current;
  // More than any heap of this machine can give in one piece.
  EXPECT_EQ(ArenaAlloc(arena, SIZE_MAX / 2, 0), nullptr);
  EXPECT_EQ(arena->current, block);
  EXPECT_EQ(block->used, 100u);
  EXPECT_EQ(block->newer, nullptr);
  void* p = ArenaAlloc(arena, 50, 0);
  EXPECT_EQ(p, block->data + 100);
}

#if !defined(_WIN32)
TEST_F(Arena, InjectedHeapFailureOnANewBlockLeavesTheArenaAsItWas) {
  LeaveFree(30);
  ArenaBlock* block = arena->current;
  HostFailAllocation(1, false);
  EXPECT_EQ(ArenaAlloc(arena, 31, 0), nullptr);
  EXPECT_EQ(arena->current, block);
  EXPECT_EQ(FreeBytes(arena), 30u);
  // The 30 free bytes must still be usable without another block, which shows that the failed
  // request did not move the mark.
  EXPECT_NE(ArenaAlloc(arena, 30, 0), nullptr);
  EXPECT_EQ(arena->current, block);
}

TEST_F(Arena, DestroyGivesEveryBlockAndTheRecordBack) {
  ArenaDestroy(arena);
  // Tells TearDown that there is nothing left to destroy.
  arena = nullptr;
  size_t before = HostLiveHeapBlocks();
  BlockArena* a = ArenaCreate();
  ASSERT_NE(a, nullptr);
  // One heap block for the arena record and one for its first data block. The two requests of 9000
  // bytes add a block each, which makes four.
  EXPECT_EQ(HostLiveHeapBlocks(), before + 2);
  ASSERT_NE(ArenaAlloc(a, 9000, 0), nullptr);
  ASSERT_NE(ArenaAlloc(a, 9000, 0), nullptr);
  EXPECT_EQ(HostLiveHeapBlocks(), before + 4);
  ArenaDestroy(a);
  EXPECT_EQ(HostLiveHeapBlocks(), before);
}

class ArenaCreateFailure : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { HostResetMachine(); }
};

TEST_P(ArenaCreateFailure, ReturnsNoneAndLeavesNothingAllocated) {
  size_t before = HostLiveHeapBlocks();
  HostFailAllocation(GetParam(), false);
  // When the second allocation fails, the record already exists and has to be freed before null is
  // returned.
  EXPECT_EQ(ArenaCreate(), nullptr);
  EXPECT_EQ(HostLiveHeapBlocks(), before);
}

// The first allocation is the arena record, the second its first block.
INSTANTIATE_TEST_SUITE_P(RecordOrFirstBlock, ArenaCreateFailure, ::testing::Values(1, 2));
#endif

}  // namespace
