// Placeholder: replaced by the real implementation.
#include "report/block_arena.h"
BlockArena* ArenaCreate() { return nullptr; }
void* ArenaAlloc(BlockArena*, size_t, size_t) { return nullptr; }
void ArenaDestroy(BlockArena*) {}
bool ArenaAddBlock(BlockArena*, size_t) { return false; }
