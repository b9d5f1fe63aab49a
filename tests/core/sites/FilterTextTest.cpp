// Filter texts, comparisons and filter files, without a database.
#include "core/sites/FilterFile.h"
#include "core/sites/SiteQuery.h"

#include "platform/odbc/TestServices.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace mv {
namespace {

using test::ReadFile;

// SQL type codes that FilterComparison receives as the column's data type, named by the ODBC type
// each code stands for. The text, long-text, timestamp and date codes get quoted values; the
// integer and double codes do not.
constexpr int kVarchar = 12, kLongVarchar = -1, kInteger = 4, kDouble = 8, kTimestamp = 93, kDate = 91;

// SiteQuery returns the base query unchanged for empty or whitespace-only text. Any other text
// follows " AND (" and is closed by ")". A line break goes before the ")" only when the text does
// not already end with one, as the first two non-blank cases show.
TEST(SiteQuery, BaseQueryEndsWithOneBlankAndFiltersGoInParentheses)
{
    EXPECT_EQ(kSiteBaseQuery.back(), ' ');
    EXPECT_EQ(kSiteBaseQuery.substr(kSiteBaseQuery.size() - 2), ") ");
    EXPECT_EQ(SiteQuery(""), kSiteBaseQuery);
    EXPECT_EQ(SiteQuery(" \n\t\n"), kSiteBaseQuery);
    EXPECT_EQ(SiteQuery("MV_SITES.BASIN = 'A' OR\nMV_SITES.BASIN = 'B'\n"),
              std::string(kSiteBaseQuery) + " AND (MV_SITES.BASIN = 'A' OR\nMV_SITES.BASIN = 'B'\n)");
    // A last line without a break, or ending in a comment, cannot swallow the ")".
    EXPECT_EQ(SiteQuery("X = 1 -- one"), std::string(kSiteBaseQuery) + " AND (X = 1 -- one\n)");
}

TEST(SiteQuery, OnlyConditionsAreAccepted)
{
    // Each text is paired with whether IsFilterCondition accepts it. A text is refused when any
    // database's quoting rules would read a ";" outside a literal, an unclosed literal or comment,
    // unpaired parentheses, braces, a bare backslash, a "$" parameter or a control byte.
    constexpr struct { const char* Text; bool Ok; } kCases[] = {
        {"MV_SITES.CITY = 'Fort Collins'", true},
        {"MV_SITES.CITY = 'a;b'", true},                    // inside a literal
        {"MV_SITES.CITY = 'O''Brien; Creek'", true},        // doubled quote keeps the literal open
        {"\"odd;name\" = 1", true},                         // quoted identifier
        {"(A = 1 OR B = 2) AND (C = 3)", true},
        {"A = 1 -- (not counted)", true},
        {"A = 1 /* ) */", true},
        {"A = 1; DELETE FROM MV_SITES", false},
        {"A = 1;", false},
        {"A = 1 -- ; DELETE", false},                       // refused even in a comment
        {"A = 'x", false},                                  // unterminated literal
        {"A = 1 /* open", false},
        {"A = 1) OR (1 = 1", false},                        // would close the filter's parentheses
        {"(A = 1", false},
        {"A = E'\\'' ; DELETE FROM MV_SITES --'", false},   // PostgreSQL escape string
        {"A = $$'$$; DELETE FROM MV_SITES; '", false},      // PostgreSQL dollar quotes
        {"A = 'C:\\' AND B = 1", true},                     // a backslash is an ordinary character
        // PostgreSQL nests block comments: the first "*/" ends nothing.
        {"/* /* */ ' */ 1=1) ; DELETE FROM MV_SITES; SELECT (1 -- '", false},
        {"A = 1 /* /* nested */ still a comment */", true},
        {"A = 1 /* /* */", false},                          // left open in PostgreSQL
        {"A = 1 /* /* ; */ */", false},                     // a ";" in a comment
        {"A = $tag$'$tag$) ; DELETE FROM MV_SITES; SELECT (1 -- '", false},
        {"A = $$it's$$", true},
        {"A = $tag$x", false},                              // dollar quote left open
        {"A = E'\\''", true},                               // E'' escapes: one quote
        {"A = e'\\'' OR B = ';'", false},                   // read without escapes, the ";" stands outside
        {"A = 1 {fn NOW()}", false},                        // ODBC escapes are rewritten by drivers
        {"A = 1 \\ 2", false},                              // a backslash outside quotes
        {"A = $1", false},                                  // a parameter, not a value
        {"A = 1\x01", false},                              // a control character
        {"A = 1\tAND\r\nB = 2", true},
    };
    // Every refused text must also make SiteQuery throw EFilterError, so the scanner and the query
    // builder agree. Accepted texts are not sent through SiteQuery here.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(IsFilterCondition(c.Text), c.Ok);
        if (!c.Ok) {
            EXPECT_THROW(SiteQuery(c.Text), EFilterError);
        }
    }
}

TEST(SiteQuery, RefusalsSayWhy)
{
    // FilterConditionProblem gives the reason as a phrase, and an empty string for an accepted
    // condition. An unclosed literal and an unclosed nested comment share one message.
    constexpr struct { const char* Text; const char* Problem; } kCases[] = {
        {"A = 1; DELETE FROM MV_SITES",
         "it holds a \";\" outside a quoted text (or in a comment, or where one database's quoting rules read it so), "
         "which could end the query and start another statement"},
        {"A = 'x", "a quoted text or a comment in it is not closed"},
        {"A = 1 /* /* */", "a quoted text or a comment in it is not closed"},
        {"A = 1) OR (1 = 1", "its parentheses do not pair up"},
        {"A = 1 {fn NOW()}", "it holds \"{\" outside a quoted text, which has no place in a condition"},
        {"A = 1\x01", "it holds the byte 0x01 outside a quoted text, which has no place in a condition"},
        {"A = 1", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(FilterConditionProblem(c.Text), c.Problem);
    }
}

TEST(FilterComparison, QuotesTextAndDateColumnsAndDoublesTheirQuotes)
{
    // The operator is used with its spaces as given. Text and date types are wrapped in single
    // quotes with each inner quote doubled, while numbers go in as typed: "O'Brien Creek" becomes
    // 'O''Brien Creek', and "10" stays 10.
    constexpr struct { const char* Condition; const char* Value; int Type; const char* Expected; } kCases[] = {
        {"  = ", "Fort Collins", kVarchar, "MV_SITES.X   =  'Fort Collins'"},
        {" LIKE ", "Up%", kLongVarchar, "MV_SITES.X  LIKE  'Up%'"},
        {"  >= ", "10", kInteger, "MV_SITES.X   >=  10"},
        {"  < ", "2.5", kDouble, "MV_SITES.X   <  2.5"},
        {"  > ", "2024-03-01 10:00:00", kTimestamp, "MV_SITES.X   >  '2024-03-01 10:00:00'"},
        {"  = ", "2024-03-01", kDate, "MV_SITES.X   =  '2024-03-01'"},
        {"  = ", "O'Brien Creek", kVarchar, "MV_SITES.X   =  'O''Brien Creek'"},
        {"  = ", "' OR ''='", kVarchar, "MV_SITES.X   =  ''' OR ''''='''"},
        {"  = ", " padded ", kVarchar, "MV_SITES.X   =  ' padded '"},  // used as typed
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Value);
        const std::string cmp = FilterComparison("MV_SITES.X", c.Condition, c.Value, c.Type);
        EXPECT_EQ(cmp, c.Expected);
        // Every built comparison must pass the scanner, including the one made from "' OR ''='",
        // whose doubled quotes keep it one literal.
        EXPECT_TRUE(IsFilterCondition(cmp));
    }
}

TEST(FilterComparison, AppendedLinesEndWithAnd)
{
    // An empty or blank text is replaced by the comparison. Otherwise trailing line breaks are
    // dropped and " AND \n" joins the two, so "A = 1\n" plus "B = 2" gives "A = 1 AND \nB = 2".
    std::string text = AppendComparison("", "A = 'x'");
    EXPECT_EQ(text, "A = 'x'");
    text = AppendComparison(text, "B = 2");
    EXPECT_EQ(text, "A = 'x' AND \nB = 2");
    EXPECT_EQ(AppendComparison("A = 1\n", "B = 2"), "A = 1 AND \nB = 2");
    EXPECT_EQ(AppendComparison("  \n \n", "B = 2"), "B = 2");  // blank text is replaced
}

TEST(FilterFile, WrittenWithCrLfAndReadBackExactly)
{
    mv::test::TTempDir dir;
    const std::string file = dir.File("f.flt");
    // Trailing spaces, a trailing "AND " and an empty line check that nothing is trimmed or
    // dropped on the way through the file.
    const std::vector<std::string> lines = {"A = 1 AND ", "", "  B = 'x'  "};
    WriteTextLines(file, lines);
    // Every line, the last included, is written with a CRLF break.
    EXPECT_EQ(ReadFile(file), "A = 1 AND \r\n\r\n  B = 'x'  \r\n");
    // The stale entry checks that ReadTextLines replaces the vector's contents instead of
    // appending to it.
    std::vector<std::string> back = {"stale"};
    ReadTextLines(file, back);
    EXPECT_EQ(back, lines);
    EXPECT_EQ(SplitTextLines(JoinTextLines(lines)), lines);
    // SplitTextLines accepts both CRLF and LF. A final break adds no empty line, and empty input
    // gives no lines at all.
    EXPECT_EQ(SplitTextLines("A\r\nB\n"), (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(SplitTextLines("").empty());

    // A file written elsewhere with LF only and no last line break.
    std::ofstream(dir.File("lf.flt"), std::ios::binary) << "X = 1\nY = 2";
    ReadTextLines(dir.File("lf.flt"), back);
    EXPECT_EQ(back, (std::vector<std::string>{"X = 1", "Y = 2"}));
}

TEST(FilterFile, FailuresNameTheFile)
{
    mv::test::TTempDir dir;
    std::vector<std::string> lines;
    // A missing file must throw a runtime_error whose message names the file.
    try {
        ReadTextLines(dir.File("missing.flt"), lines);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("missing.flt"), std::string::npos);
    }
    EXPECT_THROW(WriteTextLines(dir.File("no/such/dir/f.flt"), {"A"}), std::runtime_error);
    // Opening /dev/full succeeds but writing to it fails, so a failed write must raise
    // runtime_error just as a failed open does.
    EXPECT_THROW(WriteTextLines("/dev/full", {"A"}), std::runtime_error);
}

}  // namespace
}  // namespace mv
