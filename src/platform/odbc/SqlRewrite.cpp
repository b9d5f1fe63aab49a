/*
 * Finds parameter markers and comments in SQL text in one pass that skips literals, quoted
 * identifiers and dollar-quoted bodies, then rebuilds the text from that scan. The rewriters pair
 * the k-th recorded marker with params[k]: InlineSql writes SqliteLiteral values in and blanks
 * comments, while WithNumberCasts wraps numeric markers in casts.
 */
#include "platform/odbc/SqlRewrite.h"

#include "platform/odbc/Odbc.h"
#include "platform/text/Text.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace mv::odbc {

using text::IsWordChar;

TSqlScan ScanSql(std::string_view sql) {
  TSqlScan scan;
  std::size_t i = 0, n = sql.size();
  // Moves i past the quoted run that starts at sql[i]; an unclosed quote runs to the end, and with
  // backslash escapes the character after a backslash is skipped.
  auto skipQuoted = [&](char close, bool backslashEscapes = false) {
    ++i;
    while (i < n) {
      if (backslashEscapes && sql[i] == '\\') {
        i += 2;
        continue;
      }
      if (sql[i] == close) {
        // A doubled quote, as in 'it''s', is text rather than the end; a bracketed name ends at
        // its first ']'.
        if (close != ']' && i + 1 < n && sql[i + 1] == close) {
          i += 2;  // doubled quote inside the quoted text
          continue;
        }
        ++i;
        return;
      }
      ++i;
    }
  };
  while (i < n) {
    char c = sql[i];
    if (c == '\'') {
      // PostgreSQL's E'...' knows backslash escapes
      bool escapes = i > 0 && (sql[i - 1] == 'E' || sql[i - 1] == 'e') && (i == 1 || !IsWordChar(sql[i - 2]));
      skipQuoted(c, escapes);
    } else if (c == '"' || c == '`') {
      skipQuoted(c);
    } else if (c == '$' && (i == 0 || !IsWordChar(sql[i - 1]))) {
      // PostgreSQL's dollar quoting: $$...$$ or $tag$...$tag$
      std::size_t close = i + 1;
      while (close < n && (std::isalpha(static_cast<unsigned char>(sql[close])) || sql[close] == '_')) ++close;
      // Only letters and underscores form a tag, so $1 is no opening and the scan moves on one
      // character; an unended body takes the rest of the text.
      if (close < n && sql[close] == '$') {
        std::string_view tag = sql.substr(i, close + 1 - i);
        std::size_t end = sql.find(tag, close + 1);
        i = end == std::string_view::npos ? n : end + tag.size();
      } else {
        ++i;
      }
    } else if (c == '[') {
      skipQuoted(']');
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      std::size_t begin = i;
      while (i < n && sql[i] != '\n') ++i;
      scan.Comments.emplace_back(begin, i);
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      std::size_t end = sql.find("*/", i + 2);
      std::size_t begin = i;
      i = end == std::string_view::npos ? n : end + 2;
      scan.Comments.emplace_back(begin, i);
    } else {
      // Markers inside quotes or comments never reach here, so each recorded offset is a real
      // marker.
      if (c == '?') scan.Markers.push_back(i);
      ++i;
    }
  }
  return scan;
}

std::optional<std::string> SqliteLiteral(const TParam& p) {
  if (p.Ind == SQL_NULL_DATA) return "NULL";
  if (p.CType == SQL_C_DOUBLE) {
    if (!std::isfinite(p.Double)) return std::nullopt;
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, p.Double);
    if (ec != std::errc()) return std::nullopt;
    std::string v(buf, end);
    // to_chars writes 3.0 as "3"; the appended ".0" gives "3.0".
    if (v.find_first_of(".e") == std::string::npos) v += ".0";  // stays a REAL
    return v.front() == '-' ? "(" + v + ")" : v;  // "x-?" must not become "x--1"
  }
  if (p.CType == SQL_C_SBIGINT) {
    // The magnitude of the smallest int64 has no positive int64 literal, so it is written as an
    // expression.
    if (p.Int == std::numeric_limits<std::int64_t>::min()) return "(-9223372036854775807-1)";
    std::string v = std::to_string(p.Int);
    return v.front() == '-' ? "(" + v + ")" : v;
  }
  if (p.Text.find('\0') != std::string::npos) return std::nullopt;
  std::string v = "'";
  for (char c : p.Text) {
    v += c;
    // Quotes are doubled: O'Brien becomes 'O''Brien'.
    if (c == '\'') v += '\'';
  }
  v += '\'';
  return v;
}

std::optional<std::string> InlineSql(std::string_view sql, const std::vector<TParam>& params, bool withLiterals,
                                     std::string_view context) {
  TSqlScan scan = ScanSql(sql);
  std::string out;
  out.reserve(sql.size() + 24 * scan.Markers.size());
  std::size_t from = 0, k = 0, m = 0;
  while (true) {
    std::size_t nextMarker = k < scan.Markers.size() ? scan.Markers[k] : std::string::npos;
    std::size_t nextComment = m < scan.Comments.size() ? scan.Comments[m].first : std::string::npos;
    if (nextMarker == std::string::npos && nextComment == std::string::npos) break;
    if (nextComment < nextMarker) {
      out.append(sql, from, nextComment - from);
      out += ' ';
      from = scan.Comments[m++].second;
      continue;
    }
    out.append(sql, from, nextMarker - from);
    from = nextMarker + 1;
    if (!withLiterals) {
      out += '?';
    } else {
      // With literals, marker k takes params[k]; a missing or unset parameter throws before any
      // literal is tried.
      if (k >= params.size() || !params[k].Set)
        throw EOdbcError(std::string(context) + ": parameter " + std::to_string(k + 1) + " has no value");
      std::optional<std::string> lit = SqliteLiteral(params[k]);
      if (!lit) return std::nullopt;
      out += *lit;
    }
    ++k;
  }
  out.append(sql, from, std::string::npos);
  return out;
}

std::string WithNumberCasts(std::string_view sql, const std::vector<TParam>& params) {
  TSqlScan scan = ScanSql(sql);
  std::string out;
  std::size_t from = 0;
  for (std::size_t k = 0; k < scan.Markers.size() && k < params.size(); ++k) {
    const TParam& p = params[k];
    const char* type = p.Ind == SQL_NULL_DATA   ? nullptr
                       : p.CType == SQL_C_DOUBLE ? "DOUBLE PRECISION"
                       : p.CType == SQL_C_SBIGINT ? "BIGINT"
                                                  : nullptr;
    // A NULL or text parameter keeps its bare marker, which the next append copies: "? + ?" with a
    // double and a text gives "CAST(? AS DOUBLE PRECISION) + ?".
    if (!type) continue;
    out.append(sql, from, scan.Markers[k] - from);
    out += "CAST(? AS ";
    out += type;
    out += ')';
    from = scan.Markers[k] + 1;
  }
  out.append(sql, from, std::string::npos);
  return out;
}

}  // namespace mv::odbc
