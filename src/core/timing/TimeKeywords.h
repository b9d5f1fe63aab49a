#pragma once
// The time keywords: the words a time expression starts with ("NOW",
// "THIS WEEK", "NEXT MONTH", ...), how each one moves the reference time,
// and where the group editor offers it.

#include <cstdint>
#include <string_view>
#include <vector>

namespace mv {

// How a keyword moves the reference time: first the fields it resets, then
// the amounts added (the added days also WeekdayFactor times the ISO day of
// the week, Monday 1 ... Sunday 7, so that weeks start on Sunday).
// Every keyword but "NOW" starts at the reference's whole hour.
struct TTimeKeywordRule {
    bool KeepsTime;     // "NOW": the reference itself, to the second
    bool Midnight;      // hour 0
    bool FirstOfMonth;  // day 1
    bool FirstOfYear;   // month 1
    std::int64_t Years, Months, Days, Hours;
    std::int64_t WeekdayFactor;
};

struct TTimeKeyword {
    std::string_view Word;     // upper case, as an expression is matched
    std::string_view Caption;  // as the editor's lists show it
    // Places in the editor's "Start From" list and in its time-range lists
    // (after "As Entered Below:"); -1 where it is not offered. A keyword of
    // the "Start From" list is what a group's StartFrom is evaluated from.
    int StartFromPlace;
    int RangePlace;
    TTimeKeywordRule Rule;
};

inline constexpr TTimeKeyword kTimeKeywords[] = {
    {"NOW", "Now", 14, 12, {true, false, false, false, 0, 0, 0, 0, 0}},
    {"THIS HOUR", "This Hour", 13, 11, {false, false, false, false, 0, 0, 0, 0, 0}},
    {"NEXT YEAR", "Next Year", 19, -1, {false, true, true, true, 1, 0, 0, 0, 0}},
    {"NEXT MONTH", "Next Month", 18, 16, {false, true, true, false, 0, 1, 0, 0, 0}},
    {"NEXT WEEK", "Next Week", 17, 15, {false, true, false, false, 0, 0, 7, 0, -1}},
    {"TOMORROW", "Tomorrow", 16, 14, {false, true, false, false, 0, 0, 1, 0, 0}},
    {"NEXT HOUR", "Next Hour", 15, 13, {false, false, false, false, 0, 0, 0, 1, 0}},
    {"LAST 2 HOURS", "Last 2 Hours", 11, 9, {false, false, false, false, 0, 0, 0, -2, 0}},
    {"LAST 3 HOURS", "Last 3 Hours", 10, 8, {false, false, false, false, 0, 0, 0, -3, 0}},
    {"LAST 6 HOURS", "Last 6 Hours", 9, 7, {false, false, false, false, 0, 0, 0, -6, 0}},
    {"LAST 12 HOURS", "Last 12 Hours", 8, 6, {false, false, false, false, 0, 0, 0, -12, 0}},
    {"LAST HOUR", "Last Hour", 12, 10, {false, false, false, false, 0, 0, 0, -1, 0}},
    {"TODAY", "Today", 7, 5, {false, true, false, false, 0, 0, 0, 0, 0}},
    {"YESTERDAY", "Yesterday", 6, 4, {false, true, false, false, 0, 0, -1, 0, 0}},
    // Understood in expressions, not offered by the editor.
    {"LAST 2 DAYS", "Last 2 Days", -1, -1, {false, true, false, false, 0, 0, -2, 0, 0}},
    {"LAST 3 DAYS", "Last 3 Days", -1, -1, {false, true, false, false, 0, 0, -3, 0, 0}},
    {"LAST 5 DAYS", "Last 5 Days", -1, -1, {false, true, false, false, 0, 0, -5, 0, 0}},
    {"THIS WEEK", "This Week", 5, 3, {false, true, false, false, 0, 0, 0, 0, -1}},
    {"LAST WEEK", "Last Week", 2, 2, {false, true, false, false, 0, 0, -7, 0, -1}},
    {"THIS MONTH", "This Month", 4, 1, {false, true, true, false, 0, 0, 0, 0, 0}},
    {"LAST MONTH", "Last Month", 1, 0, {false, true, true, false, 0, -1, 0, 0, 0}},
    {"THIS YEAR", "This Year", 3, -1, {false, true, true, true, 0, 0, 0, 0, 0}},
    {"LAST YEAR", "Last Year", 0, -1, {false, true, true, true, -1, 0, 0, 0, 0}},
};

// The keyword whose Word is `upperWord` exactly; null for none.
const TTimeKeyword* FindTimeKeyword(std::string_view upperWord);

// The captions of the editor's "Start From" list and of its time-range
// lists (without "As Entered Below:"), in their order.
std::vector<std::string_view> StartFromCaptions();
std::vector<std::string_view> RangeCaptions();

}  // namespace mv
