// Text of the machine's ANSI code page: names compared as the file system compares them, walked
// by characters (a trail byte is never a character of its own), converted to UTF-8.
#pragma once

#include "migcapture/runtime.h"

namespace migcapture {

// Whether two names (paths, registry key names) are one to the file system and the registry:
// character against character of the code page, each by its upper case, so that ß is not SS
// and Æ is not AE. Where the platform cannot give a character's upper case, lstrcmpiA of the
// two characters alone decides.
bool SameName(const char* a, const char* b);

// The ANSI text as UTF-8, appended to `out`. False when the text is no text of the code page.
bool AnsiToUtf8(const char* ansi, DWORD n, Buffer* out);

// Bytes of one character of the code page at `p` (a lead byte takes its trail with it).
DWORD CharLength(const char* p, const char* end);

}  // namespace migcapture
