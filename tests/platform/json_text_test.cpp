/*
 * Runs a table of strings through platform::JsonQuote or JsonQuoteAnsi and compares the quoted
 * result byte for byte.
 */
#include <gtest/gtest.h>

#include "platform/framework/json_text.h"

TEST(JsonText, QuotesEscapesAndConvertsAnsi) {
  struct Case {
    std::string in;
    // Chooses the function: when true, the input bytes are Windows-1252 and must come out as
    // UTF-8.
    bool ansi;
    std::string out;
  } cases[] = {
      {"plain", false, "\"plain\""},
      {"a\"b\\c", false, "\"a\\\"b\\\\c\""},
      {"l1\r\nl2\t\x01", false, "\"l1\\r\\nl2\\t\\u0001\""},
      {"\xE2\x82\xAC", false, "\"\xE2\x82\xAC\""},
      // Windows-1252: 0x80 is the euro sign, 0xE9 e with acute.
      {"\x80 caf\xE9", true, "\"\xE2\x82\xAC caf\xC3\xA9\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.ansi ? platform::JsonQuoteAnsi(c.in) : platform::JsonQuote(c.in), c.out) << c.in;
  }
}
