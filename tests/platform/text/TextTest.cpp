// The trims differ only in which characters they remove; each case below
// holds one of the characters where they part ways.
#include "platform/text/Text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <strings.h>

namespace mv::text {
namespace {

TEST(TextTrim, EachTrimRemovesItsOwnCharacters) {
  constexpr struct {
    const char* Label;
    std::string_view Text;
    std::string_view Spaces, SpacesRight, Blanks, LineBlanks, Whitespace, Controls;
  } kCases[] = {
      {"empty", "", "", "", "", "", "", ""},
      {"only blanks", "   ", "", "", "", "", "", ""},
      {"blanks around", "  a b  ", "a b", "  a b", "a b", "a b", "a b", "a b"},
      {"tabs", "\ta\t", "\ta\t", "\ta\t", "a", "a", "a", "a"},
      {"blank then tab", " \ta\t ", "\ta\t", " \ta\t", "a", "a", "a", "a"},
      {"CR on the right", "a\r", "a\r", "a\r", "a\r", "a", "a", "a"},
      {"CR on the left", "\ra", "\ra", "\ra", "\ra", "\ra", "a", "a"},
      {"CR LF", " a \r\n", "a \r\n", " a \r\n", "a \r\n", "a \r\n", "a", "a"},
      {"form feed and vertical tab", "\f\va\v\f", "\f\va\v\f", "\f\va\v\f", "\f\va\v\f", "\f\va\v\f", "a", "a"},
      {"other control characters", "\x01" "a\x1f", "\x01" "a\x1f", "\x01" "a\x1f", "\x01" "a\x1f", "\x01" "a\x1f",
       "\x01" "a\x1f", "a"},
      {"NUL", std::string_view("\0a\0", 3), std::string_view("\0a\0", 3), std::string_view("\0a\0", 3),
       std::string_view("\0a\0", 3), std::string_view("\0a\0", 3), std::string_view("\0a\0", 3), "a"},
      {"DEL and UTF-8 kept", "\x7f\xc2\xa0", "\x7f\xc2\xa0", "\x7f\xc2\xa0", "\x7f\xc2\xa0", "\x7f\xc2\xa0",
       "\x7f\xc2\xa0", "\x7f\xc2\xa0"},
      {"inside kept", "a \t\r b", "a \t\r b", "a \t\r b", "a \t\r b", "a \t\r b", "a \t\r b", "a \t\r b"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Label);
    EXPECT_EQ(TrimSpaces(c.Text), c.Spaces);
    EXPECT_EQ(TrimSpacesRight(c.Text), c.SpacesRight);
    EXPECT_EQ(TrimBlanks(c.Text), c.Blanks);
    EXPECT_EQ(TrimLineBlanks(c.Text), c.LineBlanks);
    EXPECT_EQ(TrimWhitespace(c.Text), c.Whitespace);
    EXPECT_EQ(TrimControls(c.Text), c.Controls);
  }
}

// The kit stands in for isspace, isalnum, tolower, toupper and strcasecmp as they
// behave in the C locale, which this test runs in.
TEST(TextCLocale, AgreesWithTheCLibraryForEveryByte) {
  for (int i = 0; i < 256; ++i) {
    SCOPED_TRACE(i);
    const char c = static_cast<char>(i);
    EXPECT_EQ(IsWhitespace(c), std::isspace(i) != 0);
    EXPECT_EQ(IsWordChar(c), std::isalnum(i) != 0 || c == '_');
    EXPECT_EQ(LowerAscii(c), static_cast<char>(std::tolower(i)));
    EXPECT_EQ(UpperAscii(c), static_cast<char>(std::toupper(i)));
    for (int j = 1; j < 256; ++j) {
      const char a[2] = {static_cast<char>(i == 0 ? 1 : i), '\0'}, b[2] = {static_cast<char>(j), '\0'};
      if (EqualsNoCase(a, b) != (::strcasecmp(a, b) == 0)) ADD_FAILURE() << "bytes " << i << " and " << j;
    }
  }
}

TEST(TextCase, ComparesAsciiLettersWithoutCase) {
  constexpr struct {
    const char* Label;
    std::string_view A, B;
    bool Equal, StartsWith;
    int Compare;
  } kCases[] = {
      {"same", "SQLite", "SQLite", true, true, 0},
      {"other case", "PostgreSQL", "postgresql", true, true, 0},
      {"prefix", "PASSWORD=x", "password", false, true, 1},
      {"longer prefix", "pwd", "PWD=", false, false, -1},
      {"empty prefix", "abc", "", false, true, 1},
      {"both empty", "", "", true, true, 0},
      {"differs", "abc", "abd", false, false, -1},
      {"underscore after letters", "a_", "AZ", false, false, 1},
      {"UTF-8 bytes not folded", "\xc3\xa4", "\xc3\x84", false, false, 1},
      {"UTF-8 after ASCII", "\xc3", "z", false, false, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Label);
    EXPECT_EQ(EqualsNoCase(c.A, c.B), c.Equal);
    EXPECT_EQ(EqualsNoCase(c.B, c.A), c.Equal);
    EXPECT_EQ(StartsWithNoCase(c.A, c.B), c.StartsWith);
    EXPECT_EQ(CompareNoCase(c.A, c.B), c.Compare);
    EXPECT_EQ(CompareNoCase(c.B, c.A), -c.Compare);
  }
  EXPECT_EQ(ToLowerAscii("Hex(2):A0,Zz_\xc3\x84"), "hex(2):a0,zz_\xc3\x84");
  EXPECT_EQ(ToUpperAscii("last week \xc3\xa4"), "LAST WEEK \xc3\xa4");
}

// Moved here with the comparison from the station/sensor cache, which sorts
// its captions with it.
TEST(TextCase, CompareFoldsOnlyAsciiLettersAsUpperCase) {
  constexpr struct {
    const char* A;
    const char* B;
    int Sign;
  } kCases[] = {
      {"abc", "ABC", 0},
      {"abc", "abd", -1},
      {"ab", "abc", -1},
      {"Z", "_", -1},               // letters compare as upper case: 'Z' 0x5A < '_' 0x5F
      {"a", "_", -1},               // ... so 'a' does too
      {"\xC3\xA9", "\xC3\x89", 1},  // é and É differ: only ASCII letters fold
      {"10", "9", -1},              // text compares by code, not by value
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.A) + " vs " + c.B);
    int r = CompareNoCase(c.A, c.B);
    EXPECT_EQ((r > 0) - (r < 0), c.Sign);
  }
}

}  // namespace
}  // namespace mv::text
