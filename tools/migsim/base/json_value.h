// Just enough of a JSON reader for migsim's own reports: the fleet run reads each image's
// report back, and the tests check them with it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

struct JsonValue {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<JsonValue> items;  // array items, or object member values
  std::vector<std::string> keys;  // object member names, one for each item

  bool IsNull() const { return kind == Kind::Null; }
  // Member by name; throws when absent or when this is no object.
  const JsonValue& operator[](const std::string& key) const;
  const JsonValue& operator[](size_t index) const;
  size_t size() const { return items.size(); }
  const std::string& str() const;
  int64_t integer() const;
  bool flag() const;
};

// Throws std::runtime_error with the offset on malformed text.
JsonValue ParseJson(const std::string& text);
