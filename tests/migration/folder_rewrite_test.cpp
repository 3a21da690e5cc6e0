// The new system's rewrite of the maker's folder values: the two text steps called in this
// process, and the whole rewrite run through the module's entry points.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <ostream>
#include <string>

#include "maker_machine.h"
#include "migration/folder_rewrite.h"
#include "support/test_platform.h"
#include "text/code_page.h"

#if !defined(_WIN32)
#include "winhost/host.h"
#endif

namespace {

// Two-byte characters of code page 932 whose trail byte is 0x5C, and two whose trail bytes are
// the letters A and a.
const std::string Hyo = "\x95\x5C";
const std::string So = "\x83\x5C";
// These two share the lead byte 0x83, and their trail bytes 0x41 and 0x61 differ by 0x20, just as
// A and a do. A comparison that folds case byte by byte would take one character for the other.
const std::string KanaA = "\x83\x41";
const std::string KanaTsu = "\x83\x61";

struct TextCase {
  const char* name;
  UINT codePage;
  // Bytes in codePage, not in the encoding of the source file: the same bytes may be one character
  // in page 932 and two in 1252.
  std::string input;
  std::optional<std::string> output;  // none: refused, buffer untouched
};
// gtest finds this overload through the type's namespace and prints the case name on a failure;
// without it the struct would appear as a dump of raw bytes.
void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

// Puts the page into the test name, as in PlainFolder_cp1252, so that a failure or a skip shows at
// once which code page it concerns. The result must be unique within its suite and made of
// letters, digits and underscores.
std::string CaseName(const char* name, UINT codePage) {
  return std::string(name) + "_cp" + std::to_string(codePage);
}

class JoinFolderTest : public testing::TestWithParam<TextCase> {};

// Joining "FONTS": one separator between base and name, never two, never a cut character.
TEST_P(JoinFolderTest, PutsOneSeparatorByCharacters) {
  const TextCase& c = GetParam();
  // The expected text holds only in the page the case names, because the page decides whether a
  // byte 0x5C is a separator or the second half of a character.
  REQUIRE_CODE_PAGE(c.codePage);
  // Eight bytes more than the function may use. They stay filled with Z and serve as a fence
  // behind the path buffer.
  char out[PathBufferSize + 8];
  std::memset(out, 'Z', sizeof(out));
  // A known text in the output buffer makes a refusal visible: JoinFolder must then leave it as it
  // was, not half written.
  std::strcpy(out, "untouched");
  bool joined = JoinFolder(out, c.input.c_str(), "FONTS");
  // Fatal, since comparing texts means little once success and refusal have been mixed up.
  ASSERT_EQ(joined, c.output.has_value());
  EXPECT_EQ(std::string(out), c.output.value_or("untouched"));
  // A write past PathBufferSize, even of a lone terminator, would replace one of the Z bytes.
  for (size_t i = PathBufferSize; i < sizeof(out); ++i) EXPECT_EQ(out[i], 'Z');
}

// The limit is 260 bytes with the terminator. "C:\" and 250 letters are 253 bytes, and "\FONTS"
// adds 6, so 259 and the terminator just fit; with 251 letters the join is refused rather than
// shortened. The pair 0x95 0x5C appears under both pages: in 1252 it already ends in a backslash
// and gains none, in 932 it is one character and a separator has to follow.
INSTANTIATE_TEST_SUITE_P(
    Texts, JoinFolderTest,
    testing::Values(
        TextCase{"PlainFolder", 1252, "C:\\WINNT", "C:\\WINNT\\FONTS"},
        TextCase{"RootOfADrive", 1252, "C:\\", "C:\\FONTS"},
        TextCase{"EmptyBase", 1252, "", "\\FONTS"},
        // 0x95 0x5C in 1252 is two characters, the second a backslash.
        TextCase{"Byte5CIsASeparatorInSingleBytePages", 1252, "C:\\\x95\x5C", "C:\\\x95\\FONTS"},
        TextCase{"LongestThatFits", 1252, "C:\\" + std::string(250, 'A'),
                 "C:\\" + std::string(250, 'A') + "\\FONTS"},
        TextCase{"TooLongRefused", 1252, "C:\\" + std::string(251, 'A'), std::nullopt},
        TextCase{"TrailByte5CIsNoSeparator", 932, "C:\\" + Hyo, "C:\\" + Hyo + "\\FONTS"},
        TextCase{"BackslashAfterTrail5C", 932, "C:\\" + So + "\\", "C:\\" + So + "\\FONTS"},
        TextCase{"PlainFolderIn932", 932, "C:\\WINNT", "C:\\WINNT\\FONTS"},
        // A lead byte left without its trail byte would pair with the separator.
        TextCase{"CutAfterALeadByteRefused", 932, "C:\\\x95", std::nullopt}),
    [](const auto& info) { return CaseName(info.param.name, info.param.codePage); });

// Uses the same case type as JoinFolderTest, but here input is the text that is changed in place,
// and a case without output expects that same input back.
class RewriteSystemValueTest : public testing::TestWithParam<TextCase> {};

TEST_P(RewriteSystemValueTest, RewritesTheSystemComponentAndKeepsEveryCharacterWhole) {
  const TextCase& c = GetParam();
  REQUIRE_CODE_PAGE(c.codePage);
  // The function gets no size and works in the caller's buffer, so the buffer must hold
  // PathBufferSize bytes whatever the length of the text. The extra eight are the fence checked at
  // the end.
  char text[PathBufferSize + 8];
  std::memset(text, 'Z', sizeof(text));
  // The longest input below is "C:\" with 256 letters, 259 bytes, which with its terminator fills
  // the path buffer exactly and leaves the fence untouched.
  std::strcpy(text, c.input.c_str());
  bool rewritten = RewriteSystemValue(text);
  ASSERT_EQ(rewritten, c.output.has_value());
  // After a refusal the text must equal the input, so a rewrite that started before it noticed the
  // missing room would be caught.
  EXPECT_EQ(std::string(text), c.output.value_or(c.input));
  for (size_t i = PathBufferSize; i < sizeof(text); ++i) EXPECT_EQ(text[i], 'Z');
}

// The limit lies one byte below that of JoinFolder. "C:\", 246 letters and "\system32" make 258
// bytes, which leaves room for a closing backslash and the terminator in 260; 247 letters make 259
// and are refused. The same holds without a SYSTEM component: 258 bytes pass and 259 do not. A
// final backslash is dropped unless it is the separator of a root. A component named SYSTEM32
// keeps its spelling, because only a whole component SYSTEM is replaced.
INSTANTIATE_TEST_SUITE_P(
    Texts, RewriteSystemValueTest,
    testing::Values(
        TextCase{"FinalComponent", 1252, "C:\\WINDOWS\\SYSTEM", "C:\\WINDOWS\\system32"},
        TextCase{"FinalComponentWithBackslash", 1252, "C:\\WINDOWS\\SYSTEM\\",
                 "C:\\WINDOWS\\system32"},
        TextCase{"InnerComponent", 1252, "C:\\WINDOWS\\SYSTEM\\IOSUBSYS",
                 "C:\\WINDOWS\\system32\\IOSUBSYS"},
        TextCase{"AlreadySystem32", 1252, "C:\\WINDOWS\\SYSTEM32", "C:\\WINDOWS\\SYSTEM32"},
        TextCase{"NoSystemLosesOnlyATrailingBackslash", 1252, "D:\\TOOLS\\", "D:\\TOOLS"},
        TextCase{"Empty", 1252, "", ""},
        // "C:" names the current folder of drive C, not its root: a root keeps its separator,
        // and a value without one gains none.
        TextCase{"DriveRootKeepsItsSeparator", 1252, "C:\\", "C:\\"},
        TextCase{"DriveWithoutSeparatorGainsNone", 1252, "C:", "C:"},
        TextCase{"RootOfTheCurrentDriveKept", 1252, "\\", "\\"},
        TextCase{"SystemBelowADriveRoot", 1252, "C:\\SYSTEM\\", "C:\\system32"},
        TextCase{"DriveRootIn932", 932, "D:\\", "D:\\"},
        TextCase{"LongestThatFits", 1252, "C:\\" + std::string(246, 'A') + "\\SYSTEM",
                 "C:\\" + std::string(246, 'A') + "\\system32"},
        TextCase{"TooLongForTheRewriteRefused", 1252, "C:\\" + std::string(247, 'A') + "\\SYSTEM",
                 std::nullopt},
        TextCase{"LongWithoutSystemStoredAgain", 1252, "C:\\" + std::string(255, 'A'),
                 "C:\\" + std::string(255, 'A')},
        TextCase{"TooLongToCloseRefused", 1252, "C:\\" + std::string(256, 'A'), std::nullopt},
        // Ends in a two-byte character with trail byte 0x5C: kept whole, not cut in two.
        TextCase{"EndsInTrail5C", 932, "C:\\" + Hyo, "C:\\" + Hyo},
        TextCase{"SystemBelowATrail5CFolder", 932, "C:\\" + Hyo + "\\SYSTEM",
                 "C:\\" + Hyo + "\\system32"},
        // The trail byte and the letters after it are no \system\ component.
        TextCase{"TrailByte5CBeforeSystemIsNoSeparator", 932, "C:\\WINDOWS\\" + Hyo + "SYSTEM",
                 "C:\\WINDOWS\\" + Hyo + "SYSTEM"},
        TextCase{"SystemInsideTwoByteFolders", 932, "C:\\" + So + "\\SYSTEM\\" + Hyo,
                 "C:\\" + So + "\\system32\\" + Hyo},
        TextCase{"CutAfterALeadByteRefused", 932, "C:\\SYSTEM\\\x95", std::nullopt}),
    [](const auto& info) { return CaseName(info.param.name, info.param.codePage); });

// ---- The whole rewrite, through MigrateSystemNT ------------------------------------------------

struct RewriteCase {
  const char* name;
  UINT codePage;
  // None means that the value is deleted before the run, not that it keeps whatever the registry
  // holds.
  std::optional<std::string> systemRoot;
  // The source for WindowsShellnew alone; the cases that leave it out expect that value to stay as
  // it was.
  std::optional<std::string> commonTemplates;
  // The maker's folder values before the run. A name left out here does not exist, and the rewrite
  // must not create it.
  RegValues before;
  // The complete set expected afterwards, including the values that stay unchanged, and not a list
  // of differences.
  RegValues after;
};
void PrintTo(const RewriteCase& c, std::ostream* out) { *out << c.name; }

class FolderRewriteTest : public testing::TestWithParam<RewriteCase> {};

TEST_P(FolderRewriteTest, BringsTheFolderValuesInLineWithTheNewSystem) {
  const RewriteCase& c = GetParam();
  REQUIRE_CODE_PAGE(c.codePage);
  Scenario machine("rewrite");
  InstallMaker(machine, true, c.before);
  // Both branches act, so the case does not depend on a SystemRoot that the machine already has.
  // The same goes for Common Templates below.
  if (c.systemRoot)
    machine.SetValue(SystemRootKey, "SystemRoot", Sz(*c.systemRoot));
  else
    machine.DeleteValue(SystemRootKey, "SystemRoot");
  if (c.commonTemplates)
    machine.SetValue(ShellFoldersKey, "Common Templates", Sz(*c.commonTemplates));
  else
    machine.DeleteValue(ShellFoldersKey, "Common Templates");
  // An empty list gives the system phase no files to move, so the folder values are what this run
  // is about.
  std::string inf = MigrateInfText({});
  std::string work = MakeWorkingFolder(machine, &inf);

  // Created after the setup is complete and before the module runs, so that the preparations above
  // are not mistaken for the module's doing.
  RegistryWitness witness(machine);
  SideRun run = machine.RunNT(work);
  // The results that follow mean something only if the module was loaded, hence the ASSERT.
  ASSERT_TRUE(run.loaded);
  EXPECT_EQ(run.initialize, 0);
  EXPECT_EQ(run.migrateUser, 0);
  EXPECT_EQ(run.migrateSystem, 0);
  witness.Check(c.after);
}

// The folder values of an old system below one Windows folder. WindowsSystem and WindowsSystemX
// start with the same text but follow different rules: the first is rewritten from its own text to
// system32, the second is built anew from SystemRoot and keeps the name SYSTEM. WindowsSystem32
// and WindowsSystem32X differ in the same way.
RegValues Old9xFolders(const std::string& windows) {
  return {{"Windows", Sz(windows)},
          {"WindowsFonts", Sz(windows + "\\FONTS")},
          {"WindowsSystem", Sz(windows + "\\SYSTEM")},
          {"WindowsSystem32", Sz(windows + "\\SYSTEM32")},
          {"WindowsSystemX", Sz(windows + "\\SYSTEM")},
          {"WindowsSystem32X", Sz(windows + "\\SYSTEM32")},
          {"WindowsSystemIosubsys", Sz(windows + "\\SYSTEM\\IOSUBSYS")},
          {"WindowsShellnew", Sz(windows + "\\SHELLNEW")}};
}

// Takes the values by copy, so the set passed in stays as it was. A name already present is
// replaced and a new one is added. Cases use it to state their result as the old folders plus what
// changes, which leaves the names not mentioned expected as they were.
RegValues With(RegValues values, const RegValues& changes) {
  for (const auto& [name, value] : changes) values[name] = value;
  return values;
}

// 3 + 252 = 255 bytes. As the Windows value it fits a path buffer, but "\FONTS" brings it to 261
// and "\SYSTEM" to 262, so those two candidates have to be skipped.
const std::string Long255 = "C:\\" + std::string(252, 'W');

// Windows, WindowsFonts, WindowsSystemX and WindowsSystem32X come from SystemRoot, and
// WindowsShellnew from Common Templates. WindowsSystem and WindowsSystem32 are worked out from
// their own text, which is why they stay below C:\WINDOWS when the system moves to C:\WINNT.
// WindowsSystemIosubsys keeps its text throughout. A derived value is stored only when it names
// another folder than the one recorded, so spelling that differs in letter case alone survives.
INSTANTIATE_TEST_SUITE_P(
    Machines, FolderRewriteTest,
    testing::Values(
        RewriteCase{
            "WindowsFolderMovesToWinnt", 1252, "C:\\WINNT", "C:\\WINNT\\ShellNew",
            Old9xFolders("C:\\WINDOWS"),
            With(Old9xFolders("C:\\WINDOWS"), {{"Windows", Sz("C:\\WINNT")},
                                               {"WindowsFonts", Sz("C:\\WINNT\\FONTS")},
                                               {"WindowsSystem", Sz("C:\\WINDOWS\\system32")},
                                               {"WindowsSystemX", Sz("C:\\WINNT\\SYSTEM")},
                                               {"WindowsSystem32X", Sz("C:\\WINNT\\SYSTEM32")},
                                               {"WindowsShellnew", Sz("C:\\WINNT\\ShellNew")}})},
        RewriteCase{
            "RootOfADriveGetsNoDoubledBackslash", 1252, "C:\\", std::nullopt,
            Old9xFolders("C:\\WINDOWS"),
            With(Old9xFolders("C:\\WINDOWS"), {{"Windows", Sz("C:\\")},
                                               {"WindowsFonts", Sz("C:\\FONTS")},
                                               {"WindowsSystem", Sz("C:\\WINDOWS\\system32")},
                                               {"WindowsSystemX", Sz("C:\\SYSTEM")},
                                               {"WindowsSystem32X", Sz("C:\\SYSTEM32")}})},
        // A WindowsSystem that is a drive root is stored back as the root, not as "C:".
        RewriteCase{"SystemValueThatIsADriveRootStaysARoot",
                    1252,
                    "C:\\WINDOWS",
                    std::nullopt,
                    {{"WindowsSystem", Sz("C:\\")}, {"WindowsSystem32", Sz("D:\\")}},
                    {{"WindowsSystem", Sz("C:\\")}, {"WindowsSystem32", Sz("D:\\")}}},
        // Equal but for letter case: not written, the lower-case text stays.
        RewriteCase{"CaseEqualValuesStay",
                    1252,
                    "C:\\WINDOWS",
                    "C:\\TEMPLATES",
                    {{"Windows", Sz("c:\\windows")},
                     {"WindowsFonts", Sz("c:\\windows\\fonts")},
                     {"WindowsSystemX", Sz("c:\\windows\\system")},
                     {"WindowsSystem32X", Sz("c:\\Windows\\System32")},
                     {"WindowsShellnew", Sz("c:\\templates")}},
                    {{"Windows", Sz("c:\\windows")},
                     {"WindowsFonts", Sz("c:\\windows\\fonts")},
                     {"WindowsSystemX", Sz("c:\\windows\\system")},
                     {"WindowsSystem32X", Sz("c:\\Windows\\System32")},
                     {"WindowsShellnew", Sz("c:\\templates")}}},
        // A linguistic comparison calls these equal; the file system, comparing one character
        // against one by its upper case, holds them for other folders, so the value is stored.
        RewriteCase{"OneCharacterAgainstTwoIsAnotherFolder",
                    1252,
                    "C:\\AEBLESKIVER",
                    "D:\\Vorlagen\\Gro\xDFkunden",
                    {{"Windows", Sz("C:\\\xC6"
                                    "bleskiver")},
                     {"WindowsShellnew", Sz("D:\\VORLAGEN\\GROSSKUNDEN")}},
                    {{"Windows", Sz("C:\\AEBLESKIVER")},
                     {"WindowsShellnew", Sz("D:\\Vorlagen\\Gro\xDFkunden")}}},
        // What the file system equates stays: national letters in the other case, two forms of
        // one character.
        RewriteCase{"NationalLettersInTheOtherCaseStay",
                    1252,
                    "C:\\WINDOWS",
                    "D:\\Mod\xE8les",
                    {{"WindowsShellnew", Sz("D:\\MOD\xC8LES")}},
                    {{"WindowsShellnew", Sz("D:\\MOD\xC8LES")}}},
        RewriteCase{"FullWidthLettersInTheOtherCaseStay",
                    932,
                    "C:\\WINDOWS",
                    "D:\\\x82\x60",
                    {{"WindowsShellnew", Sz("D:\\\x82\x81")}},
                    {{"WindowsShellnew", Sz("D:\\\x82\x81")}}},
        RewriteCase{"TwoFormsOfOneCharacterStay",
                    932,
                    "C:\\WINDOWS",
                    "D:\\\xFA\x4A",
                    {{"WindowsShellnew", Sz("D:\\\x87\x54")}},
                    {{"WindowsShellnew", Sz("D:\\\x87\x54")}}},
        // Turkish: the file system pairs i with I, as in every language; the dotted capital
        // and the dotless small i are letters of their own.
        RewriteCase{"TurkishDottedCapitalIsAnotherLetter",
                    1254,
                    "C:\\WINDOWS",
                    "D:\\Ortak\\dizin",
                    {{"WindowsShellnew", Sz("D:\\ORTAK\\D\xDDZ\xDDN")}},
                    {{"WindowsShellnew", Sz("D:\\Ortak\\dizin")}}},
        RewriteCase{"TurkishDotlessIIsAnotherLetter",
                    1254,
                    "C:\\WINDOWS",
                    "D:\\k\xFDsa",
                    {{"WindowsShellnew", Sz("D:\\KISA")}},
                    {{"WindowsShellnew", Sz("D:\\k\xFDsa")}}},
        RewriteCase{"TurkishIAndCapitalIStay",
                    1254,
                    "C:\\WINDOWS",
                    "D:\\Ortak\\dizin",
                    {{"WindowsShellnew", Sz("D:\\ORTAK\\DIZIN")}},
                    {{"WindowsShellnew", Sz("D:\\ORTAK\\DIZIN")}}},
        RewriteCase{
            "SystemRootMissingLeavesItsFourValues", 1252, std::nullopt, "D:\\TEMPLATES",
            Old9xFolders("C:\\WINDOWS"),
            With(Old9xFolders("C:\\WINDOWS"), {{"WindowsSystem", Sz("C:\\WINDOWS\\system32")},
                                               {"WindowsShellnew", Sz("D:\\TEMPLATES")}})},
        RewriteCase{"CommonTemplatesMissingLeavesShellnew",
                    1252,
                    "C:\\WINDOWS",
                    std::nullopt,
                    {{"WindowsShellnew", Sz("C:\\WINDOWS\\SHELLNEW")}},
                    {{"WindowsShellnew", Sz("C:\\WINDOWS\\SHELLNEW")}}},
        RewriteCase{"MissingValuesAreNeverCreated",
                    1252,
                    "C:\\WINNT",
                    "D:\\TEMPLATES",
                    {{"WindowsSystem", Sz("C:\\WINDOWS\\SYSTEM")}},
                    {{"WindowsSystem", Sz("C:\\WINDOWS\\system32")}}},
        RewriteCase{"NoFolderValuesAtAll", 1252, "C:\\WINNT", "D:\\TEMPLATES", {}, {}},
        RewriteCase{"ExpandSzValuesAreNeverRewritten",
                    1252,
                    "C:\\WINNT",
                    "D:\\TEMPLATES",
                    {{"Windows", ExpandSz("C:\\WINDOWS")},
                     {"WindowsFonts", ExpandSz("C:\\WINDOWS\\FONTS")},
                     {"WindowsSystem", ExpandSz("C:\\WINDOWS\\SYSTEM")},
                     {"WindowsSystem32", ExpandSz("C:\\WINDOWS\\SYSTEM")},
                     {"WindowsSystemX", ExpandSz("C:\\WINDOWS\\SYSTEM")},
                     {"WindowsSystem32X", ExpandSz("C:\\WINDOWS\\SYSTEM32")},
                     {"WindowsShellnew", ExpandSz("C:\\WINDOWS\\SHELLNEW")}},
                    {{"Windows", ExpandSz("C:\\WINDOWS")},
                     {"WindowsFonts", ExpandSz("C:\\WINDOWS\\FONTS")},
                     {"WindowsSystem", ExpandSz("C:\\WINDOWS\\SYSTEM")},
                     {"WindowsSystem32", ExpandSz("C:\\WINDOWS\\SYSTEM")},
                     {"WindowsSystemX", ExpandSz("C:\\WINDOWS\\SYSTEM")},
                     {"WindowsSystem32X", ExpandSz("C:\\WINDOWS\\SYSTEM32")},
                     {"WindowsShellnew", ExpandSz("C:\\WINDOWS\\SHELLNEW")}}},
        RewriteCase{"SystemValuesFollowTheirOwnText",
                    1252,
                    "C:\\WINNT",
                    std::nullopt,
                    {{"WindowsSystem", Sz("C:\\WINDOWS\\SYSTEM\\")},
                     {"WindowsSystem32", Sz("C:\\WINDOWS\\SYSTEM\\IOSUBSYS")},
                     {"WindowsSystemIosubsys", Sz("C:\\WINDOWS\\SYSTEM\\IOSUBSYS")}},
                    {{"WindowsSystem", Sz("C:\\WINDOWS\\system32")},
                     {"WindowsSystem32", Sz("C:\\WINDOWS\\system32\\IOSUBSYS")},
                     {"WindowsSystemIosubsys", Sz("C:\\WINDOWS\\SYSTEM\\IOSUBSYS")}}},
        RewriteCase{"EmptySystemValueStaysEmpty",
                    1252,
                    "C:\\WINNT",
                    std::nullopt,
                    {{"WindowsSystem", Sz("")}, {"Windows", Sz("")}},
                    {{"WindowsSystem", Sz("")}, {"Windows", Sz("C:\\WINNT")}}},
        // Candidates that would not fit a path buffer are skipped; a value too long to read is
        // never shortened.
        RewriteCase{"OverlongTextsAreSkippedNeverCut",
                    1252,
                    Long255,
                    std::nullopt,
                    {{"Windows", Sz("C:\\WINDOWS")},
                     {"WindowsFonts", Sz("C:\\WINDOWS\\FONTS")},
                     {"WindowsSystemX", Sz("C:\\WINDOWS\\SYSTEM")},
                     {"WindowsSystem", Sz("C:\\" + std::string(300, 'S') + "\\SYSTEM")},
                     {"WindowsSystem32", Sz("C:\\" + std::string(247, 'S') + "\\SYSTEM")}},
                    {{"Windows", Sz(Long255)},
                     {"WindowsFonts", Sz("C:\\WINDOWS\\FONTS")},
                     {"WindowsSystemX", Sz("C:\\WINDOWS\\SYSTEM")},
                     {"WindowsSystem", Sz("C:\\" + std::string(300, 'S') + "\\SYSTEM")},
                     {"WindowsSystem32", Sz("C:\\" + std::string(247, 'S') + "\\SYSTEM")}}},
        // Two-byte folder names, trail bytes 0x5C among them.
        RewriteCase{"SystemRootEndingInTrail5C", 932, "C:\\" + Hyo, "D:\\" + So,
                    Old9xFolders("C:\\WINDOWS"),
                    With(Old9xFolders("C:\\WINDOWS"),
                         {{"Windows", Sz("C:\\" + Hyo)},
                          {"WindowsFonts", Sz("C:\\" + Hyo + "\\FONTS")},
                          {"WindowsSystem", Sz("C:\\WINDOWS\\system32")},
                          {"WindowsSystemX", Sz("C:\\" + Hyo + "\\SYSTEM")},
                          {"WindowsSystem32X", Sz("C:\\" + Hyo + "\\SYSTEM32")},
                          {"WindowsShellnew", Sz("D:\\" + So)}})},
        RewriteCase{"TwoByteFoldersKeptWhole",
                    932,
                    "C:\\" + So + "\\",
                    std::nullopt,
                    {{"WindowsFonts", Sz("C:\\" + So + "\\fonts")},
                     {"WindowsSystemX", Sz("C:\\WINDOWS\\SYSTEM")},
                     {"WindowsSystem", Sz("C:\\" + Hyo)},
                     {"WindowsSystem32", Sz("C:\\" + Hyo + "\\SYSTEM")},
                     {"WindowsSystemIosubsys", Sz("C:\\" + Hyo + "SYSTEM\\IOSUBSYS")}},
                    {{"WindowsFonts", Sz("C:\\" + So + "\\fonts")},
                     {"WindowsSystemX", Sz("C:\\" + So + "\\SYSTEM")},
                     {"WindowsSystem", Sz("C:\\" + Hyo)},
                     {"WindowsSystem32", Sz("C:\\" + Hyo + "\\system32")},
                     {"WindowsSystemIosubsys", Sz("C:\\" + Hyo + "SYSTEM\\IOSUBSYS")}}},
        RewriteCase{"TrailByte5CBeforeSystemIsNoComponent",
                    932,
                    std::nullopt,
                    std::nullopt,
                    {{"WindowsSystem", Sz("C:\\WINDOWS\\" + Hyo + "SYSTEM")}},
                    {{"WindowsSystem", Sz("C:\\WINDOWS\\" + Hyo + "SYSTEM")}}},
        // Trail bytes that look like letters A and a do not make two characters equal.
        RewriteCase{"TrailBytesDoNotFoldLikeLetters",
                    932,
                    "C:\\" + KanaA,
                    "D:\\" + KanaA,
                    {{"Windows", Sz("C:\\" + KanaTsu)},
                     {"WindowsFonts", Sz("C:\\" + KanaTsu + "\\FONTS")},
                     {"WindowsShellnew", Sz("D:\\" + KanaTsu)}},
                    {{"Windows", Sz("C:\\" + KanaA)},
                     {"WindowsFonts", Sz("C:\\" + KanaA + "\\FONTS")},
                     {"WindowsShellnew", Sz("D:\\" + KanaA)}}}),
    [](const auto& info) { return CaseName(info.param.name, info.param.codePage); });

#if !defined(_WIN32)
// The stored texts cannot show a store that wrote the same text again; the stand-in counts
// the stores. The two system values are written again although their texts stay, while values
// equal to their candidates (letter case aside) and WindowsSystemIosubsys are not written.
TEST(FolderRewriteStores, SystemValuesAreStoredAgainAndNothingElseUnchangedIs) {
  // The folder texts here are plain ASCII; the page is fixed so that the comparison and the
  // component search run under known rules.
  REQUIRE_CODE_PAGE(1252);
  Scenario machine("rewrite-stores");
  // Each derived value already names its candidate folder: Windows differs from SystemRoot, and
  // WindowsShellnew from Common Templates, in letter case alone. The two system values have no
  // SYSTEM component left to replace. No text should therefore change, and a store can be seen
  // only in the count.
  RegValues folders = {{"Windows", Sz("c:\\windows")},
                       {"WindowsFonts", Sz("C:\\WINDOWS\\FONTS")},
                       {"WindowsSystem", Sz("C:\\WINDOWS\\SYSTEM32")},
                       {"WindowsSystem32", Sz("C:\\WINDOWS\\SYSTEM32")},
                       {"WindowsSystemX", Sz("C:\\WINDOWS\\SYSTEM")},
                       {"WindowsSystem32X", Sz("C:\\WINDOWS\\SYSTEM32")},
                       {"WindowsSystemIosubsys", Sz("C:\\WINDOWS\\SYSTEM\\IOSUBSYS")},
                       {"WindowsShellnew", Sz("C:\\WINDOWS\\SHELLNEW")}};
  InstallMaker(machine, true, folders);
  machine.SetValue(SystemRootKey, "SystemRoot", Sz("C:\\WINDOWS"));
  machine.SetValue(ShellFoldersKey, "Common Templates", Sz("C:\\WINDOWS\\ShellNew"));
  // With null no migrate.inf is put into the working folder, and the run must still succeed.
  std::string work = MakeWorkingFolder(machine, nullptr);
  RegistryWitness witness(machine);
  // Read after the setup, whose own registry writes would otherwise be counted, and compared as a
  // difference because the counter is not reset.
  const uint64_t before = HostIoCount(HostIoOp::RegistryWrite);
  EXPECT_EQ(machine.RunNT(work).migrateSystem, 0);
  // One store for WindowsSystem and one for WindowsSystem32. A third would mean that a value equal
  // to its candidate was written again, and fewer that a system value was skipped.
  EXPECT_EQ(HostIoCount(HostIoOp::RegistryWrite) - before, 2u);
  // The count alone does not tell what was written, so the texts are compared with those from
  // before the run.
  witness.Check(folders);
}
#endif

}  // namespace
