// What the module tells Setup about its maker.
#pragma once

#include "entry/vendor_name.h"
#include "platform/migration_interface.h"

extern const char ProductKey[];  // SOFTWARE\Meridovant\COMMON\SETUP
extern const char ProductIdentifier[];
constexpr UINT ProductVersion = 1;
extern const VENDORINFO VendorRecord;
extern const char FileNameList[];  // multi-string of 34 names
constexpr int FileNameCount = 34;

// Status of opening ProductKey for reading (0: present and readable).
LONG ProductProbe();
