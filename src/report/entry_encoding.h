// The quoted text form of report entries, built in one module-wide buffer.
#pragma once

#include <stddef.h>

#include "report/block_arena.h"
#include "report/section_store.h"

struct EncodeBufferRecord {
  char* area;
  size_t capacity;
};

extern EncodeBufferRecord EncodeBuffer;

// The encoded text in EncodeBuffer (valid until the next call), or null when no buffer can be
// had. A buffer that is too small is replaced by one taken from arena (the store's), which
// must be the arena the current buffer came from.
const char* EncodeEntryText(BlockArena* arena, EntryKind kind, const char* text, const char* extra);
// Back to the load state: no area, capacity 0. Called when the store's arena goes.
void ResetEncodeBuffer();
