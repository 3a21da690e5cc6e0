#include "migsim/base/json_value.h"

namespace {

class Parser {
 public:
  explicit Parser(const std::string& t) : t_(t) {}

  JsonValue Document() {
    JsonValue v = Value();
    Space();
    if (i_ != t_.size()) Fail("text after the document");
    return v;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error("JSON at offset " + std::to_string(i_) + ": " + what);
  }
  void Space() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\n' || t_[i_] == '\r' || t_[i_] == '\t')) ++i_;
  }
  bool Take(const char* word) {
    size_t n = std::char_traits<char>::length(word);
    if (t_.compare(i_, n, word) != 0) return false;
    i_ += n;
    return true;
  }
  void Expect(char c) {
    Space();
    if (i_ >= t_.size() || t_[i_] != c) Fail(std::string("expected '") + c + "'");
    ++i_;
  }
  static void PutUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  std::string String() {
    Expect('"');
    std::string out;
    while (true) {
      if (i_ >= t_.size()) Fail("unterminated string");
      char c = t_[i_++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) Fail("control character in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ >= t_.size()) Fail("unterminated escape");
      char e = t_[i_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          if (i_ + 4 > t_.size()) Fail("short \\u escape");
          uint32_t cp = std::stoul(t_.substr(i_, 4), nullptr, 16);
          i_ += 4;
          PutUtf8(out, cp);
          break;
        }
        default: Fail("unknown escape");
      }
    }
  }
  JsonValue Value() {
    Space();
    if (i_ >= t_.size()) Fail("missing value");
    JsonValue v;
    char c = t_[i_];
    if (c == '{') {
      ++i_;
      v.kind = JsonValue::Kind::Object;
      Space();
      if (i_ < t_.size() && t_[i_] == '}') {
        ++i_;
        return v;
      }
      while (true) {
        Space();
        std::string key = String();
        Expect(':');
        v.keys.push_back(key);
        v.items.push_back(Value());
        Space();
        if (i_ < t_.size() && t_[i_] == ',') {
          ++i_;
          continue;
        }
        Expect('}');
        return v;
      }
    }
    if (c == '[') {
      ++i_;
      v.kind = JsonValue::Kind::Array;
      Space();
      if (i_ < t_.size() && t_[i_] == ']') {
        ++i_;
        return v;
      }
      while (true) {
        v.items.push_back(Value());
        Space();
        if (i_ < t_.size() && t_[i_] == ',') {
          ++i_;
          continue;
        }
        Expect(']');
        return v;
      }
    }
    if (c == '"') {
      v.kind = JsonValue::Kind::String;
      v.text = String();
      return v;
    }
    if (Take("true")) {
      v.kind = JsonValue::Kind::Bool;
      v.boolean = true;
      return v;
    }
    if (Take("false")) {
      v.kind = JsonValue::Kind::Bool;
      return v;
    }
    if (Take("null")) return v;
    size_t used = 0;
    try {
      v.number = std::stod(t_.substr(i_, 32), &used);
    } catch (const std::exception&) {
      Fail("unexpected character");
    }
    i_ += used;
    v.kind = JsonValue::Kind::Number;
    return v;
  }

  const std::string& t_;
  size_t i_ = 0;
};

}  // namespace

const JsonValue& JsonValue::operator[](const std::string& key) const {
  if (kind != Kind::Object) throw std::runtime_error("not an object, looking for " + key);
  for (size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == key) return items[i];
  throw std::runtime_error("no member " + key);
}

const JsonValue& JsonValue::operator[](size_t index) const {
  if (kind != Kind::Array || index >= items.size())
    throw std::runtime_error("no item " + std::to_string(index));
  return items[index];
}

const std::string& JsonValue::str() const {
  if (kind != Kind::String) throw std::runtime_error("not a string");
  return text;
}

int64_t JsonValue::integer() const {
  if (kind != Kind::Number) throw std::runtime_error("not a number");
  return static_cast<int64_t>(number);
}

bool JsonValue::flag() const {
  if (kind != Kind::Bool) throw std::runtime_error("not a boolean");
  return boolean;
}

JsonValue ParseJson(const std::string& text) { return Parser(text).Document(); }
