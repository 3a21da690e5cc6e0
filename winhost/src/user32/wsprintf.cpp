// The window manager's formatting functions, wsprintfA and wvsprintfA, on byte text in the
// ANSI code page.
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>

#include "host/ansi_chars.h"
#include "dlls/fail.h"
#include "winhost/host.h"

namespace {

// Windows' output limit of wsprintfA and wvsprintfA, terminator included.
constexpr size_t kFormatLimit = 1024;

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

void PutField(Output& o, const FieldFormat& field, std::string_view body,
              std::string_view prefix = {}, bool zeroPadAllowed = false) {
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

WINHOST_API int WINAPI wvsprintfA(LPSTR out, LPCSTR format, va_list args) {
  // Windows reads the format and writes the output without a check: a null one is an access
  // violation that ends the process (Wine's wsprintfA faults the same way), never a quiet
  // error a caller could overlook.
  if (format == nullptr) RaiseAccessViolation("wvsprintfA reads the format", format);
  if (out == nullptr) RaiseAccessViolation("wvsprintfA writes the output", out);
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
    while (i < f.size() && f[i] >= '0' && f[i] <= '9')
      field.width = field.width * 10 + (f[i++] - '0');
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
  // At most 1,023 bytes and the terminator are stored. An output that fills those 1,023 bytes,
  // whole or cut, gives 1024, so the result cannot tell a whole output of 1,023 bytes from a
  // cut one (Wine answers so; a caller that needs to know measures before formatting).
  if (o.used == kFormatLimit - 1) return static_cast<int>(kFormatLimit);
  return static_cast<int>(o.used);
}

WINHOST_API int WINAPIV wsprintfA(LPSTR out, LPCSTR format, ...) {
  va_list args;
  va_start(args, format);
  int n = wvsprintfA(out, format, args);
  va_end(args);
  return n;
}
