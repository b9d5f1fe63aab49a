// Rewriting of SQL text for the drivers' quirks, apart from the handles
// that run it (Odbc.cpp): where a text's parameter markers and comments are,
// and the text with its parameters' values written in (SQLite) or with its
// numeric markers given a type (PostgreSQL).
//
// Internal to the ODBC layer and its tests. Pure functions; any thread.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mv::odbc {

// Where the '?' parameter markers and the comments of SQL text are, string
// literals and quoted identifiers skipped.
struct TSqlScan {
  std::vector<std::size_t> Markers;                         // offsets
  std::vector<std::pair<std::size_t, std::size_t>> Comments;  // [begin, end)
};

TSqlScan ScanSql(std::string_view sql);

// A parameter's value as bound by TStatement, kept until the execution.
struct TParam {
  bool Set = false;
  SQLSMALLINT CType = SQL_C_CHAR;
  SQLSMALLINT SqlType = SQL_VARCHAR;
  SQLULEN ColumnSize = 0;
  SQLSMALLINT Decimals = 0;
  std::string Text;
  double Double = 0;
  std::int64_t Int = 0;
  SQLLEN Ind = 0;
};

// The parameter as an SQLite literal, or nothing when it has no exact one
// (a text holding NUL, a number that is not finite).
std::optional<std::string> SqliteLiteral(const TParam& p);

// The SQL text with every marker replaced by its parameter's literal and
// every comment by a blank (the SQLite driver counts a '?' in a comment as
// a marker); nothing when a parameter has no exact literal, or with
// withLiterals false, the text with its markers and without comments.
// A marker whose parameter is not set throws EOdbcError "<context>: parameter
// <n> has no value".
std::optional<std::string> InlineSql(std::string_view sql, const std::vector<TParam>& params, bool withLiterals,
                                     std::string_view context);

// The SQL text with each marker of a numeric parameter wrapped in a cast.
std::string WithNumberCasts(std::string_view sql, const std::vector<TParam>& params);

}  // namespace mv::odbc
