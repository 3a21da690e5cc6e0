#include "host/ansi_chars.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>

#include <atomic>
#include <map>
#include <mutex>

#include "host/internal.h"

namespace {

UConverter* OpenConverter(UINT codePage) {
  const std::string number = std::to_string(codePage);
  for (const std::string& name : {"windows-" + number, "cp" + number, "ibm-" + number}) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(name.c_str(), &status);
    if (U_SUCCESS(status) && converter) {
      ucnv_setFallback(converter, true);
      return converter;
    }
  }
  return nullptr;
}

}  // namespace

AnsiChars::AnsiChars(UINT codePage) : codePage_(codePage), converter_(OpenConverter(codePage)) {
  for (int b = 0x80; b < 256; ++b) lead_[b] = NlsIsLeadByte(static_cast<unsigned char>(b));
}

AnsiChars::~AnsiChars() {
  if (converter_) ucnv_close(converter_);
}

bool AnsiChars::Decode(const char* p, int length, char16_t* unit) const {
  if (!converter_) return false;
  UChar out[4];
  UErrorCode status = U_ZERO_ERROR;
  ucnv_reset(converter_);
  // Stop at the first unmappable byte instead of substituting it, so that a byte with no
  // character behind it never folds onto another one.
  ucnv_setToUCallBack(converter_, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  int32_t n = ucnv_toUChars(converter_, out, 4, p, length, &status);
  if (U_FAILURE(status) || n != 1) return false;
  *unit = out[0];
  return true;
}

bool AnsiChars::IsOtherBlank(const char* p, int length) const {
  unsigned char b = static_cast<unsigned char>(*p);
  uint32_t key = length == 1 ? b : (b << 8 | static_cast<unsigned char>(p[1]));
  auto found = blank_.find(key);
  if (found != blank_.end()) return found->second;
  char16_t unit;
  bool blank = Decode(p, length, &unit) && u_isspace(unit);
  blank_.emplace(key, blank);
  return blank;
}

uint32_t AnsiChars::UpperOf(uint32_t ch, int length) const {
  auto found = upper_.find(ch);
  if (found != upper_.end()) return found->second;
  uint32_t result = ch;
  char bytes[2];
  if (length == 2) {
    bytes[0] = static_cast<char>(ch >> 8);
    bytes[1] = static_cast<char>(ch);
  } else {
    bytes[0] = static_cast<char>(ch);
  }
  char16_t unit;
  if (Decode(bytes, length, &unit)) {
    UChar upper = static_cast<UChar>(u_toupper(unit));
    if (upper != unit) {
      char back[8];
      UErrorCode status = U_ZERO_ERROR;
      ucnv_reset(converter_);
      ucnv_setFromUCallBack(converter_, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                            &status);
      int32_t n = ucnv_fromUChars(converter_, back, sizeof back, &upper, 1, &status);
      if (U_SUCCESS(status) && n == 1)
        result = static_cast<unsigned char>(back[0]);
      else if (U_SUCCESS(status) && n == 2)
        result = static_cast<unsigned char>(back[0]) << 8 | static_cast<unsigned char>(back[1]);
    }
  }
  upper_.emplace(ch, result);
  return result;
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
    if (n == 1 && b < 0x80) {
      upper = (b >= 'a' && b <= 'z') ? b - 0x20 : b;
    } else {
      uint32_t ch = n == 1 ? b : (b << 8 | static_cast<unsigned char>(p[1]));
      upper = UpperOf(ch, n);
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
  if (!converter_ || units.empty()) return out;
  const UChar* source = reinterpret_cast<const UChar*>(units.data());
  const int32_t length = static_cast<int32_t>(units.size());
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setFromUCallBack(converter_, UCNV_FROM_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr,
                        &status);
  ucnv_setSubstChars(converter_, "?", 1, &status);
  if (U_FAILURE(status)) return out;
  // The size first, so that the text is held in a string of its size.
  ucnv_reset(converter_);
  int32_t needed = ucnv_fromUChars(converter_, nullptr, 0, source, length, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return out;
  status = U_ZERO_ERROR;
  out.resize(static_cast<size_t>(needed));
  ucnv_reset(converter_);
  int32_t n = ucnv_fromUChars(converter_, out.data(), needed, source, length, &status);
  if (U_FAILURE(status) || n != needed) return std::string();
  return out;
}

std::u16string AnsiChars::Utf16LeUnits(std::string_view bytes) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          static_cast<unsigned char>(bytes[i + 1]) << 8));
  return units;
}

std::u16string AnsiChars::Utf8Units(std::string_view bytes) {
  std::u16string units;
  units.resize(bytes.size() + 1);
  UErrorCode status = U_ZERO_ERROR;
  UConverter* utf8 = ucnv_open("UTF-8", &status);
  if (U_FAILURE(status)) return std::u16string();
  int32_t n = ucnv_toUChars(utf8, reinterpret_cast<UChar*>(units.data()),
                            static_cast<int32_t>(units.size()), bytes.data(),
                            static_cast<int32_t>(bytes.size()), &status);
  ucnv_close(utf8);
  if (U_FAILURE(status)) return std::u16string();
  units.resize(n);
  return units;
}

const AnsiChars& CurrentAnsiChars() {
  // One model per code page, made on first use; the lead bytes come from the machine's
  // national-language services for the page in force then.
  // Models live as long as the program, so the one given last is taken again without the lock
  // while the code page stays.
  static std::map<UINT, std::unique_ptr<AnsiChars>> models;
  static std::mutex lock;
  static std::atomic<const AnsiChars*> last{nullptr};
  UINT cp = NlsAnsiCodePage();
  const AnsiChars* seen = last.load(std::memory_order_acquire);
  if (seen && seen->codePage() == cp) return *seen;
  std::lock_guard<std::mutex> guard(lock);
  auto& model = models[cp];
  if (!model) model = std::make_unique<AnsiChars>(cp);
  last.store(model.get(), std::memory_order_release);
  return *model;
}
