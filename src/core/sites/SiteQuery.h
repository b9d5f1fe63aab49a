#pragma once
// Reading the station/sensor pairs of the sites tables, narrowed by a
// filter: the condition a filter file holds, appended to the base query.
//
// A filter is a condition and nothing more. It is appended in parentheses,
// so that an OR in it cannot escape the join condition and pair stations
// with other stations' sensors. Since the text reaches the database, three
// independent guards keep it from writing there (TFilterGuards):
//  - the scanner refuses a text that is not plainly one condition (a ";"
//    outside a quoted literal, anything it cannot classify), before the
//    text is sent;
//  - the data source is asked to confirm that the whole query is exactly
//    one statement, a query that writes nothing, before it runs
//    (odbc::TConnection::VerifySingleQuery);
//  - the query runs read-only (odbc::TReadOnlyScope).
// The first two stop a second statement, which could end a read-only
// transaction by itself ("COMMIT; ..."); the third stops what a single
// query can still do (a function that writes).

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mv {

namespace odbc {
class TConnection;
}
class TStationSensorCache;

// Every station/sensor pair with the attributes of the station. Ends with
// one blank, as the sibling program's filters expect to follow it.
inline constexpr std::string_view kSiteBaseQuery =
    "SELECT DISTINCT MV_SITES.STATION_ID, MV_SITESENSORS.SENSORNAME, MV_SITES.REPORTING_TIME, "
    "MV_SITES.REPORTING_INTERVAL, MV_SITES.BASIN, MV_SITES.DISTRICT, MV_SITES.CITY, "
    "MV_SITES.COUNTRY, MV_SITES.STATE, MV_SITES.COUNTY, MV_SITES.PRIMARY_CHANNEL, "
    "MV_SITES.RANDOM_CHANNEL FROM MV_SITES, MV_SITESENSORS WHERE (MV_SITES.STATION_ID = "
    "MV_SITESENSORS.STE_STATION_ID) ";

// A filter text refused as a condition.
class EFilterError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Empties `lines` and appends each line of the file without its line break
// (LF or CR LF), blank lines included, to the end of the file. Throws
// std::runtime_error naming the file when it cannot be opened or read.
void ReadTextLines(const std::string& fileName, std::vector<std::string>& lines);

// Each line followed by a line break.
std::string JoinFilterLines(const std::vector<std::string>& lines);

// Why `text` cannot stand as a condition inside parentheses; empty when it
// can. The text is read under the quoting rules of each database the family
// uses (PostgreSQL's nested block comments, dollar quotes $$...$$ and
// $tag$...$tag$, E'' strings with backslash escapes; backslash escapes in
// every literal as some servers are set up; SQLite's flat comments and no
// dollar quotes), and refused when under any of them it holds a ";" outside
// a quoted literal, or a ";" in a comment; when a literal or comment is left
// open or the parentheses do not pair up; or when it holds, outside quotes,
// what has no place in a condition: a control character, a backslash, ODBC
// escape braces, a "$" that opens no dollar quote.
std::string FilterConditionProblem(std::string_view text);

// FilterConditionProblem(text) is empty.
bool IsFilterCondition(std::string_view text) noexcept;

// The guards of the site and filter queries (see the top of this file).
// All on in the program; tests turn single guards off to show that each of
// the others holds alone.
struct TFilterGuards {
    bool Scanner = true;
    bool SingleStatement = true;
    bool ReadOnly = true;
};

// The base query alone when `filterText` is blank; else the base query,
// " AND (", the text, a line break when the text does not end with one, and
// ")" on its own line. Throws EFilterError when the text is not a condition.
std::string SiteQuery(std::string_view filterText);

// Clears the cache and fills it with the pairs, narrowed by the filter file
// `filterFileText` names (trimmed; none when blank). A file that cannot be
// read is ignored; a closed connection (null or not connected) gives an
// empty cache. A filter that is refused (by a guard or by the database) or a
// failing query end the load with the items read so far, and when `problem`
// is given it receives a message that names the file and says why (it is
// left empty otherwise); the file itself is never touched. Returns the
// trimmed file name, the filter now loaded.
std::string LoadSiteCache(odbc::TConnection* connection, std::string_view filterFileText,
                          TStationSensorCache& cache, std::string* problem = nullptr,
                          const TFilterGuards& guards = {});

struct TSitePair {
    std::string StationID;
    std::string SensorName;
};

// The filter window's trial run: the pairs the filter text gives, appended
// to `rows` as they are read. False when the text is refused or the query
// fails (`rows` then holds what was read before); `problem`, when given,
// then says why.
bool ExecuteSitePairs(odbc::TConnection* connection, std::string_view filterText,
                      std::vector<TSitePair>& rows, std::string* problem = nullptr,
                      const TFilterGuards& guards = {});

}  // namespace mv
