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

}  // namespace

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
