// The results of a run over many images as JSON (schema migsim-fleet/1), JUnit XML and one
// self-contained HTML page. All three read the FleetResult only.
#include <cstdio>
#include <sstream>

#include "migsim/base/json.h"
#include "migsim/base/maker.h"
#include "migsim/image/registry_facts.h"
#include "migsim/report/stamp.h"
#include "migsim/run/fleet.h"

namespace migsim {

namespace {

// XML and HTML text and attribute values alike.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : CleanText(text)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", s);
  return text;
}

// What was rehearsed: the same module for every image, so the first report names it.
const FleetEntry* FirstReport(const FleetResult& r) {
  for (const FleetEntry& e : r.entries)
    if (!e.reportJson.empty() && e.outcome != "refused") return &e;
  return nullptr;
}

double TotalSeconds(const FleetResult& r) {
  double t = 0;
  for (const FleetEntry& e : r.entries) t += e.seconds;
  return t;
}

}  // namespace

std::string FleetJson(const FleetOptions& options, const FleetResult& result) {
  JsonWriter j;
  j.BeginObject();
  j.Key("schema").String("migsim-fleet/1");
  j.Key("migsimVersion").String(MigsimVersion());
  j.Key("date").String(result.date);
  j.Key("engine").String(options.engine);
  j.Key("strict").Bool(options.strict);
  j.Key("allowedWarnings").BeginArray();
  for (const std::string& id : options.allowedWarnings) j.String(id);
  j.EndArray();
  j.Key("tally").BeginObject();
  j.Key("passed").Number(static_cast<int64_t>(result.passed));
  j.Key("failed").Number(static_cast<int64_t>(result.failed));
  j.Key("declined").Number(static_cast<int64_t>(result.declined));
  j.Key("refused").Number(static_cast<int64_t>(result.refused));
  j.EndObject();
  j.Key("exitStatus").Number(result.ExitStatus());
  j.Key("images").BeginArray();
  for (const FleetEntry& e : result.entries) {
    j.BeginObject();
    j.Key("image").String(e.image);
    j.Key("outcome").String(e.outcome);
    j.Key("status").Number(e.status);
    j.Key("milliseconds").Number(static_cast<int64_t>(e.seconds * 1000 + 0.5));
    j.Key("error");
    if (e.outcome == "refused")
      j.String(CleanText(e.error));
    else
      j.Null();
    j.Key("report");
    if (e.outcome != "refused" && !e.reportJson.empty())
      j.Document(e.reportJson);
    else
      j.Null();
    j.EndObject();
  }
  j.EndArray();
  j.EndObject();
  return j.Text();
}

std::string FleetJunit(const FleetOptions& options, const FleetResult& result) {
  std::ostringstream x;
  size_t total = result.entries.size();
  std::string counts = " tests=\"" + std::to_string(total) + "\" failures=\"" +
                       std::to_string(result.failed) + "\" errors=\"" +
                       std::to_string(result.refused) + "\" skipped=\"" +
                       std::to_string(result.declined) + "\" time=\"" +
                       Seconds(TotalSeconds(result)) + "\"";
  x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  x << "<testsuites name=\"migsim\"" << counts << ">\n";
  x << "  <testsuite name=\"migsim upgrade (" << Escape(options.engine) << ")\"" << counts
    << " timestamp=\"" << Escape(result.date) << "\">\n";
  x << "    <properties>\n";
  auto property = [&](const char* name, const std::string& value) {
    x << "      <property name=\"" << name << "\" value=\"" << Escape(value) << "\"/>\n";
  };
  property("migsimVersion", MigsimVersion());
  property("engine", options.engine);
  property("strict", options.strict ? "true" : "false");
  std::string allowed;
  for (const std::string& id : options.allowedWarnings) allowed += (allowed.empty() ? "" : ",") + id;
  property("allowedWarnings", allowed);
  if (const FleetEntry* first = FirstReport(result)) {
    property("module", first->module);
    property("moduleSha256", first->moduleSha256);
    property("moduleVersion", first->moduleVersion);
  }
  x << "    </properties>\n";
  for (const FleetEntry& e : result.entries) {
    x << "    <testcase classname=\"migsim." << Escape(options.engine) << "\" name=\""
      << Escape(e.image) << "\" time=\"" << Seconds(e.seconds) << "\">\n";
    if (e.outcome == "failed") {
      std::string body;
      for (const std::string& f : e.failures) body += "failure: " + f + "\n";
      x << "      <failure type=\"failed\" message=\""
        << Escape(e.failures.empty() ? "the rehearsal failed" : e.failures[0]) << "\">"
        << Escape(body) << "</failure>\n";
    } else if (e.outcome == "refused") {
      x << "      <error type=\"refused\" message=\"" << Escape(e.error.substr(0, e.error.find('\n')))
        << "\">" << Escape(e.error) << "</error>\n";
    } else if (e.outcome == "declined") {
      x << "      <skipped message=\"the module declined to take part\"/>\n";
    }
    if (!e.reportText.empty()) x << "      <system-out>" << Escape(e.reportText) << "</system-out>\n";
    x << "    </testcase>\n";
  }
  x << "  </testsuite>\n</testsuites>\n";
  return x.str();
}

std::string FleetHtml(const FleetOptions& options, const FleetResult& result) {
  std::ostringstream h;
  const FleetEntry* first = FirstReport(result);
  h << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    << "<title>migsim: " << Escape(result.Tally()) << "</title>\n"
    << "<style>\n"
    << "body{font-family:sans-serif;margin:1.5em;color:#222}\n"
    << "table{border-collapse:collapse;width:100%}\n"
    << "th,td{text-align:left;padding:.35em .6em;border-bottom:1px solid #ddd;vertical-align:top}\n"
    << "td:last-child{white-space:nowrap}\n"
    << "tr.image{cursor:pointer}\ntr.image:hover{background:#f4f6fa}\n"
    << "tr.image td:first-child::before{content:'\\25B8  '}\n"
    << "tr.image[aria-expanded=true] td:first-child::before{content:'\\25BE  '}\n"
    << ".verdict{font-weight:bold;padding:.1em .5em;border-radius:.3em}\n"
    << ".passed{background:#d8f0d8}.declined{background:#e6e6e6}"
    << ".failed{background:#f8d0d0}.refused{background:#f8e0b0}\n"
    << "pre{background:#f7f7f7;padding:.6em;overflow-x:auto;font-size:90%}\n"
    << "code{font-size:90%}\nul{margin:.3em 0}\n"
    << "</style>\n</head>\n<body>\n";
  h << "<h1>migsim upgrade: <span id=\"tally\">" << Escape(result.Tally()) << "</span></h1>\n";
  h << "<p>migsim " << Escape(MigsimVersion()) << ", engine " << Escape(options.engine)
    << (options.strict ? ", --strict" : "") << ", " << Escape(result.date);
  if (first)
    h << "<br>module <code>" << Escape(first->module) << "</code>, SHA-256 <code>"
      << Escape(first->moduleSha256) << "</code>, "
      << (first->moduleVersion.empty() ? "no version resource"
                                       : "version " + Escape(first->moduleVersion));
  h << "</p>\n";
  h << "<p>Click an image for its details.</p>\n";
  h << "<table id=\"images\">\n<thead><tr><th>Image</th><th>Verdict</th><th>Warnings</th>"
    << "<th>Why</th><th>Time</th></tr></thead>\n";
  size_t n = 0;
  for (const FleetEntry& e : result.entries) {
    std::string id = "details-" + std::to_string(n++);
    std::string why = e.outcome == "failed"    ? (e.failures.empty() ? "" : e.failures[0])
                      : e.outcome == "refused" ? e.error.substr(0, e.error.find('\n'))
                                               : "";
    h << "<tbody>\n<tr class=\"image\" data-outcome=\"" << e.outcome << "\" aria-controls=\""
      << id << "\" aria-expanded=\"false\" tabindex=\"0\">"
      << "<td>" << Escape(e.image) << "</td>"
      << "<td><span class=\"verdict " << e.outcome << "\">" << e.outcome << "</span></td>"
      << "<td>" << e.warnings.size() << "</td><td>" << Escape(why) << "</td><td>"
      << Seconds(e.seconds) << " s</td></tr>\n";
    h << "<tr class=\"details\" id=\"" << id << "\" hidden><td colspan=\"5\">\n";
    if (!e.failures.empty()) {
      h << "<h3>Failures</h3><ul>";
      for (const std::string& f : e.failures) h << "<li>" << Escape(f) << "</li>";
      h << "</ul>\n";
    }
    if (!e.warnings.empty()) {
      h << "<h3>Warnings</h3><ul>";
      for (size_t i = 0; i < e.warnings.size(); ++i)
        h << "<li><code>" << Escape(i < e.warningIds.size() ? e.warningIds[i] : "") << "</code> "
          << Escape(e.warnings[i]) << "</li>";
      h << "</ul>\n";
    }
    if (e.outcome == "refused") h << "<h3>Refused</h3><pre>" << Escape(e.error) << "</pre>\n";
    if (!e.reportText.empty()) h << "<h3>Report</h3><pre>" << Escape(e.reportText) << "</pre>\n";
    h << "</td></tr>\n</tbody>\n";
  }
  h << "</table>\n";
  h << "<script>\n"
    << "for (const row of document.querySelectorAll('tr.image')) {\n"
    << "  const toggle = () => {\n"
    << "    const details = document.getElementById(row.getAttribute('aria-controls'));\n"
    << "    details.hidden = !details.hidden;\n"
    << "    row.setAttribute('aria-expanded', String(!details.hidden));\n"
    << "  };\n"
    << "  row.addEventListener('click', toggle);\n"
    << "  row.addEventListener('keydown', e => {\n"
    << "    if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); toggle(); }\n"
    << "  });\n"
    << "}\n"
    << "</script>\n</body>\n</html>\n";
  return h.str();
}

}  // namespace migsim
