// A small streaming JSON writer: objects, arrays, strings (UTF-8, escaped), numbers, booleans,
// null. Indented two spaces per level, keys in the order written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace migsim {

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
  // A whole JSON document written by another JsonWriter, as one value, indented to its place.
  void Document(const std::string& json);
  const std::string& Text() const { return out_; }

  // The JSON form of a string, quotes included. Invalid UTF-8 bytes become U+FFFD.
  static std::string Quote(const std::string& utf8);

 private:
  void BeforeValue();
  void Close(char bracket);
  std::string out_;
  struct Level {
    bool array;
    bool empty;
  };
  std::vector<Level> levels_;
  bool afterKey_ = false;
};

}  // namespace migsim
