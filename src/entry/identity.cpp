#include "entry/identity.h"

const char ProductKey[] = "SOFTWARE\\Meridovant\\COMMON\\SETUP";

const char ProductIdentifier[] = "MERIDOVANT";

// Static data, zero-filled to each field's full size by the aggregate initialisation.
const VENDORINFO VendorRecord = {VENDOR_COMPANY_NAME, " ", " ", " "};

// Each name ends in its own zero byte; the literal's terminator ends the list.
const char FileNameList[] =
    "MV_1081.TBL\0MV_1082.TBL\0MV_1083.TBL\0MV_1084.TBL\0MV_1085.TBL\0MV_1086.TBL\0"
    "MV_1087.TBL\0MV_1088.TBL\0MV_1089.TBL\0MV_1092.TBL\0MV_1093.TBL\0MV_1094.TBL\0"
    "MV_1095.TBL\0MV_1096.TBL\0MV_1097.TBL\0MV_1098.TBL\0MV_1099.TBL\0"
    "MV_1250.TBL\0MV_1251.TBL\0MV_1252.TBL\0MV_1253.TBL\0MV_1254.TBL\0MV_1255.TBL\0"
    "MV_1256.TBL\0MV_1257.TBL\0"
    "MV_931.TBL\0MV_932.TBL\0MV_935.TBL\0MV_936.TBL\0MV_948.TBL\0MV_949.TBL\0"
    "MV_950.TBL\0MV_951.TBL\0"
    "MVKIT.DLL\0";

LONG ProductProbe() {
  HKEY key = nullptr;
  LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, ProductKey, 0, KEY_READ, &key);
  if (status == ERROR_SUCCESS) RegCloseKey(key);
  return status;
}
