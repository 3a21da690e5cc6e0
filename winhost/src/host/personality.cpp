#include "host/personality.h"

#include <atomic>

#include "host/code_pages.h"
#include "host/internal.h"
#include "winhost/host.h"

namespace {

constexpr HostPersonality kDefault = HostPersonality::WindowsNT;
std::atomic<HostPersonality> personality{kDefault};

}  // namespace

void HostSetPersonality(HostPersonality p) { personality = p; }
HostPersonality HostGetPersonality() { return personality; }
bool PersonalityIsNt() { return personality == HostPersonality::WindowsNT; }
void ResetPersonality() { personality = kDefault; }

bool IsRegistryTextType(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

bool NtRegistryTextDiffers(std::string_view data) {
  const codepages::CodePageData& page = codepages::MachinePage();
  if (page.maxCharSize == 1) return false;
  for (char c : data)
    if (page.lead[static_cast<unsigned char>(c)]) return true;
  return false;
}

std::string NtRegistryText(std::string_view data) {
  if (!NtRegistryTextDiffers(data)) return std::string(data);
  const codepages::CodePageData& page = codepages::MachinePage();

  std::string out;
  for (size_t i = 0; i < data.size();) {
    unsigned char b = static_cast<unsigned char>(data[i]);
    if (!page.lead[b]) {
      // A character of one byte comes back as itself in every page the machine can have, also
      // a byte the conversion library gives no character.
      out.push_back(data[i++]);
      continue;
    }
    if (i + 1 == data.size()) {
      // A lead byte that ends the data comes back as a zero byte.
      out.push_back('\0');
      break;
    }
    // The registry's conversion pairs a lead byte with whatever follows it, a zero included
    // (where MultiByteToWideChar leaves a zero after a lead byte standing). The pair comes
    // back in the page's own form of its character, or as the default character.
    unsigned char trail = static_cast<unsigned char>(data[i + 1]);
    int32_t ch = trail == 0 ? -1 : page.pairs[b * 256 + trail];
    char16_t unit = ch >= 0 ? static_cast<char16_t>(ch) : page.unicodeDefault;
    std::string bytes;
    bool usedDefault = false;
    codepages::Encode(page, &unit, 1, false, false, nullptr, &bytes, &usedDefault);
    out += bytes;
    i += 2;
  }
  return out;
}
