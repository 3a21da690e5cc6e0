// Placeholder: replaced by the real implementation.
#include "report/section_store.h"
SectionStoreRecord SectionStore;
bool OpenSectionStore() { return true; }
void CloseSectionStore() {}
ReportSection* FindSection(const char*, bool) { return nullptr; }
bool LoadSection(const char*) { return true; }
bool AddEntry(EntryKind, const char*, const char*, const char*) { return false; }
bool WriteSectionStore() { return true; }
bool WriteSection(const ReportSection*) { return true; }
const char* KindName(EntryKind) { return nullptr; }
