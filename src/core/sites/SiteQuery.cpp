/*
 * Builds the station/sensor query from a filter condition and checks that condition before it
 * reaches the database. FilterConditionProblem scans the text under PostgreSQL's quoting rules and
 * three other readings. It refuses separators, unclosed literals or comments, unbalanced
 * parentheses and stray bytes. GuardedSiteQuery applies the scanner and the data source's
 * single-statement check. LoadSiteCache and ExecuteSitePairs then run the query in a read-only
 * scope and copy rows into the cache or a list of pairs. Both turn errors into messages through
 * FilterMessage instead of letting them escape.
 */
#include "core/sites/SiteQuery.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <cstdio>

#include "core/sites/StationSensorCache.h"
#include "platform/odbc/Odbc.h"
#include "platform/text/Text.h"

namespace mv {

namespace {

// Column positions in kSiteBaseQuery.
enum : std::size_t {
    // Positions 2 and 3, REPORTING_TIME and REPORTING_INTERVAL, are selected but not read here.
    kColStation = 0, kColSensor = 1, kColBasin = 4, kColDistrict = 5, kColCity = 6,
    kColCountry = 7, kColState = 8, kColCounty = 9, kColPrimary = 10, kColRandom = 11,
};

bool IsBlank(std::string_view text) { return text::TrimControls(text).empty(); }

bool IsIdentChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The quoting rules of one database, or of one way a server may be set up.
struct TDialect {
    bool NestedComments;     // PostgreSQL: /* /* */ */ is one comment
    bool EStrings;           // PostgreSQL: E'..' takes backslash escapes
    bool BackslashEverywhere;  // every '..' takes them (standard_conforming_strings off)
    bool DollarQuotes;       // PostgreSQL: $$..$$ and $tag$..$tag$
};

// Plain '..' literals take no backslash escapes in this reading. Its result decides every check,
// while the other readings count only for the separator check.
constexpr TDialect kPostgreSql{true, true, false, true};
// Every other reading the text must also pass: the same server set up
// otherwise, and SQLite and its kin (flat comments, no dollar quotes).
constexpr TDialect kOtherReadings[] = {
    {true, true, true, true},
    {false, false, false, false},
    {false, false, true, false},
};

struct TScanResult {
    bool SeparatorOutside = false;  // a ";" outside literals and identifiers, or in a comment
    bool Closed = true;             // every literal and comment is closed
    bool Balanced = true;           // parentheses pair up and never close early
    // -1 when none is found; otherwise the first such byte, so the message names the earliest one.
    int Stray = -1;                 // a byte outside quotes with no place in a condition
};

bool IsStrayByte(unsigned char c)
{
    // Whitespace controls may lay out a condition; other controls, DEL, backslash and braces are
    // stray.
    if (c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') return false;
    return c < 0x20 || c == 0x7f || c == '\\' || c == '{' || c == '}';
}

// One reading of the text under one dialect's quoting rules.
TScanResult Scan(std::string_view t, const TDialect& d)
{
    TScanResult r;
    int depth = 0;
    const std::size_t n = t.size();
    std::size_t i = 0;
    // The E counts only when it is not the tail of a word: in E'a\'b' it opens an escaped string,
    // in TYPE'x' it does not.
    auto prefixed = [&](std::size_t at) {  // an E/e standing alone before a quote
        return at > 0 && (t[at - 1] == 'E' || t[at - 1] == 'e') && (at == 1 || !IsIdentChar(t[at - 2]));
    };
    while (i < n) {
        const char c = t[i];
        if (c == '\'' || c == '"') {
            // Only single-quoted literals take backslash escapes; "..." identifiers never do.
            const bool escapes = c == '\'' && (d.BackslashEverywhere || (d.EStrings && prefixed(i)));
            std::size_t j = i + 1;
            bool closed = false;
            while (j < n) {
                // A backslash skips the next byte, so \' does not close the literal; j may pass n,
                // which leaves it unclosed.
                if (escapes && t[j] == '\\') { j += 2; continue; }
                if (t[j] == c) {
                    // A doubled quote, '' or "", is a quote inside the literal, not its end.
                    if (j + 1 < n && t[j + 1] == c) { j += 2; continue; }  // doubled quote
                    closed = true;
                    break;
                }
                ++j;
            }
            // Scanning stops at an unclosed literal, so later text is not checked in this reading.
            if (!closed) { r.Closed = false; break; }
            i = j + 1;
        } else if (c == '$' && d.DollarQuotes && (i == 0 || !IsIdentChar(t[i - 1]))) {
            std::size_t j = i + 1;
            while (j < n && IsIdentChar(t[j]) && !(j == i + 1 && std::isdigit(static_cast<unsigned char>(t[j])))) ++j;
            if (j < n && t[j] == '$') {
                const std::string_view tag = t.substr(i, j - i + 1);
                // The quote ends at the next occurrence of the exact opening tag, "$ab$...$ab$".
                const std::size_t end = t.find(tag, j + 1);
                if (end == std::string_view::npos) { r.Closed = false; break; }
                i = end + tag.size();
            } else {
                if (r.Stray < 0) r.Stray = static_cast<unsigned char>(c);  // $1 and the like
                ++i;
            }
        } else if (c == '-' && i + 1 < n && t[i + 1] == '-') {
            std::size_t end = i;
            while (end < n && t[end] != '\n' && t[end] != '\r') ++end;
            // A ";" inside a line comment still sets SeparatorOutside, as the field's rule states.
            if (t.substr(i, end - i).find(';') != std::string_view::npos) r.SeparatorOutside = true;
            i = end;
        } else if (c == '/' && i + 1 < n && t[i + 1] == '*') {
            int level = 1;
            std::size_t j = i + 2;
            while (j < n && level > 0) {
                if (t[j] == '*' && j + 1 < n && t[j + 1] == '/') { --level; j += 2; }
                else if (d.NestedComments && t[j] == '/' && j + 1 < n && t[j + 1] == '*') { ++level; j += 2; }
                else ++j;
            }
            if (level > 0) { r.Closed = false; break; }
            if (t.substr(i, j - i).find(';') != std::string_view::npos) r.SeparatorOutside = true;
            i = j;
        } else {
            if (c == ';') r.SeparatorOutside = true;
            else if (c == '(') ++depth;
            else if (c == ')' && --depth < 0) r.Balanced = false;
            else if (r.Stray < 0 && IsStrayByte(static_cast<unsigned char>(c))) r.Stray = static_cast<unsigned char>(c);
            ++i;
        }
    }
    if (depth != 0) r.Balanced = false;
    return r;
}

std::int32_t ChannelOf(const odbc::TStatement& st, std::size_t column)
{
    double value = 0;
    try {
        // An integer read is tried first; if the driver refuses it, the value is read as a double
        // and truncated toward zero, so 3.7 gives 3.
        value = static_cast<double>(st.Int64(column));
    } catch (const odbc::EOdbcError&) {
        value = std::trunc(st.Double(column));  // "3.0" from a numeric column
    }
    // Clamping to the int32 range keeps the cast defined: 1e10 becomes 2147483647.
    value = std::clamp(value, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                       static_cast<double>(std::numeric_limits<std::int32_t>::max()));
    return static_cast<std::int32_t>(value);
}

std::string TextOf(const odbc::TStatement& st, std::size_t column)
{
    // NULL reads as an empty string, so attributes are never left unset.
    return st.IsNull(column) ? std::string() : std::string(st.Text(column));
}

}  // namespace

void ReadTextLines(const std::string& fileName, std::vector<std::string>& lines)
{
    lines.clear();
    std::ifstream in(fileName, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot open the file \"" + fileName + "\"");
    std::string line;
    // getline splits at LF; the CR of a CR LF is removed next, and a final line with no break is
    // still read.
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    // Only bad() signals an error, because the eof and fail bits are normally set when the last
    // getline stops.
    if (in.bad()) throw std::runtime_error("Cannot read the file \"" + fileName + "\"");
}

std::string JoinFilterLines(const std::vector<std::string>& lines)
{
    // Every line, the last included, ends with LF, so AppendFilter adds no extra break before ")".
    std::string joined;
    for (const auto& line : lines) {
        joined += line;
        joined += '\n';
    }
    return joined;
}

std::string FilterConditionProblem(std::string_view text)
{
    const TScanResult pg = Scan(text, kPostgreSql);
    bool separator = pg.SeparatorOutside;
    // The separator check is the only one that runs under all four readings; the later checks use
    // the PostgreSQL reading alone.
    for (const TDialect& d : kOtherReadings) separator = separator || Scan(text, d).SeparatorOutside;
    // A ";" that one reading places inside a literal or a comment may stand
    // outside in another (E'\'' or $$'$$ or /* /* */ in PostgreSQL).
    if (separator)
        return "it holds a \";\" outside a quoted text (or in a comment, or where one database's quoting "
               "rules read it so), which could end the query and start another statement";
    // The checks run in a fixed order, so a text with several problems is reported by the first
    // one matched.
    if (!pg.Closed) return "a quoted text or a comment in it is not closed";
    if (!pg.Balanced) return "its parentheses do not pair up";
    if (pg.Stray >= 0) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned>(pg.Stray));
        // Printable bytes other than space, 0x21..0x7E, are quoted as themselves; anything else is
        // shown in hex, such as 0x07.
        std::string what = pg.Stray >= 0x21 && pg.Stray < 0x7f ? "\"" + std::string(1, static_cast<char>(pg.Stray)) + "\""
                                                               : std::string("the byte ") + hex;
        return "it holds " + what + " outside a quoted text, which has no place in a condition";
    }
    return {};
}

bool IsFilterCondition(std::string_view text) noexcept
{
    try {
        // Any exception, such as a failed allocation, counts as refusal, so the noexcept promise
        // holds.
        return FilterConditionProblem(text).empty();
    } catch (...) {
        return false;
    }
}

namespace {

// "BASIN = 'X'" gives the base query plus " AND (BASIN = 'X'" LF ")". The break keeps a trailing
// "--" comment from hiding the closing parenthesis.
std::string AppendFilter(std::string_view filterText)
{
    std::string query(kSiteBaseQuery);
    if (IsBlank(filterText)) return query;
    query += " AND (";
    query += filterText;
    // back() is valid because blank texts returned above.
    if (filterText.back() != '\n') query += '\n';
    query += ')';
    return query;
}

// The site query for the text, through the guards that come before it runs.
// Throws EFilterError (the scanner's reason) or odbc::EOdbcError (the data
// source's).
std::string GuardedSiteQuery(odbc::TConnection& connection, std::string_view filterText, const TFilterGuards& guards)
{
    // A blank filter skips both checks, since only the fixed base query is sent.
    if (guards.Scanner && !IsBlank(filterText)) {
        const std::string problem = FilterConditionProblem(filterText);
        if (!problem.empty()) throw EFilterError(problem);
    }
    std::string query = AppendFilter(filterText);
    if (guards.SingleStatement && !IsBlank(filterText)) {
        try {
            connection.VerifySingleQuery(query);
        } catch (const odbc::EOdbcError& e) {
            // The data source's rejection is rethrown as EFilterError, so callers report it as
            // refused and not as a failing query.
            throw EFilterError(std::string("the database does not take it as one query that only reads: ") + e.what());
        }
    }
    return query;
}

std::string FilterMessage(std::string_view file, std::string_view why, bool refused)
{
    // An empty file name means the filter window's text; otherwise the message names the file.
    std::string m = file.empty() ? std::string("The filter text") : "The filter file \"" + std::string(file) + "\"";
    m += refused ? " was refused: " : " could not be used: ";
    m += why;
    m += file.empty() ? ". Nothing was listed; correct the condition and try again."
                      : ". The station list is left empty and the file is left as it is; correct the condition "
                        "in the filter window (or choose another filter file) and load it again.";
    return m;
}

}  // namespace

std::string SiteQuery(std::string_view filterText)
{
    // Only the scanner runs here, with no connection, and its reason is prefixed.
    if (!IsBlank(filterText)) {
        const std::string problem = FilterConditionProblem(filterText);
        if (!problem.empty()) throw EFilterError("The filter is not a valid condition: " + problem);
    }
    return AppendFilter(filterText);
}

std::string LoadSiteCache(odbc::TConnection* connection, std::string_view filterFileText,
                          TStationSensorCache& cache, std::string* problem, const TFilterGuards& guards)
{
    // Cleared first, so on every return the cache holds only rows read by this call.
    cache.Clear();
    if (problem) problem->clear();
    const std::string loaded(text::TrimControls(filterFileText));
    std::string filter;
    if (!loaded.empty()) {
        try {
            std::vector<std::string> lines;
            ReadTextLines(loaded, lines);
            filter = JoinFilterLines(lines);
        } catch (const std::exception&) {
            // An unreadable file gives an empty filter, so the full unfiltered list is loaded.
            filter.clear();  // an unreadable filter file leaves the list unfiltered
        }
    }
    // The trimmed name is returned even without a connection, so the filter stays recorded while
    // the cache stays empty.
    if (!connection || !connection->Connected()) return loaded;
    try {
        const std::string query = GuardedSiteQuery(*connection, filter, guards);
        std::optional<odbc::TReadOnlyScope> readOnly;
        // Declared before the statement, so the read-only scope outlives it and is released after
        // the statement is destroyed.
        if (guards.ReadOnly) readOnly.emplace(*connection);
        odbc::TStatement st(*connection);
        st.ExecuteDirect(query);
        while (st.Fetch()) {
            auto item = std::make_unique<TStationSensorItem>();
            item->StationID = TextOf(st, kColStation);
            item->SensorName = TextOf(st, kColSensor);
            item->Basin = TextOf(st, kColBasin);
            item->District = TextOf(st, kColDistrict);
            item->City = TextOf(st, kColCity);
            item->Country = TextOf(st, kColCountry);
            item->State = TextOf(st, kColState);
            item->County = TextOf(st, kColCounty);
            // A NULL channel leaves the item's own default in place.
            if (!st.IsNull(kColPrimary)) item->PrimaryChannel = ChannelOf(st, kColPrimary);
            if (!st.IsNull(kColRandom)) item->RandomChannel = ChannelOf(st, kColRandom);
            cache.Add(std::move(item));
        }
    } catch (const EFilterError& e) {
        // A refusal stops the loop; items added before it stay in the cache.
        if (problem) *problem = FilterMessage(loaded, e.what(), true);
    } catch (const std::exception& e) {
        if (problem) *problem = FilterMessage(loaded, std::string("the database refused the query: ") + e.what(), false);
    }
    return loaded;
}

bool ExecuteSitePairs(odbc::TConnection* connection, std::string_view filterText,
                      std::vector<TSitePair>& rows, std::string* problem, const TFilterGuards& guards)
{
    // `rows` is not cleared, so results are appended after whatever the caller passed in.
    if (problem) problem->clear();
    if (!connection || !connection->Connected()) {
        if (problem) *problem = "Not connected to the database: connect to it first, then run the filter again.";
        return false;
    }
    try {
        const std::string query = GuardedSiteQuery(*connection, filterText, guards);
        std::optional<odbc::TReadOnlyScope> readOnly;
        if (guards.ReadOnly) readOnly.emplace(*connection);
        odbc::TStatement st(*connection);
        st.ExecuteDirect(query);
        while (st.Fetch()) rows.push_back({TextOf(st, kColStation), TextOf(st, kColSensor)});
        return true;
    } catch (const EFilterError& e) {
        if (problem) *problem = FilterMessage({}, e.what(), true);
    } catch (const std::exception& e) {
        if (problem) *problem = FilterMessage({}, std::string("the database refused the query: ") + e.what(), false);
    }
    return false;
}

}  // namespace mv
