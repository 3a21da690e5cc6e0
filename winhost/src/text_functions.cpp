// The kernel's and the window manager's text functions on byte text in the ANSI code page.
//
// Comparison: Windows compares with the locale's word sort. Here a character's weight is its
// class (punctuation and controls, then digits, then letters, then the other one-byte
// characters, then two-byte characters) and its byte value, letters folded to lower case; text
// that is equal but for letter case sorts lower case first. That agrees with Windows on
// equality of paths and on the order of ASCII letters and digits; see the registry and memory
// notes in docs/ for where the orders part.
#include <cstring>
#include <string>

#include "internal.h"
#include "registry_internal.h"
#include "winhost/host.h"

namespace {

// Windows' output limit of wsprintfA and wvsprintfA, terminator included.
constexpr size_t kFormatLimit = 1024;

unsigned char FoldLetter(unsigned char b) {
  if (b >= 'A' && b <= 'Z') return static_cast<unsigned char>(b + ('a' - 'A'));
  if (NlsAnsiCodePage() == 1252) {
    // The Latin-1 capitals and the four capitals that 1252 adds in 0x80-0x9F.
    if (b >= 0xC0 && b <= 0xDE && b != 0xD7) return static_cast<unsigned char>(b + 0x20);
    if (b == 0x8A || b == 0x8C || b == 0x8E) return static_cast<unsigned char>(b + 0x10);
    if (b == 0x9F) return 0xFF;
  }
  return b;
}

bool IsLetter(unsigned char b) { return FoldLetter(b) != b || (b >= 'a' && b <= 'z'); }

// One character's sort weight without its case.
uint32_t PrimaryWeight(std::string_view text, size_t i, size_t length) {
  unsigned char b = static_cast<unsigned char>(text[i]);
  if (length == 2) return (5u << 16) | (uint32_t{b} << 8) | static_cast<unsigned char>(text[i + 1]);
  unsigned char f = FoldLetter(b);
  uint32_t cls;
  if (b >= '0' && b <= '9')
    cls = 2;
  else if ((f >= 'a' && f <= 'z'))
    cls = 3;
  else if (b < 0x80)
    cls = 1;
  else
    cls = 4;
  return (cls << 16) | f;
}

// Compares by primary weights; on a tie, *caseOrder tells the first difference of case
// (negative when a has the lower-case letter there).
int CompareWeights(std::string_view a, std::string_view b, int* caseOrder) {
  size_t i = 0, j = 0;
  *caseOrder = 0;
  while (i < a.size() && j < b.size()) {
    size_t la = CharLengthAt(a, i), lb = CharLengthAt(b, j);
    uint32_t wa = PrimaryWeight(a, i, la), wb = PrimaryWeight(b, j, lb);
    if (wa != wb) return wa < wb ? -1 : 1;
    if (*caseOrder == 0 && la == 1 && a[i] != b[j]) {
      // Same weight, different bytes: the same letter in two cases. Lower case first.
      bool aLower = !IsLetter(static_cast<unsigned char>(a[i])) ||
                    FoldLetter(static_cast<unsigned char>(a[i])) == static_cast<unsigned char>(a[i]);
      *caseOrder = aLower ? -1 : 1;
    }
    i += la;
    j += lb;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

std::string_view View(LPCSTR s) { return s ? std::string_view(s) : std::string_view(); }

// ---- wvsprintfA ------------------------------------------------------------------------------

struct Output {
  LPSTR out;
  size_t used = 0;
  void Put(char c) {
    if (used < kFormatLimit - 1) out[used++] = c;
  }
  void Put(std::string_view s) {
    for (char c : s) Put(c);
  }
  void Pad(size_t n, char c) {
    while (n-- > 0) Put(c);
  }
};

struct FieldFormat {
  bool left = false;
  bool zero = false;
  bool alternate = false;
  size_t width = 0;
  bool hasPrecision = false;
  size_t precision = 0;
  char size = 0;  // 'h', 'l' or 0
};

void PutField(Output& o, const FieldFormat& field, std::string_view body, std::string_view prefix = {},
              bool zeroPadAllowed = false) {
  size_t length = prefix.size() + body.size();
  size_t pad = field.width > length ? field.width - length : 0;
  if (field.left) {
    o.Put(prefix);
    o.Put(body);
    o.Pad(pad, ' ');
  } else if (field.zero && zeroPadAllowed) {
    o.Put(prefix);
    o.Pad(pad, '0');
    o.Put(body);
  } else {
    o.Pad(pad, ' ');
    o.Put(prefix);
    o.Put(body);
  }
}

void PutNumber(Output& o, const FieldFormat& field, char conversion, uint32_t bits) {
  bool negative = false;
  uint32_t magnitude = bits;
  if (conversion == 'd' || conversion == 'i') {
    int32_t value = field.size == 'h' ? static_cast<int16_t>(bits) : static_cast<int32_t>(bits);
    negative = value < 0;
    magnitude = negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  } else if (field.size == 'h') {
    magnitude = bits & 0xFFFF;
  }
  const char* digits = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  uint32_t base = (conversion == 'x' || conversion == 'X') ? 16 : 10;
  char buffer[40];
  size_t n = 0;
  do {
    buffer[n++] = digits[magnitude % base];
    magnitude /= base;
  } while (magnitude != 0);
  std::string body;
  if (field.hasPrecision && field.precision > n) body.append(field.precision - n, '0');
  while (n > 0) body.push_back(buffer[--n]);
  std::string prefix;
  if (negative) prefix = "-";
  // Wine's wsprintfA puts the prefix before a zero as well.
  if (field.alternate && base == 16) prefix = conversion == 'X' ? "0X" : "0x";
  PutField(o, field, body, prefix, true);
}

// A wide text as ANSI bytes, for %S, %ls, %C and %lc.
std::string Narrow(const WCHAR* text, int length) {
  if (text == nullptr) return "(null)";
  int bytes = WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, length, out.data(), bytes, nullptr, nullptr);
  return out;
}

}  // namespace

size_t CharLengthAt(std::string_view text, size_t i) {
  if (i + 1 < text.size() && text[i + 1] != '\0' && NlsIsLeadByte(static_cast<unsigned char>(text[i])))
    return 2;
  return 1;
}

int CompareTextNoCase(std::string_view a, std::string_view b) {
  int caseOrder;
  return CompareWeights(a, b, &caseOrder);
}

WINHOST_API int WINAPI lstrcmpA(LPCSTR a, LPCSTR b) {
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
  int caseOrder;
  int result = CompareWeights(View(a), View(b), &caseOrder);
  return result != 0 ? result : caseOrder;
}

WINHOST_API int WINAPI lstrcmpiA(LPCSTR a, LPCSTR b) {
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
  return CompareTextNoCase(View(a), View(b));
}

WINHOST_API int WINAPI lstrlenA(LPCSTR s) { return s ? static_cast<int>(std::strlen(s)) : 0; }

WINHOST_API LPSTR WINAPI lstrcpyA(LPSTR dest, LPCSTR src) {
  if (dest == nullptr || src == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::memmove(dest, src, std::strlen(src) + 1);
  return dest;
}

// Copies at most count - 1 bytes and a terminator, by bytes as Windows does: a count that ends
// inside a two-byte character splits it. A negative count is no limit, as on Windows.
WINHOST_API LPSTR WINAPI lstrcpynA(LPSTR dest, LPCSTR src, int count) {
  if (dest == nullptr || src == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (count == 0) return dest;
  LPSTR d = dest;
  if (count < 0) {
    while ((*d++ = *src++) != '\0') {
    }
    return dest;
  }
  int left = count;
  while (left > 1 && *src != '\0') {
    *d++ = *src++;
    --left;
  }
  *d = '\0';
  return dest;
}

WINHOST_API LPSTR WINAPI lstrcatA(LPSTR dest, LPCSTR src) {
  if (dest == nullptr || src == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::memmove(dest + std::strlen(dest), src, std::strlen(src) + 1);
  return dest;
}

WINHOST_API int WINAPI wvsprintfA(LPSTR out, LPCSTR format, va_list args) {
  if (out == nullptr || format == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  Output o{out};
  std::string_view f(format);
  size_t i = 0;
  while (i < f.size()) {
    size_t length = CharLengthAt(f, i);
    if (length == 2 || f[i] != '%') {
      o.Put(f.substr(i, length));
      i += length;
      continue;
    }
    ++i;  // past '%'
    if (i >= f.size()) break;
    FieldFormat field;
    for (;; ++i) {
      if (i >= f.size()) break;
      if (f[i] == '-')
        field.left = true;
      else if (f[i] == '0')
        field.zero = true;
      else if (f[i] == '#')
        field.alternate = true;
      else
        break;
    }
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') field.width = field.width * 10 + (f[i++] - '0');
    if (i < f.size() && f[i] == '.') {
      ++i;
      while (i < f.size() && f[i] >= '0' && f[i] <= '9')
        field.precision = field.precision * 10 + (f[i++] - '0');
      // A precision of 0 counts as none, as Wine's wsprintfA has it.
      field.hasPrecision = field.precision != 0;
    }
    if (i < f.size() && (f[i] == 'h' || f[i] == 'l')) field.size = f[i++];
    if (i >= f.size()) break;
    char conversion = f[i++];
    switch (conversion) {
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
        // On Windows long is 32 bits: 'l' reads the same 32-bit argument.
        PutNumber(o, field, conversion, va_arg(args, uint32_t));
        break;
      case 'c':
      case 'C': {
        unsigned value = va_arg(args, unsigned);
        bool wide = conversion == 'C' ? field.size != 'h' : field.size == 'l';
        if (wide) {
          WCHAR w = static_cast<WCHAR>(value);
          PutField(o, field, Narrow(&w, 1));
        } else {
          char c = static_cast<char>(value);
          PutField(o, field, std::string_view(&c, 1));
        }
        break;
      }
      case 's':
      case 'S': {
        bool wide = conversion == 'S' ? field.size != 'h' : field.size == 'l';
        std::string text;
        if (wide) {
          text = Narrow(va_arg(args, const WCHAR*), -1);
          if (!text.empty() && text.back() == '\0') text.pop_back();
        } else {
          const char* s = va_arg(args, const char*);
          text = s ? s : "(null)";
        }
        // Bytes pass unchanged; a precision limits the bytes copied.
        if (field.hasPrecision && text.size() > field.precision) text.resize(field.precision);
        PutField(o, field, text);
        break;
      }
      case 'p': {
        uintptr_t value = reinterpret_cast<uintptr_t>(va_arg(args, void*));
        char buffer[2 * sizeof(uintptr_t) + 1];
        for (size_t k = 0; k < 2 * sizeof(uintptr_t); ++k)
          buffer[k] = "0123456789ABCDEF"[(value >> (4 * (2 * sizeof(uintptr_t) - 1 - k))) & 0xF];
        buffer[2 * sizeof(uintptr_t)] = '\0';
        PutField(o, field, buffer);
        break;
      }
      default:
        // "%%" and every unknown conversion give the character itself; no argument is read.
        o.Put(conversion);
        break;
    }
  }
  out[o.used] = '\0';
  return static_cast<int>(o.used);
}

WINHOST_API int WINAPIV wsprintfA(LPSTR out, LPCSTR format, ...) {
  va_list args;
  va_start(args, format);
  int n = wvsprintfA(out, format, args);
  va_end(args);
  return n;
}

void ResetTextFunctions() {}
