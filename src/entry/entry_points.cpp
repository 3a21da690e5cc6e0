// The entry points that Setup calls besides the two initialise calls (which fill the migration
// context and live with it).
#include "entry/entry_points.h"

#include "entry/identity.h"
#include "entry/migration_context.h"
#include "migration/file_relocation.h"
#include "migration/folder_rewrite.h"
#include "migration/system_phase_9x.h"

extern "C" {

MIGRATE_EXPORT LONG CALLBACK QueryVersion(LPCSTR* productId, UINT* dllVersion, INT** codePageArray,
                                          LPCSTR* exeNamesBuf, VENDORINFO** vendorInfo) {
  *productId = ProductIdentifier;
  *dllVersion = ProductVersion;
  // Without the maker's products the module stays out of the upgrade; the remaining outputs
  // are then left as the caller had them.
  if (ProductProbe() != ERROR_SUCCESS) return static_cast<LONG>(ERROR_NOT_INSTALLED);
  *codePageArray = nullptr;
  *exeNamesBuf = FileNameList;
  // Setup only reads the record; it is handed over through the interface's non-const type.
  *vendorInfo = const_cast<VENDORINFO*>(&VendorRecord);
  return ERROR_SUCCESS;
}

MIGRATE_EXPORT LONG CALLBACK MigrateUser9x(HWND, LPCSTR, HKEY, LPCSTR, LPVOID) {
  return static_cast<LONG>(ERROR_NOT_INSTALLED);
}

MIGRATE_EXPORT LONG CALLBACK MigrateSystem9x(HWND, LPCSTR, LPVOID) {
  return RunSystemPhase9x(MigrationContext.ReportPath);
}

MIGRATE_EXPORT LONG CALLBACK MigrateUserNT(HINF, HKEY, LPCWSTR, LPVOID) { return ERROR_SUCCESS; }

MIGRATE_EXPORT LONG CALLBACK MigrateSystemNT(HINF, LPVOID) {
  RelocateSystemFiles(MigrationContext.ReportPath);
  RewriteFolderSettings();
  return ERROR_SUCCESS;
}

}  // extern "C"
