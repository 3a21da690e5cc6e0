// The kernel's text functions on byte text in the ANSI code page.
//
// Comparison: Windows compares with the locale's word sort. Here a character's weight is its
// class (punctuation and controls, then digits, then letters, then the other one-byte
// characters, then two-byte characters) and its byte value, letters folded to their upper
// case; text that is equal but for letter case sorts lower case first. That agrees with Windows
// on equality of paths and on the order of ASCII letters and digits; see the registry and
// memory notes in docs/ for where the orders part.
//
// A character folds to its Unicode upper case wherever the code page has that character too:
// the Latin, Greek and Cyrillic letters of the one-byte pages, and in the two-byte pages the
// full-width Latin letters and the Greek and Cyrillic ones, as Windows and Wine fold them.
// lstrcmpA and lstrcmpiA pass over the characters that Windows' sort gives no weight (soft
// hyphen, the zero-width joiners, the direction marks, the Arabic tatweel); the registry's
// names, compared with CompareTextNoCase, do not.
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/ansi_chars.h"
#include "host/code_pages.h"
#include "host/internal.h"
#include "advapi32/registry_internal.h"
#include "winhost/host.h"

namespace {

// A character as one number: its byte, or lead * 256 + trail.
uint32_t CharAt(std::string_view text, size_t i, size_t length) {
  uint32_t b = static_cast<unsigned char>(text[i]);
  return length == 2 ? (b << 8) | static_cast<unsigned char>(text[i + 1]) : b;
}

constexpr uint32_t kNoWeight = 0xFFFFFFFF;

// Every character of one code page with the page's form of its upper case (itself where the
// page has none), or kNoWeight for a character the sort passes over.
struct CaseFolds {
  UINT codePage = 0;
  std::vector<uint32_t> upper;
};

bool WithoutWeight(int32_t unit) {
  return unit == 0x00AD || unit == 0x0640 || (unit >= 0x200C && unit <= 0x200F);
}

std::unique_ptr<CaseFolds> MakeFolds(const codepages::CodePageData& page) {
  auto folds = std::make_unique<CaseFolds>();
  folds->codePage = page.codePage;
  folds->upper.resize(0x10000);
  for (uint32_t c = 0; c < 0x10000; ++c) folds->upper[c] = c;
  for (uint32_t c = 'a'; c <= 'z'; ++c) folds->upper[c] = c - ('a' - 'A');
  auto fold = [&](uint32_t c, int32_t unit, bool pair) {
    if (unit < 0 || unit > 0xFFFF) return;
    if (WithoutWeight(unit)) {
      folds->upper[c] = kNoWeight;
      return;
    }
    WCHAR in = static_cast<WCHAR>(unit), up = in;
    if (LCMapStringW(0x0400, LCMAP_UPPERCASE, &in, 1, &up, 1) != 1) up = in;
    // The page's own form of the upper case: two forms of one character (932 and 950 have
    // such duplicates) are one character, as Windows compares them in Unicode.
    int32_t form = page.exact.empty() ? -1 : page.exact[up];
    // Only a form of the same length: a fold never joins a one-byte and a two-byte character.
    if (form >= 0 && (form > 0xFF) == pair) folds->upper[c] = static_cast<uint32_t>(form);
  };
  for (uint32_t b = 0x80; b < 0x100; ++b) {
    if (!page.lead[b]) {
      fold(b, page.single[b], false);
      continue;
    }
    if (page.pairs.empty()) continue;
    for (uint32_t t = 0; t < 0x100; ++t) fold(b << 8 | t, page.pairs[b << 8 | t], true);
  }
  return folds;
}

// The folds of the machine's code page, made on first use and kept for the process.
const CaseFolds& Folds() {
  static std::mutex lock;
  static std::map<UINT, std::unique_ptr<CaseFolds>> made;
  static std::atomic<const CaseFolds*> last{nullptr};
  UINT cp = codepages::MachineCodePage();
  const CaseFolds* seen = last.load(std::memory_order_acquire);
  if (seen && seen->codePage == cp) return *seen;
  std::lock_guard<std::mutex> guard(lock);
  auto& folds = made[cp];
  if (!folds) folds = MakeFolds(codepages::MachinePage());
  last.store(folds.get(), std::memory_order_release);
  return *folds;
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

// Compares by primary weights; on a tie, *caseOrder tells the first difference of case
// (negative when a has the lower-case letter there). With skipUnweighted, characters without a
// weight are passed over.
int CompareWeights(std::string_view a, std::string_view b, bool skipUnweighted, int* caseOrder) {
  // The character model and the folds are taken once for the whole comparison: the registry
  // compares names with this at every step of a search.
  const AnsiChars& chars = CurrentAnsiChars();
  const std::vector<uint32_t>& upper = Folds().upper;
  size_t i = 0, j = 0;
  *caseOrder = 0;
  for (;;) {
    size_t la = 0, lb = 0;
    uint32_t ca = 0, cb = 0, fa = 0, fb = 0;
    while (i < a.size()) {
      la = chars.LengthAt(a, i);
      ca = CharAt(a, i, la);
      fa = upper[ca];
      if (fa != kNoWeight) break;
      if (!skipUnweighted) {
        fa = ca;
        break;
      }
      i += la;
    }
    while (j < b.size()) {
      lb = chars.LengthAt(b, j);
      cb = CharAt(b, j, lb);
      fb = upper[cb];
      if (fb != kNoWeight) break;
      if (!skipUnweighted) {
        fb = cb;
        break;
      }
      j += lb;
    }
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

std::string_view View(LPCSTR s) { return s ? std::string_view(s) : std::string_view(); }

}  // namespace

int CompareTextNoCase(std::string_view a, std::string_view b) {
  int caseOrder;
  return CompareWeights(a, b, false, &caseOrder);
}

WINHOST_API int WINAPI lstrcmpA(LPCSTR a, LPCSTR b) {
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
  int caseOrder;
  int result = CompareWeights(View(a), View(b), true, &caseOrder);
  return result != 0 ? result : caseOrder;
}

WINHOST_API int WINAPI lstrcmpiA(LPCSTR a, LPCSTR b) {
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
  int caseOrder;
  return CompareWeights(View(a), View(b), true, &caseOrder);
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
