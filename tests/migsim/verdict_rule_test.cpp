// The verdict rule, row by row as docs/rehearsal.md gives it: a run fails when a product would
// not find one of the maker's files where it found it before, and warns when a file stays where
// its product still finds it. Each row is a small image of tests/migsim/verdicts (or a shipped
// one) whose report must give the verdict and name the real cause.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "migsim/base/json.h"
#include "migsim_run.h"

namespace fs = std::filesystem;

namespace {

// The id and reason columns choose which checks run: no reason means neither failures nor
// warnings, a reason without an id means one failure, and both mean one warning. A warning does
// not spoil the run, so rows with an id carry the verdict "passed".
struct VerdictRow {
  std::string name;
  std::string image;  // under tests/migsim/verdicts, or "shipped:" and a shipped image
  std::string verdict;
  std::string id;      // the one warning's id, or "" for a failure
  std::string reason;  // a piece of the one failure or warning; "" for neither
};

// gtest prints the parameter of a failing row through this operator, and would dump the struct's
// raw bytes without it. It is found by argument lookup, so it has to stay in the namespace of
// VerdictRow.
std::ostream& operator<<(std::ostream& os, const VerdictRow& r) { return os << r.name; }

// rfind with position 0 can match only at the start, so it is a prefix test. The prefix is 8
// characters long: "shipped:us-1252" asks ShippedImage for "us-1252".
fs::path ImageOf(const std::string& image) {
  if (image.rfind("shipped:", 0) == 0) return ShippedImage(image.substr(8));
  return fs::path(MIGSIM_VERDICT_IMAGES) / image;
}

class VerdictRule : public ::testing::TestWithParam<VerdictRow> {
 protected:
  // gtest builds a new fixture object for each row, so no two rows share a ScratchFolder object.
  ScratchFolder scratch;
};

TEST_P(VerdictRule, JudgesByHarmToTheMakersProducts) {
  const VerdictRow& row = GetParam();
  MigsimRun run = RunMigsim({"upgrade", ImageOf(row.image).string(), "--json"}, scratch.path());
  // Only a "failed" verdict exits with 1; a run with warnings still exits with 0. The assertion
  // comes before the parse, so a run that broke off shows its output here and not as a JSON error.
  ASSERT_EQ(run.status, row.verdict == "failed" ? 1 : 0) << run.err << run.out;
  migsim::Json r = migsim::ParseJson(run.out);
  EXPECT_EQ(r.at("verdict").get<std::string>(), row.verdict);
  if (row.reason.empty()) {
    // The sum is zero only when both lists are empty.
    EXPECT_EQ(r.at("failures").size() + r.at("warnings").size(), 0u) << run.out;
  } else if (row.id.empty()) {
    // Exactly one failure is allowed, so a second one that merely follows from the first breaks
    // the row. The assertion also guards the at(0) below.
    ASSERT_EQ(r.at("failures").size(), 1u) << run.out;
    EXPECT_NE(r.at("failures").at(0).get<std::string>().find(row.reason), std::string::npos)
        << r.at("failures").at(0).get<std::string>();
  } else {
    ASSERT_EQ(r.at("warningDetails").size(), 1u) << run.out;
    EXPECT_EQ(r.at("warningDetails").at(0).at("id").get<std::string>(), row.id);
    EXPECT_NE(r.at("warningDetails").at(0).at("text").get<std::string>().find(row.reason),
              std::string::npos)
        << r.at("warningDetails").at(0).at("text").get<std::string>();
  }
}

// "C:\Program Files\Meridovant\Ledger" has 34 characters; 204 more, "\SYSTEM" (7) and
// "\MV_1252.TBL" (12) make 257. In system32 the path grows by 2 to 259, the longest that fits
// MAX_PATH (260) with its terminator, so the file is moved.
const std::string Ledger257 =
    "C:\\Program Files\\Meridovant\\Ledger" + std::string(204, 'L') + "\\SYSTEM";
// One character more than Ledger257: the file's path has 258, and would have 260 in system32, so
// the file stays.
const std::string Ledger258 =
    "C:\\Program Files\\Meridovant\\Ledger" + std::string(205, 'L') + "\\SYSTEM";

// Some rows differ in one fact only. Both MVDATA rows end with a value naming the missing
// C:\WINDOWS\system32\MVDATA; it is a failure when the folder named before existed, and a warning
// when it did not. The row's name becomes part of the test's name, so it must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, VerdictRule,
    ::testing::Values(
        VerdictRow{"MovedWithTheValueThatNamesIt", "shipped:us-1252", "passed", "", ""},
        VerdictRow{"MovedOutOfAProductsOwnSystemFolder", "own-system-moved-1252", "failed", "",
                   Ledger257 + "\\MV_1252.TBL was moved to"},
        VerdictRow{
            "ValueWithForwardSlashesLeftBehind", "slash-value-1252", "failed", "",
            "the folder value WindowsSystem names C:/WINDOWS/SYSTEM after the upgrade, where "
            "a product no longer finds what it found in C:/WINDOWS/SYSTEM: "
            "C:\\WINDOWS\\SYSTEM\\MV_1252.TBL is missing (it is now "
            "C:\\WINDOWS\\system32\\MV_1252.TBL)"},
        VerdictRow{"ValueWithAFinalDotLeftBehind", "dot-value-1252", "failed", "",
                   "C:\\WINDOWS\\SYSTEM\\MV_1252.TBL is missing"},
        VerdictRow{"ValueRewrittenToAFolderWithoutTheFiles", "shipped:winnt-folder-1252", "failed",
                   "",
                   "C:\\WINDOWS\\system32\\MV_1252.TBL is missing (it is still in "
                   "C:\\WINDOWS\\SYSTEM\\MV_1252.TBL: destination folder missing"},
        VerdictRow{
            "ValueLosesTheFolderItNamed", "value-loses-folder-1252", "failed", "",
            "WindowsSystem32 named C:\\WINDOWS\\SYSTEM\\MVDATA, which existed before the "
            "upgrade, and names C:\\WINDOWS\\system32\\MVDATA after it, which does not exist"},
        VerdictRow{"ValueThatNamedNothingBefore", "value-named-nothing-1252", "passed",
                   "folder-value-names-missing-folder", "names C:\\WINDOWS\\system32\\MVDATA"},
        VerdictRow{"LeftInAProductsOwnSystemFolderWithoutSystem32", "own-system-alone-1252",
                   "passed", "left-in-place",
                   "destination folder missing: C:\\Program Files\\Meridovant\\Ledger\\system32 "
                   "does not exist"},
        VerdictRow{"LeftInTheFolderOfItsOwnValue", "iosubsys-file-1252", "passed", "left-in-place",
                   "C:\\WINDOWS\\SYSTEM\\IOSUBSYS\\MVKIT.DLL stayed where it was: destination "
                   "folder missing: C:\\WINDOWS\\system32\\IOSUBSYS does not exist"},
        VerdictRow{"LeftWhereTheRewriteWouldPassMaxPath", "past-max-path-1252", "passed",
                   "left-in-place",
                   Ledger258 + "\\MV_1252.TBL stayed where it was: its destination would be 260 "
                               "bytes long, past MAX_PATH"},
        VerdictRow{"LeftBesideAFileOfItsNameInSystem32", "shipped:system32-holds-1252", "passed",
                   "destination-exists", "C:\\WINDOWS\\system32\\MV_1252.TBL was there already"}),
    [](const auto& info) { return info.param.name; });

// A folder of machine.ini written with a trailing backslash is the folder without it.
TEST(MachineIni, FolderWithATrailingBackslashIsTheFolder) {
  ScratchFolder scratch;
  fs::path image = CopyImage("us-1252", scratch.path());
  std::string ini = ReadBytes(image / "machine.ini");
  // The position is looked up anew for each key, because the first insertion shifts the text
  // behind it.
  for (const char* key : {"Windows=C:\\WINDOWS", "SystemRoot=C:\\WINDOWS"}) {
    size_t at = ini.find(key);
    // Without this check a missing key would go unnoticed: npos plus the key's length wraps round
    // to a small offset, and the backslash would land near the start of the file.
    ASSERT_NE(at, std::string::npos);
    ini.insert(at + std::string(key).size(), "\\");
  }
  WriteBytes(image / "machine.ini", ini);
  MigsimRun run = RunMigsim({"upgrade", image.string(), "--json"}, scratch.path());
  ASSERT_EQ(run.status, 0) << run.err;
  migsim::Json r = migsim::ParseJson(run.out);
  // The unaltered us-1252 image passes without warnings in the table above, so a difference here
  // comes from the two added backslashes.
  EXPECT_EQ(r.at("verdict").get<std::string>(), "passed");
  EXPECT_EQ(r.at("warnings").size(), 0u) << run.out;
  EXPECT_EQ(r.at("machine").at("windows").get<std::string>(), "C:\\WINDOWS");
  EXPECT_EQ(r.at("machine").at("systemRoot").get<std::string>(), "C:\\WINDOWS");
  // The literal is four backslashes. JSON writes each backslash of a path as two, so four in the
  // raw output mean two in a row in the path itself.
  EXPECT_EQ(run.out.find("\\\\\\\\"), std::string::npos) << "a doubled backslash: " << run.out;
}

}  // namespace
