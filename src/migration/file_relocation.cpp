#include "migration/file_relocation.h"

#include "report/inf_reading.h"
#include "report/section_store.h"
#include "text/code_page.h"
#include "text/path_edit.h"

namespace {

void RelocateFile(const char* source, void*) {
  // The source came through a PathBufferSize buffer, so it fits the destination whole. A path
  // whose rewrite would not fit is left as it is by the edit: it is then recorded with equal
  // names and stays where it lies.
  char destination[PathBufferSize];
  lstrcpynA(destination, source, static_cast<int>(PathBufferSize));
  RewriteSystemDir(destination);
  AddEntry(EntryKind::File, "Moved", source, destination);
  // Never replaces a file already at the destination; a failed move is skipped.
  MoveFileA(source, destination);
}

}  // namespace

void RelocateSystemFiles(const char* reportPath) {
  ReadSectionFields(reportPath, "Migration Paths", RelocateFile, nullptr);
}
