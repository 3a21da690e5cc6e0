#include "host/ansi_chars.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace {

// The page's form of the upper case of the character with code point cp and form `form`; the
// form itself when the character has no other upper case there.
uint32_t UpperForm(const codepages::CodePageData& page, int32_t cp, uint32_t form) {
  if (cp < 0) return form;
  UChar32 upper = u_toupper(cp);
  if (upper == cp || upper > 0xFFFF || page.exact.empty()) return form;
  int32_t back = page.exact[static_cast<size_t>(upper)];
  return back >= 0 ? static_cast<uint32_t>(back) : form;
}

bool IsAsciiBlank(unsigned char b) { return b == ' ' || (b >= '\t' && b <= '\r' && b != '\n'); }

bool WithoutWeight(int32_t unit) {
  return unit == 0x00AD || unit == 0x0640 || (unit >= 0x200C && unit <= 0x200F);
}

// A character as one number: its byte, or lead * 256 + trail.
uint32_t CharAt(std::string_view text, size_t i, size_t length) {
  uint32_t b = static_cast<unsigned char>(text[i]);
  return length == 2 ? (b << 8) | static_cast<unsigned char>(text[i + 1]) : b;
}

// One character's sort weight without its case, from its folded form.
uint32_t PrimaryWeight(uint32_t folded, size_t length) {
  if (length == 2) return (5u << 16) | folded;
  uint32_t cls;
  if (folded >= '0' && folded <= '9')
    cls = 2;
  else if (folded >= 'A' && folded <= 'Z')
    cls = 3;
  else if (folded < 0x80)
    cls = 1;
  else
    cls = 4;
  return (cls << 16) | folded;
}

// The characters Windows' sort weighs as two letters (each letter with its own case). The
// squared unit signs of the East Asian pages (U+3380-U+33DF) weigh as their letters too; they
// are taken from their compatibility decomposition below.
struct Expansion {
  int32_t unit;
  const char* letters;
};
const Expansion Expansions[] = {
    {0x00C6, "AE"}, {0x00E6, "ae"}, {0x00DE, "TH"}, {0x00FE, "th"}, {0x00DF, "ss"},
    {0x0132, "IJ"}, {0x0133, "ij"}, {0x0152, "OE"}, {0x0153, "oe"},
};

// The decomposition of a code point in one of ICU's normal forms; empty when it has none.
std::u16string Decomposition(bool compatibility, int32_t cp) {
  UErrorCode error = U_ZERO_ERROR;
  const UNormalizer2* form =
      compatibility ? unorm2_getNFKCInstance(&error) : unorm2_getNFCInstance(&error);
  if (U_FAILURE(error)) return {};
  UChar out[32];
  // One step only: the squared litre signs decompose to a script small l, not to ASCII.
  int32_t n = compatibility ? unorm2_getRawDecomposition(form, cp, out, 32, &error)
                            : unorm2_getDecomposition(form, cp, out, 32, &error);
  if (U_FAILURE(error) || n <= 0) return {};
  return std::u16string(reinterpret_cast<const char16_t*>(out), static_cast<size_t>(n));
}

// The sort class and code point of a base letter's upper case: punctuation and controls, then
// digits, then the ASCII letters, then every other character.
uint32_t LetterWeight(int32_t base) {
  int32_t up = MapCase(base, false);
  uint32_t cls = up >= '0' && up <= '9' ? 2 : up >= 'A' && up <= 'Z' ? 3 : up < 0x80 ? 1 : 4;
  return cls << 24 | static_cast<uint32_t>(up) << 2;
}

// Turkish sorts these as letters of their own, each right after its base letter (ö after every
// o, so that ö comes after oe); the machine of code page 1254 has the Turkish locale.
bool TurkishLetter(UINT codePage, int32_t unit) {
  if (codePage != 1254) return false;
  switch (MapCase(unit, false)) {
    case 0x00C7:
    case 0x011E:
    case 0x00D6:
    case 0x015E:
    case 0x00DC: return true;
    default: return false;
  }
}

}  // namespace

int32_t MapCase(int32_t c, bool lower) {
  UChar32 m = lower ? u_tolower(c) : u_toupper(c);
  if (m == c) return c;
  UChar32 back = lower ? u_toupper(m) : u_tolower(m);
  return back == c ? m : c;
}

AnsiChars::AnsiChars(const codepages::CodePageData& page) : page_(page) {
  for (int b = 0; b < 256; ++b) {
    if (b < 0x80) {
      foldSingle_[b] = static_cast<uint16_t>(b >= 'a' && b <= 'z' ? b - 0x20 : b);
      blankSingle_[b] = IsAsciiBlank(static_cast<unsigned char>(b));
    } else {
      foldSingle_[b] = static_cast<uint16_t>(UpperForm(page, page.single[b], b));
      blankSingle_[b] = page.single[b] >= 0 && u_isspace(page.single[b]);
    }
  }
  sortUpper_.resize(0x10000);
  for (uint32_t c = 0; c < 0x10000; ++c) sortUpper_[c] = c;
  for (uint32_t c = 'a'; c <= 'z'; ++c) sortUpper_[c] = c - ('a' - 'A');
  auto fold = [&](uint32_t c, int32_t unit, bool pair) {
    if (unit < 0 || unit > 0xFFFF) return;
    if (WithoutWeight(unit)) {
      sortUpper_[c] = NoWeight;
      return;
    }
    // The page's own form of the upper case: two forms of one character (932 and 950 have
    // such duplicates) are one character, as Windows compares them in Unicode.
    int32_t upper = MapCase(unit, false);
    if (upper > 0xFFFF) upper = unit;
    int32_t form = page.exact.empty() ? -1 : page.exact[upper];
    if (form >= 0 && (form > 0xFF) == pair) sortUpper_[c] = static_cast<uint32_t>(form);
  };
  for (uint32_t b = 0x80; b < 0x100; ++b) {
    if (!page.lead[b]) {
      fold(b, page.single[b], false);
      continue;
    }
    if (page.pairs.empty()) continue;
    for (uint32_t t = 0; t < 0x100; ++t) fold(b << 8 | t, page.pairs[b << 8 | t], true);
  }
  // Sort elements of every character of the page.
  first_.assign(0x10001, 0);
  for (uint32_t c = 0; c < 0x10000; ++c) {
    first_[c] = static_cast<uint32_t>(elements_.size());
    int32_t unit = -1;
    if (c < 0x100)
      unit = page.single[c];
    else if (page.lead[c >> 8] && !page.pairs.empty())
      unit = page.pairs[c];
    if (unit < 0 || unit > 0xFFFF) {
      // No character of the page: it weighs as its bytes, after every character.
      elements_.push_back({5u << 24 | c, 0, 0, 1});
      continue;
    }
    if (WithoutWeight(unit)) continue;
    auto letters = [&](std::u16string_view text) {
      for (char16_t l : text)
        elements_.push_back({LetterWeight(l), 0, static_cast<uint8_t>(l >= 'A' && l <= 'Z'), 1});
    };
    bool expanded = false;
    for (const Expansion& e : Expansions)
      if (e.unit == unit) {
        std::string_view l(e.letters);
        letters(std::u16string(l.begin(), l.end()));
        expanded = true;
      }
    if (!expanded && unit >= 0x3380 && unit <= 0x33DF) {
      std::u16string d = Decomposition(true, unit);
      bool ascii = d.size() >= 2;
      for (char16_t l : d) ascii = ascii && ((l >= 'A' && l <= 'Z') || (l >= 'a' && l <= 'z'));
      if (ascii) {
        letters(d);
        expanded = true;
      }
    }
    if (expanded) continue;
    uint8_t width = 1;
    // The full-width forms of ASCII weigh as the ASCII characters, and come after them when
    // nothing else differs.
    if (unit >= 0xFF01 && unit <= 0xFF5E) {
      width = 2;
      unit -= 0xFEE0;
    } else if (unit >= 0xFF61 && unit <= 0xFFDC) {
      std::u16string d = Decomposition(true, unit);
      if (d.size() == 1) {
        unit = d[0];
        width = 0;
      }
    }
    // A letter with marks: its base letter, and the marks weighed after every letter.
    int32_t base = unit;
    uint32_t marks = 0;
    std::u16string d = Decomposition(false, unit);
    if (d.size() >= 2 && !U16_IS_SURROGATE(d[0])) {
      bool combining = true;
      for (size_t k = 1; k < d.size(); ++k) combining = combining && u_getCombiningClass(d[k]) > 0;
      if (combining) {
        base = d[0];
        marks = static_cast<uint32_t>(MapCase(unit, false));
      }
    }
    // The Japanese and the Korean sort weigh the backslash (which their pages show as the yen
    // and the won sign) as the full-width reverse solidus with a mark: it comes after it
    // before case is looked at.
    if (c == 0x5C && (page.codePage == 932 || page.codePage == 949)) marks = 1;
    if (TurkishLetter(page.codePage, unit)) {
      elements_.push_back({LetterWeight(base) + 1, 0,
                           static_cast<uint8_t>(MapCase(unit, true) != unit ? 1 : 0), width});
      continue;
    }
    elements_.push_back({LetterWeight(base), marks,
                         static_cast<uint8_t>(MapCase(unit, true) != unit ? 1 : 0), width});
  }
  first_[0x10000] = static_cast<uint32_t>(elements_.size());
}

int AnsiChars::Compare(std::string_view a, std::string_view b, bool skipUnweighted,
                       int* caseOrder) const {
  size_t i = 0, j = 0;
  *caseOrder = 0;
  // The next character of text at *at that counts: its length, its bytes and its folded form.
  auto next = [&](std::string_view text, size_t* at, size_t* length, uint32_t* c, uint32_t* f) {
    while (*at < text.size()) {
      *length = LengthAt(text, *at);
      *c = CharAt(text, *at, *length);
      *f = sortUpper_[*c];
      if (*f != NoWeight) return;
      if (!skipUnweighted) {
        *f = *c;
        return;
      }
      *at += *length;
    }
  };
  for (;;) {
    size_t la = 0, lb = 0;
    uint32_t ca = 0, cb = 0, fa = 0, fb = 0;
    next(a, &i, &la, &ca, &fa);
    next(b, &j, &lb, &cb, &fb);
    if (i >= a.size() || j >= b.size()) break;
    uint32_t wa = PrimaryWeight(fa, la), wb = PrimaryWeight(fb, lb);
    if (wa != wb) return wa < wb ? -1 : 1;
    if (*caseOrder == 0 && ca != cb) {
      // Same weight, different characters: one letter in two cases. Lower case first (the
      // character that is not its own upper case).
      bool aLower = ca != fa, bLower = cb != fb;
      *caseOrder = aLower != bLower ? (aLower ? -1 : 1) : (ca < cb ? -1 : 1);
    }
    i += la;
    j += lb;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

int AnsiChars::CompareLinguistic(std::string_view a, std::string_view b, bool ignoreCase) const {
  auto elements = [&](std::string_view text) {
    std::vector<SortElement> out;
    for (size_t i = 0; i < text.size();) {
      size_t length = LengthAt(text, i);
      uint32_t c = CharAt(text, i, length);
      out.insert(out.end(), elements_.begin() + first_[c], elements_.begin() + first_[c + 1]);
      i += length;
    }
    return out;
  };
  std::vector<SortElement> ea = elements(a), eb = elements(b);
  // One level after the other: the first difference of the level decides, and a text that is
  // the start of the other comes first.
  auto level = [&](auto key) {
    for (size_t k = 0; k < ea.size() && k < eb.size(); ++k) {
      uint32_t ka = key(ea[k]), kb = key(eb[k]);
      if (ka != kb) return ka < kb ? -1 : 1;
    }
    return ea.size() == eb.size() ? 0 : (ea.size() < eb.size() ? -1 : 1);
  };
  int r = level([](const SortElement& e) { return e.letter; });
  if (r == 0) r = level([](const SortElement& e) { return e.marks; });
  if (r == 0)
    r = level([ignoreCase](const SortElement& e) {
      return static_cast<uint32_t>(ignoreCase ? e.width : e.capital * 3 + e.width);
    });
  return r;
}

int32_t AnsiChars::CodePoint(const char* p, int length) const {
  unsigned char b = static_cast<unsigned char>(*p);
  if (length == 1) return page_.single[b];
  if (page_.pairs.empty()) return -1;
  return page_.pairs[b * 256 + static_cast<unsigned char>(p[1])];
}

bool AnsiChars::IsBlank(const char* p, int length) const {
  if (length == 1) return blankSingle_[static_cast<unsigned char>(*p)];
  int32_t cp = CodePoint(p, length);
  return cp >= 0 && u_isspace(cp);
}

std::string AnsiChars::Fold(std::string_view text) const {
  std::string out;
  out.reserve(text.size());
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    int n = Length(p, end);
    unsigned char b = static_cast<unsigned char>(*p);
    uint32_t upper;
    if (n == 1) {
      upper = foldSingle_[b];
    } else {
      uint32_t form = b << 8 | static_cast<unsigned char>(p[1]);
      upper = UpperForm(page_, CodePoint(p, n), form);
    }
    // The folded form keeps character boundaries: a two-byte result is marked so that it
    // cannot equal two one-byte characters.
    if (upper > 0xFF) {
      out.push_back('\x01');
      out.push_back(static_cast<char>(upper >> 8));
    }
    out.push_back(static_cast<char>(upper));
    p += n;
  }
  return out;
}

std::string AnsiChars::FromUnits(const std::u16string& units) const {
  std::string out;
  bool usedDefault = false;
  codepages::Encode(page_, units.data(), units.size(), false, false, nullptr, &out, &usedDefault);
  return out;
}

std::string AnsiChars::FromUtf16Le(std::string_view bytes) const {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          static_cast<unsigned char>(bytes[i + 1]) << 8));
  return FromUnits(units);
}

std::string AnsiChars::FromUtf8(std::string_view bytes) const {
  std::u16string units;
  codepages::Decode(*codepages::FindCodePage(codepages::Utf8CodePage),
                    reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), false,
                    0xFFFD, &units);
  return FromUnits(units);
}

const AnsiChars& CurrentAnsiChars() {
  // One model per code page, made on first use; the pages' tables live as long as the program,
  // and so do the models. The one given last is given again without the lock while the page
  // stays (callers walking text a character at a time ask for it often).
  static std::mutex lock;
  static std::map<UINT, std::unique_ptr<AnsiChars>> models;
  static std::atomic<const AnsiChars*> last{nullptr};
  const codepages::CodePageData& page = codepages::MachinePage();
  const AnsiChars* seen = last.load(std::memory_order_acquire);
  if (seen && seen->codePage() == page.codePage) return *seen;
  std::lock_guard<std::mutex> guard(lock);
  std::unique_ptr<AnsiChars>& model = models[page.codePage];
  if (!model) model = std::make_unique<AnsiChars>(page);
  last.store(model.get(), std::memory_order_release);
  return *model;
}

size_t CharLengthAt(std::string_view text, size_t i) {
  return CurrentAnsiChars().LengthAt(text, i);
}

int CompareTextNoCase(std::string_view a, std::string_view b) {
  int caseOrder;
  return CurrentAnsiChars().Compare(a, b, false, &caseOrder);
}
