#include "migration/system_phase_9x.h"

#include "migration/folder_settings.h"
#include "report/inf_reading.h"
#include "report/section_store.h"

namespace {

void AddHandled(const char* path, void*) { AddEntry(EntryKind::File, "Handled", path, nullptr); }

}  // namespace

LONG RunSystemPhase9x(const char* reportPath) {
  if (!FolderProbe()) return static_cast<LONG>(GetLastError());
  // Every later failure is silent: a missing list, an unreadable line or a failed write of the
  // report leaves the answer 0.
  ReadSectionFields(reportPath, "Migration Paths", AddHandled, nullptr);
  WriteSectionStore();
  return 0;
}
