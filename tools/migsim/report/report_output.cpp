/*
 * Turns one finished Report into its two printed forms. ReportJson walks the report through a
 * JsonWriter and ReportText walks it through a string stream, and neither changes it. The Json
 * helpers write one value each, so their caller must have written a key first; the Text helpers
 * write whole lines or nothing. Strings such as file names pass through Shown on their way into
 * the text form, while the JSON form hands them to the writer as they are. SameValue serves both
 * forms, so they agree on which folder values changed.
 */
#include "migsim/report/report_output.h"

#include <cstdint>
#include <sstream>

#include "migsim/base/json.h"
#include "migsim/base/maker.h"
#include "migsim/base/text_codec.h"

namespace migsim {

namespace {

// ---- JSON ----------------------------------------------------------------------------------

void JsonStringOrNull(JsonWriter& j, bool given, const std::string& text) {
  // The flag decides, not the text: a given but empty string is written as "" and only one not
  // given becomes null. Callers without a flag pass !text.empty(), and for those an empty string
  // does mean null.
  if (given)
    j.String(text);
  else
    j.Null();
}

void JsonLoad(JsonWriter& j, const ModuleLoad& load) {
  j.BeginObject();
  j.Key("attempted").Bool(load.attempted);
  j.Key("loaded").Bool(load.loaded);
  j.Key("error");
  // The error has a meaning only after an attempt that failed. A load never tried and one that
  // succeeded both get null here; "attempted" and "loaded" tell them apart.
  if (load.attempted && !load.loaded)
    j.Number(load.error);
  else
    j.Null();
  j.Key("missingEntryPoints").BeginArray();
  for (const auto& m : load.missing) j.String(m);
  j.EndArray();
  j.Key("unloaded").Bool(load.unloaded);
  j.EndObject();
}

// The size is null for a file that does not exist, so that a missing file and an empty one (size
// 0) stay distinct.
void JsonFileState(JsonWriter& j, const FileState& s) {
  j.BeginObject();
  j.Key("exists").Bool(s.exists);
  j.Key("size");
  if (s.exists)
    j.Number(static_cast<int64_t>(s.size));
  else
    j.Null();
  j.EndObject();
}

void JsonValue(JsonWriter& j, const RegistryValue& v) {
  if (!v.present) {
    j.Null();
    return;
  }
  j.BeginObject();
  j.Key("type").String(RegistryTypeName(v.type));
  j.Key("text").String(v.text);
  j.EndObject();
}

// Two absent values are equal whatever their type and text fields hold, since those are compared
// only when both are present. A changed type counts as a difference even when the text is the
// same.
bool SameValue(const RegistryValue& a, const RegistryValue& b) {
  return a.present == b.present && (!a.present || (a.type == b.type && a.text == b.text));
}

// ---- Text ----------------------------------------------------------------------------------

// Columns a text takes on a terminal: East Asian wide characters take two.
size_t DisplayWidth(const std::string& s) {
  // Adds up code points, not bytes: "A" followed by U+30C6 is four bytes but gives 1 + 2 = 3
  // columns. Pad relies on this to line up columns that hold Japanese names.
  size_t width = 0;
  // The header has no increment because NextUtf8 moves i past what it read.
  for (size_t i = 0; i < s.size();) {
    int32_t cp = NextUtf8(s, &i);  // a byte that is no UTF-8 takes one column
    bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                (cp >= 0xFFE0 && cp <= 0xFFE6);
    width += wide ? 2 : 1;
  }
  return width;
}

// A text of the machine or of the run as the text report shows it: a control character (C0,
// DEL, and C1, which a terminal may take for the start of a command) as \xNN or \u00NN, and a
// byte that is no UTF-8 as \xNN, so that no registry value or file name can break a line,
// forge a verdict line or drive the terminal.
// The length of the well-formed UTF-8 sequence at text[i] (a byte of 0x80 or more), 0 if none.
size_t SequenceAt(const std::string& text, size_t i) {
  // Decodes with a copy of the index, so that the caller's position stays put and the difference
  // gives the length.
  size_t next = i;
  return NextUtf8(text, &next) < 0 ? 0 : next - i;
}

// Works in three steps for each position: ASCII controls, other ASCII, then multi-byte sequences.
// A backslash in the input is copied unchanged, so the result is meant for reading and not for
// decoding back.
std::string Shown(const std::string& text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The high and the low half of the byte each pick one digit: a line feed, 0x0A, gives
    // digits[0] and digits[10], so \x0A.
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 15];
      ++i;
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t n = SequenceAt(text, i);
    // Only this one byte is consumed, so decoding starts again at the next one and a broken lead
    // byte does not swallow a valid character after it.
    if (n == 0) {
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 15];
      ++i;
      continue;
    }
    // Reading i + 1 stays inside the text: a well-formed sequence that starts at 0x80 or above has
    // at least two bytes.
    unsigned char next = static_cast<unsigned char>(text[i + 1]);
    if (n == 2 && c == 0xC2 && next < 0xA0) {  // U+0080 to U+009F
      out += "\\u00";
      out += digits[next >> 4];
      out += digits[next & 15];
    } else {
      out.append(text, i, n);
    }
    i += n;
  }
  return out;
}

// Adds at least one blank, even to a text that fills or exceeds the width, so the next column
// never touches it. With width 30, a name of 12 columns gets 18 blanks and one of 35 gets a single
// blank.
std::string Pad(const std::string& s, size_t width) {
  size_t w = DisplayWidth(s);
  return w >= width ? s + " " : s + std::string(width - w, ' ');
}

// A value of type 1 is shown bare and any other has its type name behind it. Without that name, a
// change of type alone would print two identical texts.
std::string ValueText(const RegistryValue& v) {
  if (!v.present) return "(missing)";
  std::string t = Shown(v.text);
  if (v.type != 1) t += "  [" + RegistryTypeName(v.type) + "]";
  return t;
}

// The mark at the end follows c.expected and not the result code, so a nonzero result that is
// expected goes unmarked.
void TextCall(std::ostringstream& out, const EntryCall& c) {
  std::string name = c.entryPoint + (c.hasUser ? " (" + Shown(c.user) + ")" : "");
  out << "  " << Pad(name, 30) << DescribeResult(c.result);
  if (!c.expected) out << "   <- Setup takes this as a failure";
  out << "\n";
}

// Silent for a load that was not attempted and for one that succeeded with every entry point
// found. The NT section therefore prints its own line when nothing was attempted.
void TextLoad(std::ostringstream& out, const ModuleLoad& load) {
  if (!load.attempted) return;
  if (!load.loaded) out << "  LoadLibraryA failed: " << DescribeResult(load.error) << "\n";
  for (const auto& m : load.missing) out << "  the module exports no " << Shown(m) << "\n";
}

}  // namespace

// The order of the calls is the order of the document. Each Key needs exactly one value after it
// and each Begin its matching End, so a new field has to be added as a complete pair.
std::string ReportJson(const Report& r) {
  JsonWriter j;
  j.BeginObject();
  j.Key("schema").String(ReportSchema);
  j.Key("image").String(r.image);
  j.Key("engine").String(r.engine);
  j.Key("module").String(r.module);
  j.Key("moduleSha256");
  // An empty hash or version is how StampReport's helpers report that there is none; it becomes
  // null here and words in the text report.
  JsonStringOrNull(j, !r.moduleSha256.empty(), r.moduleSha256);
  j.Key("moduleVersion");
  JsonStringOrNull(j, !r.moduleVersion.empty(), r.moduleVersion);
  j.Key("migsimVersion").String(r.migsimVersion);
  j.Key("date").String(r.date);
  j.Key("strict").Bool(r.strict);
  // Only where some are accepted, so that every other report reads as before.
  if (!r.allowedWarnings.empty()) {
    j.Key("allowedWarnings").BeginArray();
    for (const auto& id : r.allowedWarnings) j.String(id);
    j.EndArray();
  }
  j.Key("verdict").String(VerdictName(r.verdict));
  j.Key("failures").BeginArray();
  for (const auto& f : r.failures) j.String(f);
  j.EndArray();
  j.Key("warnings").BeginArray();
  for (const auto& w : r.warnings) j.String(w);
  j.EndArray();
  j.Key("warningDetails").BeginArray();
  // Lists the same warnings again, in the same order, now as objects that carry the id as well as
  // the text.
  for (size_t i = 0; i < r.warnings.size(); ++i) {
    j.BeginObject();
    // warningIds runs parallel to warnings. A warning beyond the end of the id list gets an empty
    // id instead of a read past the end.
    j.Key("id").String(i < r.warningIds.size() ? r.warningIds[i] : "");
    j.Key("text").String(r.warnings[i]);
    // Depends on the same condition as the allowedWarnings list above, so the two appear together
    // or not at all.
    if (!r.allowedWarnings.empty()) j.Key("accepted").Bool(r.Accepted(i));
    j.EndObject();
  }
  j.EndArray();

  j.Key("notes").BeginArray();
  for (const auto& n : r.notes) j.String(n);
  j.EndArray();
  j.Key("machine").BeginObject();
  j.Key("codePage").Number(r.codePage);
  j.Key("windows").String(r.windowsFolder);
  j.Key("systemRoot").String(r.systemRoot);
  j.Key("commonTemplates");
  JsonStringOrNull(j, !r.commonTemplates.empty(), r.commonTemplates);
  j.Key("workingDirectory").String(r.workingDirectory);
  j.Key("users").BeginArray();
  for (const auto& u : r.users) j.String(u);
  j.EndArray();
  j.EndObject();

  j.Key("win9x").BeginObject();
  j.Key("load");
  JsonLoad(j, r.load9x);
  j.Key("takesPart").Bool(r.takesPart);
  j.Key("identity");
  // Without a query the identity holds no answer from the module, so the whole object is null
  // rather than filled with defaults.
  if (!r.queried) {
    j.Null();
  } else {
    const Identity& id = r.identity;
    j.BeginObject();
    j.Key("productId");
    JsonStringOrNull(j, id.productIdGiven, id.productId);
    j.Key("version").Number(id.version);
    j.Key("codePages");
    // Null and an empty array differ here: null says that no list was given, [] that the list was
    // given and is empty. File names follow the same rule.
    if (id.codePagesGiven) {
      j.BeginArray();
      for (int32_t cp : id.codePages) j.Number(cp);
      j.EndArray();
    } else {
      j.Null();
    }
    j.Key("fileNames");
    if (id.fileNamesGiven) {
      j.BeginArray();
      for (const auto& n : id.fileNames) j.String(n);
      j.EndArray();
    } else {
      j.Null();
    }
    j.Key("vendor");
    if (id.vendorGiven) {
      j.BeginObject();
      j.Key("companyName").String(id.company);
      j.Key("supportNumber").String(id.supportNumber);
      j.Key("supportUrl").String(id.supportUrl);
      j.Key("instructionsToUser").String(id.instructions);
      j.EndObject();
    } else {
      j.Null();
    }
    j.EndObject();
  }
  j.Key("foundFiles").BeginArray();
  for (const auto& f : r.foundFiles) j.String(f);
  j.EndArray();
  j.Key("handled");
  // Null means that the section was not read; a section that was read but has no lines gives [].
  if (r.handledRead) {
    j.BeginArray();
    for (const auto& h : r.handled) {
      j.BeginObject();
      j.Key("line").String(h.line);
      j.Key("path").String(h.path);
      j.Key("value").String(h.value);
      j.EndObject();
    }
    j.EndArray();
  } else {
    j.Null();
  }
  j.EndObject();

  j.Key("nt").BeginObject();
  j.Key("setupAdded").BeginObject();
  j.Key("systemRoot").String(r.systemRoot);
  j.Key("commonTemplates");
  JsonStringOrNull(j, !r.commonTemplates.empty(), r.commonTemplates);
  j.Key("createdFolders").BeginArray();
  for (const auto& f : r.ntCreatedFolders) j.String(f);
  j.EndArray();
  j.EndObject();
  j.Key("moduleRun").Bool(r.ntSideRun);
  j.Key("load");
  JsonLoad(j, r.loadNT);
  j.EndObject();

  j.Key("calls").BeginArray();
  // Calls of both sides share one array in the order of r.calls, told apart by "side". The text
  // report filters the same list twice instead.
  for (const auto& c : r.calls) {
    j.BeginObject();
    j.Key("side").String(SideName(c.side));
    j.Key("entryPoint").String(c.entryPoint);
    j.Key("user");
    JsonStringOrNull(j, c.hasUser, c.user);
    j.Key("result").Number(c.result);
    j.Key("resultName").String(ErrorName(c.result));
    j.Key("resultText").String(DescribeResult(c.result));
    j.Key("expected").Bool(c.expected);
    j.EndObject();
  }
  j.EndArray();

  j.Key("files").BeginArray();
  for (const auto& m : r.moves) {
    j.BeginObject();
    j.Key("source").String(m.source);
    j.Key("destination").String(m.destination);
    j.Key("outcome").String(OutcomeName(m.outcome));
    j.Key("reason");
    // The reason is written for any outcome that has one, whereas the text report leaves it out
    // for a file that was moved.
    JsonStringOrNull(j, !m.reason.empty(), m.reason);
    j.Key("before").BeginObject();
    j.Key("source");
    JsonFileState(j, m.sourceBefore);
    j.Key("destination");
    JsonFileState(j, m.destinationBefore);
    j.Key("destinationFolder").Bool(m.destinationFolderBefore);
    j.EndObject();
    j.Key("after").BeginObject();
    j.Key("source");
    JsonFileState(j, m.sourceAfter);
    j.Key("destination");
    JsonFileState(j, m.destinationAfter);
    j.EndObject();
    j.EndObject();
  }
  j.EndArray();

  j.Key("folderKey").BeginObject();
  j.Key("path").String(std::string("HKEY_LOCAL_MACHINE\\") + FolderKeyPath);
  j.Key("presentBefore").Bool(r.folderKeyBefore);
  j.Key("presentAfter").Bool(r.folderKeyAfter);
  j.Key("values").BeginArray();
  // The values are listed even if the key was missing both before and after; the text report skips
  // them in that case.
  for (const auto& v : r.folderValues) {
    j.BeginObject();
    j.Key("name").String(v.name);
    j.Key("before");
    JsonValue(j, v.before);
    j.Key("after");
    JsonValue(j, v.after);
    j.Key("changed").Bool(!SameValue(v.before, v.after));
    j.EndObject();
  }
  j.EndArray();
  j.EndObject();
  // Closes the outermost object, which must happen before the text is taken from the writer.
  j.EndObject();
  return j.Text();
}

// Gives code outside this file access to Shown, which the unnamed namespace hides.
std::string ShownText(const std::string& text) { return Shown(text); }

std::string ReportText(const Report& r) {
  std::ostringstream out;
  out << "Rehearsal of " << Shown(r.image) << " (code page " << r.codePage << ", engine "
      << r.engine << ")\n";
  out << "Module: " << Shown(r.module) << "\n";
  out << "  SHA-256 " << (r.moduleSha256.empty() ? "(unreadable)" : r.moduleSha256) << ", "
      << (r.moduleVersion.empty() ? "no version resource" : "version " + Shown(r.moduleVersion))
      << "\n";
  out << "migsim " << r.migsimVersion << ", " << r.date << (r.strict ? ", --strict" : "");
  // The first id brings the option's name and later ones a comma, so two ids read as ",
  // --allow-warning a,b".
  for (size_t i = 0; i < r.allowedWarnings.size(); ++i)
    out << (i ? "," : ", --allow-warning ") << Shown(r.allowedWarnings[i]);
  out << "\n";
  out << "Windows folder " << Shown(r.windowsFolder) << " becomes SystemRoot "
      << Shown(r.systemRoot) << "; users: ";
  if (r.users.empty()) out << "none";
  for (size_t i = 0; i < r.users.size(); ++i) out << (i ? ", " : "") << Shown(r.users[i]);
  out << "\n";
  for (const auto& n : r.notes) out << "Note: " << Shown(n) << "\n";
  out << "\n";

  out << "Windows 9x side\n";
  TextLoad(out, r.load9x);
  for (const auto& c : r.calls) {
    if (c.side != Side::Win9x) continue;
    TextCall(out, c);
    // The lines below describe the module's identity, so they are printed only under the
    // QueryVersion call that supplied it.
    if (c.entryPoint != "QueryVersion") continue;
    const Identity& id = r.identity;
    out << "    product " << (id.productIdGiven ? Shown(id.productId) : "(none)") << ", version "
        << id.version;
    if (r.takesPart) {
      out << ", vendor " << (id.vendorGiven ? Shown(id.company) : "(none)") << ", "
          << id.fileNames.size() << " file names, "
          << (id.codePagesGiven ? std::to_string(id.codePages.size()) + " code pages"
                                : "no code-page list")
          << "\n    the module takes part in the upgrade\n";
      out << "    Setup found " << r.foundFiles.size() << " of the maker's files, listed in "
          << Shown(r.workingDirectory) << "\\migrate.inf:\n";
      for (const auto& f : r.foundFiles) out << "      " << Shown(f) << "\n";
    } else {
      // Reached when the module takes no part. This single result code is worded as a refusal by
      // the module, and any other as a failure.
      out << "\n    the module " << (c.result == 0xE0001000 ? "declines" : "fails")
          << ": Setup calls it no more\n";
    }
  }
  // Tests whether the section was read, not whether it has lines, so an empty one still prints "0
  // lines".
  if (r.handledRead) {
    out << "  [Handled] in migrate.inf: " << r.handled.size() << " line"
        << (r.handled.size() == 1 ? "" : "s") << "\n";
    for (const auto& h : r.handled) out << "      " << Shown(h.line) << "\n";
  }
  out << "\nNT side\n";
  out << "  NT Setup set SystemRoot " << Shown(r.systemRoot) << ", Common Templates "
      << (r.commonTemplates.empty() ? "(none)" : Shown(r.commonTemplates)) << "\n";
  for (const auto& f : r.ntCreatedFolders) out << "  NT Setup created " << Shown(f) << "\n";
  TextLoad(out, r.loadNT);
  if (!r.loadNT.attempted) out << "  the module is not called on the NT side\n";
  for (const auto& c : r.calls)
    if (c.side == Side::NT) TextCall(out, c);

  if (!r.moves.empty()) {
    out << "\nFiles\n";
    for (const auto& m : r.moves) {
      out << "  " << Pad(OutcomeName(m.outcome), 14) << Shown(m.source);
      // A file left in place has no arrow, because it did not go to the destination.
      if (m.outcome != MoveOutcome::LeftInPlace) out << " -> " << Shown(m.destination);
      if (m.outcome != MoveOutcome::Moved && !m.reason.empty())
        out << "  (" << Shown(m.reason) << ")";
      out << "\n";
    }
  }

  out << "\nFolder values of HKLM\\" << FolderKeyPath;
  if (!r.folderKeyBefore) out << ": the key is missing";
  out << "\n";
  // A key that appeared during the run is listed too. Only when it is missing both before and
  // after is there nothing to compare.
  if (r.folderKeyBefore || r.folderKeyAfter) {
    for (const auto& v : r.folderValues) {
      out << "  " << Pad(v.name, 23) << ValueText(v.before);
      // The second line repeats the indent of 2 and the name column of 23, which puts the arrow
      // right under the old value.
      if (!SameValue(v.before, v.after))
        out << "\n  " << std::string(23, ' ') << "-> " << ValueText(v.after);
      else
        out << "   (unchanged)";
      out << "\n";
    }
  }

  out << "\nVerdict: ";
  // There is no default case, so a verdict added to the enumeration needs its own case here or
  // nothing is printed after the colon.
  switch (r.verdict) {
    case Verdict::Passed: out << "PASSED"; break;
    case Verdict::Declined: out << "DECLINED (the module takes no part in this upgrade)"; break;
    case Verdict::Failed: out << "FAILED"; break;
  }
  if (!r.warnings.empty())
    out << ", " << r.warnings.size() << " warning" << (r.warnings.size() == 1 ? "" : "s");
  out << "\n";
  for (const auto& f : r.failures) out << "  failure: " << Shown(f) << "\n";
  // Accepted takes the index into the warnings, so this loop counts instead of iterating. The id
  // is left out where the parallel list is shorter.
  for (size_t i = 0; i < r.warnings.size(); ++i)
    out << "  warning: " << Shown(r.warnings[i])
        << (i < r.warningIds.size() ? " [" + r.warningIds[i] + "]" : "")
        << (r.Accepted(i) ? " (accepted)" : "") << "\n";
  return out.str();
}

}  // namespace migsim
