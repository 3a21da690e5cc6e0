// The little of a C runtime migcapture needs (it links none: see CMakeLists.txt).
#pragma once

#include <windows.h>

namespace migcapture {

// The process heap, set first thing in the entry point.
extern HANDLE heap;

void* Allocate(DWORD size);
void Copy(void* to, const void* from, DWORD n);
DWORD Length(const char* s);

// A growing byte buffer on the process heap, always followed by a zero. Out of memory ends
// the program (status 2).
struct Buffer {
  char* data = nullptr;
  DWORD size = 0;
  DWORD capacity = 0;
};

void Reserve(Buffer* b, DWORD more);
void Put(Buffer* b, const char* bytes, DWORD n);
void Put(Buffer* b, const char* text);
void Put(Buffer* b, char c);
void Clear(Buffer* b);
void Free(Buffer* b);
void PutNumber(Buffer* b, DWORD n);
void PutHexByte(Buffer* b, unsigned char c);

// Run by Fatal before the program ends, when set (the archive removes its temporary).
extern void (*atFatal)();

// Says "migcapture: <what>" on the error stream and ends the program with status 2.
[[noreturn]] void Fatal(const char* what);

}  // namespace migcapture
