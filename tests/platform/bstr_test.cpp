#include "platform/os/bstr.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(Bstr, AllocCarriesByteLengthPrefixAndTerminator) {
  platform::BSTR s = platform::SysAllocString(u"Clientra");
  ASSERT_NE(s, nullptr);
  uint32_t prefix;
  std::memcpy(&prefix, reinterpret_cast<unsigned char*>(s) - 4, 4);
  EXPECT_EQ(prefix, 16u);  // bytes, not characters
  EXPECT_EQ(platform::SysStringLen(s), 8u);
  EXPECT_EQ(s[8], u'\0');
  platform::SysFreeString(s);

  // Embedded NULs count; a null source gives zeroed characters.
  const char16_t withNul[] = {u'a', u'\0', u'b'};
  s = platform::SysAllocStringLen(withNul, 3);
  EXPECT_EQ(platform::SysStringLen(s), 3u);
  EXPECT_EQ(s[2], u'b');
  platform::SysFreeString(s);
  s = platform::SysAllocStringLen(nullptr, 4);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(s[i], u'\0');
  platform::SysFreeString(s);

  EXPECT_EQ(platform::SysStringLen(nullptr), 0u);
  platform::SysFreeString(nullptr);  // no effect
  EXPECT_EQ(platform::SysAllocString(nullptr), nullptr);
}

TEST(Bstr, Windows1252ConvertsBothWays) {
  struct Case {
    unsigned char ansi;
    char16_t wide;
  } cases[] = {{'A', u'A'},    {0x80, 0x20AC}, {0x8A, 0x0160}, {0x92, 0x2019}, {0x99, 0x2122},
               {0x9F, 0x0178}, {0x81, 0x0081}, {0x9D, 0x009D}, {0xA0, 0x00A0}, {0xE9, 0x00E9},
               {0xFF, 0x00FF}};
  for (const Case& c : cases) {
    std::string ansi(1, char(c.ansi));
    std::u16string wide = platform::AnsiToUtf16(ansi);
    ASSERT_EQ(wide.size(), 1u);
    EXPECT_EQ(wide[0], c.wide) << int(c.ansi);
    EXPECT_EQ(platform::Utf16ToAnsi(wide), ansi) << int(c.ansi);
  }
  // Every byte survives a round trip through a host string.
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(char(b));
  platform::BSTR s = platform::AnsiToBstr(all);
  EXPECT_EQ(platform::SysStringLen(s), 255u);
  EXPECT_EQ(platform::BstrToAnsi(s), all);
  platform::SysFreeString(s);
}

TEST(Bstr, WhatTheCodePageLacksBecomesQuestionMark) {
  EXPECT_EQ(platform::Utf16ToAnsi(u"a\u0416b"), "a?b");
  EXPECT_EQ(platform::Utf16ToAnsi(u"x\U0001F600y"), "x?y");  // one pair, one character
  EXPECT_EQ(platform::BstrToAnsi(nullptr), "");
}

TEST(Bstr, Utf8ForTerminalsAndJson) {
  EXPECT_EQ(platform::Utf16ToUtf8(u"\u20ACe\u00E9"), "\xE2\x82\xAC" "e\xC3\xA9");
  EXPECT_EQ(platform::Utf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
  std::u16string lone(1, char16_t(0xD800));
  EXPECT_EQ(platform::Utf16ToUtf8(lone), "\xEF\xBF\xBD");
  EXPECT_EQ(platform::AnsiToUtf8("\x80\xE9"), "\xE2\x82\xAC\xC3\xA9");
}

}  // namespace
