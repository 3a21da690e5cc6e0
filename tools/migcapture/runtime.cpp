// The little of a C runtime migcapture needs, on the process heap: byte copies, lengths, a
// growing buffer, numbers as text, the end of the program on a fatal error, and the memset,
// memcpy and memmove the compiler may call. No static initialiser runs here (there is no C
// runtime to run them): every global starts as zero or a constant.
#include "migcapture/runtime.h"

namespace migcapture {

HANDLE heap;
void (*atFatal)() = nullptr;

void* Allocate(DWORD size) { return HeapAlloc(heap, 0, size ? size : 1); }

void Copy(void* to, const void* from, DWORD n) {
  char* t = static_cast<char*>(to);
  const char* f = static_cast<const char*>(from);
  while (n--) *t++ = *f++;
}

DWORD Length(const char* s) {
  DWORD n = 0;
  while (s[n]) ++n;
  return n;
}

void Reserve(Buffer* b, DWORD more) {
  if (b->size + more + 1 <= b->capacity) return;
  DWORD capacity = b->capacity ? b->capacity : 256;
  while (capacity < b->size + more + 1) capacity *= 2;
  char* data = static_cast<char*>(b->data ? HeapReAlloc(heap, 0, b->data, capacity)
                                          : HeapAlloc(heap, 0, capacity));
  if (!data) Fatal("out of memory");
  b->data = data;
  b->capacity = capacity;
}

void Put(Buffer* b, const char* bytes, DWORD n) {
  Reserve(b, n);
  Copy(b->data + b->size, bytes, n);
  b->size += n;
  b->data[b->size] = 0;
}
void Put(Buffer* b, const char* text) { Put(b, text, Length(text)); }
void Put(Buffer* b, char c) { Put(b, &c, 1); }
void Clear(Buffer* b) {
  b->size = 0;
  if (b->data) b->data[0] = 0;
}
void Free(Buffer* b) {
  if (b->data) HeapFree(heap, 0, b->data);
  *b = Buffer{};
}

void PutNumber(Buffer* b, DWORD n) {
  char digits[12];
  int i = 0;
  do {
    digits[i++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n);
  while (i) Put(b, digits[--i]);
}

void PutHexByte(Buffer* b, unsigned char c) {
  static const char hex[] = "0123456789abcdef";
  Put(b, hex[c >> 4]);
  Put(b, hex[c & 15]);
}

void Fatal(const char* what) {
  HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  DWORD written = 0;
  if (h && h != INVALID_HANDLE_VALUE) {
    WriteFile(h, "migcapture: ", 12, &written, nullptr);
    WriteFile(h, what, Length(what), &written, nullptr);
    WriteFile(h, "\r\n", 2, &written, nullptr);
  }
  if (atFatal) atFatal();
  ExitProcess(2);
}

}  // namespace migcapture

// The C compiler may turn loops into calls of these; there is no C runtime to bring them.
extern "C" void* memset(void* p, int c, unsigned int n) {
  char* q = static_cast<char*>(p);
  while (n--) *q++ = static_cast<char>(c);
  return p;
}
extern "C" void* memcpy(void* to, const void* from, unsigned int n) {
  migcapture::Copy(to, from, n);
  return to;
}
extern "C" void* memmove(void* to, const void* from, unsigned int n) {
  char* t = static_cast<char*>(to);
  const char* f = static_cast<const char*>(from);
  if (t < f) {
    while (n--) *t++ = *f++;
  } else {
    while (n--) t[n] = f[n];
  }
  return to;
}
