// Character walking for the stand-in's readers of ANSI text files (INF and profile files): one-
// and two-byte characters of the machine's code page, which of them are blanks, and a folded
// form of a name for comparing without regard to letter case as Windows does (by the Unicode
// upper case of each character, so that full-width letters fold too).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "winhost/win32.h"

struct UConverter;

class AnsiChars {
 public:
  explicit AnsiChars(UINT codePage);
  ~AnsiChars();
  AnsiChars(const AnsiChars&) = delete;
  AnsiChars& operator=(const AnsiChars&) = delete;

  UINT codePage() const { return codePage_; }

  // Bytes of the character at p (1 or 2). A lead byte takes the next byte as its trail byte
  // unless that is the end, a NUL or a line feed: a line always ends at a line feed.
  int Length(const char* p, const char* end) const {
    if (lead_[static_cast<unsigned char>(*p)] && end - p > 1 && p[1] != '\n' && p[1] != '\0')
      return 2;
    return 1;
  }

  // A blank: space, tab, vertical tab, form feed, carriage return, and the characters of the
  // code page that stand for Unicode white space (no-break space, the ideographic space).
  // ASCII is taken inline: a byte below 0x80 is never a lead byte, so it is a character of
  // its own.
  bool IsBlank(const char* p, int length) const {
    unsigned char b = static_cast<unsigned char>(*p);
    if (length == 1 && b < 0x80) return b == ' ' || (b >= '\t' && b <= '\r' && b != '\n');
    return IsOtherBlank(p, length);
  }

  // The text in a form where two names that differ only in letter case are equal.
  std::string Fold(std::string_view text) const;

  // Text of a Unicode file in this code page: the file's bytes (UTF-16 little-endian, or
  // UTF-8) as UTF-16 units, then the units in this code page, in a string of its exact size;
  // characters it cannot show become '?'. Empty when the bytes cannot be converted.
  static std::u16string Utf16LeUnits(std::string_view bytes);
  static std::u16string Utf8Units(std::string_view bytes);
  std::string FromUnits(const std::u16string& units) const;

 private:
  bool IsOtherBlank(const char* p, int length) const;
  uint32_t UpperOf(uint32_t ch, int length) const;
  bool Decode(const char* p, int length, char16_t* unit) const;

  UINT codePage_;
  bool lead_[256] = {};
  UConverter* converter_ = nullptr;
  mutable std::unordered_map<uint32_t, uint32_t> upper_;
  mutable std::unordered_map<uint32_t, bool> blank_;
};

// The character model of the code page in force now.
const AnsiChars& CurrentAnsiChars();
