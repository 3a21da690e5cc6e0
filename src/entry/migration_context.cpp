// Placeholder: replaced by the real implementation.
#include "entry/migration_context.h"
MigrationContextRecord MigrationContext;
void DeriveReportPath() {}
void ReleaseMigrationContext() {}
