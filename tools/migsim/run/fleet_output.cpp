// The results of a run over many images as JSON (schema migsim-fleet/1), JUnit XML and one
// self-contained HTML page. All three read the FleetResult only.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>

#include "migsim/base/json.h"
#include "migsim/base/maker.h"
#include "migsim/image/registry_facts.h"
#include "migsim/report/stamp.h"
#include "migsim/run/fleet.h"

namespace fs = std::filesystem;

namespace migsim {

namespace {

// XML and HTML text and attribute values alike.
std::string Escape(const std::string& text) {
  std::string out;
  // Cleaning comes before escaping, so bytes that are not valid UTF-8 never reach the output. One
  // pass over the characters means the ampersand of an entity just written is not escaped again.
  // Both kinds of quote are replaced, which is what lets the result stand inside an attribute
  // value.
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

// Always three decimals: 1.5 becomes "1.500".
std::string Seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", s);
  return text;
}

// What was rehearsed: the same module for every image, so the first report names it.
const FleetEntry* FirstReport(const FleetResult& r) {
  // A refused entry is passed over even if it carries report text. Null means no image got as far
  // as a usable report, and both callers then leave out what they say about the module.
  for (const FleetEntry& e : r.entries)
    if (!e.reportJson.empty() && e.outcome != "refused") return &e;
  return nullptr;
}

// The sum of the entries' own times, not the time from start to end, so with several runs side by
// side it can be larger than the time that went by.
double TotalSeconds(const FleetResult& r) {
  double t = 0;
  for (const FleetEntry& e : r.entries) t += e.seconds;
  return t;
}

// Works on the text of the path: symbolic links are not followed and the image need not exist. A
// name given with a trailing slash, such as "images/a/", normalizes to a path with no file name;
// taking its parent drops the slash, so that "a" counts as the image's name and not as its folder.
fs::path Absolute(const std::string& image) {
  std::error_code ec;
  fs::path p = fs::absolute(image, ec).lexically_normal();
  if (!p.has_filename()) p = p.parent_path();
  return p;
}

// The folder every image lies in (the deepest one they share).
fs::path SharedFolder(const FleetResult& r) {
  // The folders of the images are compared, not the images themselves, so a single image yields
  // its own folder and keeps a name to be shown relative to it.
  std::vector<fs::path> parents;
  for (const FleetEntry& e : r.entries) parents.push_back(Absolute(e.image).parent_path());
  // Without entries there is no parents[0] to start from; the empty path tells Relative to show
  // full paths.
  if (parents.empty()) return {};
  fs::path shared;
  auto first = parents[0].begin();
  // Grows the candidate by one component of the first folder at a time and keeps it while every
  // folder starts with it. With folders /a/b and /a/c, "/" and "/a" hold and "/a/b" fails, so the
  // result is /a. Whole components are compared, so /data/img and /data/img2 share /data only.
  for (auto it = first; it != parents[0].end(); ++it) {
    fs::path next = shared / *it;
    bool all = std::all_of(parents.begin(), parents.end(), [&](const fs::path& p) {
      auto a = p.begin();
      for (auto b = next.begin(); b != next.end(); ++b, ++a)
        if (a == p.end() || *a != *b) return false;
      return true;
    });
    // Once one component fails, no longer path can fit all the folders.
    if (!all) break;
    shared = next;
  }
  return shared;
}

// An image's name relative to the folder the images share.
std::string Relative(const fs::path& shared, const std::string& image) {
  fs::path p = Absolute(image);
  if (shared.empty()) return p.string();
  // lexically_relative gives an empty path when no relative one can be formed; the full path is
  // shown then.
  fs::path r = p.lexically_relative(shared);
  return r.empty() ? p.string() : r.string();
}

// The order of the page: what needs a look first.
int Rank(const FleetEntry& e) {
  if (e.outcome == "failed") return 0;
  if (e.outcome == "refused") return 1;
  if (e.outcome == "disagreed") return 2;
  // Tested before "passed", so an image that passed or declined with warnings comes ahead of those
  // without. The three outcomes above keep their rank whether or not they have warnings.
  if (!e.warnings.empty()) return 3;
  if (e.outcome == "passed") return 4;
  return 5;  // declined without a warning
}

// The ids and the accepted flags are matched to the warnings by index, and each is checked for
// length, so a warning without an id or a flag still prints. With both it reads like "warning:
// text [id] (accepted)".
std::string WarningLine(const FleetEntry& e, size_t i) {
  return "warning: " + e.warnings[i] +
         (i < e.warningIds.size() ? " [" + e.warningIds[i] + "]" : "") +
         (i < e.accepted.size() && e.accepted[i] ? " (accepted)" : "");
}

}  // namespace

// Writes the options first, then the tally, then one object per entry in the order the images were
// named. Keys that do not apply to an image are written as null, not dropped, so each image object
// of a document has the same keys.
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
  j.Key("timeLimitSeconds").Number(options.timeLimitSeconds);
  j.Key("tally").BeginObject();
  j.Key("passed").Number(static_cast<int64_t>(result.passed));
  j.Key("failed").Number(static_cast<int64_t>(result.failed));
  j.Key("declined").Number(static_cast<int64_t>(result.declined));
  j.Key("disagreed").Number(static_cast<int64_t>(result.disagreed));
  j.Key("refused").Number(static_cast<int64_t>(result.refused));
  j.EndObject();
  j.Key("exitStatus").Number(result.ExitStatus());
  // Only a share carries "shard", and for each image "position", "failures" and "reportText".
  bool share = options.shardCount != 0;
  if (share) {
    // A share of a fleet (--shard K/N): where it belongs, for migsim tally.
    j.Key("shard").BeginObject();
    j.Key("index").Number(static_cast<int64_t>(options.shardIndex));
    j.Key("count").Number(static_cast<int64_t>(options.shardCount));
    j.Key("named").Number(static_cast<int64_t>(options.named));
    j.EndObject();
  }
  j.Key("images").BeginArray();
  for (size_t i = 0; i < result.entries.size(); ++i) {
    const FleetEntry& e = result.entries[i];
    j.BeginObject();
    // positions must be in step with entries; at() throws std::out_of_range if it is shorter.
    if (share) j.Key("position").Number(static_cast<int64_t>(options.positions.at(i)));
    j.Key("image").String(e.image);
    j.Key("outcome").String(e.outcome);
    j.Key("status").Number(e.status);
    // Adding a half before the cast, which cuts off the fraction, rounds to the nearest
    // millisecond: 1.2346 s is 1234.6, then 1235.1, and is written as 1235.
    j.Key("milliseconds").Number(static_cast<int64_t>(e.seconds * 1000 + 0.5));
    j.Key("reason");
    if (e.Reason().empty())
      j.Null();
    else
      j.String(CleanText(e.Reason()));
    j.Key("error");
    // The text comes from what a run wrote on standard error, which can hold any bytes, hence
    // CleanText.
    if (e.outcome == "refused")
      j.String(CleanText(e.error));
    else
      j.Null();
    j.Key("verdicts");
    // Decided by the entry, not by the engine option.
    if (e.both) {
      j.BeginObject();
      j.Key("native").String(e.nativeVerdict);
      j.Key("wine").String(e.wineVerdict);
      j.EndObject();
    } else {
      j.Null();
    }
    j.Key("differences").BeginArray();
    for (const std::string& d : e.differences) j.String(d);
    j.EndArray();
    // The image's migsim-report/1, or with both engines its migsim-comparison/1.
    j.Key("report");
    if (e.outcome != "refused" && !e.reportJson.empty())
      j.Document(e.reportJson);
    else
      j.Null();
    if (share) {
      // Why it failed, also when no report says it (stopped at the time limit).
      j.Key("failures").BeginArray();
      for (const std::string& f : e.failures) j.String(f);
      j.EndArray();
      // The text report too: the JUnit and the page made from the shares show it.
      j.Key("reportText");
      if (e.outcome != "refused" && !e.reportText.empty())
        j.String(e.reportText);
      else
        j.Null();
    }
    j.EndObject();
  }
  j.EndArray();
  j.EndObject();
  return j.Text();
}

std::string FleetJunit(const FleetOptions& options, const FleetResult& result) {
  std::ostringstream x;
  fs::path shared = SharedFolder(result);
  size_t total = result.entries.size();
  // The same counts go on the outer element and on its one suite. They come from the tally, not
  // from a recount: 12 passed, 1 failed, 2 declined, 1 disagreed and 1 refused over 17 entries
  // give 17 tests, 2 failures, 1 error and 2 skipped.
  std::string counts = " tests=\"" + std::to_string(total) + "\" failures=\"" +
                       std::to_string(result.failed + result.disagreed) + "\" errors=\"" +
                       std::to_string(result.refused) + "\" skipped=\"" +
                       std::to_string(result.declined) + "\" time=\"" +
                       Seconds(TotalSeconds(result)) + "\"";
  x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  x << "<testsuites name=\"migsim\"" << counts << ">\n";
  x << "  <testsuite name=\"migsim upgrade (" << Escape(options.engine) << ")\"" << counts
    << " timestamp=\"" << Escape(result.date) << "\">\n";
  x << "    <properties>\n";
  // Only the value is escaped, so the name must be a literal that needs no escaping.
  auto property = [&](const char* name, const std::string& value) {
    x << "      <property name=\"" << name << "\" value=\"" << Escape(value) << "\"/>\n";
  };
  property("migsimVersion", MigsimVersion());
  property("engine", options.engine);
  property("strict", options.strict ? "true" : "false");
  std::string allowed;
  for (const std::string& id : options.allowedWarnings)
    allowed += (allowed.empty() ? "" : ",") + id;
  property("allowedWarnings", allowed);
  property("images", shared.string());
  // With no report at all the three module properties are left out, not written empty.
  if (const FleetEntry* first = FirstReport(result)) {
    property("module", first->module);
    property("moduleSha256", first->moduleSha256);
    property("moduleVersion", first->moduleVersion);
  }
  x << "    </properties>\n";
  for (const FleetEntry& e : result.entries) {
    x << "    <testcase classname=\"migsim." << Escape(options.engine) << "\" name=\""
      << Escape(Relative(shared, e.image)) << "\" time=\"" << Seconds(e.seconds) << "\">\n";
    // A passed image gets no element of its own here, which JUnit readers take as success. For a
    // failed one the message holds the one-line reason and the body lists every failure.
    if (e.outcome == "failed") {
      std::string body;
      for (const std::string& f : e.failures) body += "failure: " + f + "\n";
      x << "      <failure type=\"failed\" message=\"" << Escape(e.Reason()) << "\">"
        << Escape(body) << "</failure>\n";
    } else if (e.outcome == "disagreed") {
      std::string body;
      for (const std::string& d : e.differences) body += "different: " + d + "\n";
      x << "      <failure type=\"disagreed\" message=\"" << Escape(e.Reason()) << "\">"
        << Escape(body) << "</failure>\n";
    } else if (e.outcome == "refused") {
      x << "      <error type=\"refused\" message=\"" << Escape(e.Reason()) << "\">"
        << Escape(e.error) << "</error>\n";
    } else if (e.outcome == "declined") {
      x << "      <skipped message=\"the module declined to take part\"/>\n";
    }
    // The warnings first, where a CI page shows the head of the output.
    std::string out;
    if (e.both) out += "verdicts: native " + e.nativeVerdict + ", wine " + e.wineVerdict + "\n";
    for (size_t i = 0; i < e.warnings.size(); ++i) out += WarningLine(e, i) + "\n";
    // The blank line parts the verdicts and warnings from the report, so it is added only when
    // both are there.
    if (!out.empty() && !e.reportText.empty()) out += "\n";
    out += e.reportText;
    if (!out.empty()) x << "      <system-out>" << Escape(out) << "</system-out>\n";
    x << "    </testcase>\n";
  }
  x << "  </testsuite>\n</testsuites>\n";
  return x.str();
}

std::string FleetHtml(const FleetOptions& options, const FleetResult& result) {
  std::ostringstream h;
  const FleetEntry* first = FirstReport(result);
  fs::path shared = SharedFolder(result);
  bool both = options.engine == "both";
  // The rules for passed, declined, failed, refused and disagreed are named after the outcome
  // strings, because the verdict cell uses the outcome as its class. A new outcome needs a rule
  // here, an entry in the verdict filter and a place in Rank.
  h << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    << "<title>migsim: " << Escape(result.Tally()) << "</title>\n"
    << "<style>\n"
    // Fonts for every script an image's names may be in (scripts/setup-machine.sh installs the
    // Noto families where the browser test runs).
    << "body{font-family:system-ui,'Noto Sans','DejaVu Sans','Noto Sans CJK JP','Noto Sans CJK SC',"
    << "'Noto Sans CJK TC','Noto Sans CJK KR','Noto Sans Thai','Noto Sans Hebrew','Noto Sans "
       "Arabic',"
    << "sans-serif;margin:1.5em;color:#222}\n"
    << "code,pre{font-family:'DejaVu Sans Mono','Noto Sans Mono','Noto Sans Mono CJK "
       "JP',monospace}\n"
    << "table{border-collapse:collapse;width:100%}\n"
    << "th,td{text-align:left;padding:.35em .6em;border-bottom:1px solid #ddd;vertical-align:top}\n"
    << "td.why{white-space:normal;overflow-wrap:anywhere;max-width:60em}\n"
    << "td.name,td.time,td.verdict{white-space:nowrap}\n"
    << "tr.image{cursor:pointer}\ntr.image:hover{background:#f4f6fa}\n"
    << "tr.image td:first-child::before{content:'\\25B8  '}\n"
    << "tr.image[aria-expanded=true] td:first-child::before{content:'\\25BE  '}\n"
    << ".verdict span{font-weight:bold;padding:.1em .5em;border-radius:.3em}\n"
    << ".passed{background:#d8f0d8}.declined{background:#e6e6e6}"
    << ".failed{background:#f8d0d0}.refused{background:#f8e0b0}.disagreed{background:#e8d0f8}\n"
    << "pre{background:#f7f7f7;padding:.6em;white-space:pre-wrap;overflow-wrap:anywhere;font-size:"
       "90%}\n"
    << "code{font-size:90%}\nul{margin:.3em 0}\nlabel{margin-right:1.5em}\n"
    << "</style>\n</head>\n<body>\n";
  h << "<h1>migsim upgrade: <span id=\"tally\">" << Escape(result.Tally()) << "</span></h1>\n";
  h << "<p>migsim " << Escape(MigsimVersion()) << ", engine " << Escape(options.engine)
    << (options.strict ? ", --strict" : "");
  // The first id brings the option's name and later ones only a comma: ", --allow-warning a,b".
  for (size_t i = 0; i < options.allowedWarnings.size(); ++i)
    h << (i ? "," : ", --allow-warning ") << Escape(options.allowedWarnings[i]);
  h << ", " << Escape(result.date);
  if (first)
    h << "<br>module <code>" << Escape(first->module) << "</code>, SHA-256 <code>"
      << Escape(first->moduleSha256) << "</code>, "
      << (first->moduleVersion.empty() ? "no version resource"
                                       : "version " + Escape(first->moduleVersion));
  h << "<br>images in <code id=\"shared\">" << Escape(shared.string()) << "</code></p>\n";

  // The filters: by verdict, and by warning id.
  std::set<std::string> ids;
  // The set lists each id once, in sorted order, however many images share it.
  for (const FleetEntry& e : result.entries) ids.insert(e.warningIds.begin(), e.warningIds.end());
  h << "<p><label>Verdict <select id=\"by-verdict\"><option value=\"\">all</option>";
  // "warned" is not an outcome: the script tests it against the row's warning ids. The other
  // values must equal the outcome strings, since they are compared with data-outcome.
  for (const char* v : {"failed", "refused", "disagreed", "warned", "passed", "declined"})
    h << "<option value=\"" << v << "\">" << (std::string(v) == "warned" ? "with warnings" : v)
      << "</option>";
  h << "</select></label><label>Warning <select id=\"by-warning\"><option value=\"\">any</option>";
  // An option without a value attribute has its text as its value, so the script gets the id
  // itself.
  for (const std::string& id : ids) h << "<option>" << Escape(id) << "</option>";
  h << "</select></label> <span id=\"shown\"></span></p>\n";
  h << "<p>Click an image for its details.</p>\n";
  h << "<table id=\"images\">\n<thead><tr><th>Image</th><th>Verdict</th>"
    << (both ? "<th>Engines</th>" : "")
    << "<th>Warnings</th><th>Why</th><th>Time</th></tr></thead>\n";

  // Indices are sorted and the entries stay put, so n remains an image's place in the result.
  std::vector<size_t> order(result.entries.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Stable, so images of equal rank keep the order they were named in. Passed, failed, and passed
  // with a warning rank 4, 0 and 3, which gives the order 1, 2, 0.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return Rank(result.entries[a]) < Rank(result.entries[b]);
  });
  for (size_t n : order) {
    const FleetEntry& e = result.entries[n];
    // Ties the image's row to its details row: the script finds the details through aria-controls,
    // so the id must be unique on the page.
    std::string id = "details-" + std::to_string(n);
    std::string warningIds;
    // Every id ends up with a space on both sides, as in " disk disk-2 ", so that a search for "
    // disk " cannot match inside "disk-2". Without ids the attribute is a single space, which the
    // script trims to nothing and takes as no warnings.
    for (const std::string& w : e.warningIds) warningIds += " " + w;
    // Each image has a table body of its own holding both its rows, because the filter hides the
    // row's parent and must take the details along.
    h << "<tbody>\n<tr class=\"image\" data-outcome=\"" << Escape(e.outcome)
      << "\" data-warnings=\"" << Escape(warningIds + " ") << "\" aria-controls=\"" << id
      << "\" aria-expanded=\"false\" tabindex=\"0\">"
      << "<td class=\"name\" title=\"" << Escape(Absolute(e.image).string()) << "\">"
      << Escape(Relative(shared, e.image)) << "</td><td class=\"verdict\"><span class=\""
      << Escape(e.outcome) << "\">" << Escape(e.outcome) << "</span></td>";
    // The cell is written even when the entry has no two verdicts, to keep the later columns under
    // their headings.
    if (both)
      h << "<td class=\"verdict\">"
        << (e.both ? "native " + Escape(e.nativeVerdict) + ", wine " + Escape(e.wineVerdict) : "")
        << "</td>";
    h << "<td>" << e.warnings.size() << "</td><td class=\"why\">" << Escape(e.Reason())
      << "</td><td class=\"time\">" << Seconds(e.seconds) << " s</td></tr>\n";
    // The span must equal the number of headings: six with the Engines column, five without. The
    // row starts hidden, in agreement with aria-expanded="false" above.
    h << "<tr class=\"details\" id=\"" << id << "\" hidden><td colspan=\"" << (both ? 6 : 5)
      << "\">\n";
    if (!e.failures.empty()) {
      h << "<h3>Failures</h3><ul>";
      for (const std::string& f : e.failures) h << "<li>" << Escape(f) << "</li>";
      h << "</ul>\n";
    }
    if (!e.differences.empty()) {
      h << "<h3>Differences</h3><ul>";
      for (const std::string& d : e.differences) h << "<li>" << Escape(d) << "</li>";
      h << "</ul>\n";
    }
    if (!e.warnings.empty()) {
      h << "<h3>Warnings</h3><ul>";
      for (size_t i = 0; i < e.warnings.size(); ++i)
        h << "<li><code>" << Escape(i < e.warningIds.size() ? e.warningIds[i] : "") << "</code> "
          << Escape(e.warnings[i]) << (i < e.accepted.size() && e.accepted[i] ? " (accepted)" : "")
          << "</li>";
      h << "</ul>\n";
    }
    if (e.outcome == "refused") h << "<h3>Refused</h3><pre>" << Escape(e.error) << "</pre>\n";
    if (!e.reportText.empty()) h << "<h3>Report</h3><pre>" << Escape(e.reportText) << "</pre>\n";
    h << "</td></tr>\n</tbody>\n";
  }
  h << "</table>\n";
  // Fixed text with no data of the run in it; everything it needs is read from the attributes of
  // the rows. Toggling also sets aria-expanded, which the style sheet uses to pick the triangle.
  // preventDefault keeps the space bar from scrolling the page. Both filters must match for an
  // image to show, and as they hide only the table body, details that were open are still open
  // when it comes back. The count is blank while all images show.
  h << "<script>\n"
    << "const rows = [...document.querySelectorAll('tr.image')];\n"
    << "for (const row of rows) {\n"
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
    << "const byVerdict = document.getElementById('by-verdict');\n"
    << "const byWarning = document.getElementById('by-warning');\n"
    << "const filter = () => {\n"
    << "  let shown = 0;\n"
    << "  for (const row of rows) {\n"
    << "    const v = byVerdict.value, w = byWarning.value, o = row.dataset.outcome;\n"
    << "    const warned = row.dataset.warnings.trim() !== '';\n"
    << "    const ok = (v === '' || (v === 'warned' ? warned : o === v)) &&\n"
    << "               (w === '' || row.dataset.warnings.includes(' ' + w + ' '));\n"
    << "    row.parentElement.hidden = !ok;\n"
    << "    shown += ok;\n"
    << "  }\n"
    << "  document.getElementById('shown').textContent =\n"
    << "    shown === rows.length ? '' : shown + ' of ' + rows.length + ' shown';\n"
    << "};\n"
    << "byVerdict.addEventListener('change', filter);\n"
    << "byWarning.addEventListener('change', filter);\n"
    << "</script>\n</body>\n</html>\n";
  return h.str();
}

}  // namespace migsim
