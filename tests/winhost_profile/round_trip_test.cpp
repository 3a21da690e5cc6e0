// A path written by the profile writer as a quoted key, with every '"' and '%' doubled, reads
// back through the INF reader as field 0 of its line: the same text, in every code page.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/test_platform.h"
#include "winhost_inf/scratch_folder.h"

#if !defined(_WIN32)
#include "winhost/host.h"
#endif

namespace {

// The module's entry form of a path. Byte by byte is enough here: the texts hold only characters
// of the code page, and no trail byte of those is a quote or a percent sign.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    out.push_back(c);
    if (c == '"' || c == '%') out.push_back(c);
  }
  return out + "\"";
}

struct Alphabet {
  UINT codePage;
  std::vector<std::string> characters;  // beyond the shared ASCII ones
  std::vector<std::string> lineEnders;  // two-byte characters to put last
  std::string wideBlank;                // the code page's no-break or ideographic space
};

// Wine's profile writer rewrites every line of the file with the blanks on either side of its
// first '=' taken out, so such a key changes as soon as a later write comes. Windows edits only
// the line it writes; the stand-in does the same, and only the Windows build leaves these out.
bool WineLosesIt(const std::string& text, const std::string& wideBlank) {
  size_t eq = text.find('=');
  if (eq == std::string::npos) return false;
  auto blankAt = [&](size_t at, bool before) {
    if (before ? at == 0 : at + 1 >= text.size()) return false;
    char c = text[before ? at - 1 : at + 1];
    if (c == ' ' || c == '\t') return true;
    if (wideBlank.empty()) return false;
    return before ? at >= wideBlank.size() &&
                        text.compare(at - wideBlank.size(), wideBlank.size(), wideBlank) == 0
                  : text.compare(at + 1, wideBlank.size(), wideBlank) == 0;
  };
  return blankAt(eq, true) || blankAt(eq, false);
}

const Alphabet alphabets[] = {
    {1252, {"\xE9", "\xC4", "\xFC", "\xA0", "\xDF", "\x80"}, {"\xE9"}, "\xA0"},
    {932,
     {"\x95\x5C", "\x83\x5B", "\x83\x5D", "\x81\x7E", "\x82\xA0", "\x88\x9F", "\xB1", "\x81\x40",
      "\x89\x5C"},
     {"\x95\x5C", "\x83\x5D", "\x81\x7E"},
     "\x81\x40"},
    {936,
     {"\x81\x5C", "\x81\x5B", "\x81\x5D", "\x81\x7E", "\xB0\xA1", "\xD6\xD0", "\xA1\xA1"},
     {"\x81\x5C", "\x81\x5D"},
     "\xA1\xA1"},
    {949,
     {"\xB0\xA1", "\xC7\xD1", "\x81\x41", "\x81\x7A", "\xA1\xA1", "\xB1\xDB"},
     {"\xC7\xD1"},
     "\xA1\xA1"},
    {950,
     {"\xA4\x5C", "\xA4\x5B", "\xA4\x5D", "\xA4\x7E", "\xB3\x5C", "\xA1\x40"},
     {"\xA4\x5C", "\xA4\x5D", "\xA4\x7E"},
     "\xA1\x40"},
};

void PrintTo(const Alphabet& a, std::ostream* os) { *os << "cp" << a.codePage; }

class RoundTrip : public ::testing::TestWithParam<Alphabet> {
 protected:
  void SetUp() override {
#if !defined(_WIN32)
    HostResetMachine();
#endif
    REQUIRE_CODE_PAGE(GetParam().codePage);
    folder_.Write("m.inf", std::string(InfHeader) + "[Migration Paths]\r\n");
    path_ = folder_.Path("m.inf");
  }

  // Field 0 of every line of [Handled], in file order.
  std::vector<std::string> ReadBack() {
    std::vector<std::string> fields;
    HINF inf = SetupOpenInfFileA(path_.c_str(), nullptr, INF_STYLE_WIN4, nullptr);
    if (inf == INVALID_HANDLE_VALUE) return fields;
    INFCONTEXT context;
    if (SetupFindFirstLineA(inf, "Handled", nullptr, &context)) {
      do {
        char buffer[1024];
        fields.push_back(
            SetupGetStringFieldA(&context, 0, buffer, sizeof buffer, nullptr) ? buffer : "<none>");
      } while (SetupFindNextLine(&context, &context));
    }
    SetupCloseInfFile(inf);
    return fields;
  }

  ScratchFolder folder_;
  std::string path_;
};

TEST_P(RoundTrip, GeneratedTextsComeBack) {
  const Alphabet& alphabet = GetParam();
  std::vector<std::string> pool;
  for (char c : std::string("aZ09 \t\"%,;=[]\\~.:!#$&'(){}^_-+/"))
    pool.push_back(std::string(1, c));
  for (const auto& c : alphabet.characters) pool.push_back(c);

  std::mt19937 random(alphabet.codePage);
  std::vector<std::string> written;
  for (int round = 0; round < 300; ++round) {
    std::string text;
    if (random() % 4 == 0) text.append(1 + random() % 2, ' ');
    int length = random() % 24;
    for (int i = 0; i < length; ++i) text += pool[random() % pool.size()];
    if (random() % 3 == 0) text += alphabet.lineEnders[random() % alphabet.lineEnders.size()];
    if (random() % 4 == 0) text.append(1 + random() % 2, ' ');
    if (OnWindows && WineLosesIt(text, alphabet.wideBlank)) continue;
    std::string key = Quoted(text);
    // Keys that the profile functions take for one already written (letter case) are left out.
    char seen[8];
    if (GetPrivateProfileStringA("Handled", key.c_str(), "\x01", seen, sizeof seen,
                                 path_.c_str()) != 1 ||
        seen[0] != '\x01')
      continue;
    ASSERT_TRUE(WritePrivateProfileStringA("Handled", key.c_str(), "File", path_.c_str()));
    written.push_back(text);
  }
  ASSERT_GT(written.size(), OnWindows ? 200u : 250u);
  std::vector<std::string> read = ReadBack();
  ASSERT_EQ(read.size(), written.size());
  for (size_t i = 0; i < written.size(); ++i) EXPECT_EQ(read[i], written[i]) << "text " << i;
}

TEST_P(RoundTrip, EdgeTextsComeBack) {
  std::vector<std::string> texts = {
      "",    " lead",     "trail ", "\tboth\t", "\"", "\"\"", "%",  "%%x%", "=",
      "a=b", "[Handled]", ";",      "; x",      ",",  "a\\",  "\\", "%s%",  "C:\\A\"\"B\\X.TBL"};
  for (const auto& c : GetParam().lineEnders) texts.push_back("C:\\" + c);
  for (const auto& t : texts)
    ASSERT_TRUE(WritePrivateProfileStringA("Handled", Quoted(t).c_str(), "File", path_.c_str()));
  EXPECT_EQ(ReadBack(), texts);
}

TEST_P(RoundTrip, BlanksNextToEqualsSignAndLoneCarriageReturnComeBack) {
  // Wine loses both: it trims the blanks around a line's first '=' whenever it rewrites the
  // file, and it ends a line at a carriage return of its own.
  if (OnWindows) GTEST_SKIP() << "Wine's profile writer changes these keys";
  std::vector<std::string> texts = {"a = b", "a\t=\tb", "a\rb", "x=", "=y"};
  for (const auto& t : texts)
    ASSERT_TRUE(WritePrivateProfileStringA("Handled", Quoted(t).c_str(), "File", path_.c_str()));
  EXPECT_EQ(ReadBack(), texts);
}

TEST_P(RoundTrip, LineFeedAndCtrlZCannotComeBack) {
  // A line feed ends the line inside the key; a Ctrl-Z ends the whole INF text, so neither
  // this line nor any after it is read.
  ASSERT_TRUE(WritePrivateProfileStringA("Handled", "\"a\nb\"", "File", path_.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("Handled", "\"c\x1a\"", "File", path_.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("Handled", "\"d\"", "File", path_.c_str()));
  std::vector<std::string> read = ReadBack();
  ASSERT_EQ(read.size(), 3u);
  // Wine keeps the carriage return of the line end inside a quote left open; Windows does not.
  if (!OnWindows) {
    EXPECT_EQ(read[0], "a");
    EXPECT_EQ(read[1], "b=File");
  }
  EXPECT_NE(read[0], "a\nb");
  EXPECT_EQ(read[2], "c");
}

INSTANTIATE_TEST_SUITE_P(CodePages, RoundTrip, ::testing::ValuesIn(alphabets),
                         [](const auto& info) { return std::to_string(info.param.codePage); });

}  // namespace
