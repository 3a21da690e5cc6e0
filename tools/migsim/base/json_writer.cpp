#include "migsim/base/json_writer.h"

#include <cstdio>

#include "migsim/base/text_codec.h"

namespace migsim {

std::string JsonWriter::Quote(const std::string& text) {
  std::string out = "\"";
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // Copy one UTF-8 sequence if it is well formed, else write U+FFFD for the byte.
      if (size_t n = Utf8SequenceAt(text, i)) {
        out.append(text, i, n);
        i += n;
      } else {
        out += "\xEF\xBF\xBD";
        ++i;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04X", c);
          out += esc;
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  return out + "\"";
}

void JsonWriter::BeforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (!level.empty) out_ += ",";
  out_ += '\n';
  out_.append(levels_.size() * 2, ' ');
  level.empty = false;
}

void JsonWriter::BeginObject() {
  BeforeValue();
  out_ += "{";
  levels_.push_back({false, true});
}

void JsonWriter::BeginArray() {
  BeforeValue();
  out_ += "[";
  levels_.push_back({true, true});
}

void JsonWriter::Close(char bracket) {
  bool empty = levels_.back().empty;
  levels_.pop_back();
  if (!empty) {
    out_ += '\n';
    out_.append(levels_.size() * 2, ' ');
  }
  out_ += bracket;
  if (levels_.empty()) out_ += "\n";
}

void JsonWriter::EndObject() { Close('}'); }
void JsonWriter::EndArray() { Close(']'); }

JsonWriter& JsonWriter::Key(const std::string& key) {
  BeforeValue();
  out_ += Quote(key) + ": ";
  afterKey_ = true;
  return *this;
}

void JsonWriter::String(const std::string& utf8) {
  BeforeValue();
  out_ += Quote(utf8);
}

void JsonWriter::Number(int64_t n) {
  BeforeValue();
  out_ += std::to_string(n);
}

void JsonWriter::Bool(bool b) {
  BeforeValue();
  out_ += b ? "true" : "false";
}

void JsonWriter::Null() {
  BeforeValue();
  out_ += "null";
}

void JsonWriter::Document(const std::string& json) {
  BeforeValue();
  // A string never holds a raw line break (the writer escapes it), so every line break is
  // between tokens and may take the indentation of this level.
  std::string indent(levels_.size() * 2, ' ');
  size_t end = json.size();
  while (end > 0 && (json[end - 1] == '\n' || json[end - 1] == ' ')) --end;
  for (size_t i = 0; i < end; ++i) {
    out_ += json[i];
    if (json[i] == '\n') out_ += indent;
  }
}

}  // namespace migsim
