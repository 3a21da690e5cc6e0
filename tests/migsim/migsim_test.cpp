// migsim as a user runs it: the built binary on the shipped machine images, its JSON report,
// the machine it writes after the upgrade, and its refusals of bad input.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "migsim/base/json.h"
#include "migsim_run.h"
#include "migsim/setup/engine.h"
#include "winhost/host.h"

namespace fs = std::filesystem;

namespace {

// The order matters: ImageCase::after and the report's folderKey values are compared with this
// array index by index.
const char* const FolderValueNames[8] = {
    "Windows",        "WindowsFonts",     "WindowsSystem",         "WindowsSystem32",
    "WindowsSystemX", "WindowsSystem32X", "WindowsSystemIosubsys", "WindowsShellnew"};
const char FolderKey[] = "SOFTWARE\\Meridovant\\COMMON\\SETUP\\FOLDER";
// The folder that replaces C:\WINDOWS\SHELLNEW in WindowsShellnew when the upgrade succeeds on an
// ordinary machine; it is the last entry of InPlace().
const char Templates[] = "C:\\Documents and Settings\\All Users\\Templates";

// One file as the report should show it. The outcomes used here are "moved", "left-in-place" and
// "not-moved"; an empty reason means the report must hold JSON null, not an empty string.
struct FileExpect {
  std::string source;
  std::string outcome;
  std::string reason;  // empty: none
};

// The expected result for one shipped image. The verdict and the exit status are separate on
// purpose: "passed" and "declined" both exit with 0, "failed" with 1. The image's name has to end
// in a dash and its code page, because CodePageOf reads the number from there.
struct ImageCase {
  std::string image;
  std::string verdict;
  int status;
  std::vector<FileExpect> files;      // every file Setup lists, in the report's order
  std::vector<const char*> after;     // the eight folder values after, null where missing
  std::vector<std::string> warnings;  // a piece of each warning, in order
};

// gtest prints a parameter through this operator; without it a failure would show the struct's raw
// bytes.
std::ostream& operator<<(std::ostream& os, const ImageCase& c) { return os << c.image; }

// The folder values of a machine upgraded in place from C:\WINDOWS.
std::vector<const char*> InPlace() {
  // Two entries differ from AsBefore(): WindowsSystem now names system32 and WindowsShellnew names
  // the templates folder. The lower-case system32 is deliberate, since the values are compared
  // byte for byte and the SYSTEM32 entries keep their capitals.
  return {"C:\\WINDOWS",
          "C:\\WINDOWS\\FONTS",
          "C:\\WINDOWS\\system32",
          "C:\\WINDOWS\\SYSTEM32",
          "C:\\WINDOWS\\SYSTEM",
          "C:\\WINDOWS\\SYSTEM32",
          "C:\\WINDOWS\\SYSTEM\\IOSUBSYS",
          Templates};
}
// The values of a machine whose folder key the upgrade did not touch, used where the rehearsal
// fails before the module runs on the NT side.
std::vector<const char*> AsBefore() {
  return {"C:\\WINDOWS",
          "C:\\WINDOWS\\FONTS",
          "C:\\WINDOWS\\SYSTEM",
          "C:\\WINDOWS\\SYSTEM32",
          "C:\\WINDOWS\\SYSTEM",
          "C:\\WINDOWS\\SYSTEM32",
          "C:\\WINDOWS\\SYSTEM\\IOSUBSYS",
          "C:\\WINDOWS\\SHELLNEW"};
}
// A null entry demands that the value is missing from both the report and the exported registry.
// Eight nulls therefore also fit a machine that has no folder key at all.
std::vector<const char*> Missing() { return std::vector<const char*>(8, nullptr); }

// A file that leaves C:\WINDOWS\SYSTEM. The destination is not part of the expectation: the test
// takes it from the report and looks for the file there in the after-image.
FileExpect Moved(const std::string& name) { return {"C:\\WINDOWS\\SYSTEM\\" + name, "moved", ""}; }
// The private copy of MVKIT.DLL in a product folder of C:\Program Files\Meridovant.
FileExpect Private(const std::string& product) {
  // The product name is UTF-8, as in the report, whatever the machine's code page.
  return {"C:\\Program Files\\Meridovant\\" + product + "\\MVKIT.DLL", "left-in-place",
          "the path names no system folder"};
}
// A file in the system folder that should have moved but did not. The test then expects it still
// at its source in the after-image.
FileExpect Stays(const std::string& name, const std::string& reason) {
  return {"C:\\WINDOWS\\SYSTEM\\" + name, "not-moved", reason};
}

const std::string NoNtSide = "Setup did not call the module on the NT side";
// Expected for winnt-folder-1252, where Windows lies in C:\WINNT while the folder key still leads
// to C:\WINDOWS\system32, which that machine does not have.
const std::string MissingSystem32 =
    "destination folder missing: C:\\WINDOWS\\system32 does not exist";

// The table behind ShippedMachine, one row for each image. The files of a row must stand in the
// order of Setup's list, because the test compares by index and not by lookup; a new file in an
// image needs its row at the right place.
std::vector<ImageCase> ShippedCases() {
  // All text here is UTF-8, which the report uses directly. For the registry check the test
  // converts the folder values to the image's code page, so each one must have a form there.
  // Warnings are given as fragments, but their number is checked exactly, so a new warning in a
  // run fails its row.
  return {
      {"default-932",
       "passed",
       0,
       {{"C:\\Program Files\\Meridovant\\表計算ソフト\\MVKIT.DLL", "left-in-place",
         "the path names no system folder"},
        Moved("MV_1081.TBL"),
        Moved("MV_1252.TBL"),
        Moved("MV_932.TBL"),
        Moved("MV_936.TBL"),
        Moved("MV_949.TBL"),
        Moved("MV_950.TBL"),
        Moved("MVKIT.DLL")},
       InPlace(),
       {}},
      {"us-1252",
       "passed",
       0,
       {Moved("MV_1250.TBL"), Moved("MV_1252.TBL"), Moved("MV_1257.TBL"), Moved("MVKIT.DLL")},
       InPlace(),
       {}},
      {"cn-936",
       "passed",
       0,
       {Moved("MV_932.TBL"), Moved("MV_936.TBL"), Moved("MVKIT.DLL")},
       InPlace(),
       {}},
      {"kr-949",
       "passed",
       0,
       {Moved("MV_1252.TBL"),
        Moved("MV_949.TBL"),
        Moved("MVKIT.DLL"),
        {"D:\\Meridovant\\표계산\\MV_949.TBL", "left-in-place", "the path names no system folder"}},
       InPlace(),
       {}},
      {"tw-950",
       "passed",
       0,
       {{"C:\\Program Files\\Meridovant\\功能表\\MVKIT.DLL", "left-in-place",
         "the path names no system folder"},
        Moved("MV_950.TBL"),
        Moved("MV_951.TBL"),
        Moved("MVKIT.DLL")},
       InPlace(),
       {}},
      {"no-products-1252",
       "declined",
       0,
       {},
       Missing(),
       {"the maker's files are on the machine: C:\\WINDOWS\\SYSTEM\\MV_1252.TBL"}},
      {"no-folderkey-932",
       "failed",
       1,
       {Stays("MV_932.TBL", NoNtSide), Stays("MVKIT.DLL", NoNtSide)},
       Missing(),
       {}},
      {"expand-sz-1252",
       "passed",
       0,
       {Moved("MV_1252.TBL"), Moved("MVKIT.DLL")},
       {"C:\\WINDOWS", "C:\\WINDOWS\\FONTS", "C:\\WINDOWS\\system32", "C:\\WINDOWS\\SYSTEM32",
        "C:\\WINDOWS\\SYSTEM", "C:\\WINDOWS\\SYSTEM32", "C:\\WINDOWS\\SYSTEM\\IOSUBSYS",
        "C:\\WINDOWS\\SHELLNEW"},
       {"WindowsSystem32 is REG_EXPAND_SZ", "WindowsShellnew is REG_EXPAND_SZ"}},
      {"expand-sz-system-932",
       "failed",
       1,
       {Stays("MV_932.TBL", NoNtSide), Stays("MVKIT.DLL", NoNtSide)},
       AsBefore(),
       {}},
      {"system32-holds-1252",
       "passed",
       0,
       {Moved("MV_1250.TBL"),
        Stays("MV_1252.TBL", "destination exists"),
        Moved("MVKIT.DLL"),
        {"C:\\WINDOWS\\SYSTEM32\\MV_1252.TBL", "left-in-place", "the path names no system folder"}},
       InPlace(),
       {"MV_1252.TBL was not moved"}},
      // The product's own SYSTEM folder loses its table to the system32 beside it.
      {"accented-folder-1252",
       "failed",
       1,
       {{"C:\\Café\\SYSTEM\\MV_936.TBL", "moved", ""},
        Moved("MV_1250.TBL"),
        Moved("MV_1252.TBL"),
        Moved("MVKIT.DLL")},
       InPlace(),
       {}},
      // Folder values whose bytes are no text in 932: the NT side reads them as NT Setup
      // converted them (docs/personalities.md), and the module rewrites what it reads.
      {"hostile-text-932",
       "passed",
       0,
       {{"C:\\Program Files\\Meridovant\\表計算ソフト\\MVKIT.DLL", "left-in-place",
         "the path names no system folder"},
        Moved("MV_1081.TBL"),
        Moved("MV_1252.TBL"),
        Moved("MV_932.TBL"),
        Moved("MV_936.TBL"),
        Moved("MV_949.TBL"),
        Moved("MV_950.TBL"),
        Moved("MVKIT.DLL")},
       {"C:\\WINDOWS", "C:\\WINDOWS\\FONTS", "C:\\WINDOWS\\system32", "C:\\WINDOWS\\system32\\・",
        "C:\\WINDOWS\\SYSTEM", "C:\\WINDOWS\\SYSTEM32", "C:\\WINDOWS\\SYSTEM\\IOSUBSYS\\・",
        Templates},
       {"WindowsSystem32 names C:\\WINDOWS\\system32\\・",
        "WindowsSystemIosubsys names C:\\WINDOWS\\SYSTEM\\IOSUBSYS\\・"}},
      {"hostile-text-936",
       "passed",
       0,
       {Moved("MV_932.TBL"), Moved("MV_936.TBL"), Moved("MVKIT.DLL")},
       {"C:\\WINDOWS", "C:\\WINDOWS\\FONTS", "C:\\WINDOWS\\system32", "C:\\WINDOWS\\system32\\?",
        "C:\\WINDOWS\\SYSTEM", "C:\\WINDOWS\\SYSTEM32", "C:\\WINDOWS\\SYSTEM\\IOSUBSYS", Templates},
       {"WindowsSystem32 names C:\\WINDOWS\\system32\\?"}},
      // Values equal to what the module compares them with but for the case of full-width or
      // accented letters are left as they are; the folders they name exist, found as Windows
      // finds them, by the case fold of the code page.
      {"fullwidth-fold-932",
       "passed",
       0,
       {{"C:\\Program Files\\Meridovant\\表計算ソフト\\MVKIT.DLL", "left-in-place",
         "the path names no system folder"},
        Moved("MV_1081.TBL"),
        Moved("MV_1252.TBL"),
        Moved("MV_932.TBL"),
        Moved("MV_936.TBL"),
        Moved("MV_949.TBL"),
        Moved("MV_950.TBL"),
        Moved("MVKIT.DLL")},
       {"C:\\WINDOWS", "C:\\WINDOWS\\FONTS", "C:\\WINDOWS\\system32", "C:\\WINDOWS\\SYSTEM32",
        "C:\\WINDOWS\\SYSTEM", "C:\\WINDOWS\\SYSTEM32", "C:\\WINDOWS\\SYSTEM\\IOSUBSYS",
        "C:\\Documents and Settings\\All Users\\ｔｅｍｐｌａｔｅｓ"},
       {}},
      {"case-folding-1252",
       "passed",
       0,
       {Moved("MV_1250.TBL"), Moved("MV_1252.TBL"), Moved("MV_1257.TBL"), Moved("MVKIT.DLL")},
       {"C:\\WINDOWS", "C:\\WINDOWS\\FONTS", "C:\\WINDOWS\\system32", "C:\\WINDOWS\\SYSTEM32",
        "C:\\WINDOWS\\SYSTEM", "C:\\WINDOWS\\SYSTEM32", "C:\\WINDOWS\\SYSTEM\\IOSUBSYS",
        "C:\\Documents and Settings\\All Users\\MODÈLES"},
       {}},
      // Values that a linguistic comparison calls equal to NT Setup's templates folder but the
      // file system holds for other names (ß against SS; the Turkish capitals İ and I against
      // i and ı): the module stores NT Setup's folder.
      {"de-grosskunden-1252",
       "passed",
       0,
       {Moved("MV_1250.TBL"), Moved("MV_1252.TBL"), Moved("MV_1257.TBL"), Moved("MVKIT.DLL")},
       {"C:\\WINDOWS", "C:\\WINDOWS\\FONTS", "C:\\WINDOWS\\system32", "C:\\WINDOWS\\SYSTEM32",
        "C:\\WINDOWS\\SYSTEM", "C:\\WINDOWS\\SYSTEM32", "C:\\WINDOWS\\SYSTEM\\IOSUBSYS",
        "D:\\Gemeinsame Vorlagen\\Großkunden"},
       {}},
      {"tr-dotted-i-1254",
       "passed",
       0,
       {Private("Muhasebe Programı"), Moved("MV_1252.TBL"), Moved("MV_1254.TBL"),
        Moved("MVKIT.DLL")},
       {"C:\\WINDOWS", "C:\\WINDOWS\\FONTS", "C:\\WINDOWS\\system32", "C:\\WINDOWS\\SYSTEM32",
        "C:\\WINDOWS\\SYSTEM", "C:\\WINDOWS\\SYSTEM32", "C:\\WINDOWS\\SYSTEM\\IOSUBSYS",
        "C:\\Şirket\\Kullanıcı Şablonları"},
       {}},
      // One machine for each other ANSI code page of the era, with a product folder named in it.
      {"th-874",
       "passed",
       0,
       {Private("โปรแกรมบัญชี"), Moved("MV_1252.TBL"), Moved("MVKIT.DLL")},
       InPlace(),
       {}},
      {"pl-1250",
       "passed",
       0,
       {Private("Księgowość"), Moved("MV_1250.TBL"), Moved("MV_1252.TBL"), Moved("MVKIT.DLL")},
       InPlace(),
       {}},
      {"ru-1251",
       "passed",
       0,
       {Private("Бухгалтерия"), Moved("MV_1251.TBL"), Moved("MV_1252.TBL"), Moved("MVKIT.DLL")},
       InPlace(),
       {}},
      {"el-1253",
       "passed",
       0,
       {Private("Λογιστικά"), Moved("MV_1252.TBL"), Moved("MV_1253.TBL"), Moved("MVKIT.DLL")},
       InPlace(),
       {}},
      {"tr-1254",
       "passed",
       0,
       {Private("Muhasebe Programı"), Moved("MV_1252.TBL"), Moved("MV_1254.TBL"),
        Moved("MVKIT.DLL")},
       InPlace(),
       {}},
      {"he-1255",
       "passed",
       0,
       {Private("הנהלת חשבונות"), Moved("MV_1252.TBL"), Moved("MV_1255.TBL"), Moved("MVKIT.DLL")},
       InPlace(),
       {}},
      {"ar-1256",
       "passed",
       0,
       {Private("المحاسبة"), Moved("MV_1252.TBL"), Moved("MV_1256.TBL"), Moved("MVKIT.DLL")},
       InPlace(),
       {}},
      {"lt-1257",
       "passed",
       0,
       {Private("Buhalterija ūkiui"), Moved("MV_1252.TBL"), Moved("MV_1257.TBL"),
        Moved("MVKIT.DLL")},
       InPlace(),
       {}},
      {"vi-1258",
       "passed",
       0,
       {Private("K\u00ea\u0301 to\u00e1n"), Moved("MV_1252.TBL"), Moved("MVKIT.DLL")},
       InPlace(),
       {}},
      {"winnt-folder-1252",
       "failed",
       1,
       {Stays("MV_1252.TBL", MissingSystem32), Stays("MVKIT.DLL", MissingSystem32)},
       {"C:\\WINNT", "C:\\WINNT\\FONTS", "C:\\WINDOWS\\system32", "C:\\WINDOWS\\SYSTEM32",
        "C:\\WINNT\\SYSTEM", "C:\\WINNT\\SYSTEM32", "C:\\WINDOWS\\SYSTEM\\IOSUBSYS", Templates},
       {"WindowsSystem32 names C:\\WINDOWS\\SYSTEM32"}},
  };
}

// The host file that a Windows path (UTF-8) names in an image's drives, matched without regard
// to ASCII case; empty when it does not exist.
fs::path FindInImage(const fs::path& image, const std::string& windowsPath) {
  // Folds the letters A to Z and nothing else. Bytes above 0x7F have to match exactly, so Café is
  // found as CAFé but not as CAFÉ.
  auto lower = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  };
  // The path must begin with a drive letter, a colon and a backslash: C:\WINDOWS starts in
  // drives/C with WINDOWS as the rest. A path shorter than three characters makes the second
  // substr throw.
  fs::path at = image / "drives" / windowsPath.substr(0, 1);
  std::string rest = windowsPath.substr(3);
  size_t start = 0;
  // Walks the path one name at a time. For WINDOWS\SYSTEM the parts are [0,7) and [8,14); start
  // then becomes 15, past the length of 14, and the loop ends. An empty rest gives one empty part,
  // so the drive's own folder is returned.
  while (start <= rest.size()) {
    size_t end = rest.find('\\', start);
    if (end == std::string::npos) end = rest.size();
    std::string part = rest.substr(start, end - start);
    start = end + 1;
    // Doubled and trailing backslashes give empty parts, which name no folder of their own.
    if (part.empty()) continue;
    bool found = false;
    std::error_code ec;
    // With the error code, a path that continues below a plain file gives an empty listing instead
    // of an exception, and the function returns the empty path for "not found".
    for (const auto& e : fs::directory_iterator(at, ec)) {
      if (lower(e.path().filename().string()) == lower(part)) {
        at = e.path();
        found = true;
        // The first match is taken. Leaving the loop here also means that the listing of the old
        // folder is not read on after `at` has moved down.
        break;
      }
    }
    if (!found) return {};
  }
  return at;
}

unsigned CodePageOf(const std::string& image) {
  // The last dash counts, since names may hold several: tr-dotted-i-1254 gives 1254. A name
  // without a number at its end makes stoul throw.
  return static_cast<unsigned>(std::stoul(image.substr(image.rfind('-') + 1)));
}

class ShippedMachine : public ::testing::TestWithParam<ImageCase> {
 protected:
  ScratchFolder scratch;
};

// Checks one run from three sides that must agree: the JSON report, the files in the after-image,
// and that image's registry read back through the host's registry functions. At the end it makes
// sure that the source image and the temporary folder were left as they should be.
TEST_P(ShippedMachine, ReportAndMachineAfterTheUpgradeAreAsExpected) {
  const ImageCase& c = GetParam();
  fs::path image = ShippedImage(c.image);
  // Taken before the run, so that the comparison at the end catches changed content as well as
  // added or removed files in the shipped image, which the other tests use too.
  auto imageBefore = TreeContent(image);
  fs::path out = scratch.path() / "after";

  MigsimRun run =
      RunMigsim({"upgrade", image.string(), "--json", "--out", out.string()}, scratch.path());
  // Stops here on a wrong status, because a refused run may have printed no JSON and the parser
  // would then hide the real error behind its own.
  ASSERT_EQ(run.status, c.status) << run.err << run.out;
  migsim::Json r = migsim::ParseJson(run.out);
  EXPECT_EQ(r.at("schema").get<std::string>(), "migsim-report/1");
  EXPECT_EQ(r.at("verdict").get<std::string>(), c.verdict);
  // A declined rehearsal exits with 0 and must list no failure either, so the comparison goes by
  // the status and not by the verdict.
  EXPECT_EQ(r.at("failures").size() == 0, c.status == 0);
  EXPECT_EQ(r.at("machine").at("codePage").get<int64_t>(), CodePageOf(c.image));

  // Setup's list, the module's [Handled] lines and the files followed across the NT side all
  // name the same paths, decoded from the machine's code page.
  const migsim::Json& files = r.at("files");
  // The sizes are asserted before the loop indexes the report by the table's positions.
  ASSERT_EQ(files.size(), c.files.size());
  ASSERT_EQ(r.at("win9x").at("foundFiles").size(), c.files.size());
  // The [Handled] lines are compared for passed machines. For other verdicts the table says
  // nothing about what the module wrote there.
  bool handledAll = r.at("win9x").at("handled").is_array() && c.verdict == "passed";
  for (size_t i = 0; i < c.files.size(); ++i) {
    SCOPED_TRACE(c.files[i].source);
    EXPECT_EQ(r.at("win9x").at("foundFiles").at(i).get<std::string>(), c.files[i].source);
    EXPECT_EQ(files.at(i).at("source").get<std::string>(), c.files[i].source);
    EXPECT_EQ(files.at(i).at("outcome").get<std::string>(), c.files[i].outcome);
    if (c.files[i].reason.empty())
      EXPECT_TRUE(files.at(i).at("reason").is_null());
    else
      EXPECT_EQ(files.at(i).at("reason").get<std::string>(), c.files[i].reason);
    if (handledAll) {
      // With n files, entry i of Setup's list is entry n - 1 - i here: of three files, the first
      // is compared with handled[2].
      const migsim::Json& handled = r.at("win9x").at("handled");
      // The module writes its newest entry first: the reverse of Setup's list.
      EXPECT_EQ(handled.at(c.files.size() - 1 - i).at("path").get<std::string>(),
                c.files[i].source);
      EXPECT_EQ(handled.at(c.files.size() - 1 - i).at("value").get<std::string>(), "File");
    }
    // The machine written by --out agrees with the report.
    fs::path source = FindInImage(out, c.files[i].source);
    fs::path destination = FindInImage(out, files.at(i).at("destination").get<std::string>());
    // For a file that did not move, nothing is asked of the destination. It may well exist: on
    // system32-holds-1252 the table was not moved because SYSTEM32 already had one of that name.
    if (c.files[i].outcome == "moved") {
      EXPECT_TRUE(source.empty());
      EXPECT_FALSE(destination.empty());
    } else {
      EXPECT_FALSE(source.empty());
    }
  }

  const migsim::Json& values = r.at("folderKey").at("values");
  ASSERT_EQ(values.size(), 8u);
  unsigned cp = CodePageOf(c.image);
  // From here the test process itself plays the machine. The host's registry and code page belong
  // to the process, so what an earlier test left must be cleared first. The code page is set again
  // after the reset, so that the import and the reads below run under it whatever the reset does
  // to it.
  ASSERT_TRUE(HostSetAnsiCodePage(cp));
  HostResetMachine();
  ASSERT_TRUE(HostSetAnsiCodePage(cp));
  std::string error;
  // The export is handed over as raw bytes, because its text is in the machine's code page and not
  // in UTF-8.
  ASSERT_TRUE(HostRegistryImport(ReadBytes(out / "registry.reg"), &error)) << error;
  for (size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(FolderValueNames[i]);
    EXPECT_EQ(values.at(i).at("name").get<std::string>(), FolderValueNames[i]);
    HKEY key;
    DWORD type = 0, size = 0;
    char data[300] = {};
    // A missing key or value is no error at this point: it turns inRegistry false, which is what
    // the rows with null entries expect.
    bool inRegistry = RegOpenKeyExA(HKEY_LOCAL_MACHINE, FolderKey, 0, KEY_READ, &key) == 0;
    if (inRegistry) {
      // The buffer starts zeroed and its last byte is kept out of the query, so `data` ends in a
      // zero even if the stored value has none.
      size = sizeof data - 1;
      inRegistry = RegQueryValueExA(key, FolderValueNames[i], nullptr, &type,
                                    reinterpret_cast<BYTE*>(data), &size) == 0;
      RegCloseKey(key);
    }
    // Report and registry must both lack the value; the checks below need an expected text, so the
    // loop goes on with the next name.
    if (!c.after[i]) {
      EXPECT_TRUE(values.at(i).at("after").is_null());
      EXPECT_FALSE(inRegistry);
      continue;
    }
    EXPECT_EQ(values.at(i).at("after").at("text").get<std::string>(), c.after[i]);
    std::string expected;
    // The registry gives back bytes in the code page, so the expected text is converted before
    // comparing. The ß of de-grosskunden-1252, for example, is C3 9F in UTF-8 but the single byte
    // DF in 1252.
    ASSERT_TRUE(HostEncodeFromUtf8(cp, c.after[i], &expected));
    ASSERT_TRUE(inRegistry);
    EXPECT_EQ(std::string(data), expected);
    // The type is checked against the registry instead of the table, so a value that is still
    // REG_EXPAND_SZ after the upgrade must be reported as such.
    EXPECT_EQ(values.at(i).at("after").at("type").get<std::string>(),
              type == REG_SZ ? "REG_SZ" : "REG_EXPAND_SZ");
  }
  // Leaves no keys behind for the next test in this process.
  HostResetMachine();

  // The exact count comes first: the loop looks for fragments and would not notice an additional
  // warning.
  ASSERT_EQ(r.at("warnings").size(), c.warnings.size()) << run.out;
  for (size_t i = 0; i < c.warnings.size(); ++i)
    EXPECT_TRUE(Contains(r.at("warnings").at(i).get<std::string>(), c.warnings[i]))
        << r.at("warnings").at(i).get<std::string>();

  EXPECT_EQ(TreeContent(image), imageBefore) << "the image was changed";
  EXPECT_TRUE(fs::is_regular_file(out / "machine.ini"));
  // Only the after-image remains in the temporary folder.
  std::vector<std::string> left;
  // The run had this folder as its TMPDIR, so a working copy that was not removed would show up
  // beside "after".
  for (const auto& e : fs::directory_iterator(scratch.path())) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"after"});
}

INSTANTIATE_TEST_SUITE_P(Images, ShippedMachine, ::testing::ValuesIn(ShippedCases()),
                         [](const auto& info) {
                           // gtest allows letters, digits and underscores in a test's name, so the
                           // dashes are replaced: us-1252 becomes us_1252.
                           std::string n = info.param.image;
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

class Migsim : public ::testing::Test {
 protected:
  ScratchFolder scratch;
};

// Giving no image is a valid call and not a usage error. The code page 932 in the report shows
// which machine was taken.
TEST_F(Migsim, WithoutAnImageRehearsesTheBuiltInJapaneseMachine) {
  MigsimRun run = RunMigsim({"upgrade", "--json"}, scratch.path());
  ASSERT_EQ(run.status, 0) << run.err;
  migsim::Json r = migsim::ParseJson(run.out);
  EXPECT_EQ(r.at("machine").at("codePage").get<int64_t>(), 932);
  EXPECT_EQ(r.at("verdict").get<std::string>(), "passed");
  EXPECT_TRUE(r.at("win9x").at("takesPart").get<bool>());
  EXPECT_EQ(r.at("win9x").at("identity").at("productId").get<std::string>(), "MERIDOVANT");
  EXPECT_EQ(r.at("win9x").at("identity").at("fileNames").size(), 34u);
}

// This machine fails on the 9x side, so the report has error codes to show. The text form gives
// the number together with its name, in decimal for a plain Windows error and in hexadecimal for
// the large setup code.
TEST_F(Migsim, TextReportShowsResultsByNameAndTheVerdict) {
  MigsimRun run = RunMigsim({"upgrade", ShippedImage("no-folderkey-932").string()}, scratch.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Contains(run.out, "MigrateSystem9x")) << run.out;
  EXPECT_TRUE(Contains(run.out, "2 ERROR_FILE_NOT_FOUND")) << run.out;
  EXPECT_TRUE(Contains(run.out, "0xE0001000 ERROR_NOT_INSTALLED")) << run.out;
  EXPECT_TRUE(Contains(run.out, "Verdict: FAILED")) << run.out;
}

// The after-image's migrate.inf lists each path as one quoted field in the machine's code page:
// the two-byte characters as they are, a trail byte 0x5C included.
TEST_F(Migsim, MigrateInfListsPathsQuotedInTheCodePage) {
  fs::path out = scratch.path() / "after";
  MigsimRun run = RunMigsim(
      {"upgrade", ShippedImage("default-932").string(), "--out", out.string()}, scratch.path());
  ASSERT_EQ(run.status, 0) << run.err;
  // The file is looked up as a Windows path, without regard to ASCII case, and read as bytes,
  // since what follows compares text in code page 932.
  std::string inf = ReadBytes(FindInImage(out, "C:\\$WIN_NT$.~BT\\MIGRATE\\1\\migrate.inf"));
  EXPECT_TRUE(Contains(inf, "[Version]\r\nSignature=\"$Windows NT$\"\r\n"));
  EXPECT_TRUE(Contains(inf, "[Excluded Paths]"));
  // 表計算ソフト in code page 932: 表 and ソ end in 0x5C.
  std::string folder = "\x95\x5C\x8C\x76\x8E\x5A\x83\x5C\x83\x74\x83\x67";
  // The path must occur in two forms: as a line of its own, closed by the quote and CRLF, and as a
  // quoted key with the value File. An escaped or doubled 0x5C inside the folder's name would
  // break both matches.
  EXPECT_TRUE(Contains(inf, "\"C:\\Program Files\\Meridovant\\" + folder + "\\MVKIT.DLL\"\r\n"));
  EXPECT_TRUE(Contains(inf, "\"C:\\Program Files\\Meridovant\\" + folder + "\\MVKIT.DLL\"=File"));
}

// Paths with characters that mean something in an INF line reach the module whole and come
// back whole in [Handled]; a trail byte 0x5C before "system\" is no system folder.
TEST_F(Migsim, ListedPathsComeBackWholeFromTheModule) {
  // Works on a copy, because the test adds folders to drive C.
  fs::path image = CopyImage("default-932", scratch.path());
  std::vector<std::string> folders = {"50% off", "semi;colon", "a,b", "x=y", "ソsystem"};
  for (const std::string& f : folders)
    WriteBytes(image / "drives" / "C" / f / "MV_932.TBL", "table in " + f + "\n");
  MigsimRun run = RunMigsim({"upgrade", image.string(), "--json"}, scratch.path());
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  migsim::Json r = migsim::ParseJson(run.out);
  const migsim::Json& handled = r.at("win9x").at("handled");
  const migsim::Json& found = r.at("win9x").at("foundFiles");
  // Equal sizes rule out a path that was split in two or lost on its way through the module, even
  // among the files the image had before.
  ASSERT_EQ(handled.size(), found.size());
  for (const std::string& f : folders) {
    std::string path = "C:\\" + f + "\\MV_932.TBL";
    SCOPED_TRACE(path);
    // Looks for each path anywhere in the two lists, so the test does not depend on where Setup's
    // order puts the new folders.
    bool listed = false, back = false;
    for (const auto& item : found) listed |= item.get<std::string>() == path;
    for (const auto& item : handled) back |= item.at("path").get<std::string>() == path;
    EXPECT_TRUE(listed);
    EXPECT_TRUE(back);
    for (const auto& m : r.at("files")) {
      if (m.at("source").get<std::string>() == path) {
        // The folders are no system folders, so their tables must stay. For ソsystem this shows
        // that the trail byte was not taken for a path separator.
        EXPECT_EQ(m.at("outcome").get<std::string>(), "left-in-place");
      }
    }
  }
}

// One way to spoil a copy of us-1252. The message is a fragment that must occur in stderr; where a
// line is to blame, it includes the line's number.
struct BadInput {
  std::string name;
  std::string file;     // relative to the image
  std::string content;  // written over it; "<remove>" removes it
  std::string message;  // the error names the file, the line and the fault
};

// Prints the name alone, as some contents are a megabyte long.
std::ostream& operator<<(std::ostream& os, const BadInput& b) { return os << b.name; }

const std::string GoodIni =
    "[Machine]\r\nCodePage=1252\r\nWindows=C:\\WINDOWS\r\n[Users]\r\nAlice\r\n[Drives]\r\nC=drives/"
    "C\r\n";

// The long-line rows pin the quoting: 60 bytes of the line, then its full length. In the registry
// row the head is the five bytes "A"=" and 55 letters, and the length is 5 + 1000000 + 2 for the
// omega + 1 for the closing quote = 1000008.
std::vector<BadInput> BadInputs() {
  // Some contents depend on exact bytes. In code page 932, 81 is a lead byte and 20 no trail byte,
  // so the pair is no character. The UTF-16 rows pass their length because they contain zero
  // bytes. The folder ../us-1252 leads back to the copied image and exists, so it is refused for
  // where it lies, not as missing.
  return {
      {"UnknownKey", "machine.ini",
       "[Machine]\nCodePage=1252\nWindows=C:\\WINDOWS\nColour=blue\n[Drives]\nC=drives/C\n",
       "machine.ini: line 4: unknown key 'Colour' in [Machine]"},
      {"LineWithoutValue", "machine.ini", "[Machine]\nCodePage=1252\nWindows\n",
       "machine.ini: line 3: expected key=value"},
      {"UnknownSection", "machine.ini", "[Machine]\nCodePage=1252\n[Printers]\n",
       "machine.ini: line 3: unknown section [Printers]"},
      {"UnknownCodePage", "machine.ini", "[Machine]\nCodePage=437\nWindows=C:\\WINDOWS\n",
       "machine.ini: line 2: unknown code page 437"},
      {"CodePageNotANumber", "machine.ini", "[Machine]\nCodePage=Japanese\n",
       "machine.ini: line 2: CodePage must be a number"},
      {"NoWindowsFolder", "machine.ini", "[Machine]\nCodePage=1252\n[Drives]\nC=drives/C\n",
       "machine.ini: [Machine] has no Windows"},
      {"MissingDriveFolder", "machine.ini", GoodIni + "D=drives/D\r\n",
       "machine.ini: line 8: the drive folder drives/D does not exist in the image"},
      {"DriveFolderOutsideImage", "machine.ini", GoodIni + "D=../us-1252\r\n",
       "machine.ini: line 8: a drive folder must lie inside the image"},
      {"RelativeWindowsFolder", "machine.ini",
       "[Machine]\nCodePage=1252\nWindows=WINDOWS\n[Drives]\nC=drives/C\n",
       "machine.ini: line 3: Windows must be an absolute Windows path"},
      {"WindowsFolderOnUnlistedDrive", "machine.ini",
       "[Machine]\nCodePage=1252\nWindows=E:\\WINDOWS\n[Drives]\nC=drives/C\n",
       "machine.ini: line 3: Windows lies on drive E:"},
      {"WindowsFolderNotOnDrive", "machine.ini",
       "[Machine]\nCodePage=1252\nWindows=C:\\WIN98\n[Drives]\nC=drives/C\n",
       "machine.ini: line 3: the Windows folder C:\\WIN98 is not on its drive"},
      {"NoTextInCodePage", "machine.ini",
       "[Machine]\nCodePage=932\nWindows=C:\\WINDOWS\n[Users]\n\x81\x20\n[Drives]\nC=drives/C\n",
       "machine.ini: line 5: bytes that are no text in code page 932"},
      {"SectionGivenTwice", "machine.ini", GoodIni + "[Users]\r\n",
       "machine.ini: line 8: section [Users] given twice (first on line 4)"},
      {"MissingMachineIni", "machine.ini", "<remove>", "machine.ini: missing"},
      {"MissingRegistry", "registry.reg", "<remove>", "registry.reg: missing"},
      {"RegistryWithoutHeader", "registry.reg", "[HKEY_LOCAL_MACHINE\\SOFTWARE]\r\n",
       "registry.reg: line 1:"},
      {"RegistryBadDword", "registry.reg",
       "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\r\n\"A\"=dword:xyz\r\n",
       "registry.reg: line 4:"},
      {"NameWithoutFormInCodePage", "drives/C/\xCE\xA9.TXT", "omega\n",
       "drives/C/\xCE\xA9.TXT: the name has no form in code page 1252"},
      // Messages quote a short head of a long line, with its length.
      {"JunkLineOfAMegabyte", "machine.ini", GoodIni + std::string(1000000, 'x') + "\r\n",
       "machine.ini: line 8: expected key=value, found '" + std::string(60, 'x') +
           "... (1000000 bytes)'"},
      {"UnknownKeyOfAMegabyte", "machine.ini",
       "[Machine]\r\nCodePage=1252\r\n" + std::string(1000000, 'K') + "=1\r\n",
       "machine.ini: line 3: unknown key '" + std::string(60, 'K') +
           "... (1000000 bytes)' in [Machine] (known:"},
      {"ConvertedExportLineOfAMegabyte", "registry.reg",
       "\xEF\xBB\xBFREGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\r\n\"A\"=\"" +
           std::string(1000000, 'a') + "\xCE\xA9\"\r\n",
       "registry.reg: line 4: '\"A\"=\"" + std::string(55, 'a') +
           "... (1000008 bytes)' has a character with no form in code page 1252"},
      {"UserNameLongerThanWindowsHolds", "machine.ini",
       "[Machine]\r\nCodePage=1252\r\nWindows=C:\\WINDOWS\r\n[Users]\r\n" + std::string(257, 'u') +
           "\r\n[Drives]\r\nC=drives/C\r\n",
       "machine.ini: line 5: the user name '" + std::string(60, 'u') +
           "... (257 bytes)' has 257 characters; Windows user names have at most 256"},
      {"LinesEndingInCrAlone", "machine.ini",
       "[Machine]\rCodePage=1252\rWindows=C:\\WINDOWS\r[Drives]\rC=drives/C\r",
       "machine.ini: its lines end in CR alone; save it with CRLF or LF line ends"},
      {"Utf16MachineIni", "machine.ini", std::string("\xFF\xFE[\0M\0a\0", 8),
       "machine.ini: UTF-16 text, which machine.ini cannot be"},
      {"Utf16MachineIniWithoutItsMark", "machine.ini", std::string("[\0M\0a\0", 6),
       "machine.ini: line 1: a zero byte, which is no text (UTF-16 without its byte order mark?)"},
      {"NamesDifferingOnlyInCase", "drives/C/windows/x.txt", "x\n", "only in letter case"},
  };
}

class BadImage : public ::testing::TestWithParam<BadInput> {
 protected:
  ScratchFolder scratch;
};

// Status 2 stands for input that was refused before any rehearsal, unlike 1 for a rehearsal that
// failed. Stdout must stay empty, so that a caller reading the report from it does not take an
// error for one.
TEST_P(BadImage, IsRefusedWithFileAndLineAndNothingWritten) {
  const BadInput& b = GetParam();
  fs::path image = CopyImage("us-1252", scratch.path());
  if (b.content == "<remove>")
    fs::remove(image / b.file);
  else
    WriteBytes(image / b.file, b.content);
  // The snapshot is taken after the damage and covers the whole scratch folder, so one comparison
  // shows that the image is unchanged, that no --out was made and that no working copy was left in
  // TMPDIR.
  auto before = TreeContent(scratch.path());
  fs::path out = scratch.path() / "after";

  MigsimRun run = RunMigsim({"upgrade", image.string(), "--out", out.string()}, scratch.path());
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(Contains(run.err, b.message)) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(TreeContent(scratch.path()), before) << "something was written";
}

INSTANTIATE_TEST_SUITE_P(Refusals, BadImage, ::testing::ValuesIn(BadInputs()),
                         [](const auto& info) { return info.param.name; });

// The file that was there before must survive the refusal, and nothing may be added beside it.
TEST_F(Migsim, RefusesAnOutFolderThatHoldsFiles) {
  fs::path out = scratch.path() / "taken";
  WriteBytes(out / "keep.txt", "mine\n");
  MigsimRun run = RunMigsim({"upgrade", ShippedImage("us-1252").string(), "--out", out.string()},
                            scratch.path());
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(Contains(run.err, "is not empty")) << run.err;
  EXPECT_EQ(TreeContent(out).size(), 1u);
}

// The --out asked for does not exist yet, so its place inside the image is the reason for the
// refusal. The snapshot shows that not even an empty folder was made there.
TEST_F(Migsim, NeverWritesInsideTheImage) {
  fs::path image = CopyImage("us-1252", scratch.path());
  auto before = TreeContent(image);
  MigsimRun run =
      RunMigsim({"upgrade", image.string(), "--out", (image / "after").string()}, scratch.path());
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(Contains(run.err, "inside the image")) << run.err;
  EXPECT_EQ(TreeContent(image), before);
}

TEST_F(Migsim, KeepLeavesTheWorkingCopyAndSaysWhere) {
  MigsimRun run =
      RunMigsim({"upgrade", ShippedImage("us-1252").string(), "--keep"}, scratch.path());
  ASSERT_EQ(run.status, 0) << run.err;
  // The kept folder lies in the scratch folder, so its path is found in stderr by that prefix.
  size_t at = run.err.find(scratch.path().string());
  ASSERT_NE(at, std::string::npos) << run.err;
  // Takes the rest of the line as the path, so the message has to end with it. Without a line
  // break the count wraps to a huge number and substr stops at the end of the text.
  std::string kept = run.err.substr(at, run.err.find('\n', at) - at);
  // Looks for a folder deep inside the copy, so an empty folder or one that was already partly
  // removed does not pass.
  EXPECT_TRUE(fs::is_directory(fs::path(kept) / "drives" / "C" / "WINDOWS" / "SYSTEM32"));
}

// The file exists, so the command line accepts it and the loader is what turns it down. That makes
// it a failed rehearsal with status 1 and a full report, not a refusal with status 2: no calls
// were made into the module, and it did not run on the NT side either.
TEST_F(Migsim, AModuleThatCannotBeLoadedFailsTheRehearsal) {
  fs::path junk = scratch.path() / "junk.so";
  WriteBytes(junk, "not a module\n");
  MigsimRun run =
      RunMigsim({"upgrade", ShippedImage("us-1252").string(), "--module", junk.string(), "--json"},
                scratch.path());
  EXPECT_EQ(run.status, 1) << run.err;
  migsim::Json r = migsim::ParseJson(run.out);
  EXPECT_EQ(r.at("verdict").get<std::string>(), "failed");
  EXPECT_FALSE(r.at("win9x").at("load").at("loaded").get<bool>());
  EXPECT_EQ(r.at("calls").size(), 0u);
  EXPECT_FALSE(r.at("nt").at("moduleRun").get<bool>());
}

// One command line and its answer. The message is a fragment of the output, not the whole of it.
struct UsageCase {
  std::string name;
  std::vector<std::string> args;
  int status;
  std::string message;  // in stdout for status 0, stderr otherwise
};

std::ostream& operator<<(std::ostream& os, const UsageCase& u) { return os << u.name; }

class Usage : public ::testing::TestWithParam<UsageCase> {
 protected:
  ScratchFolder scratch;
};

// Some rows succeed, so the stream to search depends on the expected status. On a failure both
// streams are printed, since the message may have gone to the wrong one.
TEST_P(Usage, AnswersWithStatusAndMessage) {
  const UsageCase& u = GetParam();
  MigsimRun run = RunMigsim(u.args, scratch.path());
  EXPECT_EQ(run.status, u.status);
  EXPECT_TRUE(Contains(u.status == 0 ? run.out : run.err, u.message)) << run.out << run.err;
}

// Paths under /nonexistent show which check speaks first. --jobs=1 with a single image already
// gives the summary line of a run over many images, and after -- even --json is an image's name.
// Two rows run without arguments because each looks for another part of the same answer.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, Usage,
    ::testing::Values(
        UsageCase{"HelpExplainsTheLayout", {"--help"}, 0, "registry.reg"},
        UsageCase{"NoCommand", {}, 2, "no command given"},
        UsageCase{"UnknownCommand", {"downgrade"}, 2, "unknown command"},
        UsageCase{"UnknownOption", {"upgrade", "--fast"}, 2, "unknown option '--fast'"},
        UsageCase{"OutWithoutFolder", {"upgrade", "--out"}, 2, "--out needs a value"},
        UsageCase{"NoSuchImage",
                  {"upgrade", "/nonexistent/image"},
                  2,
                  "/nonexistent/image: no such image folder or tar archive"},
        UsageCase{"NoSuchArchive",
                  {"upgrade", "/nonexistent/machine.tar"},
                  2,
                  "/nonexistent/machine.tar: no such image folder or tar archive"},
        UsageCase{"NoCommandShowsTheFleetForm", {}, 2, "IMAGE... [-j N]"},
        UsageCase{"NoSuchModule", {"upgrade", "--module", "/nonexistent/M.so"}, 2, "no such file"},
        // The option table's forms: --opt=value, -jN, and -- before images.
        UsageCase{"OptionEqualsValue",
                  {"upgrade", "--engine=native", "--jobs=1", ShippedImage("us-1252").string()},
                  0,
                  "1 passed, 0 failed, 0 declined"},
        UsageCase{"OutEqualsValueIsChecked",
                  {"upgrade", "--out=" + ShippedImage("us-1252").string() + "/drives",
                   ShippedImage("us-1252").string()},
                  2,
                  "lies inside the image"},
        UsageCase{"EngineEqualsWine",
                  {"upgrade", "--engine=wine", "--module-dll=/nonexistent/M.dll"},
                  2,
                  "--module-dll /nonexistent/M.dll: no such file"},
        UsageCase{"ImagesAfterDoubleDash",
                  {"upgrade", "--strict", "--", ShippedImage("us-1252").string()},
                  0,
                  "Verdict: PASSED"},
        UsageCase{"DoubleDashTakesAnOptionLikeWordForAnImage",
                  {"upgrade", "--", "--json"},
                  2,
                  "--json: no such image folder or tar archive"},
        UsageCase{"EmptyValue", {"upgrade", "--junit="}, 2, "--junit needs a value"},
        UsageCase{"JobsBeyondTheBound",
                  {"upgrade", "-j", "1000"},
                  2,
                  "-j takes a number of runs at a time from 1 to 256, not '1000'"},
        UsageCase{"CommandHelp", {"upgrade", "--help"}, 0, "--strict"},
        UsageCase{"CompareTakesOneImage", {"compare", "a", "b"}, 2, "compare takes one image"}),
    [](const auto& info) { return info.param.name; });

// The help is made from the option table: every public option is there, the internal one that
// a run over many images gives its runs is not, and the Wine engine's code pages are its own
// table's.
TEST(Help, ComesFromTheOptionTable) {
  ScratchFolder scratch;
  MigsimRun run = RunMigsim({"--help"}, scratch.path());
  ASSERT_EQ(run.status, 0);
  // A list kept by hand next to the option table: removing or renaming a public option has to be
  // repeated here.
  for (const char* option :
       {"--engine", "--out", "--json", "--keep", "--strict", "-j,--jobs", "--junit", "--html",
        "--module", "--module-dll", "--setuphost", "--version"})
    EXPECT_TRUE(Contains(run.out, option)) << option;
  EXPECT_FALSE(Contains(run.out, "reports-to")) << run.out;
  // Every word gets exactly one space before it, so a number the help breaks onto a new line is
  // still found, and the leading space keeps 932 from matching inside a longer number.
  std::string words;  // the help with its wrapping undone
  std::istringstream in(run.out);
  for (std::string w; in >> w;) words += " " + w;
  // Asks the engine's table about every possible 16-bit code page instead of repeating the list,
  // so a page added to the table fails here until the help names it.
  for (unsigned cp = 1; cp < 65536; ++cp) {
    if (migsim::WineLocaleFor(cp).empty()) continue;
    // In a list that reads as a sentence a number is followed by a comma, by "and", or by the
    // closing bracket.
    EXPECT_TRUE(Contains(words, " " + std::to_string(cp) + ",") ||
                Contains(words, " " + std::to_string(cp) + " and ") ||
                Contains(words, " " + std::to_string(cp) + ")"))
        << "the help lacks the Wine engine's code page " << cp;
  }
  // One synopsis, the same in the help and after a usage error.
  MigsimRun wrong = RunMigsim({"upgrade", "--fast"}, scratch.path());
  size_t at = wrong.err.find("Usage:");
  ASSERT_NE(at, std::string::npos) << wrong.err;
  // The synopsis runs from "Usage:" to the first blank line, or to the end of the message if there
  // is none.
  std::string synopsis = wrong.err.substr(at, wrong.err.find("\n\n", at) - at);
  // Cuts off an option list that follows without a blank line; if "Options:" does not occur, the
  // text stays whole.
  synopsis = synopsis.substr(0, synopsis.find("Options:"));
  EXPECT_TRUE(Contains(run.out, synopsis)) << synopsis;
}

// An image folder named "help" is an image like any other.
TEST(Help, AnImageNamedHelpIsRehearsed) {
  // The image is named by the bare relative word "help", so the run needs the scratch folder as
  // its working directory as well as its TMPDIR. Taking the word for a request for help would also
  // exit with 0, so the verdict line is what tells the two apart.
  ScratchFolder scratch;
  fs::copy(ShippedImage("us-1252"), scratch.path() / "help", fs::copy_options::recursive);
  MigsimRun run = RunMigsim({"upgrade", "help"}, scratch.path(), scratch.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "Verdict: PASSED")) << run.out;
}

// The Wine engine runs a machine in its code page through the Unix locale of the Wine process:
// every ANSI code page an image may have gives one (scripts/probe-personalities.sh shows that
// Wine reports each page under it); Johab, which no image may have, none.
TEST(WineLocale, EveryAnsiCodePageOfTheEraHasOne) {
  // The same fourteen pages that the shipped images are drawn from, four of them double-byte ones.
  // An empty locale name means that the engine cannot run a machine in that page.
  for (unsigned cp : {874u, 932u, 936u, 949u, 950u, 1250u, 1251u, 1252u, 1253u, 1254u, 1255u, 1256u,
                      1257u, 1258u})
    EXPECT_FALSE(migsim::WineLocaleFor(cp).empty()) << cp;
  EXPECT_TRUE(migsim::WineLocaleFor(1361).empty());
}

}  // namespace

// Warnings accepted by name: under --strict a warning whose id is allowed does not fail the
// run, every other one does; ids come repeated or as a comma list, and the reports say which
// warnings were accepted. (system32-holds-1252 has one warning, destination-exists.)
struct AllowCase {
  // The options are added to a strict run over system32-holds-1252. Status and `accepted` go
  // together here, because the machine has a single warning and nothing else that could fail it.
  std::string name;
  std::vector<std::string> options;
  int status;
  bool accepted;
};

std::ostream& operator<<(std::ostream& os, const AllowCase& c) { return os << c.name; }

class AllowWarning : public ::testing::TestWithParam<AllowCase> {};

// Runs the same command twice, first for the JSON report and then for the text report, as both
// have to show whether the warning was accepted.
TEST_P(AllowWarning, StrictFailsOnEveryOtherWarning) {
  ScratchFolder scratch;
  std::vector<std::string> args = {"upgrade", ShippedImage("system32-holds-1252").string(),
                                   "--strict", "--json"};
  args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
  MigsimRun run = RunMigsim(args, scratch.path());
  EXPECT_EQ(run.status, GetParam().status) << run.out << run.err;
  migsim::Json r = migsim::ParseJson(run.out);
  // Asserted first, since the checks below index the first entry.
  ASSERT_EQ(r["warningDetails"].size(), 1u);
  EXPECT_EQ(r["warningDetails"][0]["id"], "destination-exists");
  // A missing "accepted" counts as false, so the report may leave the member out for a warning
  // that was not allowed.
  EXPECT_EQ(r["warningDetails"][0].value("accepted", false), GetParam().accepted);
  EXPECT_EQ(r["verdict"], GetParam().status == 0 ? "passed" : "failed");
  EXPECT_TRUE(r.contains("allowedWarnings"));
  // Without --json the same arguments give the text report. The option is in the list from its
  // construction above, so find always has an element to erase.
  args.erase(std::find(args.begin(), args.end(), "--json"));
  run = RunMigsim(args, scratch.path());
  // Works in both directions: the mark must be there when the warning was allowed and must be
  // absent when it was not.
  EXPECT_EQ(Contains(run.out, "[destination-exists] (accepted)"), GetParam().accepted) << run.out;
}

// file-copied is a well-formed id that this machine does not raise. Alone it leaves the run
// failed; together with the right id, in a comma list or as a repeated option, it does no harm.
INSTANTIATE_TEST_SUITE_P(
    Ids, AllowWarning,
    ::testing::Values(
        AllowCase{"TheOneWarningAccepted", {"--allow-warning", "destination-exists"}, 0, true},
        AllowCase{"AnotherIdAcceptsNothing", {"--allow-warning", "file-copied"}, 1, false},
        AllowCase{"CommaList", {"--allow-warning=file-copied,destination-exists"}, 0, true},
        AllowCase{"Repeated",
                  {"--allow-warning", "file-copied", "--allow-warning", "destination-exists"},
                  0,
                  true}),
    [](const auto& info) { return info.param.name; });

// The call names no image, which by itself would rehearse the built-in machine, so status 2 comes
// from the id with its spaces and capitals.
TEST(AllowWarning, AMalformedIdIsRefused) {
  ScratchFolder scratch;
  MigsimRun run = RunMigsim({"upgrade", "--allow-warning", "Left In Place"}, scratch.path());
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(Contains(run.err, "--allow-warning takes warning ids")) << run.err;
}

// --out: the folder in place has the mode the umask gives a new folder (not the private mode
// it is built in); an --out that is a link is refused and left as it was, with the folder it
// names; a parent that is a link is followed, and the link stays.
TEST(Out, HonoursTheUmaskAndReplacesNoLink) {
  ScratchFolder scratch;
  fs::path image = ShippedImage("us-1252");
  fs::path out = scratch.path() / "after";
  MigsimRun run = RunMigsim({"upgrade", image.string(), "--out", out.string()}, scratch.path());
  ASSERT_EQ(run.status, 0) << run.err;
  // The umask can be read only by setting it, so it is put back at once. The child inherits the
  // same mask: with 022 the folder must have mode 0777 & ~022 = 0755.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(fs::status(out).permissions(), static_cast<fs::perms>(0777 & ~mask));

  // The link leads to an empty folder, so the refusal cannot come from the rule against an --out
  // that holds files; being a link is what counts.
  fs::path empty = scratch.path() / "empty", link = scratch.path() / "link";
  fs::create_directories(empty);
  fs::create_symlink(empty, link);
  run = RunMigsim({"upgrade", image.string(), "--out", link.string()}, scratch.path());
  EXPECT_EQ(run.status, 2) << run.out;
  EXPECT_TRUE(Contains(run.err, "is not a folder")) << run.err;
  EXPECT_TRUE(fs::is_symlink(link));
  // Has to be checked before the next run, which writes into this same folder through the other
  // link.
  EXPECT_TRUE(fs::is_empty(empty));

  // Here the link is the parent and the last name is new. The result must appear in the folder the
  // link leads to, with the link itself still in place.
  fs::path parent = scratch.path() / "parent";
  fs::create_directory_symlink(empty, parent);
  run =
      RunMigsim({"upgrade", image.string(), "--out", (parent / "after").string()}, scratch.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::is_symlink(parent));
  EXPECT_TRUE(fs::is_regular_file(empty / "after" / "machine.ini"));
}
