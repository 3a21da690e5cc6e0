// Placeholder: replaced by the real implementation.
#include "report/inf_reading.h"
void ReadSectionFields(const char*, const char*, FieldVisitor, void*) {}
