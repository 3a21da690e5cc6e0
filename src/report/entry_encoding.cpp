#include "report/entry_encoding.h"

#include <stdint.h>

#include "text/code_page.h"

EncodeBufferRecord EncodeBuffer = {nullptr, 0};

namespace {

constexpr size_t MinimumCapacity = 1024;

bool InRegistryEscapeSet(unsigned v) {
  switch (v) {
    case 0x5B:  // [
    case 0x5D:  // ]
    case 0x7E:  // ~
    case 0x2C:  // ,
    case 0x3B:  // ;
    case 0x25:  // %
    case 0x22:  // "
      return true;
    default: return false;
  }
}

// Copies the character at *from whole (a lead byte with its trail byte), or a lead byte alone
// when the text ends right behind it.
char* CopyCharacter(char* out, const char*& from) {
  const char* next = NextChar(from);
  while (from != next) *out++ = *from++;
  return out;
}

char* EscapeRegistry(char* out, const char* text) {
  const char* p = text;
  while (*p != '\0') {
    unsigned v = CharValue(p);
    if (!IsPrintableChar(v) || InRegistryEscapeSet(v)) {
      out += wsprintfA(out, "~%X~", v);
      p = NextChar(p);
    } else {
      out = CopyCharacter(out, p);
    }
  }
  return out;
}

char* EscapeQuoted(char* out, const char* text) {
  const char* p = text;
  while (*p != '\0') {
    if (*p == '"' || *p == '%') *out++ = *p;  // a one-byte character: never a trail byte here
    out = CopyCharacter(out, p);
  }
  return out;
}

bool AddTo(size_t& sum, size_t n) {
  if (n > SIZE_MAX - sum) return false;
  sum += n;
  return true;
}

// Bytes needed for the longest encoding of the call, or 0 when that count does not fit in a
// size: the text with its terminator, under the Registry rule also the extra text with its
// terminator and its brackets, times the most bytes one text byte can become, plus the quotes.
size_t EncodeNeed(EntryKind kind, const char* text, const char* extra) {
  size_t units = 0;
  if (!AddTo(units, ByteLength(text)) || !AddTo(units, 1)) return 0;
  size_t factor = 2;
  if (kind == EntryKind::Registry) {
    factor = 6;
    if (extra != nullptr && (!AddTo(units, ByteLength(extra)) || !AddTo(units, 3))) return 0;
  }
  if (units > (SIZE_MAX - 2) / factor) return 0;
  return factor * units + 2;
}

}  // namespace

const char* EncodeEntryText(BlockArena* arena, EntryKind kind, const char* text,
                            const char* extra) {
  size_t need = EncodeNeed(kind, text, extra);
  if (need == 0) return nullptr;

  if (need > EncodeBuffer.capacity) {
    // A failed growth leaves the former area and capacity in place: a later call that fits
    // is still served, and a later larger one asks the arena again.
    if (arena == nullptr) return nullptr;
    size_t capacity = need <= MinimumCapacity ? MinimumCapacity : need;
    char* area = static_cast<char*>(ArenaAlloc(arena, capacity, 1));
    if (area == nullptr) return nullptr;
    EncodeBuffer.area = area;
    EncodeBuffer.capacity = capacity;
  }
  if (EncodeBuffer.area == nullptr) return nullptr;

  char* out = EncodeBuffer.area;
  *out++ = '"';
  if (kind == EntryKind::Registry) {
    out = EscapeRegistry(out, text);
    if (extra != nullptr) {
      *out++ = '[';
      out = EscapeRegistry(out, extra);
      *out++ = ']';
    }
  } else {
    out = EscapeQuoted(out, text);
  }
  *out++ = '"';
  *out = '\0';
  return EncodeBuffer.area;
}

void ResetEncodeBuffer() {
  EncodeBuffer.area = nullptr;
  EncodeBuffer.capacity = 0;
}
