// The report for people (text) and for programs (JSON, schema "migsim-report/1", described in
// docs/rehearsal.md). Both print the same Report and nothing else.
#pragma once

#include <string>

#include "migsim/report/report.h"

namespace migsim {

constexpr const char* ReportSchema = "migsim-report/1";

std::string ReportText(const Report& report);
std::string ReportJson(const Report& report);

}  // namespace migsim
