// What the INF and profile tests share: a scratch folder (tests/support) for their files, and
// the header an INF file needs.
#pragma once

#include "support/scratch_folder.h"

// The [Version] section that a Windows 95-style INF file needs.
inline const char* const InfHeader = "[Version]\r\nSignature=\"$Windows NT$\"\r\n";
