// JSON through nlohmann-json: the documents migsim writes (its reports, the fleet's) and reads
// back (the fleet reads each image's report; the tests check them).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace migsim {

// Members keep the order they were written in.
using Json = nlohmann::ordered_json;

// The deepest nesting of arrays and objects ParseJson accepts; migsim's documents use six.
constexpr int kJsonMaxDepth = 64;

// Strict JSON (RFC 8259). Throws std::runtime_error naming the offset on malformed text or
// nesting deeper than kJsonMaxDepth.
Json ParseJson(const std::string& text);

// A document as migsim writes it: two spaces a level, members in order, one line break at
// the end; control characters and DEL escaped as \u00XX with upper-case digits, other
// characters as they are.
std::string JsonText(const Json& document);

// Builds a document value by value, in the order written: a key, then its value. Strings are
// UTF-8; a byte that is no part of a well-formed sequence becomes U+FFFD.
class JsonWriter {
 public:
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  JsonWriter& Key(const std::string& key);
  void String(const std::string& utf8);
  void Number(int64_t n);
  void Bool(bool b);
  void Null();
  // A whole document written by another JsonWriter, as one value.
  void Document(const std::string& json);
  std::string Text() const { return JsonText(root_); }

 private:
  Json* Put(Json value);
  Json root_;
  std::vector<Json*> open_;  // the arrays and objects not yet ended, innermost last
  std::string key_;
};

}  // namespace migsim
