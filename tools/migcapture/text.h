// Text of the machine's ANSI code page: compared without regard to case, walked by
// characters (a trail byte is never a character of its own), converted to UTF-8.
#pragma once

#include "migcapture/runtime.h"

namespace migcapture {

bool SameNoCase(const char* a, const char* b);

// The ANSI text as UTF-8, appended to `out`. False when the text is no text of the code page.
bool AnsiToUtf8(const char* ansi, DWORD n, Buffer* out);

// Bytes of one character of the code page at `p` (a lead byte takes its trail with it).
DWORD CharLength(const char* p, const char* end);

}  // namespace migcapture
