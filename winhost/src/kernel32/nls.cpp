// National-language functions of the stand-in: the ANSI code page, the description of code
// pages, conversions between code pages and UTF-16, case mapping and character typing. The
// tables, the conversions and the machine's page are host/code_pages.h; character properties
// come from ICU. Where the answers knowingly differ from Windows, docs/code-pages.md says how
// and why.
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cstring>
#include <string>

#include "host/ansi_chars.h"
#include "host/code_pages.h"
#include "dlls/fail.h"
#include "winhost/host.h"
#include "winhost/win32.h"

namespace {

constexpr UINT CpMacCp = 2;
constexpr UINT CpThreadAcp = 3;
constexpr DWORD MbPrecomposed = 0x1;
constexpr DWORD MbComposite = 0x2;
constexpr DWORD MbUseGlyphChars = 0x4;
constexpr DWORD WcDiscardNs = 0x10;
constexpr DWORD WcSepChars = 0x20;
constexpr DWORD WcDefaultChar = 0x40;
constexpr DWORD WcErrInvalidChars = 0x80;
constexpr DWORD WcCompositeCheck = 0x200;
constexpr DWORD LcmapLinguisticCasing = 0x01000000;

using codepages::CodePageData;
using codepages::Decode;
using codepages::Encode;
using codepages::FindCodePage;

// The OEM page that goes with an ANSI page on a Windows installation of that language.
UINT OemCodePageFor(UINT ansi) {
  switch (ansi) {
    case 1250: return 852;
    case 1251: return 866;
    case 1252: return 437;
    case 1253: return 737;
    case 1254: return 857;
    case 1255: return 862;
    case 1256: return 720;
    case 1257: return 775;
    default: return ansi;  // the East Asian pages serve as both
  }
}

const CodePageData* ResolveCodePage(UINT codePage) {
  switch (codePage) {
    case CP_ACP:
    case CpThreadAcp: return &codepages::MachinePage();
    case CP_OEMCP: return FindCodePage(OemCodePageFor(codepages::MachineCodePage()));
    case CpMacCp: return nullptr;
    default: return FindCodePage(codePage);
  }
}

// The checks both conversions make first: the page, or null (the last error set) for missing
// or overlapping buffers, bad lengths or a page there is none of.
const CodePageData* ConversionPage(UINT codePage, const void* src, int srcLength, const void* dest,
                                   int destLength) {
  const CodePageData* page = ResolveCodePage(codePage);
  if (!src || srcLength == 0 || srcLength < -1 || destLength < 0 || (destLength > 0 && !dest) ||
      src == dest || !page) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return page;
}

// The ANSI code page of a locale, which the narrow locale functions convert with. The neutral
// and default locales stand for the machine's own, whose page is the ANSI code page.
UINT CodePageOfLocale(LCID locale) {
  const unsigned language = locale & 0xFFFF;
  const unsigned primary = language & 0x3FF;
  const unsigned sub = language >> 10;
  if (primary == 0) return codepages::MachineCodePage();
  switch (primary) {
    case 0x11: return 932;                                           // Japanese
    case 0x12: return 949;                                           // Korean
    case 0x04: return sub == 1 || sub == 3 || sub == 5 ? 950 : 936;  // Chinese: TW, HK, MO
    case 0x05:
    case 0x0E:
    case 0x15:
    case 0x18:
    case 0x1B:
    case 0x1C:
    case 0x24: return 1250;  // Czech, Hungarian, Polish, Romanian, Slovak, Albanian, Slovenian
    case 0x1A: return sub == 3 || sub == 7 || sub == 8 ? 1251 : 1250;  // Serbian/Bosnian
    case 0x02:
    case 0x19:
    case 0x22:
    case 0x23:
    case 0x2F:
    case 0x3F:
    case 0x40:
    case 0x44:
    case 0x50: return 1251;  // Bulgarian, Russian, Ukrainian, Belarusian, Macedonian, Kazakh, ...
    case 0x08: return 1253;  // Greek
    case 0x1F: return 1254;  // Turkish
    case 0x2C:
    case 0x43: return sub == 2 ? 1251 : 1254;  // Azeri, Uzbek
    case 0x0D: return 1255;                    // Hebrew
    case 0x01:
    case 0x20:
    case 0x29: return 1256;  // Arabic, Urdu, Farsi
    case 0x25:
    case 0x26:
    case 0x27: return 1257;  // Estonian, Latvian, Lithuanian
    case 0x2A: return 1258;  // Vietnamese
    case 0x1E: return 874;   // Thai
    default: return 1252;
  }
}

// Hands a finished result to the caller's buffer: with no room given, its size. With too
// little room, the conversions (like Windows) fill the buffer with the whole characters that
// fit, then fail with ERROR_INSUFFICIENT_BUFFER and 0; `whole` says how many leading units of
// the result end on a character boundary within the room (null: write nothing).
template <class Unit, class Out>
int Deliver(const std::basic_string<Unit>& result, Out* dest, int destLength,
            size_t (*whole)(const std::basic_string<Unit>&, size_t, const void*) = nullptr,
            const void* context = nullptr) {
  const size_t size = result.size();
  if (destLength == 0) return static_cast<int>(size);
  if (size > static_cast<size_t>(destLength)) {
    if (whole) {
      size_t fit = whole(result, static_cast<size_t>(destLength), context);
      if (fit) std::memmove(dest, result.data(), fit * sizeof(Unit));
    }
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  if (size) std::memmove(dest, result.data(), size * sizeof(Unit));
  return static_cast<int>(size);
}

size_t WholeUnits(const std::u16string& s, size_t room, const void*) {
  return room > 0 && U16_IS_LEAD(s[room - 1]) && room < s.size() && U16_IS_TRAIL(s[room]) ? room - 1
                                                                                          : room;
}

size_t WholeBytes(const std::string& s, size_t room, const void* context) {
  const auto* page = static_cast<const CodePageData*>(context);
  size_t i = 0;
  while (i < room) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    size_t length = 1;
    if (page->utf8) {
      length = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    } else if (page->lead[b]) {
      length = 2;
    }
    if (i + length > room) break;
    i += length;
  }
  return i;
}

size_t WideLength(LPCWSTR s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// CT_CTYPE1 bits of one UTF-16 unit, from ICU's character properties, arranged the way
// Windows' own typing table is (compared with Wine's across the BMP): punctuation is every
// Unicode punctuation mark, but symbols and other numbers count as punctuation only within
// Latin-1; titlecase letters are both upper and lower case; the blanks are tab, space,
// no-break space, ideographic space and the byte-order mark.
WORD CharType1(char16_t unit) {
  const UChar32 c = unit;
  const int8_t category = u_charType(c);
  WORD type = 0;
  switch (category) {
    case U_UPPERCASE_LETTER: type |= C1_UPPER | C1_ALPHA; break;
    case U_TITLECASE_LETTER: type |= C1_UPPER | C1_LOWER | C1_ALPHA; break;
    case U_LOWERCASE_LETTER: type |= C1_LOWER | C1_ALPHA; break;
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_LETTER_NUMBER: type |= C1_ALPHA; break;
    case U_DECIMAL_DIGIT_NUMBER: type |= C1_DIGIT; break;
    case U_OTHER_NUMBER:
      if (c < 0x100) {
        type |= C1_PUNCT;
        if (u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) == U_NT_DIGIT) type |= C1_DIGIT;
      }
      break;
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_CONNECTOR_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION: type |= C1_PUNCT; break;
    case U_MATH_SYMBOL:
    case U_CURRENCY_SYMBOL:
    case U_MODIFIER_SYMBOL:
    case U_OTHER_SYMBOL:
      if (c < 0x100) type |= C1_PUNCT;
      break;
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR: type |= C1_CNTRL; break;
    default: break;
  }
  // The feminine and masculine ordinals and the micro sign (letters in Unicode) keep the
  // punctuation mark that Latin-1 gave them.
  if (c == 0xAA || c == 0xB5 || c == 0xBA) type |= C1_PUNCT | C1_LOWER;
  if (c == 0x2071 || c == 0x207F) type |= C1_LOWER;  // superscript i and n
  if (c == 0xAD) type |= C1_PUNCT;                   // the soft hyphen
  if (u_isUWhiteSpace(c)) type |= C1_SPACE;
  if (c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x3000 || c == 0xFEFF) type |= C1_BLANK;
  // Hex digits are the ASCII ones and their full-width forms, not every decimal digit.
  if (u_isxdigit(c) && (c < 0x80 || (c >= 0xFF10 && c <= 0xFF46))) type |= C1_XDIGIT;
  if (category != U_UNASSIGNED) type |= C1_DEFINED;
  return type;
}

bool CaseMap(DWORD flags, const char16_t* s, size_t n, std::u16string* out, DWORD* error) {
  const DWORD kind = flags & ~LcmapLinguisticCasing;
  if (kind != LCMAP_LOWERCASE && kind != LCMAP_UPPERCASE) {
    *error = ERROR_INVALID_FLAGS;
    return false;
  }
  out->assign(s, n);
  for (size_t i = 0; i < n; ++i) {
    char16_t u = (*out)[i];
    if (U16_IS_LEAD(u) && i + 1 < n && U16_IS_TRAIL((*out)[i + 1])) {
      UChar32 c = U16_GET_SUPPLEMENTARY(u, (*out)[i + 1]);
      UChar32 m = MapCase(c, kind == LCMAP_LOWERCASE);
      if (m > 0xFFFF) {
        (*out)[i] = U16_LEAD(m);
        (*out)[i + 1] = U16_TRAIL(m);
      }
      ++i;
      continue;
    }
    UChar32 m = MapCase(u, kind == LCMAP_LOWERCASE);
    // Mapping is unit for unit: a result outside the BMP keeps the original.
    if (m <= 0xFFFF) (*out)[i] = static_cast<char16_t>(m);
  }
  return true;
}

}  // namespace

WINHOST_API UINT WINAPI GetACP(void) { return codepages::MachineCodePage(); }

WINHOST_API BOOL WINAPI GetCPInfo(UINT codePage, LPCPINFO info) {
  DWORD injected;
  if (WINHOST_INJECTED_FAILURE(HostCall::GetCPInfo, &injected)) return Fail(injected);
  const CodePageData* page = ResolveCodePage(codePage);
  if (!page || !info) return Fail(ERROR_INVALID_PARAMETER);
  std::memset(info, 0, sizeof *info);
  info->MaxCharSize = page->maxCharSize;
  info->DefaultChar[0] = page->defaultChar[0];
  info->DefaultChar[1] = page->defaultChar[1];
  // Lead bytes as inclusive ranges, zero pairs after the last.
  int ranges = 0;
  for (int b = 1; b < 256 && ranges < MAX_LEADBYTES / 2;) {
    if (!page->lead[b]) {
      ++b;
      continue;
    }
    int last = b;
    while (last + 1 < 256 && page->lead[last + 1]) ++last;
    info->LeadByte[ranges * 2] = static_cast<BYTE>(b);
    info->LeadByte[ranges * 2 + 1] = static_cast<BYTE>(last);
    ++ranges;
    b = last + 1;
  }
  return TRUE;
}

WINHOST_API int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCCH src, int srcLength,
                                           LPWSTR dest, int destLength) {
  DWORD injected;
  if (WINHOST_INJECTED_FAILURE(HostCall::MultiByteToWideChar, &injected)) return Fail(injected);
  const CodePageData* page = ConversionPage(codePage, src, srcLength, dest, destLength);
  if (!page) return 0;
  const DWORD allowed = page->utf8
                            ? MB_ERR_INVALID_CHARS
                            : MbPrecomposed | MbComposite | MbUseGlyphChars | MB_ERR_INVALID_CHARS;
  if ((flags & ~allowed) || ((flags & MbPrecomposed) && (flags & MbComposite)))
    return Fail(ERROR_INVALID_FLAGS);
  const size_t n = srcLength == -1 ? std::strlen(src) + 1 : static_cast<size_t>(srcLength);
  std::u16string wide;
  if (!Decode(*page, reinterpret_cast<const unsigned char*>(src), n,
              (flags & MB_ERR_INVALID_CHARS) != 0, page->unicodeDefault, &wide)) {
    return Fail(ERROR_NO_UNICODE_TRANSLATION);
  }
  return Deliver(wide, dest, destLength, WholeUnits);
}

WINHOST_API int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWCH src, int srcLength,
                                           LPSTR dest, int destLength, LPCCH defaultChar,
                                           LPBOOL usedDefaultChar) {
  DWORD injected;
  if (WINHOST_INJECTED_FAILURE(HostCall::WideCharToMultiByte, &injected)) return Fail(injected);
  const CodePageData* page = ConversionPage(codePage, src, srcLength, dest, destLength);
  if (!page) return 0;
  if (page->utf8) {
    if (flags & ~WcErrInvalidChars) return Fail(ERROR_INVALID_FLAGS);
    if (defaultChar || usedDefaultChar) return Fail(ERROR_INVALID_PARAMETER);
  } else if (flags & ~(WC_NO_BEST_FIT_CHARS | WcCompositeCheck | WcDiscardNs | WcSepChars |
                       WcDefaultChar)) {
    return Fail(ERROR_INVALID_FLAGS);
  }
  const size_t n = srcLength == -1 ? WideLength(src) + 1 : static_cast<size_t>(srcLength);
  std::string bytes;
  bool used = false;
  if (!Encode(*page, reinterpret_cast<const char16_t*>(src), n, (flags & WC_NO_BEST_FIT_CHARS) != 0,
              (flags & WcErrInvalidChars) != 0, defaultChar, &bytes, &used)) {
    return Fail(ERROR_NO_UNICODE_TRANSLATION);
  }
  int result = Deliver(bytes, dest, destLength, WholeBytes, page);
  if (usedDefaultChar && (result > 0 || destLength == 0)) *usedDefaultChar = used ? TRUE : FALSE;
  return result;
}

WINHOST_API int WINAPI LCMapStringW(LCID locale, DWORD mapFlags, LPCWSTR src, int srcLength,
                                    LPWSTR dest, int destLength) {
  (void)locale;  // simple case mapping is the same in every locale without linguistic casing
  if (!src || srcLength == 0 || srcLength < -1 || destLength < 0 || (destLength > 0 && !dest))
    return Fail(ERROR_INVALID_PARAMETER);
  const size_t n = srcLength == -1 ? WideLength(src) + 1 : static_cast<size_t>(srcLength);
  std::u16string mapped;
  DWORD error = 0;
  if (!CaseMap(mapFlags, reinterpret_cast<const char16_t*>(src), n, &mapped, &error))
    return Fail(error);
  return Deliver(mapped, dest, destLength);
}

WINHOST_API int WINAPI LCMapStringA(LCID locale, DWORD mapFlags, LPCSTR src, int srcLength,
                                    LPSTR dest, int destLength) {
  DWORD injected;
  if (WINHOST_INJECTED_FAILURE(HostCall::LCMapStringA, &injected)) return Fail(injected);
  if (!src || srcLength == 0 || srcLength < -1 || destLength < 0 || (destLength > 0 && !dest))
    return Fail(ERROR_INVALID_PARAMETER);
  const CodePageData* page = FindCodePage(CodePageOfLocale(locale));
  if (!page) return Fail(ERROR_INVALID_PARAMETER);
  const size_t n = srcLength == -1 ? std::strlen(src) + 1 : static_cast<size_t>(srcLength);
  std::u16string wide;
  Decode(*page, reinterpret_cast<const unsigned char*>(src), n, false, page->unicodeDefault, &wide);
  std::u16string mapped;
  DWORD error = 0;
  if (!CaseMap(mapFlags, wide.data(), wide.size(), &mapped, &error)) return Fail(error);
  std::string bytes;
  bool used = false;
  Encode(*page, mapped.data(), mapped.size(), false, false, nullptr, &bytes, &used);
  return Deliver(bytes, dest, destLength);
}

// Linguistic comparison of two texts in the machine's code page (the one character model's
// CompareLinguistic). Served: flags 0 and NORM_IGNORECASE, and locales whose code page is the
// machine's (the default and neutral ones included). A length of -1 means up to the
// terminator; a given length counts bytes and ends early at a zero byte.
WINHOST_API int WINAPI CompareStringA(LCID locale, DWORD flags, LPCSTR a, int aLength, LPCSTR b,
                                      int bLength) {
  if (!a || !b || aLength < -1 || bLength < -1) return Fail(ERROR_INVALID_PARAMETER);
  if (flags & ~static_cast<DWORD>(NORM_IGNORECASE)) return Fail(ERROR_INVALID_FLAGS);
  if (CodePageOfLocale(locale) != codepages::MachineCodePage())
    return Fail(ERROR_INVALID_PARAMETER);
  auto view = [](LPCSTR s, int length) {
    if (length == -1) return std::string_view(s);
    size_t n = 0;
    while (n < static_cast<size_t>(length) && s[n] != '\0') ++n;
    return std::string_view(s, n);
  };
  int r = CurrentAnsiChars().CompareLinguistic(view(a, aLength), view(b, bLength),
                                               (flags & NORM_IGNORECASE) != 0);
  return r < 0 ? CSTR_LESS_THAN : r > 0 ? CSTR_GREATER_THAN : CSTR_EQUAL;
}

WINHOST_API BOOL WINAPI GetStringTypeW(DWORD infoType, LPCWSTR src, int srcLength,
                                       LPWORD charType) {
  if (!src || !charType || srcLength == 0 || srcLength < -1) return Fail(ERROR_INVALID_PARAMETER);
  if (infoType != CT_CTYPE1) return Fail(ERROR_INVALID_FLAGS);
  const size_t n = srcLength == -1 ? WideLength(src) + 1 : static_cast<size_t>(srcLength);
  for (size_t i = 0; i < n; ++i) charType[i] = CharType1(static_cast<char16_t>(src[i]));
  return TRUE;
}

// One type word for each character of the text (a two-byte character gets one word), since the
// text is typed as the UTF-16 it converts to.
WINHOST_API BOOL WINAPI GetStringTypeA(LCID locale, DWORD infoType, LPCSTR src, int srcLength,
                                       LPWORD charType) {
  DWORD injected;
  if (WINHOST_INJECTED_FAILURE(HostCall::GetStringTypeA, &injected)) return Fail(injected);
  if (!src || !charType || srcLength == 0 || srcLength < -1) return Fail(ERROR_INVALID_PARAMETER);
  if (infoType != CT_CTYPE1) return Fail(ERROR_INVALID_FLAGS);
  const CodePageData* page = FindCodePage(CodePageOfLocale(locale));
  if (!page) return Fail(ERROR_INVALID_PARAMETER);
  const size_t n = srcLength == -1 ? std::strlen(src) + 1 : static_cast<size_t>(srcLength);
  std::u16string wide;
  Decode(*page, reinterpret_cast<const unsigned char*>(src), n, false, page->unicodeDefault, &wide);
  for (size_t i = 0; i < wide.size(); ++i) charType[i] = CharType1(wide[i]);
  return TRUE;
}
