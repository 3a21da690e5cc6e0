#include "migsim/base/json.h"

#include <cctype>
#include <stdexcept>

#include "migsim/base/text_codec.h"

namespace migsim {

Json ParseJson(const std::string& text) {
  auto depthCheck = [](int depth, Json::parse_event_t event, const Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= kJsonMaxDepth)
      throw std::runtime_error("nested deeper than " + std::to_string(kJsonMaxDepth) + " levels");
    return true;
  };
  try {
    return Json::parse(text, depthCheck);
  } catch (const Json::parse_error& e) {
    throw std::runtime_error("JSON at offset " + std::to_string(e.byte) + ": " + e.what());
  } catch (const Json::exception& e) {  // a number out of range
    throw std::runtime_error(std::string("JSON: ") + e.what());
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(std::string("JSON ") + e.what());
  }
}

std::string JsonText(const Json& document) {
  // The library writes control characters as \u00xx in lower case and DEL as it is; our
  // reports have always written \u00XX in upper case, DEL included. A backslash in the output
  // only ever starts an escape, so the escapes are found by walking them.
  std::string dumped = document.dump(2, ' ', false, Json::error_handler_t::strict);
  std::string out;
  out.reserve(dumped.size() + 1);
  for (size_t i = 0; i < dumped.size(); ++i) {
    char c = dumped[i];
    if (c == '\x7F') {
      out += "\\u007F";
    } else if (c == '\\' && i + 1 < dumped.size()) {
      out += c;
      out += dumped[++i];
      if (dumped[i] == 'u')
        for (int k = 0; k < 4 && i + 1 < dumped.size(); ++k)
          out += static_cast<char>(std::toupper(static_cast<unsigned char>(dumped[++i])));
    } else {
      out += c;
    }
  }
  return out + "\n";
}

Json* JsonWriter::Put(Json value) {
  if (open_.empty()) {
    root_ = std::move(value);
    return &root_;
  }
  Json& container = *open_.back();
  if (container.is_array()) {
    container.push_back(std::move(value));
    return &container.back();
  }
  Json& member = container[key_];
  member = std::move(value);
  return &member;
}

void JsonWriter::BeginObject() { open_.push_back(Put(Json::object())); }
void JsonWriter::BeginArray() { open_.push_back(Put(Json::array())); }
void JsonWriter::EndObject() { open_.pop_back(); }
void JsonWriter::EndArray() { open_.pop_back(); }

JsonWriter& JsonWriter::Key(const std::string& key) {
  key_ = ValidUtf8(key);
  return *this;
}

void JsonWriter::String(const std::string& utf8) { Put(ValidUtf8(utf8)); }
void JsonWriter::Number(int64_t n) { Put(n); }
void JsonWriter::Bool(bool b) { Put(b); }
void JsonWriter::Null() { Put(nullptr); }
void JsonWriter::Document(const std::string& json) { Put(ParseJson(json)); }

}  // namespace migsim
