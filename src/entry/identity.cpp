// Placeholder: replaced by the real implementation.
#include "entry/identity.h"
const char ProductKey[] = "SOFTWARE\\Meridovant\\COMMON\\SETUP";
const char ProductIdentifier[] = "MERIDOVANT";
const VENDORINFO VendorRecord = {"MERIDOVANT", " ", " ", " "};
const char FileNameList[] = "\0";
LONG ProductProbe() { return 2; }
