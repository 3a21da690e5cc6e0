// The memory and length functions that the compiler may call on its own (for copies of records,
// zeroed buffers, a loop it recognises as a length count) and that section_store.cpp calls, as
// the DLL's own code. The DLL links
// no C runtime: msvcrt.dll is not on every Windows 95 machine, and a module that fails to load
// there is passed over by Setup without a word. Only MIGRATE.dll links this file; the stand-in
// build and the test programs have their C library's.
//
// Built with -ffreestanding and without loop-pattern recognition, so that these loops are not
// themselves turned into calls of the functions they define.

extern "C" {

void* memcpy(void* destination, const void* source, __SIZE_TYPE__ count) {
  unsigned char* to = static_cast<unsigned char*>(destination);
  const unsigned char* from = static_cast<const unsigned char*>(source);
  while (count-- != 0) *to++ = *from++;
  return destination;
}

// Overlapping areas are copied in the direction that reads every byte before it is written.
void* memmove(void* destination, const void* source, __SIZE_TYPE__ count) {
  unsigned char* to = static_cast<unsigned char*>(destination);
  const unsigned char* from = static_cast<const unsigned char*>(source);
  if (to == from || count == 0) return destination;
  if (to < from) {
    while (count-- != 0) *to++ = *from++;
  } else {
    to += count;
    from += count;
    while (count-- != 0) *--to = *--from;
  }
  return destination;
}

void* memset(void* destination, int value, __SIZE_TYPE__ count) {
  unsigned char* to = static_cast<unsigned char*>(destination);
  while (count-- != 0) *to++ = static_cast<unsigned char>(value);
  return destination;
}

// The byte count before the first zero byte: no trail byte is zero, so this is the length of
// code-page text as well.
__SIZE_TYPE__ strlen(const char* text) {
  const char* end = text;
  while (*end != '\0') ++end;
  return static_cast<__SIZE_TYPE__>(end - text);
}

}  // extern "C"
