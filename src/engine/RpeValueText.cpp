/*
 * Turns the parameter texts that callers write into typed REValueInfo records and formats records
 * back into text. TextToValue picks a parser by valueType. The small cursor parsers (ReadNumber,
 * Expect, ParseDate, ParseTime) advance a shared position, and the caller then checks what follows
 * it. SameValue reuses TextToValue to compare dates, times and Booleans by value. CopyText writes
 * the engine's fixed, NUL-padded text fields and FieldText reads them, while CutToCharacters and
 * Utf8Length keep every cut on a UTF-8 character boundary. The error-number helpers map a value
 * type to the binding's conversion messages.
 */
#include "engine/RpeValueText.h"

#include "platform/text/Text.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace mv::rpe {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads 1..maxDigits digits at s[pos].
bool ReadNumber(std::string_view s, size_t& pos, size_t maxDigits, int& value)
{
    // At most maxDigits digits are consumed, so value cannot overflow an int for the widths used
    // here (4 or fewer).
    size_t start = pos;
    value = 0;
    while (pos < s.size() && IsDigit(s[pos]) && pos - start < maxDigits)
        value = value * 10 + (s[pos++] - '0');
    // The read fails when no digit was read or when a further digit follows. For example, "12345"
    // with maxDigits 4 is rejected rather than split into 1234 and 5.
    return pos > start && (pos >= s.size() || !IsDigit(s[pos]));
}

bool Expect(std::string_view s, size_t& pos, char c)
{
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

bool ValidDate(int y, int m, int d)
{
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
    // Gregorian leap rule: 1900,02,29 is rejected and 2000,02,29 is accepted.
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

// Only upper bounds are needed, because ReadNumber yields only non-negative values.
bool ValidTime(int h, int n, int s) { return h <= 23 && n <= 59 && s <= 59; }

bool ParseDate(std::string_view s, size_t& pos, int16_t out[3])
{
    int y, m, d;
    // Years take 1 to 4 digits and months and days 1 or 2, so "2026,2,3" is accepted. out is
    // written only after every check passes.
    if (!ReadNumber(s, pos, 4, y) || !Expect(s, pos, ',') || !ReadNumber(s, pos, 2, m) ||
        !Expect(s, pos, ',') || !ReadNumber(s, pos, 2, d) || !ValidDate(y, m, d))
        return false;
    out[0] = static_cast<int16_t>(y), out[1] = static_cast<int16_t>(m), out[2] = static_cast<int16_t>(d);
    return true;
}

bool ParseTime(std::string_view s, size_t& pos, int16_t out[3])
{
    int h, n, sec;
    if (!ReadNumber(s, pos, 2, h) || !Expect(s, pos, ':') || !ReadNumber(s, pos, 2, n) ||
        !Expect(s, pos, ':') || !ReadNumber(s, pos, 2, sec) || !ValidTime(h, n, sec))
        return false;
    out[0] = static_cast<int16_t>(h), out[1] = static_cast<int16_t>(n), out[2] = static_cast<int16_t>(sec);
    return true;
}

std::optional<double> ParseNumber(std::string_view text)
{
    text = text::TrimBlanks(text);
    bool digit = false, negative = false;
    int dots = 0;
    std::string plain;
    // Digits, '.' and '-' are copied to plain. '$' is dropped, and each '(' flips the sign and is
    // dropped. Any other character rejects the text. For example, "($12.50)" leaves plain "12.50"
    // with negative set, which gives -12.5.
    for (char c : text) {
        if (IsDigit(c)) digit = true;
        else if (c == '.') ++dots;
        else if (c == '$') continue;
        else if (c == '(' || c == ')') {
            if (c == '(') negative = !negative;
            continue;
        } else if (c != '-') return std::nullopt;
        plain += c;
    }
    // A text with no digit, such as "$" or ".", is rejected, as is one with two dots.
    if (!digit || dots > 1) return std::nullopt;
    double v = 0;
    auto [end, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), v);
    // The whole of plain must convert, so a misplaced '-' as in "1-2" stops from_chars early and
    // the text is rejected.
    if (ec != std::errc() || end != plain.data() + plain.size()) return std::nullopt;
    return negative ? -v : v;
}

std::optional<int32_t> ParseWhole(std::string_view text)
{
    text = text::TrimBlanks(text);
    // from_chars does not accept '+', so one leading '+' is removed first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int32_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // A value outside 32 bits makes from_chars report result_out_of_range and is rejected.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

size_t Utf8Length(unsigned char lead)
{
    // The length is read from the lead byte's high bits. A continuation or invalid byte counts as
    // 1, so loops that use this always move forward.
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;  // a stray byte counts as one character
}

REValueInfo EmptyValue(uint16_t valueType)
{
    // Zero-initialising the struct leaves every member that the type does not set at zero.
    REValueInfo v{};
    v.StructSize = sizeof(REValueInfo);
    v.ValueType = valueType;
    return v;
}

}  // namespace

std::optional<REValueInfo> TextToValue(std::string_view text, uint16_t valueType)
{
    REValueInfo v = EmptyValue(valueType);
    switch (valueType) {
    case RE_PF_NUMBER:
    case RE_PF_CURRENCY: {
        std::optional<double> n = ParseNumber(text);
        if (!n) return std::nullopt;
        v.viNumber = *n;
        return v;
    }
    case RE_PF_BOOLEAN: {
        std::string_view t = text::TrimBlanks(text);
        if (t.empty()) return std::nullopt;
        char c = t.front();
        // Any non-blank text converts; only its first character decides. "Yes" is True, while "No"
        // and "x" are False.
        v.viBoolean = (c == '1' || c == 'T' || c == 't' || c == 'Y' || c == 'y') ? 1 : 0;
        return v;
    }
    case RE_PF_DATE: {
        std::string_view t = text::TrimBlanks(text);
        size_t pos = 0;
        if (!ParseDate(t, pos, v.viDate)) return std::nullopt;
        // After the date only a blank may follow, and whatever comes after that blank is ignored.
        if (pos < t.size() && t[pos] != ' ') return std::nullopt;
        return v;
    }
    case RE_PF_DATETIME: {
        std::string_view t = text::TrimBlanks(text);
        size_t pos = 0;
        if (!ParseDate(t, pos, v.viDateTime)) return std::nullopt;
        // At least one blank must separate date and time. Extra blanks are skipped, and digits
        // after a '.' are skipped without being stored.
        if (pos >= t.size() || t[pos] != ' ') return std::nullopt;
        while (pos < t.size() && t[pos] == ' ') ++pos;
        if (!ParseTime(t, pos, v.viDateTime + 3)) return std::nullopt;
        if (pos < t.size() && t[pos] == '.') {
            ++pos;
            while (pos < t.size() && IsDigit(t[pos])) ++pos;
        }
        if (pos != t.size()) return std::nullopt;
        return v;
    }
    case RE_PF_TIME: {
        std::string_view t = text::TrimBlanks(text);
        size_t pos = 0;
        // The time must fill the whole trimmed text.
        if (!ParseTime(t, pos, v.viTime) || pos != t.size()) return std::nullopt;
        return v;
    }
    case RE_PF_INTEGER:
    case RE_PF_LONG:
    case RE_PF_COLOR: {
        std::optional<int32_t> n = ParseWhole(text);
        if (!n) return std::nullopt;
        v.viInteger = *n;
        return v;
    }
    case RE_PF_CHAR: {
        // The first character, whole: viString carries it in UTF-8 (the
        // engine reads a character of several bytes from there), viChar
        // its first byte.
        if (text.empty()) return std::nullopt;
        // The text is not trimmed, so a blank is a valid character. The min() guards a multi-byte
        // lead byte that is cut off by the end of the text.
        const size_t n = std::min(Utf8Length(static_cast<unsigned char>(text.front())), text.size());
        v.viChar = text.front();
        CopyText(v.viString, sizeof v.viString, text.substr(0, n));
        return v;
    }
    case RE_PF_STRING:
    case RE_PF_STRINGHANDLE:
        // The string is taken untrimmed. CopyText shortens it to the field if needed.
        CopyText(v.viString, sizeof v.viString, text);
        return v;
    default:
        return std::nullopt;
    }
}

std::string ValueToText(const REValueInfo& v)
{
    char buf[64];
    switch (v.ValueType) {
    case RE_PF_NUMBER:
    case RE_PF_CURRENCY: {
        // to_chars with no format writes the shortest text that reads back as the same double.
        auto r = std::to_chars(buf, buf + sizeof buf, v.viNumber);
        return std::string(buf, r.ptr);
    }
    case RE_PF_BOOLEAN: return v.viBoolean ? "True" : "False";
    case RE_PF_DATE:
        // The zero-padded yyyy,mm,dd form reads back through ParseDate.
        std::snprintf(buf, sizeof buf, "%04d,%02d,%02d", v.viDate[0], v.viDate[1], v.viDate[2]);
        return buf;
    case RE_PF_DATETIME:
        return EngineDateTimeText(v.viDateTime[0], v.viDateTime[1], v.viDateTime[2], v.viDateTime[3],
                                  v.viDateTime[4], v.viDateTime[5]);
    case RE_PF_TIME:
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", v.viTime[0], v.viTime[1], v.viTime[2]);
        return buf;
    case RE_PF_INTEGER:
    case RE_PF_LONG:
    case RE_PF_COLOR: return std::to_string(v.viInteger);
    case RE_PF_CHAR: {
        const std::string whole = FieldText(v.viString, sizeof v.viString);
        // The first UTF-8 character in viString comes first. viChar is the fallback for records
        // whose string field is empty.
        if (!whole.empty()) return CutToCharacters(whole, 1);
        return v.viChar != '\0' ? std::string(1, v.viChar) : std::string();
    }
    case RE_PF_STRING:
    case RE_PF_STRINGHANDLE: return FieldText(v.viString, sizeof v.viString);
    default: return std::string();
    }
}

bool SameValue(uint16_t valueType, std::string_view present, std::string_view text)
{
    // An empty present value compares unequal even to an empty text.
    if (present.empty()) return false;
    switch (valueType) {
    case RE_PF_DATE:
    case RE_PF_DATETIME:
    case RE_PF_TIME:
    case RE_PF_BOOLEAN: {
        std::optional<REValueInfo> a = TextToValue(present, valueType);
        std::optional<REValueInfo> b = TextToValue(text, valueType);
        // If either text fails to convert, the two are reported as different.
        if (!a || !b) return false;
        if (valueType == RE_PF_DATE) return std::memcmp(a->viDate, b->viDate, sizeof a->viDate) == 0;
        if (valueType == RE_PF_DATETIME)
            return std::memcmp(a->viDateTime, b->viDateTime, sizeof a->viDateTime) == 0;
        if (valueType == RE_PF_TIME) return std::memcmp(a->viTime, b->viTime, sizeof a->viTime) == 0;
        // Booleans compare by truth, so "T" and "yes" count as the same.
        return (a->viBoolean != 0) == (b->viBoolean != 0);
    }
    default: return present == text;
    }
}

std::string ConversionProblem(std::string_view name, uint16_t valueType, std::string_view text)
{
    struct TKind {
        const char* Name;
        const char* Example;
    };
    // The table is indexed directly by valueType, so its order must follow the numeric values of
    // the RE_PF_ constants; a type past its end reads as unknown.
    static const TKind kKinds[] = {
        {"number", "12.5 or -3"},
        {"currency", "1250.00"},
        {"Boolean", "True or False"},
        {"date", "2026,12,13 (yyyy,mm,dd)"},
        {"string", "any text"},
        {"date-time", "2026,12,13 06:00:00 (yyyy,mm,dd hh:nn:ss)"},
        {"time", "06:00:00 (hh:nn:ss)"},
        {"integer", "42 (a whole number)"},
        {"colour", "255 (a whole number)"},
        {"char", "A (one character)"},
        {"long", "42 (a whole number)"},
        {"string", "any text"},
        {"no value", "nothing: the parameter takes no value"},
    };
    const TKind kind = valueType < std::size(kKinds) ? kKinds[valueType] : TKind{"unknown type", "nothing known"};
    std::string given = CutToCharacters(text, 60);
    // Cut to 60 UTF-8 characters; "..." is added only when something was actually cut.
    if (given.size() < text.size()) given += "...";
    return ": parameter \"" + std::string(name) + "\" (" + kind.Name + ") was given \"" + given +
           "\"; a valid value looks like " + kind.Example + ".";
}

int ConversionErrorNumber(uint16_t valueType)
{
    // All whole-number and plain-number types share 292. String, char and any unlisted type fall
    // to 297.
    switch (valueType) {
    case RE_PF_NUMBER:
    case RE_PF_INTEGER:
    case RE_PF_LONG:
    case RE_PF_COLOR: return 292;
    case RE_PF_CURRENCY: return 293;
    case RE_PF_BOOLEAN: return 294;
    case RE_PF_DATE: return 296;
    case RE_PF_DATETIME: return 298;
    case RE_PF_TIME: return 299;
    default: return 297;
    }
}

std::string ConversionErrorText(int number)
{
    switch (number) {
    case 292: return "Invalid Number Value";
    case 293: return "Invalid Currency Value";
    case 294: return "Invalid Boolean Value (Proper format: True/False)";
    case 296: return "Invalid Date Value (Proper format: YYYY,MM,DD)";
    case 298: return "Invalid DateTime Value (Proper format: YYYY,MM,DD HH:MM:SS)";
    case 299: return "Invalid Time Value (Proper format: HH:MM:SS)";
    // The default covers 297 and any number not listed above.
    default: return "Invalid String Value";
    }
}

std::string CutToCharacters(std::string_view text, size_t maxChars)
{
    size_t pos = 0;
    // The last character's length can run past the end of a truncated text, so pos is clamped
    // below.
    for (size_t n = 0; n < maxChars && pos < text.size(); ++n)
        pos += Utf8Length(static_cast<unsigned char>(text[pos]));
    return std::string(text.substr(0, std::min(pos, text.size())));
}

void CopyText(char* dest, size_t size, std::string_view text)
{
    if (size == 0) return;
    // One byte is reserved for the NUL.
    size_t n = std::min(text.size(), size - 1);
    if (n < text.size()) {
        // Step back over continuation bytes so no character is split.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(dest, text.data(), n);
    // The rest of the field is zero-filled, so no earlier contents remain after the text.
    std::memset(dest + n, 0, size - n);
}

// strnlen stops at size, so a field filled to the end without a NUL is read safely.
std::string FieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

std::string EngineDateTimeText(int year, int month, int day, int hour, int minute, int second)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d,%02d,%02d %02d:%02d:%02d", year, month, day, hour, minute,
                  second);
    return buf;
}

}  // namespace mv::rpe
