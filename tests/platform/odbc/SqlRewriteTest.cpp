// The SQL rewriting for the drivers, without a database: where markers and
// comments are, and the texts the SQLite and PostgreSQL drivers are given.
#include "platform/odbc/SqlRewrite.h"

#include "platform/odbc/Odbc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace mv::odbc {
namespace {

// Text sets only Set and the text, so CType and SqlType keep whatever TParam defaults to. The cast
// test below therefore treats a Text parameter as not numeric.
TParam Text(std::string value) { return {.Set = true, .Text = std::move(value)}; }

TParam Double(double value) {
  return {.Set = true, .CType = SQL_C_DOUBLE, .SqlType = SQL_DOUBLE, .Double = value};
}

TParam Int(std::int64_t value) { return {.Set = true, .CType = SQL_C_SBIGINT, .SqlType = SQL_BIGINT, .Int = value}; }

// Null keeps the parameter's types and only sets its indicator to SQL_NULL_DATA, so a NULL double
// still carries the double types. SqliteLiteral must still write NULL for it, and WithNumberCasts
// must leave its marker uncast.
TParam Null(TParam p) {
  p.Ind = SQL_NULL_DATA;
  return p;
}

// ScanSql reports the byte offsets of ? markers and of comments. It skips markers inside
// single-quoted strings, identifiers in double quotes, backticks or brackets, E strings where a
// backslash escapes the next character, and dollar-quoted bodies with or without a tag. An
// unclosed string or dollar quote swallows the rest of the text, so it yields no markers.
TEST(OdbcSqlScan, FindsMarkersOutsideQuotesAndComments) {
  using TComments = std::vector<std::pair<std::size_t, std::size_t>>;
  const struct {
    const char* Label;
    std::string_view Sql;
    std::vector<std::size_t> Markers;
    // Each pair is start and end, with the end exclusive. In "? -- ?\n?" the line comment is {2,
    // 6}, stopping before the newline. An unclosed block comment runs to the text end.
    TComments Comments;
  } kCases[] = {
      {"plain", "a = ? AND b = ?", {4, 14}, {}},
      {"string literal", "'?' = ?", {6}, {}},
      {"doubled quote", "'it''s ?' = ?", {12}, {}},
      {"quoted identifiers", "\"?\" `?` [?] ?", {12}, {}},
      {"doubled quote in identifier", "\"a\"\"?\" ?", {7}, {}},
      {"a bracket closes at its first ]", "[]] ?", {4}, {}},
      {"E string with backslash", "E'\\'?' ?", {7}, {}},
      {"doubled quote in an E string", "E'a''\\' ?' ?", {11}, {}},
      {"backslash in a plain string", "'\\' ?", {4}, {}},
      {"word ending in E is no E string", "CASE'\\' ?", {8}, {}},
      {"dollar quoted", "$$?$$ ?", {6}, {}},
      {"tagged dollar quoted", "$q$ ? $q$ ?", {10}, {}},
      {"dollar inside a word", "x$y$ ?", {5}, {}},
      {"unclosed dollar quote", "$$ ?", {}, {}},
      {"line comment", "? -- ?\n?", {0, 7}, {{2, 6}}},
      {"block comment", "? /* ? */ ?", {0, 10}, {{2, 9}}},
      {"unclosed block comment", "? /* ?", {0}, {{2, 6}}},
      {"unclosed string", "'? ?", {}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Label);
    // Traced example "E'\\'?' ?": the E string opens at 1, the backslash at 2 escapes the quote at
    // 3, and the string closes at 5, so only the marker at 7 counts. "CASE'\\' ?" starts a plain
    // string after the word CASE, which closes at 6, leaving the marker at 8.
    TSqlScan scan = ScanSql(c.Sql);
    EXPECT_EQ(scan.Markers, c.Markers);
    EXPECT_EQ(scan.Comments, c.Comments);
  }
}

// SqliteLiteral returns nullopt when no literal would hold the value exactly: text with a NUL
// byte, and infinite or NaN doubles. A whole double gets ".0" so it stays real. Negative values
// are put in parentheses so that an inlined value stays a single operand. The smallest int64 is
// written as (-9223372036854775807-1) because 9223372036854775808 does not fit in a signed 64-bit
// integer.
TEST(OdbcSqliteLiteral, WritesExactLiteralsOnly) {
  const struct {
    const char* Label;
    TParam Param;
    std::optional<std::string> Expected;
  } kCases[] = {
      {"text", Text("abc"), "'abc'"},
      {"quote doubled", Text("it's"), "'it''s'"},
      {"empty text", Text(""), "''"},
      {"text with NUL", Text(std::string("a\0b", 3)), std::nullopt},
      {"null", Null(Text("x")), "NULL"},
      {"null number", Null(Double(1.5)), "NULL"},
      {"double", Double(3.5), "3.5"},
      {"whole double stays real", Double(3), "3.0"},
      {"negative double in parentheses", Double(-1.5), "(-1.5)"},
      {"exponent", Double(1e300), "1e+300"},
      {"infinity", Double(std::numeric_limits<double>::infinity()), std::nullopt},
      {"not a number", Double(std::nan("")), std::nullopt},
      {"integer", Int(42), "42"},
      {"negative integer", Int(-7), "(-7)"},
      {"smallest integer", Int(std::numeric_limits<std::int64_t>::min()), "(-9223372036854775807-1)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Label);
    EXPECT_EQ(SqliteLiteral(c.Param), c.Expected);
  }
}

TEST(OdbcInlineSql, WritesValuesInAndCommentsOut) {
  const struct {
    const char* Label;
    std::string_view Sql;
    std::vector<TParam> Params;
    std::optional<std::string> WithLiterals;
    std::string WithMarkers;
  } kCases[] = {
      {"no markers", "SELECT 1", {}, "SELECT 1", "SELECT 1"},
      {"values in order", "a = ? AND b = ?", {Text("x"), Int(2)}, "a = 'x' AND b = 2", "a = ? AND b = ?"},
      {"subtraction keeps its sign", "10 - ?", {Int(-1)}, "10 - (-1)", "10 - ?"},
      {"comments become blanks", "? /* ? */ -- ?\n", {Int(1)}, "1    \n", "?    \n"},
      {"quoted marker kept", "'?' = ?", {Text("?")}, "'?' = '?'", "'?' = ?"},
      {"no exact literal", "a = ? AND b = ?", {Double(INFINITY), Text("x")}, std::nullopt, "a = ? AND b = ?"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Label);
    // The last argument is the prefix used for error messages. It only shows when a marker lacks a
    // value, as the next test checks.
    EXPECT_EQ(InlineSql(c.Sql, c.Params, true, "Cannot run"), c.WithLiterals);
    EXPECT_EQ(InlineSql(c.Sql, c.Params, false, "Cannot run"), c.WithMarkers);
  }
}

// A marker with no parameter, or with a parameter whose Set flag is false, makes inlining with
// literals throw EOdbcError. The message is the given prefix followed by the 1-based marker
// number. With literals off, the same SQL comes back unchanged and nothing is thrown.
TEST(OdbcInlineSql, NamesTheParameterWithoutValue) {
  const struct {
    const char* Label;
    std::vector<TParam> Params;
    const char* Message;
  } kCases[] = {
      {"none given", {}, "Cannot run \"a = ? AND b = ?\": parameter 1 has no value"},
      {"second missing", {Int(1)}, "Cannot run \"a = ? AND b = ?\": parameter 2 has no value"},
      {"second not set", {Int(1), TParam{}}, "Cannot run \"a = ? AND b = ?\": parameter 2 has no value"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Label);
    try {
      InlineSql("a = ? AND b = ?", c.Params, true, "Cannot run \"a = ? AND b = ?\"");
      // The call should have thrown. Reaching this line marks the case failed, and the catch below
      // compares the message.
      ADD_FAILURE() << "no error";
    } catch (const EOdbcError& e) {
      EXPECT_STREQ(e.what(), c.Message);
    }
    EXPECT_EQ(InlineSql("a = ? AND b = ?", c.Params, false, "Cannot run"), "a = ? AND b = ?");
  }
}

// A marker is wrapped in CAST(? AS DOUBLE PRECISION) or CAST(? AS BIGINT) only when its parameter
// carries the double or big-integer types and is not NULL. Text, NULL values, markers without a
// parameter, and anything inside quotes or comments stay as written. Parameters pair with the
// markers ScanSql finds, so in "'?' || ? = ?" the quoted ? takes none.
TEST(OdbcNumberCasts, TypesNumericMarkersOnly) {
  const struct {
    const char* Label;
    std::string_view Sql;
    std::vector<TParam> Params;
    std::string Expected;
  } kCases[] = {
      {"double and integer", "a > ? AND b = ?", {Double(3.5), Int(2)},
       "a > CAST(? AS DOUBLE PRECISION) AND b = CAST(? AS BIGINT)"},
      {"text untouched", "a = ? AND b = ?", {Text("x"), Int(2)}, "a = ? AND b = CAST(? AS BIGINT)"},
      {"null untouched", "a = ?", {Null(Double(1))}, "a = ?"},
      {"quoted marker skipped", "'?' || ? = ?", {Int(1), Int(2)}, "'?' || CAST(? AS BIGINT) = CAST(? AS BIGINT)"},
      {"fewer parameters than markers", "? ?", {Int(1)}, "CAST(? AS BIGINT) ?"},
      {"comments kept", "? -- ?", {Int(1)}, "CAST(? AS BIGINT) -- ?"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Label);
    EXPECT_EQ(WithNumberCasts(c.Sql, c.Params), c.Expected);
  }
}

}  // namespace
}  // namespace mv::odbc
