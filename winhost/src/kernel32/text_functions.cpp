// The kernel's text functions on byte text in the ANSI code page.
//
// Comparison: Windows compares with the locale's word sort. Here a character's weight is its
// class (punctuation and controls, then digits, then letters, then the other one-byte
// characters, then two-byte characters) and its byte value, letters folded to lower case; text
// that is equal but for letter case sorts lower case first. That agrees with Windows on
// equality of paths and on the order of ASCII letters and digits; see the registry and memory
// notes in docs/ for where the orders part.
#include <cstring>
#include <string>

#include "host/ansi_chars.h"
#include "host/internal.h"
#include "advapi32/registry_internal.h"
#include "winhost/host.h"

namespace {

unsigned char FoldLetter(unsigned char b) {
  if (b >= 'A' && b <= 'Z') return static_cast<unsigned char>(b + ('a' - 'A'));
  if (codepages::MachineCodePage() == 1252) {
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

}  // namespace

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

void ResetTextFunctions() {}
