// The migration context and the two initialise calls that fill it.
#include "entry/migration_context.h"

#include "entry/entry_points.h"
#include "text/code_page.h"

MigrationContextRecord MigrationContext = {nullptr, nullptr, nullptr};

namespace {

// "\migrate.inf" without its terminator.
constexpr size_t ReportNameLength = 12;
// The most wsprintfA writes, terminator included. Its result cannot tell a whole output of
// this size from a cut one (Wine gives 1024 for both), so the path is measured beforehand.
constexpr size_t FormatLimit = 1024;

void ReleaseBlock(char** block) {
  if (*block == nullptr) return;
  HeapFree(MigrationContext.ProcessHeap, 0, *block);
  *block = nullptr;
}

char* AllocateBlock(size_t size) {
  return static_cast<char*>(HeapAlloc(MigrationContext.ProcessHeap, 0, size));
}

// A failure whose last error is 0 must still not read as success.
LONG FailureCode(DWORD error) {
  return static_cast<LONG>(error != ERROR_SUCCESS ? error : ERROR_INVALID_PARAMETER);
}

}  // namespace

void ReleaseMigrationContext() {
  ReleaseBlock(&MigrationContext.WorkingDirectory);
  ReleaseBlock(&MigrationContext.ReportPath);
}

void DeriveReportPath() {
  ReleaseBlock(&MigrationContext.ReportPath);
  const char* directory = MigrationContext.WorkingDirectory;
  if (directory == nullptr) return;
  size_t length = ByteLength(directory);
  // A cut path would name some other file, so a path that cannot come out whole is none.
  if (length + ReportNameLength + 1 > FormatLimit) return;
  char* path = AllocateBlock(length + 16);
  if (path == nullptr) return;
  wsprintfA(path, "%s\\migrate.inf", directory);
  MigrationContext.ReportPath = path;
}

extern "C" {

MIGRATE_EXPORT LONG CALLBACK Initialize9x(LPCSTR workingDirectory, LPCSTR, LPCSTR) {
  // A repeated call replaces the strings of the earlier one.
  ReleaseMigrationContext();
  // No directory to measure: refused as InitializeNT refuses one it cannot convert, rather
  // than read through a null pointer inside Setup's process.
  if (workingDirectory == nullptr) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  size_t size = ByteLength(workingDirectory) + 1;
  char* block = AllocateBlock(size);
  if (block == nullptr) return static_cast<LONG>(GetLastError());
  // Bytes as Setup gave them, terminator included: no conversion of any kind.
  for (size_t i = 0; i < size; ++i) block[i] = workingDirectory[i];
  MigrationContext.WorkingDirectory = block;
  DeriveReportPath();
  return ERROR_SUCCESS;
}

MIGRATE_EXPORT LONG CALLBACK InitializeNT(LPCWSTR workingDirectory, LPCWSTR, LPVOID) {
  ReleaseMigrationContext();
  // The ANSI form normally fits a path buffer; a longer one gets a block of its exact size
  // rather than a cut or unterminated text. A directory the code page cannot hold exactly is
  // refused: a best-fit form would name another folder (U+0100 becomes A in 1252), whose
  // migrate.inf the module would then read and write. Without best fit every character the
  // page lacks becomes the default character, and the conversion says so.
  BOOL inexact = FALSE;
  int needed = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, workingDirectory, -1, nullptr, 0,
                                   nullptr, &inexact);
  if (needed <= 0) return FailureCode(GetLastError());
  if (inexact) return static_cast<LONG>(ERROR_NO_UNICODE_TRANSLATION);
  size_t size =
      static_cast<size_t>(needed) > PathBufferSize ? static_cast<size_t>(needed) : PathBufferSize;
  char* block = AllocateBlock(size);
  if (block == nullptr) return static_cast<LONG>(GetLastError());
  int converted = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, workingDirectory, -1, block,
                                      static_cast<int>(size), nullptr, nullptr);
  if (converted <= 0) {
    DWORD error = GetLastError();
    HeapFree(MigrationContext.ProcessHeap, 0, block);
    return FailureCode(error);
  }
  MigrationContext.WorkingDirectory = block;
  DeriveReportPath();
  return ERROR_SUCCESS;
}

}  // extern "C"
