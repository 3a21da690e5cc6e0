#include "report/block_arena.h"

#include <stdint.h>

// A block made for a request of n bytes is max(n + header, ArenaMinBlockSize) long, so the
// smallest block keeps its size whatever the header takes on this build.
bool ArenaAddBlock(BlockArena* arena, size_t request) {
  if (request > SIZE_MAX - ArenaHeaderSize) return false;
  size_t total = request + ArenaHeaderSize;
  if (total < ArenaMinBlockSize) total = ArenaMinBlockSize;

  void* memory = HeapAlloc(arena->heap, 0, total);
  if (memory == nullptr) return false;

  ArenaBlock* block = static_cast<ArenaBlock*>(memory);
  block->used = 0;
  block->capacity = total - ArenaHeaderSize;
  block->older = arena->current;
  block->newer = nullptr;
  block->data = static_cast<unsigned char*>(memory) + ArenaHeaderSize;
  if (arena->current != nullptr) arena->current->newer = block;
  arena->current = block;
  return true;
}

BlockArena* ArenaCreate() {
  HANDLE heap = GetProcessHeap();
  BlockArena* arena = static_cast<BlockArena*>(HeapAlloc(heap, 0, sizeof(BlockArena)));
  if (arena == nullptr) return nullptr;
  arena->current = nullptr;
  arena->heap = heap;
  if (!ArenaAddBlock(arena, 0)) {
    HeapFree(heap, 0, arena);
    return nullptr;
  }
  return arena;
}

// The room test reserves the whole alignment on top of the size, so a block made for
// size + alignment always holds the request whatever the padding turns out to be.
void* ArenaAlloc(BlockArena* arena, size_t size, size_t alignment) {
  if (size > SIZE_MAX - alignment) return nullptr;
  size_t need = size + alignment;
  ArenaBlock* block = arena->current;
  if (block->capacity - block->used < need) {
    if (!ArenaAddBlock(arena, need)) return nullptr;
    block = arena->current;
  }
  if (alignment > 1) {
    uintptr_t next = reinterpret_cast<uintptr_t>(block->data) + block->used;
    // Records ask for a power of two, which a mask serves; any other alignment divides.
    if ((alignment & (alignment - 1)) == 0)
      block->used += (0 - next) & (alignment - 1);
    else
      block->used += (alignment - next % alignment) % alignment;
  }
  void* result = block->data + block->used;
  block->used += size;
  return result;
}

void ArenaDestroy(BlockArena* arena) {
  HANDLE heap = arena->heap;
  ArenaBlock* block = arena->current;
  while (block != nullptr) {
    ArenaBlock* older = block->older;
    HeapFree(heap, 0, block);
    block = older;
  }
  HeapFree(heap, 0, arena);
}
