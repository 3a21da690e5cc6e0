#include "report/section_store.h"

#include <string.h>

#include "report/entry_encoding.h"
#include "text/code_page.h"

SectionStoreRecord SectionStore = {nullptr, nullptr};

namespace {

const char* const ReportFile = ".\\migrate.inf";
const char* const MigrationPathsName = "Migration Paths";
const char* const ExcludedPathsName = "Excluded Paths";

const char* const KindNames[] = {
    "FIRST - Invalid", "File", "Path", "Registry", "Message - Invalid", "LAST - Invalid",
};

// Records are taken at the alignment of their type: 0 would do on the machines this runs on,
// but a record behind an odd-length text would then be misaligned.
ReportSection* TakeSection() {
  return static_cast<ReportSection*>(
      ArenaAlloc(SectionStore.arena, sizeof(ReportSection), alignof(ReportSection)));
}

ReportEntry* TakeEntry() {
  return static_cast<ReportEntry*>(
      ArenaAlloc(SectionStore.arena, sizeof(ReportEntry), alignof(ReportEntry)));
}

char* CopyText(const char* text) {
  size_t size = ByteLength(text) + 1;
  char* copy = static_cast<char*>(ArenaAlloc(SectionStore.arena, size, 1));
  if (copy != nullptr) memcpy(copy, text, size);
  return copy;
}

// The encoded form of a text, copied out of the encode buffer into the arena.
const char* CopyEncoded(EntryKind kind, const char* text, const char* extra) {
  const char* encoded = EncodeEntryText(SectionStore.arena, kind, text, extra);
  if (encoded == nullptr) return nullptr;
  return CopyText(encoded);
}

bool IsKnownKind(EntryKind kind) {
  return kind == EntryKind::File || kind == EntryKind::Path || kind == EntryKind::Registry;
}

// Reads the lines of the open file's section into it, newest first. False as soon as a record,
// a line's size, its buffer or its text cannot be had; the lines linked so far stay.
bool ReadLines(HINF inf, ReportSection* section) {
  INFCONTEXT line;
  if (!SetupFindFirstLineA(inf, section->name, nullptr, &line)) return true;
  do {
    ReportEntry* entry = TakeEntry();
    if (entry == nullptr) return false;
    DWORD size = 0;
    if (!SetupGetLineTextA(&line, nullptr, nullptr, nullptr, nullptr, 0, &size)) return false;
    // A size without room for the terminator cannot hold a line's text.
    if (size == 0) return false;
    char* text = static_cast<char*>(ArenaAlloc(SectionStore.arena, size, 1));
    if (text == nullptr) return false;
    if (!SetupGetLineTextA(&line, nullptr, nullptr, nullptr, text, size, nullptr)) return false;
    entry->key = text;
    entry->value = KindName(EntryKind::File);
    entry->next = section->entries;
    section->entries = entry;
  } while (SetupFindNextLine(&line, &line));
  return true;
}

}  // namespace

const char* KindName(EntryKind kind) {
  int index = static_cast<int>(kind);
  if (index < 0 || index >= static_cast<int>(sizeof KindNames / sizeof KindNames[0]))
    return nullptr;
  return KindNames[index];
}

ReportSection* FindSection(const char* name, bool create) {
  for (ReportSection* section = SectionStore.sections; section != nullptr;
       section = section->next) {
    if (CompareNoCase(section->name, name) == 0) return section;
  }
  if (!create) return nullptr;

  ReportSection* section = TakeSection();
  if (section == nullptr) return nullptr;
  section->name = CopyText(name);
  if (section->name == nullptr) return nullptr;
  section->entries = nullptr;
  section->next = SectionStore.sections;
  SectionStore.sections = section;
  return section;
}

bool LoadSection(const char* name) {
  ReportSection* section = FindSection(name, true);
  if (section == nullptr) return false;

  HINF inf = SetupOpenInfFileA(ReportFile, nullptr, INF_STYLE_WIN4, nullptr);
  if (inf == INVALID_HANDLE_VALUE) return true;
  bool loaded = ReadLines(inf, section);
  SetupCloseInfFile(inf);
  return loaded;
}

bool OpenSectionStore() {
  SectionStore.sections = nullptr;
  SectionStore.arena = ArenaCreate();
  if (SectionStore.arena == nullptr) return false;
  if (LoadSection(MigrationPathsName) && LoadSection(ExcludedPathsName)) return true;
  CloseSectionStore();
  return false;
}

void CloseSectionStore() {
  if (SectionStore.arena != nullptr) {
    ArenaDestroy(SectionStore.arena);
    SectionStore.arena = nullptr;
  }
  SectionStore.sections = nullptr;
  ResetEncodeBuffer();
}

// Kinds outside File, Path and Registry are refused: their table names mark them invalid,
// and such an entry would reach Setup as a line it cannot use.
bool AddEntry(EntryKind kind, const char* sectionName, const char* text, const char* extra) {
  if (!IsKnownKind(kind)) return false;
  ReportSection* section = FindSection(sectionName, true);
  if (section == nullptr) return false;
  ReportEntry* entry = TakeEntry();
  if (entry == nullptr) return false;

  const char* key;
  const char* value;
  if (kind == EntryKind::Registry) {
    key = CopyEncoded(kind, text, extra);
    if (key == nullptr) return false;
    value = CopyText(KindName(kind));
  } else {
    key = CopyEncoded(kind, text, nullptr);
    if (key == nullptr) return false;
    value = extra != nullptr ? CopyEncoded(kind, extra, nullptr) : CopyText(KindName(kind));
  }
  if (value == nullptr) return false;

  entry->key = key;
  entry->value = value;
  entry->next = section->entries;
  section->entries = entry;
  return true;
}

bool WriteSection(const ReportSection* section) {
  bool written = true;
  for (const ReportEntry* entry = section->entries; entry != nullptr && written;
       entry = entry->next) {
    written = WritePrivateProfileStringA(section->name, entry->key, entry->value, ReportFile) != 0;
  }
  return written;
}

bool WriteSectionStore() {
  bool written = true;
  for (const ReportSection* section = SectionStore.sections; section != nullptr && written;
       section = section->next) {
    if (CompareNoCase(section->name, ExcludedPathsName) == 0 ||
        CompareNoCase(section->name, MigrationPathsName) == 0)
      continue;
    written = WriteSection(section);
  }
  return written;
}
