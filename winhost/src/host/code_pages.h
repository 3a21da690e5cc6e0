// The code pages of the simulated machine: each page's tables, conversion of its bytes to and
// from UTF-16, and which page is the machine's ANSI code page (what GetACP reports and what
// every reader of ANSI text walks characters by, through host/ansi_chars.h).
//
// Each table is read once from a conversion library on the machine (ICU, or glibc's iconv where
// ICU has no page or serves it less faithfully), never written by hand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "winhost/win32.h"

namespace codepages {

constexpr UINT Utf8CodePage = 65001;

struct CodePageData {
  UINT codePage = 0;
  bool utf8 = false;
  UINT maxCharSize = 1;
  bool lead[256] = {};
  // Code point of each one-byte character, -1 where the byte is no character of its own.
  int32_t single[256];
  // Code point of each two-byte character (lead * 256 + trail), -1 where the pair is no
  // character; empty for a single-byte page.
  std::vector<int32_t> pairs;
  // For each UTF-16 code unit, the page's own form (a byte, or lead * 256 + trail), -1 where
  // the page has none. Only forms that convert back to the same unit count.
  std::vector<int32_t> exact;
  // What an undecodable byte sequence becomes in UTF-16.
  WCHAR unicodeDefault = u'?';
  // What a character without a form becomes in the page (GetCPInfo's DefaultChar).
  BYTE defaultChar[2] = {'?', 0};
};

// The page's tables, read on first use; null when no library on the machine serves the page.
// The result stays valid for the life of the process.
const CodePageData* FindCodePage(UINT codePage);

// The page's closest form for a unit that has no exact form (the library's fallback mapping),
// or -1. Only called for units whose exact form is -1.
int32_t BestFit(const CodePageData& page, WCHAR unit);

// Bytes of the page as UTF-16. A sequence that does not decode becomes `replacement`, or with
// strict the whole conversion fails. A lead byte followed by a zero byte or by the end of the
// input is a character on its own that does not decode; the zero stays a character.
bool Decode(const CodePageData& page, const unsigned char* s, size_t n, bool strict,
            char16_t replacement, std::u16string* out);

// UTF-16 as bytes of the page. A unit without a form there takes its best fit (unless
// noBestFit) or else the default character (the page's own when defaultChar is null or empty),
// and *usedDefault tells whether one did. Only UTF-8 can fail (strict, on a lone surrogate).
bool Encode(const CodePageData& page, const char16_t* s, size_t n, bool noBestFit, bool strict,
            const char* defaultChar, std::string* out, bool* usedDefault);

// The machine's ANSI code page (set with HostSetAnsiCodePage; 1252 after a reset) and its
// tables.
UINT MachineCodePage();
const CodePageData& MachinePage();

}  // namespace codepages
