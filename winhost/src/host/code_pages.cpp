// Code-page tables read from the machine's conversion libraries, conversions through them, and
// the machine's ANSI code page.
//
// A page is probed, not described by hand: every byte is decoded alone (a byte that the library
// reports as the start of an unfinished sequence is a lead byte), every lead byte with every
// trail byte is decoded as a pair, and the reverse direction is the inverse of that decoding, so
// a character's "exact" form is always one that converts back to the same character (what
// Windows means by a conversion without best fit). Where several byte forms decode to the same
// character, the library's own encoder picks the form.
#include <iconv.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "host/code_pages.h"
#include "host/internal.h"
#include "winhost/host.h"

namespace codepages {
namespace {

enum Source { Icu = 1, Iconv = 2 };

struct Candidate {
  Source source;
  std::string name;
};

std::vector<Candidate> CandidatesFor(UINT codePage) {
  const std::string n = std::to_string(codePage);
  // ICU's windows-932 is the IBM PC variant that swaps the controls 0x1A, 0x1C and 0x7F;
  // glibc's CP932 keeps them where Windows has them.
  if (codePage == 932) return {{Iconv, "CP932"}, {Icu, "windows-932"}};
  // ICU has no Johab converter.
  if (codePage == 1361) return {{Iconv, "JOHAB"}, {Iconv, "CP1361"}};
  std::vector<Candidate> list = {
      {Icu, "windows-" + n}, {Icu, "ibm-" + n}, {Iconv, "CP" + n}, {Iconv, "WINDOWS-" + n}};
  // Windows numbers for pages that the libraries know by their standard names.
  if (codePage >= 28591 && codePage <= 28605)
    list.push_back({Iconv, "ISO-8859-" + std::to_string(codePage - 28590)});
  if (codePage == 20127) list.insert(list.begin(), {Iconv, "US-ASCII"});
  if (codePage == 20866) list.push_back({Iconv, "KOI8-R"});
  if (codePage == 21866) list.push_back({Iconv, "KOI8-U"});
  if (codePage == 51936) list.push_back({Iconv, "EUC-CN"});
  if (codePage == 51949) list.insert(list.begin(), {Iconv, "EUC-KR"});
  if (codePage == 10000) list.insert(list.begin(), {Iconv, "MACINTOSH"});
  return list;
}

// One open converter of either library, decoding or encoding one character at a time.
class Converter {
 public:
  Converter(Source source, const std::string& name) {
    if (source == Icu) {
      UErrorCode status = U_ZERO_ERROR;
      icu_ = ucnv_open(name.c_str(), &status);
      if (U_FAILURE(status) || !icu_) {
        icu_ = nullptr;
        return;
      }
      // Only byte-oriented pages of one or two bytes a character are Windows-style ANSI pages;
      // the UTF and stateful converters that share the ibm-N names are not.
      UConverterType type = ucnv_getType(icu_);
      bool byteOriented = type == UCNV_SBCS || type == UCNV_DBCS || type == UCNV_MBCS ||
                          type == UCNV_LATIN_1 || type == UCNV_US_ASCII;
      if (!byteOriented || ucnv_getMaxCharSize(icu_) > 2) {
        ucnv_close(icu_);
        icu_ = nullptr;
        return;
      }
      ucnv_setToUCallBack(icu_, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
      ucnv_setFromUCallBack(icu_, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
      ok_ = U_SUCCESS(status);
    } else {
      decode_ = iconv_open("UTF-16LE", name.c_str());
      encode_ = iconv_open(name.c_str(), "UTF-16LE");
      ok_ = decode_ != reinterpret_cast<iconv_t>(-1) && encode_ != reinterpret_cast<iconv_t>(-1);
    }
  }
  ~Converter() {
    if (icu_) ucnv_close(icu_);
    if (decode_ != reinterpret_cast<iconv_t>(-1)) iconv_close(decode_);
    if (encode_ != reinterpret_cast<iconv_t>(-1)) iconv_close(encode_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool ok() const { return ok_; }

  enum class Decoded { Char, Incomplete, Invalid };

  // Decodes exactly the given bytes as one character.
  Decoded Decode(const unsigned char* bytes, size_t length, int32_t* codePoint) {
    char16_t out[4];
    size_t units = 0;
    if (icu_) {
      UErrorCode status = U_ZERO_ERROR;
      ucnv_resetToUnicode(icu_);
      int32_t n = ucnv_toUChars(icu_, reinterpret_cast<UChar*>(out), 4,
                                reinterpret_cast<const char*>(bytes), static_cast<int32_t>(length),
                                &status);
      if (status == U_TRUNCATED_CHAR_FOUND) return Decoded::Incomplete;
      if (U_FAILURE(status)) return Decoded::Invalid;
      units = static_cast<size_t>(n);
    } else {
      iconv(decode_, nullptr, nullptr, nullptr, nullptr);
      char* in = reinterpret_cast<char*>(const_cast<unsigned char*>(bytes));
      size_t inLeft = length;
      char* o = reinterpret_cast<char*>(out);
      size_t outLeft = sizeof out;
      if (iconv(decode_, &in, &inLeft, &o, &outLeft) == static_cast<size_t>(-1))
        return errno == EINVAL ? Decoded::Incomplete : Decoded::Invalid;
      // A character still held in the converter's state would come out on the flush.
      if (iconv(decode_, nullptr, nullptr, &o, &outLeft) == static_cast<size_t>(-1))
        return Decoded::Invalid;
      units = (sizeof out - outLeft) / 2;
    }
    if (units == 1 && (out[0] < 0xD800 || out[0] > 0xDFFF)) {
      *codePoint = out[0];
      return Decoded::Char;
    }
    if (units == 2 && out[0] >= 0xD800 && out[0] < 0xDC00 && out[1] >= 0xDC00 && out[1] <= 0xDFFF) {
      *codePoint = 0x10000 + ((out[0] - 0xD800) << 10) + (out[1] - 0xDC00);
      return Decoded::Char;
    }
    return Decoded::Invalid;
  }

  // The page's form of one UTF-16 unit as a byte or a lead/trail pair, or -1. With fallback,
  // the library's one-way (best-fit) mappings count too.
  int32_t Encode(char16_t unit, bool fallback) {
    unsigned char out[8];
    size_t length = 0;
    if (icu_) {
      UErrorCode status = U_ZERO_ERROR;
      ucnv_resetFromUnicode(icu_);
      ucnv_setFallback(icu_, fallback ? 1 : 0);
      int32_t n = ucnv_fromUChars(icu_, reinterpret_cast<char*>(out), sizeof out,
                                  reinterpret_cast<const UChar*>(&unit), 1, &status);
      if (U_FAILURE(status)) return -1;
      length = static_cast<size_t>(n);
    } else {
      if (fallback) return -1;  // glibc has no one-way mappings to offer
      iconv(encode_, nullptr, nullptr, nullptr, nullptr);
      char* in = reinterpret_cast<char*>(&unit);
      size_t inLeft = 2;
      char* o = reinterpret_cast<char*>(out);
      size_t outLeft = sizeof out;
      if (iconv(encode_, &in, &inLeft, &o, &outLeft) == static_cast<size_t>(-1)) return -1;
      length = sizeof out - outLeft;
    }
    if (length == 1) return out[0];
    if (length == 2) return out[0] * 256 + out[1];
    return -1;
  }

 private:
  bool ok_ = false;
  UConverter* icu_ = nullptr;
  iconv_t decode_ = reinterpret_cast<iconv_t>(-1);
  iconv_t encode_ = reinterpret_cast<iconv_t>(-1);
};

struct Entry {
  std::unique_ptr<CodePageData> data;  // null: no library serves the page
  std::unique_ptr<Converter> converter;
  std::unordered_map<char16_t, int32_t> bestFit;
};

std::mutex cacheMutex;
std::map<UINT, Entry>& Cache() {
  static std::map<UINT, Entry> cache;
  return cache;
}

bool Build(CodePageData& page, Converter& converter) {
  for (int32_t& c : page.single) c = -1;
  int leads = 0;
  int chars = 0;
  for (int b = 0; b < 256; ++b) {
    unsigned char byte = static_cast<unsigned char>(b);
    int32_t cp = -1;
    switch (converter.Decode(&byte, 1, &cp)) {
      case Converter::Decoded::Char:
        page.single[b] = cp;
        ++chars;
        break;
      case Converter::Decoded::Incomplete:
        // The terminator is never a lead byte.
        if (b != 0) {
          page.lead[b] = true;
          ++leads;
        }
        break;
      case Converter::Decoded::Invalid: break;
    }
  }
  if (chars == 0) return false;
  if (leads > 0) {
    page.pairs.assign(65536, -1);
    for (int l = 1; l < 256; ++l) {
      if (!page.lead[l]) continue;
      for (int t = 0; t < 256; ++t) {
        unsigned char bytes[2] = {static_cast<unsigned char>(l), static_cast<unsigned char>(t)};
        int32_t cp = -1;
        Converter::Decoded d = converter.Decode(bytes, 2, &cp);
        // A page whose characters run longer than two bytes is not an ANSI page.
        if (d == Converter::Decoded::Incomplete) return false;
        if (d == Converter::Decoded::Char) page.pairs[l * 256 + t] = cp;
      }
    }
    page.maxCharSize = 2;
  }
  return true;
}

void BuildReverse(CodePageData& page, Converter& converter) {
  page.exact.assign(65536, -1);
  std::vector<unsigned char> forms(65536, 0);
  auto add = [&](int32_t cp, int32_t form) {
    if (cp < 0 || cp > 0xFFFF) return;
    if (forms[cp]++ == 0) page.exact[cp] = form;
  };
  for (int b = 0; b < 256; ++b) add(page.single[b], b);
  if (!page.pairs.empty())
    for (int v = 0; v < 65536; ++v) add(page.pairs[v], v);
  for (int u = 0; u < 65536; ++u) {
    if (forms[u] < 2) continue;
    int32_t chosen = converter.Encode(static_cast<char16_t>(u), false);
    if (chosen < 0) continue;
    int32_t back = chosen < 256         ? page.single[chosen]
                   : page.pairs.empty() ? -1
                                        : page.pairs[chosen];
    if (back == u) page.exact[u] = chosen;
  }
}

std::unique_ptr<CodePageData> Utf8Page() {
  auto page = std::make_unique<CodePageData>();
  page->codePage = Utf8CodePage;
  page->utf8 = true;
  page->maxCharSize = 4;
  for (int b = 0; b < 128; ++b) page->single[b] = b;
  for (int b = 128; b < 256; ++b) page->single[b] = -1;
  page->unicodeDefault = 0xFFFD;
  return page;
}

Entry& Load(UINT codePage) {
  auto& cache = Cache();
  auto found = cache.find(codePage);
  if (found != cache.end()) return found->second;
  Entry& entry = cache[codePage];
  if (codePage == Utf8CodePage) {
    entry.data = Utf8Page();
    return entry;
  }
  // Code pages 0-3 are the CP_ACP family of aliases, never pages of their own.
  if (codePage < 4) return entry;
  for (const Candidate& c : CandidatesFor(codePage)) {
    auto converter = std::make_unique<Converter>(c.source, c.name);
    if (!converter->ok()) continue;
    auto page = std::make_unique<CodePageData>();
    page->codePage = codePage;
    if (!Build(*page, *converter)) continue;
    if (codePage == 1361 && page->single[0x5C] == 0x20A9) {
      // glibc follows KS C 5601 and reads 0x5C as the won sign; Windows keeps the backslash,
      // which paths in this page depend on.
      page->single[0x5C] = 0x5C;
    }
    BuildReverse(*page, *converter);
    if (codePage == 1361 && page->exact[0x20A9] == 0x5C) page->exact[0x20A9] = -1;
    // Windows turns undecodable Shift-JIS into the katakana middle dot, other pages into '?'.
    page->unicodeDefault = codePage == 932 && page->exact[0x30FB] >= 0 ? 0x30FB : u'?';
    int32_t question = page->exact[u'?'];
    if (question >= 0 && question < 256) page->defaultChar[0] = static_cast<BYTE>(question);
    entry.data = std::move(page);
    entry.converter = std::move(converter);
    break;
  }
  return entry;
}

void AppendCodePoint(std::u16string* out, int32_t cp) {
  if (cp > 0xFFFF) {
    cp -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out->push_back(static_cast<char16_t>(cp));
  }
}

}  // namespace

const CodePageData* FindCodePage(UINT codePage) {
  std::lock_guard<std::mutex> lock(cacheMutex);
  return Load(codePage).data.get();
}

int32_t BestFit(const CodePageData& page, WCHAR unit) {
  if (page.utf8) return -1;
  std::lock_guard<std::mutex> lock(cacheMutex);
  Entry& entry = Load(page.codePage);
  if (!entry.converter) return -1;
  auto found = entry.bestFit.find(unit);
  if (found != entry.bestFit.end()) return found->second;
  int32_t form = entry.converter->Encode(unit, true);
  // A best fit must itself be a character of the page, and never turns a printable character
  // into a control (ICU's windows-936 sends the half-width arrows to the C0 controls).
  if (form >= 0) {
    int32_t back = form < 256 ? page.single[form] : page.pairs.empty() ? -1 : page.pairs[form];
    bool control = back >= 0 && (back < 0x20 || back == 0x7F);
    bool fromControl = unit < 0x20 || (unit >= 0x7F && unit < 0xA0);
    if (back < 0 || (control && !fromControl)) form = -1;
  }
  entry.bestFit.emplace(unit, form);
  return form;
}

bool Decode(const CodePageData& page, const unsigned char* s, size_t n, bool strict,
            char16_t replacement, std::u16string* out) {
  out->clear();
  if (page.utf8) {
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    const UChar32 sub = strict ? U_SENTINEL : static_cast<UChar32>(replacement);
    u_strFromUTF8WithSub(nullptr, 0, &length, reinterpret_cast<const char*>(s),
                         static_cast<int32_t>(n), sub, nullptr, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return false;
    out->resize(static_cast<size_t>(length));
    status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out->data()), length, &length,
                         reinterpret_cast<const char*>(s), static_cast<int32_t>(n), sub, nullptr,
                         &status);
    return U_SUCCESS(status);
  }
  for (size_t i = 0; i < n;) {
    const unsigned char b = s[i];
    int32_t cp;
    if (page.lead[b]) {
      if (i + 1 < n && s[i + 1] != 0) {
        cp = page.pairs[b * 256 + s[i + 1]];
        i += 2;
      } else {
        cp = -1;
        i += 1;
      }
    } else {
      cp = page.single[b];
      i += 1;
    }
    if (cp < 0) {
      if (strict) return false;
      out->push_back(replacement);
    } else {
      AppendCodePoint(out, cp);
    }
  }
  return true;
}

bool Encode(const CodePageData& page, const char16_t* s, size_t n, bool noBestFit, bool strict,
            const char* defaultChar, std::string* out, bool* usedDefault) {
  out->clear();
  *usedDefault = false;
  if (page.utf8) {
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    const UChar32 sub = strict ? U_SENTINEL : 0xFFFD;
    u_strToUTF8WithSub(nullptr, 0, &length, reinterpret_cast<const UChar*>(s),
                       static_cast<int32_t>(n), sub, nullptr, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return false;
    out->resize(static_cast<size_t>(length));
    status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out->data(), length, &length, reinterpret_cast<const UChar*>(s),
                       static_cast<int32_t>(n), sub, nullptr, &status);
    return U_SUCCESS(status);
  }
  std::string fallback;
  if (defaultChar && defaultChar[0]) {
    fallback.push_back(defaultChar[0]);
    if (page.lead[static_cast<unsigned char>(defaultChar[0])] && defaultChar[1])
      fallback.push_back(defaultChar[1]);
  } else {
    fallback.push_back(static_cast<char>(page.defaultChar[0]));
    if (page.defaultChar[1]) fallback.push_back(static_cast<char>(page.defaultChar[1]));
  }
  for (size_t i = 0; i < n; ++i) {
    int32_t form = page.exact[s[i]];
    if (form < 0 && !noBestFit) form = BestFit(page, s[i]);
    if (form < 0) {
      *out += fallback;
      *usedDefault = true;
    } else if (form < 256) {
      out->push_back(static_cast<char>(form));
    } else {
      out->push_back(static_cast<char>(form >> 8));
      out->push_back(static_cast<char>(form & 0xFF));
    }
  }
  return true;
}

namespace {

constexpr UINT DefaultAnsiCodePage = 1252;
std::atomic<const CodePageData*> machinePage{nullptr};

}  // namespace

const CodePageData& MachinePage() {
  const CodePageData* page = machinePage.load();
  if (!page) {
    page = FindCodePage(DefaultAnsiCodePage);
    machinePage.store(page);
  }
  return *page;
}

UINT MachineCodePage() { return MachinePage().codePage; }

}  // namespace codepages

// ---- The host controls of the code pages ----------------------------------------------------

using codepages::CodePageData;
using codepages::FindCodePage;
using codepages::Utf8CodePage;

void ResetCodePages() { codepages::machinePage.store(nullptr); }

bool HostIsCodePageSupported(UINT codePage) {
  return codePage >= 4 && FindCodePage(codePage) != nullptr;
}

bool HostSetAnsiCodePage(UINT codePage) {
  if (codePage < 4) return false;
  const CodePageData* page = FindCodePage(codePage);
  // An ANSI page has characters of one or two bytes; UTF-8 is served for conversions only.
  if (!page || page->maxCharSize > 2) return false;
  codepages::machinePage.store(page);
  return true;
}

std::string HostDecodeToUtf8(UINT codePage, const std::string& bytes) {
  const CodePageData* page = codePage >= 4 ? FindCodePage(codePage) : nullptr;
  std::u16string wide;
  if (page) {
    codepages::Decode(*page, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      false, 0xFFFD, &wide);
  } else {
    for (unsigned char b : bytes) wide.push_back(b < 0x80 ? b : 0xFFFD);
  }
  std::string utf8;
  bool used = false;
  codepages::Encode(*FindCodePage(Utf8CodePage), wide.data(), wide.size(), false, false, nullptr,
                    &utf8, &used);
  return utf8;
}

bool HostEncodeFromUtf8(UINT codePage, const std::string& utf8, std::string* bytes) {
  const CodePageData* page = codePage >= 4 ? FindCodePage(codePage) : nullptr;
  if (!page) return false;
  std::u16string wide;
  if (!codepages::Decode(*FindCodePage(Utf8CodePage),
                         reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size(), true, 0,
                         &wide))
    return false;
  if (page->utf8) {
    *bytes = utf8;
    return true;
  }
  std::string out;
  bool used = false;
  codepages::Encode(*page, wide.data(), wide.size(), true, false, nullptr, &out, &used);
  if (used) return false;
  *bytes = out;
  return true;
}
