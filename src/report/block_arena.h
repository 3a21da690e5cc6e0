// The allocator behind the report store: a chain of large heap blocks handed out by advancing a
// fill mark, released all at once.
#pragma once

#include <stddef.h>

#include "platform/platform.h"

struct ArenaBlock {
  size_t used;      // data-area bytes handed out, padding included
  size_t capacity;  // usable data-area bytes
  ArenaBlock* older;
  ArenaBlock* newer;
  unsigned char* data;  // the byte right behind this header
};

struct BlockArena {
  ArenaBlock* current;
  HANDLE heap;
};

// The smallest block, header included.
constexpr size_t ArenaMinBlockSize = 8192;
constexpr size_t ArenaHeaderSize = sizeof(ArenaBlock);

BlockArena* ArenaCreate();
void* ArenaAlloc(BlockArena* arena, size_t size, size_t alignment);
void ArenaDestroy(BlockArena* arena);
bool ArenaAddBlock(BlockArena* arena, size_t request);
