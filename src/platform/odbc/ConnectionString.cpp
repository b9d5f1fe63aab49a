#include "platform/odbc/ConnectionString.h"

#include "platform/text/Text.h"

namespace mv::odbc {

using text::IsWordChar;

namespace {

bool NeedsBraces(std::string_view v) {
  if (v.empty()) return false;
  if (v.front() == ' ' || v.back() == ' ') return true;
  return v.find_first_of(";{}=") != std::string_view::npos;
}

void AppendAttribute(std::string& out, std::string_view key, std::string_view value) {
  if (!out.empty()) out += ';';
  out += key;
  out += '=';
  if (!NeedsBraces(value)) {
    out += value;
    return;
  }
  out += '{';
  for (char c : value) {
    out += c;
    if (c == '}') out += '}';
  }
  out += '}';
}

}  // namespace

std::string BuildConnectionString(const TLogon& logon) {
  std::string s;
  AppendAttribute(s, "DSN", logon.DataSource);
  if (!logon.UserName.empty()) AppendAttribute(s, "UID", logon.UserName);
  if (!logon.Password.empty()) AppendAttribute(s, "PWD", logon.Password);
  if (!logon.DatabaseName.empty()) AppendAttribute(s, "DATABASE", logon.DatabaseName);
  return s;
}

std::string RedactPassword(std::string_view text, std::string_view password) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // An attribute PWD= or PASSWORD= at the start of the text or of an
    // attribute, in any case.
    bool atStart = i == 0 || !IsWordChar(text[i - 1]);
    std::size_t keyLen = 0;
    if (atStart) {
      for (std::string_view key : {std::string_view("PWD"), std::string_view("PASSWORD")}) {
        std::size_t k = i + key.size();
        if (k < text.size() && text::EqualsNoCase(text.substr(i, key.size()), key)) {
          while (k < text.size() && text[k] == ' ') ++k;
          if (k < text.size() && text[k] == '=') {
            keyLen = k + 1 - i;
            break;
          }
        }
      }
    }
    if (keyLen == 0) {
      out += text[i++];
      continue;
    }
    out.append(text.substr(i, keyLen));
    i += keyLen;
    if (i < text.size() && text[i] == '{') {
      // braced value; "}}" stands for one brace
      ++i;
      while (i < text.size()) {
        if (text[i] == '}') {
          if (i + 1 < text.size() && text[i + 1] == '}') {
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
    } else {
      while (i < text.size() && text[i] != ';' && text[i] != '\n') ++i;
    }
    out += "***";
  }
  if (password.empty()) return out;
  // The password itself, wherever a driver may have echoed it. A very short
  // one is replaced only where it stands as a word of its own, so that a
  // message is not made unreadable.
  std::string result;
  std::size_t pos = 0;
  while (true) {
    std::size_t hit = out.find(password, pos);
    if (hit == std::string::npos) break;
    bool whole = (hit == 0 || !IsWordChar(out[hit - 1])) &&
                 (hit + password.size() == out.size() || !IsWordChar(out[hit + password.size()]));
    result.append(out, pos, hit - pos);
    if (password.size() >= 4 || whole) {
      result += "***";
    } else {
      result.append(password);
    }
    pos = hit + password.size();
  }
  result.append(out, pos, std::string::npos);
  return result;
}

}  // namespace mv::odbc
