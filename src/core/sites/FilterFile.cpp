/*
 * Builds and stores filter texts. FilterComparison forms "field condition value", quoting the
 * value when its SQL type is text or date/time. AppendComparison joins that onto an existing
 * filter with AND. WriteTextLines stores the lines with CR LF. ReadFilterFields adds one entry per
 * column of a table, holding that column's distinct non-null values, as material for building
 * comparisons.
 */
#include "core/sites/FilterFile.h"

#include <fstream>
#include <stdexcept>
#include <unordered_set>

#include "core/sites/StationSensorCache.h"
#include "platform/odbc/Odbc.h"
#include "platform/text/Text.h"

namespace mv {

// Lines are joined with LF between them and nothing after the last, unlike WriteTextLines, which
// ends every line with CR LF.
std::string JoinTextLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) text += '\n';
        text += lines[i];
    }
    return text;
}

void WriteTextLines(const std::string& fileName, const std::vector<std::string>& lines)
{
    // Binary mode writes "\r\n" exactly as given, with no further translation.
    std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("Cannot create the file \"" + fileName + "\"");
    for (const auto& line : lines) out << line << "\r\n";
    // Closing first lets a failure while flushing buffered data show in the stream state checked
    // next.
    out.close();
    if (!out) throw std::runtime_error("Cannot write the file \"" + fileName + "\"");
}

bool QuotesFilterValue(int sqlType) noexcept
{
    return odbc::IsTextType(sqlType) || odbc::IsDateTimeType(sqlType);
}

std::string QuoteSqlText(std::string_view value)
{
    std::string quoted;
    quoted.reserve(value.size() + 2);
    for (char c : value) {
        quoted += c;
        // A quote is doubled to stay inside the literal: O'Hara becomes O''Hara; FilterComparison
        // adds the surrounding quotes.
        if (c == '\'') quoted += '\'';
    }
    return quoted;
}

std::string FilterComparison(std::string_view field, std::string_view condition,
                             std::string_view value, int sqlType)
{
    std::string comparison(field);
    comparison += ' ';
    comparison += condition;
    // A text field gives NAME = 'O''Hara'; a numeric one gives ID > 5, with the value unquoted.
    if (QuotesFilterValue(sqlType)) {
        comparison += " '";
        comparison += QuoteSqlText(value);
        comparison += '\'';
    } else {
        comparison += ' ';
        comparison += value;
    }
    return comparison;
}

std::string AppendComparison(std::string_view text, std::string_view comparison)
{
    // A text made only of control characters counts as empty, so the comparison stands alone
    // without a leading AND.
    if (text::TrimControls(text).empty()) return std::string(comparison);
    std::vector<std::string> lines = SplitTextLines(text);
    // AND goes at the end of the last line and the comparison starts a new one: "A = 1" plus "B =
    // 2" gives "A = 1 AND" LF "B = 2".
    lines.back() += " AND ";
    lines.emplace_back(comparison);
    return JoinTextLines(lines);
}

void ReadFilterFields(odbc::TConnection& connection, const std::string& table,
                      std::vector<TDataList>& fields)
{
    odbc::TStatement st(connection);
    st.ExecuteDirect("SELECT * FROM " + table);
    // The fields may already hold other tables' entries; this table's start at `first`.
    const std::size_t first = fields.size();
    for (const auto& column : st.Columns()) {
        TDataList& list = fields.emplace_back();
        list.Field = table + "." + column.Name;
        list.FDataType = column.SqlType;
    }
    const std::size_t count = st.ColumnCount();
    // Column c pairs with the entry appended for it above, at fields[first + c].
    std::vector<std::unordered_set<std::string>> seen(count);
    auto upper = [](std::string_view s) {
        std::string u(s);
        for (char& c : u)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
        return u;
    };
    while (st.Fetch()) {
        for (std::size_t c = 0; c < count; ++c) {
            if (st.IsNull(c)) continue;
            const std::string_view value = st.Text(c);
            // Values are compared in ASCII upper case, so "abc" after "ABC" is skipped; the first
            // spelling seen is kept, in fetch order.
            if (seen[c].insert(upper(value)).second) fields[first + c].Values.emplace_back(value);
        }
    }
}

}  // namespace mv
