// The entry encoding and its way through migrate.inf: EncodeEntryText for a File entry, the
// line written with WritePrivateProfileStringA as the module writes [Handled], and field 0
// read back with SetupGetStringFieldA into a 260-byte buffer gives the text again, for every
// text the format carries: whole characters, no line break, at most 259 bytes. A trail byte is
// at least 0x40 and never 0x7F in every two-byte code page here, so a lead byte before a line
// break or a control byte is no character and the line ends there.
#include "fuzz_support.h"
#include "report/block_arena.h"
#include "report/entry_encoding.h"
#include "report/section_store.h"
#include "text/code_page.h"

namespace {

bool Carried(const std::string& s) {
  if (s.size() > 259) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\r' || c == '\n' || c == 0x1A) return false;
    if (IsLeadByte(c)) {
      if (i + 1 == s.size()) return false;  // an incomplete character
      unsigned char trail = static_cast<unsigned char>(s[++i]);
      if (trail < 0x40 || trail == 0x7F) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TakeCodePage(data, size);
  SelectCodePage();
  std::vector<std::string> parts = fuzz::Split(data, size, 1);
  fuzz::ExactText text(parts[0]);

  SectionStore.arena = ArenaCreate();
  FUZZ_CHECK(SectionStore.arena != nullptr);
  const char* encoded = EncodeEntryText(SectionStore.arena, EntryKind::File, text.bytes, nullptr);
  FUZZ_CHECK(encoded != nullptr);
  size_t length = ByteLength(encoded);
  FUZZ_CHECK(length <= 2 * (parts[0].size() + 1) + 2);
  FUZZ_CHECK(length >= parts[0].size() + 2 && encoded[0] == '"' && encoded[length - 1] == '"');

  if (Carried(parts[0])) {
    std::string key(encoded);
    const std::string& path = fuzz::ScratchFile("entry");
    fuzz::WriteFile(path, "[Version]\r\nSignature=\"$Windows NT$\"\r\n");
    FUZZ_CHECK(WritePrivateProfileStringA("Handled", key.c_str(), "File", path.c_str()));
    HINF inf = SetupOpenInfFileA(path.c_str(), nullptr, INF_STYLE_WIN4, nullptr);
    FUZZ_CHECK(inf != INVALID_HANDLE_VALUE);
    INFCONTEXT line;
    FUZZ_CHECK(SetupFindFirstLineA(inf, "Handled", nullptr, &line));
    char field[PathBufferSize];
    FUZZ_CHECK(SetupGetStringFieldA(&line, 0, field, PathBufferSize, nullptr));
    if (parts[0] != field) {
      std::fprintf(stderr, "round trip gave %zu bytes for %zu\n", strlen(field), parts[0].size());
      std::abort();
    }
    FUZZ_CHECK(!SetupFindNextLine(&line, &line));
    SetupCloseInfFile(inf);
  }
  ArenaDestroy(SectionStore.arena);
  SectionStore.arena = nullptr;
  ResetEncodeBuffer();
  return 0;
}
