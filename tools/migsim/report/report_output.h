// The report for people (text) and for programs (JSON, schema "migsim-report/1", described in
// docs/rehearsal.md). Both print the same Report and nothing else.
#pragma once

#include <string>

#include "migsim/report/report.h"

namespace migsim {

constexpr const char* ReportSchema = "migsim-report/1";

std::string ReportText(const Report& report);
// A text of the machine or the run as a text for a terminal shows it: control characters (C0,
// DEL, C1) and bytes that are no UTF-8 escaped as \xNN or \u00NN, so that no registry value
// or file name can break a line, forge one or drive the terminal.
std::string ShownText(const std::string& text);
std::string ReportJson(const Report& report);

}  // namespace migsim
