// Placeholder: replaced by the real implementation.
#include "report/entry_encoding.h"
EncodeBufferRecord EncodeBuffer;
const char* EncodeEntryText(EntryKind, const char*, const char*) { return nullptr; }
void ResetEncodeBuffer() {}
