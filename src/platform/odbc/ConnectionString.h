// The text of an ODBC connection: the connection string built from a
// logon, and the removal of passwords from any text that may carry one
// (connection strings, drivers' diagnostics) before it is kept or shown.
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace mv::odbc {

struct TLogon {
  std::string DataSource;    // DSN
  std::string UserName;      // UID; may be empty
  std::string Password;      // PWD; may be empty
  std::string DatabaseName;  // DATABASE; empty keeps the data source's own.
                             // Beware: for the SQLite driver this is the file.
};

// Builds "DSN=...;UID=...;PWD=...[;DATABASE=...]". A value holding ';', '{',
// '}', '=' or outer blanks is enclosed in braces, a '}' inside doubled.
std::string BuildConnectionString(const TLogon& logon);

// Replaces the value of every PWD= / PASSWORD= attribute with "***", and every
// further occurrence of `password` (when not empty) too. Meant for a driver's
// diagnostic text, which may echo the password in any place; our own
// messages are given only the attribute form (no `password`), so that a
// password such as "1" or "2026" does not rewrite their numbers and names.
std::string RedactPassword(std::string_view text, std::string_view password = {});

}  // namespace mv::odbc
