// The console: progress on the standard output, problems on the standard error.
#pragma once

#include "migcapture/runtime.h"

namespace migcapture {

void Write(DWORD which, const char* text, DWORD n);
void Say(const Buffer& line);
void Say(const char* text);

}  // namespace migcapture
