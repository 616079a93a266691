// A small JSON reader for the reference manifest: objects, arrays, strings
// (with \uXXXX for the Basic Multilingual Plane), numbers, true/false/null.
#pragma once

#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace cdxtest {

// One parsed value: kind tells which member holds it, and the others keep their defaults.
struct Json {
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
  bool b = false;
  double number = 0;
  std::string str;
  std::vector<Json> items;
  std::map<std::string, Json> fields;

  // Throws on a missing name, so a misspelled field ends the test instead of reading as empty. A
  // value that is not an object has no fields and throws as well.
  const Json& operator[](const std::string& k) const {
    auto it = fields.find(k);
    if (it == fields.end()) throw std::runtime_error("no field " + k);
    return it->second;
  }
  const Json& operator[](size_t i) const { return items.at(i); }
  // Strings, numbers and other scalars count as 0, since their fields map is empty.
  size_t size() const { return kind == kArray ? items.size() : fields.size(); }
};

class JsonParser {
 public:
  // The text is not copied and must outlive the parser.
  explicit JsonParser(const std::string& text) : s_(text) {}
  Json Parse() {
    Json v = Value();
    Space();
    if (p_ != s_.size()) Fail("trailing text");
    return v;
  }

 private:
  [[noreturn]] void Fail(const char* what) { throw std::runtime_error(std::string("json: ") + what); }
  void Space() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\n' || s_[p_] == '\r' || s_[p_] == '\t')) ++p_;
  }
  // Skips white space and leaves p_ on the character it returns; Word and the number parsing in
  // Value rely on that position.
  char Peek() {
    Space();
    if (p_ >= s_.size()) Fail("unexpected end");
    return s_[p_];
  }
  void Expect(char c) {
    if (Peek() != c) Fail("unexpected character");
    ++p_;
  }
  // Moves past the word only on a match, so a failed try leaves p_ in place for the next one.
  bool Word(const char* w) {
    size_t n = std::char_traits<char>::length(w);
    if (s_.compare(p_, n, w) != 0) return false;
    p_ += n;
    return true;
  }
  std::string String() {
    // Expect skips blanks before the opening quote; from there on characters are read directly, so
    // blanks inside the string are kept.
    Expect('"');
    std::string out;
    while (true) {
      if (p_ >= s_.size()) Fail("unterminated string");
      char c = s_[p_++];
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (p_ >= s_.size()) Fail("bad escape");
      char e = s_[p_++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          if (p_ + 4 > s_.size()) Fail("bad escape");
          // The code point is written as UTF-8 in one, two or three bytes: 00E9 becomes C3 A9 and
          // 20AC becomes E2 82 AC.
          unsigned cp = std::stoul(s_.substr(p_, 4), nullptr, 16);
          p_ += 4;
          if (cp < 0x80) {
            out += static_cast<char>(cp);
          } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | cp >> 6);
            out += static_cast<char>(0x80 | (cp & 0x3F));
          } else {
            out += static_cast<char>(0xE0 | cp >> 12);
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
          }
          break;
        }
        // Covers the escaped quote, backslash and slash, which stand for themselves.
        default: out += e;
      }
    }
  }
  Json Value() {
    Json v;
    char c = Peek();
    if (c == '{') {
      ++p_;
      v.kind = Json::kObject;
      if (Peek() == '}') {
        ++p_;
        return v;
      }
      while (true) {
        std::string k = String();
        Expect(':');
        // A repeated key overwrites the earlier value. After a comma the loop needs another quoted
        // key, so a trailing comma fails.
        v.fields[k] = Value();
        if (Peek() == ',') {
          ++p_;
          continue;
        }
        Expect('}');
        return v;
      }
    }
    if (c == '[') {
      ++p_;
      v.kind = Json::kArray;
      if (Peek() == ']') {
        ++p_;
        return v;
      }
      while (true) {
        v.items.push_back(Value());
        if (Peek() == ',') {
          ++p_;
          continue;
        }
        Expect(']');
        return v;
      }
    }
    if (c == '"') {
      v.kind = Json::kString;
      v.str = String();
      return v;
    }
    if (Word("true")) {
      v.kind = Json::kBool;
      v.b = true;
      return v;
    }
    if (Word("false")) {
      v.kind = Json::kBool;
      return v;
    }
    // No kind is set, because a new Json already is null.
    if (Word("null")) return v;
    char* end = nullptr;
    v.number = std::strtod(s_.c_str() + p_, &end);
    // strtod leaves end at the start when it finds no number, which also catches a trailing comma
    // in an array.
    if (end == s_.c_str() + p_) Fail("bad value");
    p_ = end - s_.c_str();
    v.kind = Json::kNumber;
    return v;
  }

  const std::string& s_;
  size_t p_ = 0;
};

}  // namespace cdxtest
