// The module's in-memory image of migrate.inf: named sections of key/value lines, newest first.
#pragma once

#include "report/block_arena.h"

enum class EntryKind : int { First = 0, File = 1, Path = 2, Registry = 3, Message = 4, Last = 5 };

struct ReportEntry {
  const char* key;    // an arena copy, or a loaded line's text
  const char* value;  // an arena copy, or the constant kind name of a loaded line
  ReportEntry* next;
};

struct ReportSection {
  char* name;
  ReportEntry* entries;
  ReportSection* next;
};

struct SectionStoreRecord {
  BlockArena* arena;
  ReportSection* sections;
};

extern SectionStoreRecord SectionStore;

bool OpenSectionStore();
void CloseSectionStore();
ReportSection* FindSection(const char* name, bool create);
bool LoadSection(const char* name);
bool AddEntry(EntryKind kind, const char* sectionName, const char* text, const char* extra);
bool WriteSectionStore();
bool WriteSection(const ReportSection* section);
// The kind's name, or null for a number outside the table.
const char* KindName(EntryKind kind);
