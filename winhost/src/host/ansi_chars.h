// The one character model of the machine's ANSI code page for every reader of ANSI text in the
// stand-in (INF and profile files, REGEDIT4, paths): one- and two-byte characters, which of them
// are blanks, and a folded form of a name for comparing without regard to letter case as
// Windows does (by the Unicode upper case of each character, so that full-width letters fold
// too), and the sort order that lstrcmpA, lstrcmpiA and the registry's names use. Built on the
// code page's tables (host/code_pages.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/code_pages.h"

// The simple case mapping of a code point as Windows' casing table has it: only a mapping that
// the opposite mapping undoes counts (the Kelvin sign and the micro sign stay).
int32_t MapCase(int32_t c, bool lower);

class AnsiChars {
 public:
  explicit AnsiChars(const codepages::CodePageData& page);
  AnsiChars(const AnsiChars&) = delete;
  AnsiChars& operator=(const AnsiChars&) = delete;

  UINT codePage() const { return page_.codePage; }

  // Whether the byte leads a two-byte character.
  bool IsLead(unsigned char b) const { return page_.lead[b]; }

  // Bytes of the character at p (1 or 2). A lead byte takes the next byte as its trail byte
  // unless that is the end, a NUL or a line feed: a line always ends at a line feed.
  int Length(const char* p, const char* end) const {
    if (page_.lead[static_cast<unsigned char>(*p)] && end - p > 1 && p[1] != '\n' && p[1] != '\0')
      return 2;
    return 1;
  }

  // Bytes of the character at text[i] (1 or 2) in text that holds no line ends (names, lines
  // already cut): a lead byte takes the next byte as its trail byte unless that is the end or a
  // NUL. CharLengthAt below is this in the machine's code page now.
  size_t LengthAt(std::string_view text, size_t i) const {
    if (i + 1 < text.size() && text[i + 1] != '\0' &&
        page_.lead[static_cast<unsigned char>(text[i])])
      return 2;
    return 1;
  }

  // A blank: space, tab, vertical tab, form feed, carriage return, and the characters of the
  // code page that stand for Unicode white space (no-break space, the ideographic space).
  bool IsBlank(const char* p, int length) const;

  // The text in a form where two names that differ only in letter case are equal.
  std::string Fold(std::string_view text) const;

  // The text of a Unicode file (UTF-16 little-endian, or UTF-8; no byte-order mark) in this
  // code page, as WideCharToMultiByte would give it: characters without a form become '?'.
  std::string FromUtf16Le(std::string_view bytes) const;
  std::string FromUtf8(std::string_view bytes) const;

  // Compares two texts by the sort weights of their characters, without regard to letter case:
  // negative, zero or positive. Windows sorts with the locale's word sort; here a character's
  // weight is its class (punctuation and controls, then digits, then letters, then the other
  // one-byte characters, then two-byte characters) and its upper case in the page (the page's
  // form of its Unicode upper case, of the same length: a fold never joins a one-byte and a
  // two-byte character). That agrees with Windows on equality of paths and on the order of
  // ASCII letters and digits. With skipUnweighted the characters Windows' sort gives no weight
  // (soft hyphen, the zero-width joiners, the direction marks, the Arabic tatweel) are passed
  // over, as lstrcmpA and lstrcmpiA do; registry names keep them. On a tie, *caseOrder tells
  // the first difference of case (negative when a has the lower-case letter there).
  int Compare(std::string_view a, std::string_view b, bool skipUnweighted, int* caseOrder) const;

  // Compares two texts as Windows' linguistic comparison does (lstrcmpA, lstrcmpiA,
  // CompareStringA): -1, 0 or +1. Each character becomes sort elements: a few stand for two
  // letters (ß as ss, Æ as AE, œ as oe, þ as th, ĳ as ij, and the squared unit signs of the East
  // Asian pages as their letters, ㎏ as kg); a letter with marks sorts with its base letter; a
  // full-width or half-width form sorts with its ordinary form. The texts are compared by the
  // elements' letters first, then their marks, then (unless ignoreCase) their case together
  // with their width, and (even with ignoreCase) their width: small before capital, half-width
  // before ordinary before full-width. The characters without weight are passed over. Names
  // of files and registry keys never go through this: Compare and Fold above equate only a
  // character with its own upper case, one against one.
  int CompareLinguistic(std::string_view a, std::string_view b, bool ignoreCase) const;

 private:
  // The code point of a character, -1 when it is none of the page.
  int32_t CodePoint(const char* p, int length) const;
  std::string FromUnits(const std::u16string& units) const;

  const codepages::CodePageData& page_;
  // Each one-byte character's folded form (a byte, or lead * 256 + trail) and blankness.
  uint16_t foldSingle_[256];
  bool blankSingle_[256];
  // Every character (a byte, or lead * 256 + trail) with the page's form of its upper case
  // (itself where the page has none), or NoWeight for one the sort passes over.
  static constexpr uint32_t NoWeight = 0xFFFFFFFF;
  std::vector<uint32_t> sortUpper_;
  // The sort elements of every character (a byte, or lead * 256 + trail): the elements of
  // character c are elements_[first_[c]] up to elements_[first_[c + 1]].
  struct SortElement {
    uint32_t letter;  // class and code point of the base letter's upper case
    uint32_t marks;   // 0 for a base letter, else the code point of the character's upper case
    uint8_t capital;  // 1 for a capital letter
    uint8_t width;    // 0 half-width, 1 ordinary, 2 full-width
  };
  std::vector<uint32_t> first_;
  std::vector<SortElement> elements_;
};

// The character model of the machine's code page now.
const AnsiChars& CurrentAnsiChars();

// Bytes of the character at text[i] in the machine's code page (1 or 2), for text that holds
// no line ends (names, lines already cut): a lead byte takes the next byte as its trail byte
// unless that is the end or a NUL.
size_t CharLengthAt(std::string_view text, size_t i);

// The order of registry names in the machine's code page: Compare without passing over any
// character.
int CompareTextNoCase(std::string_view a, std::string_view b);
