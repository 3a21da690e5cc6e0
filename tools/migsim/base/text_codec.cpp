#include "migsim/base/text_codec.h"

#include <cstdint>

#include "winhost/host.h"
#include "winhost/win32.h"

namespace migsim {

namespace {
const std::string ReplacementChar = "\xEF\xBF\xBD";

void AppendUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}
}  // namespace

std::string ToUtf8(unsigned codePage, const std::string& ansi) {
  return HostDecodeToUtf8(codePage, ansi);
}

bool IsCodePageText(unsigned codePage, const std::string& ansi) {
  if (ansi.find(ReplacementChar) != std::string::npos) {
    // Only a UTF-8 page could hold these bytes as text; the ANSI pages never do.
    return false;
  }
  return HostDecodeToUtf8(codePage, ansi).find(ReplacementChar) == std::string::npos;
}

bool ToAnsi(unsigned codePage, const std::string& utf8, std::string* ansi) {
  return HostEncodeFromUtf8(codePage, utf8, ansi);
}

bool IsUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t extra;
    unsigned min;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, min = 0x10000;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    unsigned cp = c & (0x3F >> extra);
    for (size_t k = 1; k <= extra; ++k) {
      unsigned char t = static_cast<unsigned char>(text[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

std::string AsciiLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && AsciiLower(a) == AsciiLower(b);
}

std::string FoldName(unsigned codePage, const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {  // the common case, and the same fold in every code page
      out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c));
      ++i;
      continue;
    }
    size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    if (i + n > utf8.size()) n = utf8.size() - i;
    std::string ch = utf8.substr(i, n);
    i += n;
    // Only characters of the Basic Multilingual Plane have a case mapping here.
    if (n != 2 && n != 3) {
      out += ch;
      continue;
    }
    uint32_t cp = n == 2 ? ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(ch[1]) & 0x3Fu)
                         : ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(ch[1]) & 0x3Fu) << 6) |
                               (static_cast<unsigned char>(ch[2]) & 0x3Fu);
    WCHAR unit = static_cast<WCHAR>(cp), upper = 0;
    std::string upperUtf8, ansi;
    if ((cp >= 0xD800 && cp <= 0xDFFF) ||
        LCMapStringW(0, LCMAP_UPPERCASE, &unit, 1, &upper, 1) != 1 || upper == unit) {
      out += ch;
      continue;
    }
    AppendUtf8(upper, &upperUtf8);
    out += ToAnsi(codePage, upperUtf8, &ansi) ? upperUtf8 : ch;
  }
  return out;
}

bool EqualNameNoCase(unsigned codePage, const std::string& a, const std::string& b) {
  return FoldName(codePage, a) == FoldName(codePage, b);
}

bool EqualAnsiPathNoCase(unsigned codePage, const std::string& a, const std::string& b) {
  return EqualNameNoCase(codePage, ToUtf8(codePage, a), ToUtf8(codePage, b));
}

size_t Utf8SequenceAt(const std::string& text, size_t i) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  return n && i + n <= text.size() && IsUtf8(text.substr(i, n)) ? n : 0;
}

}  // namespace migsim
