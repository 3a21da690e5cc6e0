// The console: progress on the standard output, problems on the standard error.
#pragma once

#include "migcapture/runtime.h"

namespace migcapture {

void Write(DWORD which, const char* text, DWORD n);
void Say(const Buffer& line);
void Say(const char* text);

// The parts of the machine that could not be read so far.
extern int problems;

// A part of the machine that could not be read: said, counted, and the capture goes on.
void Problem(const char* what, const char* path, DWORD error);

}  // namespace migcapture
