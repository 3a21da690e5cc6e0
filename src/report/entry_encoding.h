// The quoted text form of report entries, built in one module-wide buffer.
#pragma once

#include <stddef.h>

#include "report/section_store.h"

struct EncodeBufferRecord {
  char* area;
  size_t capacity;
};

extern EncodeBufferRecord EncodeBuffer;

// The encoded text in EncodeBuffer (valid until the next call), or null when no buffer can be
// had from the store's arena.
const char* EncodeEntryText(EntryKind kind, const char* text, const char* extra);
// Back to the load state: no area, capacity 0. Called when the store's arena goes.
void ResetEncodeBuffer();
