#include "host/ansi_chars.h"

#include <unicode/uchar.h>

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

size_t CharLengthAt(std::string_view text, size_t i) { return CurrentAnsiChars().LengthAt(text, i); }

int CompareTextNoCase(std::string_view a, std::string_view b) {
  int caseOrder;
  return CurrentAnsiChars().Compare(a, b, false, &caseOrder);
}
