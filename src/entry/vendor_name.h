// The maker's name as the vendor record gives it to Setup. A plain definition, so that the
// DLL's version resource, which the resource compiler reads, names the same company.
#pragma once

#define VENDOR_COMPANY_NAME "MERIDOVANT"
