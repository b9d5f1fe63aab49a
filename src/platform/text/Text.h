// Trimming and letter-case helpers for the program's own text: file names,
// keys of stored files, keywords, values read from databases.
//
// Each trim says in its name which characters it removes; they are not
// interchangeable, since stored files and user input depend on exactly
// which characters count as blank (a tab kept in one place is a separator,
// a control character dropped in another is a caption's garbage).
//
// Letter case is ASCII only: A..Z and a..z; every other byte, UTF-8 ones
// included, stays as it is and compares by its unsigned value. No function
// here looks at the process's locale, so results are the same in every
// thread whatever the user's language (the Qt windows set the locale from
// the environment).
//
// Header-only; every function is pure and may be called from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mv::text {

namespace detail {

template <typename TIsTrimmed>
constexpr std::string_view TrimLeft(std::string_view s, TIsTrimmed trimmed) noexcept {
  while (!s.empty() && trimmed(s.front())) s.remove_prefix(1);
  return s;
}

template <typename TIsTrimmed>
constexpr std::string_view TrimRight(std::string_view s, TIsTrimmed trimmed) noexcept {
  while (!s.empty() && trimmed(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace detail

// The blank ' ' only.
constexpr bool IsSpace(char c) noexcept { return c == ' '; }
// Blank and tab: the separators of a line of a settings file.
constexpr bool IsBlank(char c) noexcept { return c == ' ' || c == '\t'; }
// Blank, tab, line feed, vertical tab, form feed and carriage return (what
// isspace gives in the C locale).
constexpr bool IsWhitespace(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }
// Every byte up to and including the blank: control characters and blank.
constexpr bool IsControlOrSpace(char c) noexcept { return static_cast<unsigned char>(c) <= ' '; }
// A control character: below the blank, or DEL.
constexpr bool IsControl(char c) noexcept {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f;
}
// Whether `s` holds a control character (a line break in a one-line value).
constexpr bool HasControl(std::string_view s) noexcept {
  for (const char c : s)
    if (IsControl(c)) return true;
  return false;
}
// An ASCII letter or digit, or '_': a character of a name or keyword.
constexpr bool IsWordChar(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Without the blanks (' ') on both sides.
constexpr std::string_view TrimSpaces(std::string_view s) noexcept {
  return detail::TrimRight(detail::TrimLeft(s, IsSpace), IsSpace);
}
// Without the blanks (' ') on the right.
constexpr std::string_view TrimSpacesRight(std::string_view s) noexcept { return detail::TrimRight(s, IsSpace); }

// Without blanks and tabs on both sides.
constexpr std::string_view TrimBlanks(std::string_view s) noexcept {
  return detail::TrimRight(detail::TrimLeft(s, IsBlank), IsBlank);
}

// Without blanks and tabs on both sides and carriage returns too on the
// right: a line of a file that may have been written with CR LF ends.
constexpr std::string_view TrimLineBlanks(std::string_view s) noexcept {
  return detail::TrimRight(detail::TrimLeft(s, IsBlank), [](char c) { return IsBlank(c) || c == '\r'; });
}

// Without whitespace (IsWhitespace) on both sides.
constexpr std::string_view TrimWhitespace(std::string_view s) noexcept {
  return detail::TrimRight(detail::TrimLeft(s, IsWhitespace), IsWhitespace);
}

// Without control characters and blanks (every byte <= ' ') on both sides.
constexpr std::string_view TrimControls(std::string_view s) noexcept {
  return detail::TrimRight(detail::TrimLeft(s, IsControlOrSpace), IsControlOrSpace);
}

constexpr char LowerAscii(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char UpperAscii(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string ToLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

inline std::string ToUpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = UpperAscii(c);
  return out;
}

// Equal but for the case of ASCII letters.
constexpr bool EqualsNoCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

// `s` begins with `prefix`, but for the case of ASCII letters.
constexpr bool StartsWithNoCase(std::string_view s, std::string_view prefix) noexcept {
  return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

// Orders as if both were in upper case, every byte by its unsigned value
// (so '_' sorts after the letters); <0, 0 or >0.
constexpr int CompareNoCase(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(UpperAscii(a[i]));
    const auto y = static_cast<unsigned char>(UpperAscii(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

}  // namespace mv::text
