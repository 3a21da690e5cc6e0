// INF reading through the Setup API: the stand-in natively, Wine's setupapi in the Windows build,
// held to the same fields and line texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support/test_platform.h"
#include "winhost_inf/scratch_folder.h"

#if !defined(_WIN32)
#include "winhost/host.h"
#endif

#ifndef ERROR_FILE_INVALID
// Defined only where the platform's headers lack it. The value has to match the Win32 one, since
// the tests compare it with what GetLastError returns.
#define ERROR_FILE_INVALID 1006L
#endif
#ifndef ERROR_CLASS_MISMATCH
// The Setup API's own errors lie in the 0xE0000000 range, apart from the small Win32 codes, and
// need the unsigned suffix to compare as a DWORD.
#define ERROR_CLASS_MISMATCH 0xE0000201UL
#endif

namespace {

// Turns a carriage return into the four characters \x0D, for example. The cast to unsigned char
// matters where char is signed: 0xE9 would otherwise be passed to the format as a negative number.
// A backslash in the text is not escaped.
std::string Shown(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out.push_back(*p);
    }
  }
  return out;
}

// One line as "field0=[field1][field2]... linetext", field 0 shown as "-" where it cannot be
// read; non-printable bytes as \xNN.
std::string DumpLine(INFCONTEXT* context) {
  char buffer[8192];
  // Field 0 is the key. A keyless line with several fields has none, so the read fails and the
  // dump starts with "-=". A keyless line with one field gives that field here and again as field
  // 1.
  std::string line = SetupGetStringFieldA(context, 0, buffer, sizeof buffer, nullptr)
                         ? Shown(buffer)
                         : std::string("-");
  line += "=";
  DWORD count = SetupGetFieldCount(context);
  // Fields after the key count from 1 up to and including the count. A field that cannot be read
  // ends the dump with "<fail>", so the comparison fails with the place visible.
  for (DWORD i = 1; i <= count; ++i) {
    if (!SetupGetStringFieldA(context, i, buffer, sizeof buffer, nullptr)) return line + "<fail>";
    line += "[" + Shown(buffer) + "]";
  }
  if (!SetupGetLineTextA(context, nullptr, nullptr, nullptr, buffer, sizeof buffer, nullptr))
    return line + " <no text>";
  return line + " " + Shown(buffer);
}

std::string DumpSection(HINF inf, const char* section) {
  INFCONTEXT context;
  if (!SetupFindFirstLineA(inf, section, nullptr, &context)) return "<none>";
  std::string out;
  do {
    out += DumpLine(&context) + "\n";
  } while (SetupFindNextLine(&context, &context));
  return out;
}

// Keeps the last handle that Open gave in inf_ and closes it in TearDown, also when an ASSERT
// ended the test early. Handles that a test gets from SetupOpenInfFileA itself are not tracked,
// and the test has to close them.
class InfTest : public ::testing::Test {
 protected:
  void SetUp() override {
#if !defined(_WIN32)
    HostResetMachine();
#endif
  }
  void TearDown() override {
    if (inf_ != INVALID_HANDLE_VALUE) SetupCloseInfFile(inf_);
  }

  HINF Open(const std::string& text, UINT* errorLine = nullptr) {
    folder_.Write("t.inf", text);
    // Cleared after the file is written and just before the open, so that the error a test reads
    // afterwards comes from the open.
    SetLastError(0);
    HINF inf = SetupOpenInfFileA(folder_.Path("t.inf").c_str(), nullptr, INF_STYLE_WIN4, errorLine);
    if (inf != INVALID_HANDLE_VALUE) {
      // The earlier handle is closed only once the new open has worked. Until then it stays in
      // inf_, so a refused text does not lose it, and a loop of opens leaks none.
      if (inf_ != INVALID_HANDLE_VALUE) SetupCloseInfFile(inf_);
      inf_ = inf;
    }
    return inf;
  }

  ScratchFolder folder_;
  HINF inf_ = INVALID_HANDLE_VALUE;
};

// ---- Fields and line texts ------------------------------------------------------------------

struct LineCase {
  // Used as the test's name, so it must be unique in the table and made of letters and digits.
  const char* name;
  const char* body;     // after the [Version] section
  const char* section;  // the section dumped
  const char* dump;
  bool windowsOnlyAnswer = false;  // Wine gives another answer; the stand-in keeps Windows'
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class InfLines : public InfTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(InfLines, GiveTheseFieldsAndTexts) {
  const LineCase& c = GetParam();
  if (OnWindows && c.windowsOnlyAnswer) GTEST_SKIP() << "Wine answers otherwise here";
  HINF inf = Open(std::string(InfHeader) + c.body);
  ASSERT_NE(inf, INVALID_HANDLE_VALUE) << "error " << std::hex << GetLastError();
  EXPECT_EQ(DumpSection(inf, c.section), c.dump);
}

const LineCase lineCases[] = {
    {"KeyQuotedCommaAndComment", "[A]\r\nkey = a, \"b,c\" ,d ; comment\r\n", "A",
     "key=[a][b,c][d] a,b,c,d\n"},
    {"KeylessOneFieldIsAlsoTheKey", "[A]\r\nsolo\r\n\"quoted solo\"\r\n", "A",
     "solo=[solo] solo\nquoted solo=[quoted solo] quoted solo\n"},
    {"KeylessSeveralFieldsHaveNoKey", "[A]\r\nx, y, z\r\na,,b\r\n", "A",
     "-=[x][y][z] x,y,z\n-=[a][][b] a,,b\n"},
    {"BlanksTrimmedOutsideQuotesOnly",
     "[A]\r\n  spaced  value  , two\r\nk4 = \"  pad  \" , x\r\n"
     "k = \"a\" \"b\", c \"d\" e, \"x\"  y  \r\nk3 =\t\v\fv\f\t\r\n",
     "A",
     "-=[spaced  value][two] spaced  value,two\nk4=[  pad  ][x]   pad  ,x\n"
     "k=[a b][c d e][x  y] a b,c d e,x  y\nk3=[v] v\n"},
    {"EmptyKeysAndValues", "[A]\r\nk2=\r\nk3 = ,\r\n=v\r\n= \r\n\"\"\r\n", "A",
     "k2=[] \nk3=[][] ,\n=[v] v\n=[] \n=[] \n"},
    {"QuotesInsideFields",
     "[A]\r\nk5 = a\"b\"c, \"a\"\"b\"\r\nk6 = pre\"mid\"post\r\n\"k=q\"=v\r\na,k=c\r\n"
     "\"a\"\"b%%c\"\r\n",
     "A",
     "k5=[abc][a\"b] abc,a\"b\nk6=[premidpost] premidpost\nk=q=[v] v\n-=[a][k=c] a,k=c\n"
     "a\"b%c=[a\"b%c] a\"b%c\n"},
    {"Comments", "; before\r\n[A]\r\n  ; indented\r\nk = v ; c\r\nk2 = \"v;w\";c\r\n;last", "A",
     "k=[v] v\nk2=[v;w] v;w\n"},
    {"BackslashAtLineEndContinues",
     "[B]\r\nc1 = one \\\r\n  two\r\nc2 = one\\\r\ntwo\r\nc4 = one \\ ; cmt\r\n two\r\n"
     "c5 = one \\  \r\ntwo\r\nc6 = a\\b\r\nc7 = a, \\\r\nb\r\n",
     "B",
     "c1=[onetwo] onetwo\nc2=[onetwo] onetwo\nc4=[onetwo] onetwo\nc5=[onetwo] onetwo\n"
     "c6=[a\\b] a\\b\nc7=[a][b] a,b\n"},
    {"BackslashInsideTextIsText", "[A]\r\nC:\\W\\S\\M.TBL\r\nk = \\x\\\\y\\, z\\\"q\"\r\n", "A",
     "C:\\W\\S\\M.TBL=[C:\\W\\S\\M.TBL] C:\\W\\S\\M.TBL\n"
     "k=[\\x\\\\y\\][z\\q] \\x\\\\y\\,z\\q\n"},
    // Windows ends a line at CR LF also inside an open quote; Wine keeps the CR in the field.
    {"OpenQuoteEndsAtLineEnd", "[B]\r\nc3 = \"x\\\r\ny\"\r\n", "B", "c3=[x\\] x\\\ny=[y] y\n",
     true},
    {"LoneCarriageReturnIsText", "[A]\nx=1\ny=2\rz=3\n", "A", "x=[1] 1\ny=[2\\x0Dz=3] 2\\x0Dz=3\n"},
    {"StringsSubstituted",
     "[A]\r\nk1 = %s1%\r\nk2 = \"%s1%\"\r\nk3 = a%%b\r\nk4 = \"a%%b\"\r\nk5 = %nope%\r\n"
     "k6 = %s2%\r\n%s1% = keysub\r\nk7 = 100%\r\nk8 = %S1%x%s3%\r\nk9 = %s4%\r\n"
     "k10 = \"%\"\r\nk11 = %%%s1%\r\nk12 = %s5%\r\n"
     "[Strings]\r\ns1 = \"one,two\"\r\ns2 = a, b\r\ns3 = \"q\"\"q\"\r\ns4 = pct%%x\r\n"
     "s5 = %s1%\r\n",
     "A",
     "k1=[one,two] one,two\nk2=[one,two] one,two\nk3=[a%b] a%b\nk4=[a%b] a%b\n"
     "k5=[%nope%] %nope%\nk6=[a] a\none,two=[keysub] keysub\nk7=[100%] 100%\n"
     "k8=[one,twoxq\"q] one,twoxq\"q\nk9=[pct%%x] pct%%x\nk10=[%] %\nk11=[%one,two] %one,two\n"
     "k12=[%s1%] %s1%\n"},
    {"SectionsMergeWithoutRegardToCase", "[A]\r\nfirst=1\r\n[B]\r\nb=1\r\n[a]\r\nsecond=2\r\n", "a",
     "first=[1] 1\nsecond=[2] 2\n"},
    {"SectionNameUpToFirstBracket", "[Br]acket]\r\ny=1\r\n[Tail] junk\r\nz=1\r\n", "br",
     "y=[1] 1\n"},
    {"SectionNameKeepsItsBlanks", "[ Spaced ]\r\nx=1\r\n", " SPACED ", "x=[1] 1\n"},
    {"SectionNameBlanksMatter", "[ Spaced ]\r\nx=1\r\n", "Spaced", "<none>"},
    {"CtrlZEndsTheText", "[A]\r\nx=1\x1ay=2\r\nz=3\r\n", "A", "x=[1] 1\n"},
    {"EmptySection", "[Empty]\r\n[A]\r\nx=1\r\n", "Empty", "<none>"},
    {"MissingSection", "[A]\r\nx=1\r\n", "Missing", "<none>"},
};

// The case name is used as the suffix, so a failure names the row and not just its index.
INSTANTIATE_TEST_SUITE_P(Table, InfLines, ::testing::ValuesIn(lineCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A missing section, an empty one and the end of a section all give the same error, so a caller
// cannot tell them apart by it.
TEST_F(InfTest, AbsentSectionAndEndOfSectionSayLineNotFound) {
  HINF inf = Open(std::string(InfHeader) + "[Empty]\r\n[A]\r\nx=1\r\n");
  ASSERT_NE(inf, INVALID_HANDLE_VALUE);
  INFCONTEXT context;
  SetLastError(0);
  EXPECT_FALSE(SetupFindFirstLineA(inf, "Missing", nullptr, &context));
  EXPECT_EQ(GetLastError(), ERROR_LINE_NOT_FOUND);
  SetLastError(0);
  EXPECT_FALSE(SetupFindFirstLineA(inf, "Empty", nullptr, &context));
  EXPECT_EQ(GetLastError(), ERROR_LINE_NOT_FOUND);
  ASSERT_TRUE(SetupFindFirstLineA(inf, "A", nullptr, &context));
  SetLastError(0);
  // The search stops at the end of the section that the context belongs to, and x=1 is the only
  // line of [A].
  EXPECT_FALSE(SetupFindNextLine(&context, &context));
  EXPECT_EQ(GetLastError(), ERROR_LINE_NOT_FOUND);
}

TEST_F(InfTest, FindsLinesByKeyWithoutRegardToCase) {
  HINF inf = Open(std::string(InfHeader) +
                  "[A]\r\nk=1\r\nK=2\r\nother=3\r\nk\r\n\"K\"\r\nk,x\r\na k = b\r\n\"k\"=5\r\n");
  ASSERT_NE(inf, INVALID_HANDLE_VALUE);
  INFCONTEXT context;
  ASSERT_TRUE(SetupFindFirstLineA(inf, "a", "k", &context));
  std::string seen;
  // Each match starts the next search, with the same context as input and output. "a k = b" is
  // passed over because its key is "a k", not k.
  do {
    seen += DumpLine(&context) + "\n";
  } while (SetupFindNextMatchLineA(&context, "k", &context));
  // A keyless line of one field matches by that field; "k,x" has no key.
  EXPECT_EQ(seen, "k=[1] 1\nK=[2] 2\nk=[k] k\nK=[K] K\nk=[5] 5\n");

  ASSERT_TRUE(SetupFindFirstLineA(inf, "A", "other", &context));
  // A null key matches any line, so the search moves from other=3 to the line right after it.
  EXPECT_TRUE(SetupFindNextMatchLineA(&context, nullptr, &context));
  EXPECT_EQ(DumpLine(&context), "k=[k] k");
  EXPECT_FALSE(SetupFindFirstLineA(inf, "A", "none", &context));
}

TEST_F(InfTest, LineTextByInfSectionAndKey) {
  HINF inf = Open(std::string(InfHeader) + "[A]\r\nk1 = a, b\r\nk2 = \"c\" , d\r\n");
  ASSERT_NE(inf, INVALID_HANDLE_VALUE);
  char buffer[64];
  DWORD required = 0;
  // With a null context the line is chosen by handle, section and key, the last two without regard
  // to case.
  ASSERT_TRUE(SetupGetLineTextA(nullptr, inf, "a", "K2", buffer, sizeof buffer, &required));
  EXPECT_STREQ(buffer, "c,d");
  // The text c,d has 3 characters, and the size includes the closing NUL.
  EXPECT_EQ(required, 4u);
  EXPECT_FALSE(SetupGetLineTextA(nullptr, inf, "A", "k3", buffer, sizeof buffer, &required));
}

// ---- Buffers ----------------------------------------------------------------------------------

TEST_F(InfTest, FieldThatDoesNotFitIsNotWrittenAndItsSizeIsGiven) {
  HINF inf = Open(std::string(InfHeader) + "[A]\r\nkey = abcdef\r\n");
  ASSERT_NE(inf, INVALID_HANDLE_VALUE);
  INFCONTEXT context;
  ASSERT_TRUE(SetupFindFirstLineA(inf, "A", nullptr, &context));

  char buffer[16];
  // The filler shows which bytes a call wrote: any '#' that is gone was overwritten.
  std::memset(buffer, '#', sizeof buffer);
  DWORD required = 0;
  SetLastError(0);
  // "abcdef" needs 7 bytes with its NUL, so 6 is one too few. The call must fail, report 7 and
  // leave the buffer as it was, with no cut-off text in it.
  EXPECT_FALSE(SetupGetStringFieldA(&context, 1, buffer, 6, &required));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(required, 7u);
  EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(16, '#'));

  required = 0;
  // An exact fit works, and the 9 bytes behind the 7 used ones must keep their filler.
  EXPECT_TRUE(SetupGetStringFieldA(&context, 1, buffer, 7, &required));
  EXPECT_STREQ(buffer, "abcdef");
  EXPECT_EQ(std::string(buffer + 7, 9), std::string(9, '#'));

  required = 0;
  // A null buffer of size 0 asks for the size only and succeeds, unlike a real buffer that is too
  // small. "key" and its NUL make 4.
  EXPECT_TRUE(SetupGetStringFieldA(&context, 0, nullptr, 0, &required));
  EXPECT_EQ(required, 4u);
}

TEST_F(InfTest, LineTextSizeQueryThenExactRead) {
  HINF inf = Open(std::string(InfHeader) + "[A]\r\nkey = a, \"b,c\" ,d ; comment\r\n");
  ASSERT_NE(inf, INVALID_HANDLE_VALUE);
  INFCONTEXT context;
  ASSERT_TRUE(SetupFindFirstLineA(inf, "A", nullptr, &context));
  DWORD required = 0;
  ASSERT_TRUE(SetupGetLineTextA(&context, nullptr, nullptr, nullptr, nullptr, 0, &required));
  EXPECT_EQ(required, 8u);
  std::vector<char> text(required + 4, '#');
  SetLastError(0);
  EXPECT_FALSE(
      SetupGetLineTextA(&context, nullptr, nullptr, nullptr, text.data(), required - 1, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  ASSERT_TRUE(
      SetupGetLineTextA(&context, nullptr, nullptr, nullptr, text.data(), required, nullptr));
  EXPECT_EQ(std::string(text.data()), "a,b,c,d");
  EXPECT_EQ(text[required], '#');
}

// The text of a line of several fields, asked for line after line and through two handles in
// turn, is each time that line's own.
TEST_F(InfTest, LineTextsOfSeveralLinesAndHandlesInTurn) {
  HINF inf = Open(std::string(InfHeader) + "[A]\r\nk = a, b\r\nlong, \"x,y\", zz\r\n");
  ASSERT_NE(inf, INVALID_HANDLE_VALUE);
  HINF second = SetupOpenInfFileA(folder_.Path("t.inf").c_str(), nullptr, INF_STYLE_WIN4, nullptr);
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  INFCONTEXT lines[2][2];
  for (int h = 0; h < 2; ++h) {
    ASSERT_TRUE(SetupFindFirstLineA(h ? second : inf, "A", nullptr, &lines[h][0]));
    ASSERT_TRUE(SetupFindNextLine(&lines[h][0], &lines[h][1]));
  }
  const char* const expected[] = {"a,b", "long,x,y,zz"};
  char buffer[32];
  DWORD required = 0;
  const std::pair<int, int> order[] = {{0, 0}, {0, 1}, {1, 1}, {0, 1}, {1, 0}, {0, 0}};
  for (auto [h, l] : order) {
    ASSERT_TRUE(SetupGetLineTextA(&lines[h][l], nullptr, nullptr, nullptr, nullptr, 0, &required));
    EXPECT_EQ(required, std::strlen(expected[l]) + 1) << h << l;
    ASSERT_TRUE(
        SetupGetLineTextA(&lines[h][l], nullptr, nullptr, nullptr, buffer, sizeof buffer, nullptr));
    EXPECT_STREQ(buffer, expected[l]) << h << l;
  }
  SetupCloseInfFile(second);
}

TEST_F(InfTest, FieldIndexBeyondTheLineFails) {
  HINF inf = Open(std::string(InfHeader) + "[A]\r\nkey = a\r\nx, y\r\n");
  ASSERT_NE(inf, INVALID_HANDLE_VALUE);
  INFCONTEXT context;
  ASSERT_TRUE(SetupFindFirstLineA(inf, "A", nullptr, &context));
  char buffer[16];
  SetLastError(0);
  // The line key = a has the key at index 0 and one field at index 1, so 2 is the first index
  // beyond it.
  EXPECT_FALSE(SetupGetStringFieldA(&context, 2, buffer, sizeof buffer, nullptr));
  // Wine leaves the last error alone here; Windows reports the bad index.
  if (!OnWindows) {
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  ASSERT_TRUE(SetupFindNextLine(&context, &context));
  // Index 0 fails here although the line has two fields: x, y has several fields and no key.
  EXPECT_FALSE(SetupGetStringFieldA(&context, 0, buffer, sizeof buffer, nullptr));
  EXPECT_EQ(SetupGetFieldCount(&context), 2u);
}

// ---- Opening ----------------------------------------------------------------------------------

struct OpenCase {
  const char* name;
  // A std::string and not a C string, because one case holds a NUL byte in the middle.
  std::string text;
  DWORD error;
  UINT errorLine;  // 12345: left as it was
  bool windowsOnlyAnswer = false;
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class InfOpen : public InfTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(InfOpen, RefusesWithThisError) {
  const OpenCase& c = GetParam();
  if (OnWindows && c.windowsOnlyAnswer) GTEST_SKIP() << "Wine answers otherwise here";
  // A start value that none of these texts has as a line number, which tells "left alone" from
  // "set to 0". An empty file leaves it, while a missing or unknown signature sets it to 0.
  UINT errorLine = 12345;
  HINF inf = Open(c.text, &errorLine);
  EXPECT_EQ(inf, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), c.error);
  EXPECT_EQ(errorLine, c.errorLine);
}

// Has to stand before openCases, whose rows are built from it: objects in one file are initialized
// in the order they are defined.
const std::string header = InfHeader;
const OpenCase openCases[] = {
    {"NoVersionSection", "[A]\r\nx=1\r\n", ERROR_WRONG_INF_STYLE, 0},
    {"VersionWithoutSignature", "[Version]\r\nClass=Foo\r\n[A]\r\nx=1\r\n", ERROR_WRONG_INF_STYLE,
     0},
    {"UnknownSignature", "[Version]\r\nSignature=\"$Foo$\"\r\n", ERROR_WRONG_INF_STYLE, 0},
    {"SectionHeaderNotClosed", header + "[A]\r\nx=1\r\n[Bad\r\ny=2\r\n",
     ERROR_BAD_SECTION_NAME_LINE, 5},
    {"SectionNameOf256Characters", header + "[" + std::string(256, 's') + "]\r\n",
     ERROR_SECTION_NAME_TOO_LONG, 3},
    {"LineBeforeFirstSection", "; c\r\n\r\nabc\r\n" + header, ERROR_EXPECTED_SECTION_NAME, 3},
    {"KeyLineBeforeFirstSection", "k=v\r\n" + header, ERROR_EXPECTED_SECTION_NAME, 1},
    {"EmptyFile", "", ERROR_FILE_INVALID, 12345},
    // Wine answers ERROR_INVALID_HANDLE for a NUL byte; here it is a syntax error of its line.
    {"NulByte", header + std::string("[A]\r\nx=1\0y=2\r\n", 14), ERROR_GENERAL_SYNTAX, 4, true},
};

INSTANTIATE_TEST_SUITE_P(Table, InfOpen, ::testing::ValuesIn(openCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InfTest, OpensWithAnyWindows95StyleSignature) {
  for (const char* signature :
       {"\"$Windows NT$\"", "$Chicago$", "\"$WINDOWS 95$\"", "$windows nt$"}) {
    std::string text = std::string("[Version]\r\nSignature=") + signature + "\r\n[A]\r\nx=1\r\n";
    EXPECT_NE(Open(text), INVALID_HANDLE_VALUE) << signature;
  }
  EXPECT_NE(Open(header + "[" + std::string(255, 's') + "]\r\nq=1\r\n"), INVALID_HANDLE_VALUE);
}

TEST_F(InfTest, MissingFileOrFolder) {
  SetLastError(0);
  // The folder exists and only the file is missing, which gives a different error from a missing
  // folder below.
  EXPECT_EQ(SetupOpenInfFileA(folder_.Path("none.inf").c_str(), nullptr, INF_STYLE_WIN4, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // The separator follows the platform, since the native build takes host paths here.
  std::string inMissingFolder = folder_.Path("nodir") + (OnWindows ? "\\x.inf" : "/x.inf");
  SetLastError(0);
  EXPECT_EQ(SetupOpenInfFileA(inMissingFolder.c_str(), nullptr, INF_STYLE_WIN4, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(InfTest, ClassMustMatchWhenGiven) {
  if (OnWindows) GTEST_SKIP() << "Wine does not compare the class";
  folder_.Write("c.inf", "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=Foo\r\n[A]\r\nx=1\r\n");
  std::string path = folder_.Path("c.inf");
  // The class is compared without regard to case, so "foo" opens a file of class Foo, while "Bar"
  // is refused below.
  HINF inf = SetupOpenInfFileA(path.c_str(), "foo", INF_STYLE_WIN4, nullptr);
  EXPECT_NE(inf, INVALID_HANDLE_VALUE);
  // Not opened through Open, so inf_ does not hold it and the test closes it.
  SetupCloseInfFile(inf);
  SetLastError(0);
  EXPECT_EQ(SetupOpenInfFileA(path.c_str(), "Bar", INF_STYLE_WIN4, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_MISMATCH);
}

// Contexts of one file are independent: lines of a section split over the file, plain and
// quoted, read in any order and through a second handle give the same fields.
TEST_F(InfTest, ContextsReadInAnyOrder) {
  HINF inf = Open(std::string(InfHeader) +
                  "[A]\r\nplain one\r\nk = \"q,1\", x\r\n[B]\r\nb\r\n[a]\r\n\"quoted\"\r\n"
                  "plain two\r\n[C]\r\nc\r\n[A]\r\nlast = %s%\r\n[Strings]\r\ns = sub\r\n");
  ASSERT_NE(inf, INVALID_HANDLE_VALUE);
  // Entry i is the text of field fields[i] on the section's line i. Lines without a key are read
  // at index 0, and the lines of k and last at index 1.
  const char* const expected[] = {"plain one", "q,1", "quoted", "plain two", "sub"};
  const DWORD fields[] = {0, 1, 0, 0, 1};
  std::vector<INFCONTEXT> contexts;
  INFCONTEXT context;
  ASSERT_TRUE(SetupFindFirstLineA(inf, "A", nullptr, &context));
  do {
    // The copy goes on pointing at its line after context has moved to the next one. The three
    // parts of section A give five lines in file order.
    contexts.push_back(context);
  } while (SetupFindNextLine(&context, &context));
  ASSERT_EQ(contexts.size(), 5u);
  HINF second = SetupOpenInfFileA(folder_.Path("t.inf").c_str(), nullptr, INF_STYLE_WIN4, nullptr);
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  INFCONTEXT other;
  ASSERT_TRUE(SetupFindFirstLineA(second, "A", nullptr, &other));
  char buffer[32];
  // Jumps backwards and forwards and repeats some lines, so no read can rely on following the line
  // before it.
  for (size_t i : {4u, 0u, 3u, 1u, 2u, 4u, 1u}) {
    ASSERT_TRUE(SetupGetStringFieldA(&contexts[i], fields[i], buffer, sizeof buffer, nullptr));
    EXPECT_STREQ(buffer, expected[i]) << i;
    EXPECT_EQ(SetupGetFieldCount(&contexts[i]), i == 1 ? 2u : 1u) << i;
    // Reading through the other handle between two reads must not disturb either of them.
    ASSERT_TRUE(SetupGetStringFieldA(&other, 0, buffer, sizeof buffer, nullptr));
    EXPECT_STREQ(buffer, "plain one");
  }
  SetupCloseInfFile(second);
}

TEST_F(InfTest, UnicodeFileReadInTheAnsiCodePage) {
  REQUIRE_CODE_PAGE(1252);
  // UTF-16 with its byte-order mark: e acute and a katakana letter, which 1252 cannot show.
  std::string text = "\xFF\xFE";
  for (char16_t u :
       std::u16string(u"[Version]\r\nSignature=\"$Windows NT$\"\r\n[A]\r\nk=\u00E9\u30BD\r\n")) {
    text.push_back(static_cast<char>(u & 0xFF));
    text.push_back(static_cast<char>(u >> 8));
  }
  HINF inf = Open(text);
  ASSERT_NE(inf, INVALID_HANDLE_VALUE);
  EXPECT_EQ(DumpSection(inf, "A"), "k=[\\xE9?] \\xE9?\n");
}

}  // namespace
