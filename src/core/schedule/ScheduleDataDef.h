#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/schedule/ReportItem.h"
#include "core/timing/DateTime.h"
#include "core/timing/OutputFormats.h"

namespace mv {

// How often a group runs. The numbers are the schedule file's "IntType"; a
// number outside them read from a file is held as it is: such a group gets
// no run times, and the editor shows it as Daily.
enum class TIntervalKind : std::int8_t {
    OneHour = 0,
    SixHours = 1,
    TwelveHours = 2,
    Daily = 3,
    Weekly = 4,
    Monthly = 5,
    AsEntered = 6,  // every Interval
};

// Where a group's report goes. The numbers are the schedule file's "Output";
// a number outside them read from a file is held as it is: its job fails as
// with None, and the editor shows it as Printer.
enum class TOutputKind : std::int32_t { None = 0, Printer = 1, File = 2 };

// One schedule group: which report runs, when and how often, over which
// data period, with which selection and parameters, where the output goes;
// plus the run state the scheduler keeps for it.
//
// How long a group that waits for data waits at most, in hours after the
// end of a period's data range.
inline constexpr int kDefaultDataDeadlineHours = 6;
inline constexpr int kMinDataDeadlineHours = 1;
inline constexpr int kMaxDataDeadlineHours = 720;

// Not copyable: a copy is made with Assign(), whose rules (lists appended,
// run flag left alone) differ from a plain copy.
class TVidUduzadevGroupItem {
public:
    // Defaults of a new group; BaseTime is the date of `now` at 00:00.
    explicit TVidUduzadevGroupItem(TDateTime now);
    // The same at Now() (CurrentClock()).
    TVidUduzadevGroupItem();
    TVidUduzadevGroupItem(const TVidUduzadevGroupItem&) = delete;
    TVidUduzadevGroupItem& operator=(const TVidUduzadevGroupItem&) = delete;

    // Copies every field but Running and the retry state from `source`; the
    // four lists get the source's lines appended after the lines they already hold.
    void Assign(const TVidUduzadevGroupItem& source);

    TReportItem Report;       // catalog entry of the group's report
    bool Enabled = false;     // runs on schedule; disabled groups are never queued
    TDateTime BaseTime = 0;   // the time of day the run grid is laid on; only the time is stored
    TIntervalKind IntType = TIntervalKind::Daily;
    TDateTime Interval = 0;   // duration in days for AsEntered (whole days plus a fraction)
    std::string BeforeRun;    // kept with the group; nothing runs it
    std::string AfterRun;     // comma-separated programs run after each report
    std::string StartFrom = "Now"; // start of the next period: empty, a time keyword or a date-time text
    TOutputKind Output = TOutputKind::File;
    std::string Printer;      // printer name for Output Printer
    std::string OutputDir;    // folder of the output file
    std::string OutputName;   // base name pattern of the output file, with date tokens
    std::string OutputPrefix; // kept with the group; not used in naming
    std::string OutputSuffix; // kept with the group; not used in naming
    TOutputFormat OutputFormat = TOutputFormat::PDF; // for Output File
    std::string TimeFrom;     // start of the data range: a time keyword or "As Entered Below:"
    std::string TimeTo;       // end of the data range, likewise
    TDateTime AbsTimeFrom = 0; // used when TimeFrom is "As Entered Below:"
    TDateTime AbsTimeTo = 0;   // used when TimeTo is "As Entered Below:"
    std::string Filter;       // filter file the editor narrows the station list with
    std::vector<std::string> Stations;      // station identifiers, one per line
    std::vector<std::string> Sensors;       // sensor names, parallel to Stations when sensor lists are used
    std::vector<std::string> OtherParams;   // "name=value" per ordinary report parameter
    std::vector<std::string> SpecialParams; // special parameter names; in practice empty or "pReportTime"
    std::string GroupName;    // "RptSchGroup:" + RGIndex; names the group's section in the schedule file
    std::int32_t RGIndex = 0; // group number shown to the operator, 1..999
    // The group's identity in the period ledger: unlike RGIndex, never given
    // to another group, so a new group that takes a deleted group's number
    // does not inherit its periods. Empty until one is given.
    std::string GroupId;
    // Wait for data: a period whose report declares a readiness query is
    // made only once its data are complete, or at the latest
    // DataDeadlineHours after its data range ends (then marked incomplete).
    bool WaitForData = false;
    int DataDeadlineHours = kDefaultDataDeadlineHours;  // kMinDataDeadlineHours..kMaxDataDeadlineHours

    // Run state, never stored.
    TDateTime PeriodStart = 0; // start of the next period to report on
    TDateTime Period = 0;      // length of the current period in days
    TDateTime NextRun = 0;     // first run-grid time at or after PeriodStart; -1 without a schedule
    TDateTime CatchUpRun = 0;  // first run-grid time at or after the last full evaluation
    std::string EvaluatedFrom; // the StartFrom text PeriodStart was last evaluated from
    bool Running = false;      // a report job for this group is running
    // Retry state, never stored and not copied by Assign (a copy is another
    // group, or a job's copy, whose end the scheduler hands back field by field).
    TDateTime RetryAt = 0;     // > 0: start again then (a failed period's retry, or a job's hold) unless due earlier
    TDateTime FailedPeriod = 0; // the period of the current run of failures; 0: none
    int FailedAttempts = 0;    // consecutive failures of FailedPeriod

    bool operator==(const TVidUduzadevGroupItem&) const = default;
};

// A new group identity (GroupId): 32 lower-case hexadecimal digits, 128
// random bits from the system's entropy source, so that no two groups of any
// schedule file, nor a group and a deleted one, share one.
std::string NewGroupId();
// Whether `text` can be a group identity as read from a file: 1 to 64
// letters, digits, "-" or "_" (NewGroupId's form among them), so that a
// hand-edited one stays plain text in messages and the ledger.
bool IsGroupId(std::string_view text);

// The special parameter that makes a report take its period's date.
inline constexpr const char* kReportTimeParam = "pReportTime";

// A group whose report takes no time range and no "pReportTime" has no
// period of its own to continue from: its StartFrom becomes "Now".
void ApplyStartFromRule(TVidUduzadevGroupItem& group);

// How many report jobs may run at once when the schedule file sets no
// "MaxJobs": a few jobs keep a workstation and the database busy enough,
// and each job holds a database connection of its own (a PostgreSQL server
// allows 100 by default, shared with every other client).
inline constexpr int kDefaultMaxJobs = 4;
inline constexpr int kMaxMaxJobs = 999;

// The ordered groups of the scheduler; owns them. Indexes run 0..Count()-1
// in insertion order.
class TVidUduzadevGroups {
public:
    TVidUduzadevGroups();
    ~TVidUduzadevGroups();
    TVidUduzadevGroups(const TVidUduzadevGroups&) = delete;
    TVidUduzadevGroups& operator=(const TVidUduzadevGroups&) = delete;

    // Appends at index Count(); returns the group now owned here.
    TVidUduzadevGroupItem& Add(std::unique_ptr<TVidUduzadevGroupItem> group);
    // Throws std::out_of_range for an index outside 0..Count()-1.
    TVidUduzadevGroupItem& Items(int index) const;
    int Count() const { return static_cast<int>(FItems.size()); }
    // Destroys the group at `index` and moves the later ones down by one.
    void Delete(int index);
    // Deletes every group, from the last one down.
    void Clear();

private:
    void CheckIndex(int index) const;

    std::vector<std::unique_ptr<TVidUduzadevGroupItem>> FItems;
};

// Group numbers must be unique. A group whose number an earlier group (in
// container order) already has is held: it is neither queued nor started,
// and the schedule file keeps its section as read, until it is given a
// free number. The earlier group is returned; null for a group not held.
// Numbers outside 1..999 (a group without its section reads as 0) hold none.
const TVidUduzadevGroupItem* HeldByNumber(const TVidUduzadevGroups& groups, const TVidUduzadevGroupItem& group);
// What is wrong and how to mend it, naming both sections.
std::string DuplicateNumberMessage(const TVidUduzadevGroupItem& first, const TVidUduzadevGroupItem& held);

inline constexpr int kMaxGroupNumber = 999;

// First group number that none of `taken` uses (compared as whole decimal
// texts), 1..999; 0 when all are taken.
int FreeGroupNumber(const std::vector<std::string>& taken);

// An Interval as the operator edits it: a count of whole days and a time of
// day. Whole milliseconds first, so that 2.9999999999 days is 3 days
// 00:00:00 rather than 2 days and a time that rounds up to 24:00:00. A
// negative interval gives negative days and a time of day from 0 to 1.
// Non-finite values give 0 days 00:00:00.
struct TIntervalParts {
    long long Days = 0;
    TDateTime TimeOfDay = 0;
    bool operator==(const TIntervalParts&) const = default;
};
TIntervalParts SplitInterval(TDateTime interval);

// The Interval from the edited parts; a part that does not read (nullopt)
// keeps its value in `old`, so that a typing slip never changes the other.
TDateTime JoinInterval(TDateTime old, std::optional<int> days, std::optional<TDateTime> timeOfDay);

} // namespace mv
