/*
 * Escapes quotes, backslashes and control characters byte by byte; bytes from 0x80 up pass through
 * unchanged, so the input must already be UTF-8.
 */
#include "platform/framework/json_text.h"

#include <cstdio>

#include "platform/os/bstr.h"

namespace platform {

std::string JsonQuote(const std::string& utf8) {
  std::string out = "\"";
  out.reserve(utf8.size() + 2);
  for (unsigned char c : utf8) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(char(c));
        }
    }
  }
  return out + "\"";
}

std::string JsonQuoteAnsi(const std::string& ansi) { return JsonQuote(AnsiToUtf8(ansi)); }

}  // namespace platform
