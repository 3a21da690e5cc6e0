// migsim's JSON: the reader refuses what is not JSON, and the writer keeps the bytes the
// reports have always had.
#include "migsim/base/json.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using migsim::Json;
using migsim::JsonWriter;
using migsim::ParseJson;

// The name becomes the suffix of the generated test's name, so it must be unique in the table and
// hold letters, digits or underscores, as gtest demands. The text is a std::string because two
// rows build it from 200000 brackets.
struct NotJson {
  const char* name;
  std::string text;
};

class JsonReader : public ::testing::TestWithParam<NotJson> {};

// The reader has to report malformed text by throwing std::runtime_error. For the deeply nested
// rows that means giving up at a depth limit, since a reader that recursed 200000 levels could run
// out of stack and end the whole test program.
TEST_P(JsonReader, RefusesTextThatIsNoJson) {
  EXPECT_THROW(ParseJson(GetParam().text), std::runtime_error) << GetParam().text;
}

// The rows are near misses, each broken in one respect. 1e400 is valid grammar but lies beyond the
// range of a double (about 1.8e308). The closed nesting is balanced, so its depth is the one thing
// wrong with it, while the unclosed one is malformed at any depth.
INSTANTIATE_TEST_SUITE_P(
    Malformed, JsonReader,
    ::testing::Values(
        NotJson{"Infinity", "[inf]"}, NotJson{"HexNumber", "[0x10]"}, NotJson{"PlusSign", "[+1]"},
        NotJson{"NoDigitBeforePoint", "[.5]"}, NotJson{"LeadingZero", "[01]"},
        NotJson{"BadHexInEscape", R"(["\u00zz"])"}, NotJson{"LoneHighSurrogate", R"(["\ud83d"])"},
        NotJson{"LoneLowSurrogate", R"(["\ude00x"])"}, NotJson{"TextAfterTheDocument", "{} x"},
        NotJson{"RawControlCharacter", "[\"a\tb\"]"}, NotJson{"NumberTooLarge", "[1e400]"},
        NotJson{"DeepUnclosedNesting", std::string(200000, '[')},
        NotJson{"DeepClosedNesting", std::string(200000, '[') + std::string(200000, ']')}),
    [](const auto& info) { return std::string(info.param.name); });

// The limit is inclusive: kJsonMaxDepth open arrays parse, and one more is refused. Both texts are
// balanced, so depth alone decides.
TEST(JsonReaderDepth, AcceptsNestingUpToItsLimit) {
  int depth = migsim::kJsonMaxDepth;
  EXPECT_NO_THROW(ParseJson(std::string(depth, '[') + std::string(depth, ']')));
  EXPECT_THROW(ParseJson(std::string(depth + 1, '[') + std::string(depth + 1, ']')),
               std::runtime_error);
}

// The pair D83D DE00 stands for 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, whose UTF-8 form is the
// four bytes F0 9F 98 80. Decoding each half apart would give two three-byte sequences that are no
// valid UTF-8.
TEST(JsonReaderText, DecodesASurrogatePairToOneCharacter) {
  EXPECT_EQ(ParseJson(R"(["\ud83d\ude00"])").at(0).get<std::string>(), "\xF0\x9F\x98\x80");
}

// The x is the eighth byte of the text (index 7), and the message has to say 8.
TEST(JsonReaderText, ErrorNamesTheOffset) {
  try {
    ParseJson("[1, 2, x]");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("offset 8"), std::string::npos) << e.what();
  }
}

// The layout every report has had: two spaces a level, "key": value, empty containers on one
// line, a line break after the document.
TEST(JsonWriterText, WritesTheReportLayout) {
  JsonWriter j;
  j.BeginObject();
  j.Key("schema").String("x/1");
  j.Key("n").Number(-3);
  j.Key("ok").Bool(true);
  j.Key("none").Null();
  j.Key("empty").BeginArray();
  j.EndArray();
  j.Key("nothing").BeginObject();
  j.EndObject();
  j.Key("list").BeginArray();
  j.Number(1);
  // The keys b and a come out in the order they were written, so a writer that sorted them would
  // fail here.
  j.BeginObject();
  j.Key("b").String("");
  j.Key("a").String("z");
  j.EndObject();
  j.EndArray();
  j.EndObject();
  EXPECT_EQ(j.Text(),
            "{\n"
            "  \"schema\": \"x/1\",\n"
            "  \"n\": -3,\n"
            "  \"ok\": true,\n"
            "  \"none\": null,\n"
            "  \"empty\": [],\n"
            "  \"nothing\": {},\n"
            "  \"list\": [\n"
            "    1,\n"
            "    {\n"
            "      \"b\": \"\",\n"
            "      \"a\": \"z\"\n"
            "    }\n"
            "  ]\n"
            "}\n");
}

// The json field holds the expected output with its surrounding quotes. The text may contain zero
// bytes, so such a row passes its length explicitly.
struct Escape {
  const char* name;
  std::string text;
  std::string json;
};

class JsonWriterString : public ::testing::TestWithParam<Escape> {};

// The string is the one element of an array, which puts it on its own line at level one, hence the
// two spaces before it.
TEST_P(JsonWriterString, IsWrittenAsBefore) {
  JsonWriter j;
  j.BeginArray();
  j.String(GetParam().text);
  j.EndArray();
  EXPECT_EQ(j.Text(), "[\n  " + GetParam().json + "\n]\n");
}

// EF BF BD is the replacement character U+FFFD, written once for each bad byte and not once for
// each broken sequence: the cut-off E6 97 gives two, the encoded surrogate ED A0 80 three. The
// literals are split before b because a hex escape would otherwise take that letter as a further
// digit.
INSTANTIATE_TEST_SUITE_P(
    Escapes, JsonWriterString,
    ::testing::Values(Escape{"QuoteAndBackslash", "a\"b\\c", R"("a\"b\\c")"},
                      Escape{"ShortEscapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
                      Escape{"OtherControlsInUpperCaseHex", std::string("\x00\x01\x0B\x1F", 4),
                             R"("\u0000\u0001\u000B\u001F")"},
                      Escape{"Delete", "a\x7F", R"("a\u007F")"},
                      Escape{"BackslashBeforeLetterU", "\\u001f", R"("\\u001f")"},
                      Escape{"SlashAsItIs", "a/b", R"("a/b")"},
                      Escape{"Utf8AsItIs", "Jos\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80",
                             "\"Jos\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80\""},
                      Escape{"EachStrayByteBecomesOneReplacement",
                             "a\xE6\x97"
                             "b\xFF\xC3",
                             "\"a\xEF\xBF\xBD\xEF\xBF\xBD"
                             "b\xEF\xBF\xBD\xEF\xBF\xBD\""},
                      Escape{"EncodedSurrogateIsNoText", "\xED\xA0\x80",
                             "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
                      Escape{"OverlongFormIsNoText", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonWriterText, EmbedsADocumentAtItsLevel) {
  JsonWriter inner;
  inner.BeginObject();
  inner.Key("k").String("a\x1F");
  inner.Key("list").BeginArray();
  inner.Number(7);
  inner.EndArray();
  inner.EndObject();
  JsonWriter outer;
  outer.BeginObject();
  outer.Key("report");
  outer.Document(inner.Text());
  outer.EndObject();
  EXPECT_EQ(outer.Text(),
            "{\n"
            "  \"report\": {\n"
            "    \"k\": \"a\\u001F\",\n"
            "    \"list\": [\n"
            "      7\n"
            "    ]\n"
            "  }\n"
            "}\n");
}

}  // namespace
