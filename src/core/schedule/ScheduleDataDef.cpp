/*
 * Builds, copies and checks schedule groups and does the day/time arithmetic of their intervals.
 * TVidUduzadevGroups owns each group through a unique_ptr, so the references handed out by Add and
 * Items stay valid until that group is deleted. HeldByNumber scans the groups in container order,
 * so the earlier of two groups with the same number always wins. SplitInterval and JoinInterval
 * work as a pair: the editor splits an Interval into its parts and joins the parts back after an
 * edit.
 */
#include "core/schedule/ScheduleDataDef.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <random>
#include <stdexcept>

#include "core/timing/Clock.h"

namespace mv {

TVidUduzadevGroupItem::TVidUduzadevGroupItem() : TVidUduzadevGroupItem(Now()) {}

TVidUduzadevGroupItem::TVidUduzadevGroupItem(TDateTime now) : BaseTime(DateOf(now)) {}

namespace {

// When `to` and `from` are the same vector (a group assigned to itself), inserting from its own
// range could use iterators that the insert has made invalid. A copy is taken first, so each line
// simply appears twice.
void AppendLines(std::vector<std::string>& to, const std::vector<std::string>& from)
{
    if (&to == &from) {
        std::vector<std::string> copy(from);
        to.insert(to.end(), copy.begin(), copy.end());
    } else {
        to.insert(to.end(), from.begin(), from.end());
    }
}

} // namespace

// Running, RetryAt, FailedPeriod and FailedAttempts are never touched here. The four lists are
// appended rather than replaced, so only an empty target ends up holding exactly the source's
// lines.
void TVidUduzadevGroupItem::Assign(const TVidUduzadevGroupItem& source)
{
    GroupName = source.GroupName;
    RGIndex = source.RGIndex;
    GroupId = source.GroupId;
    WaitForData = source.WaitForData;
    DataDeadlineHours = source.DataDeadlineHours;
    Enabled = source.Enabled;
    Report.Assign(source.Report);
    BaseTime = source.BaseTime;
    IntType = source.IntType;
    Interval = source.Interval;
    StartFrom = source.StartFrom;
    BeforeRun = source.BeforeRun;
    AfterRun = source.AfterRun;
    Output = source.Output;
    Printer = source.Printer;
    OutputDir = source.OutputDir;
    OutputName = source.OutputName;
    OutputPrefix = source.OutputPrefix;
    OutputSuffix = source.OutputSuffix;
    OutputFormat = source.OutputFormat;
    PeriodStart = source.PeriodStart;
    Period = source.Period;
    NextRun = source.NextRun;
    CatchUpRun = source.CatchUpRun;
    EvaluatedFrom = source.EvaluatedFrom;
    TimeFrom = source.TimeFrom;
    TimeTo = source.TimeTo;
    AbsTimeFrom = source.AbsTimeFrom;
    AbsTimeTo = source.AbsTimeTo;
    Filter = source.Filter;
    AppendLines(Stations, source.Stations);
    AppendLines(Sensors, source.Sensors);
    AppendLines(OtherParams, source.OtherParams);
    AppendLines(SpecialParams, source.SpecialParams);
}

std::string NewGroupId()
{
    // random_device reads the kernel's entropy source (getrandom) on Linux.
    std::random_device source;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    id.reserve(32);
    // Each of the four 32-bit draws gives eight hex digits, taken from the lowest nibble up:
    // 0x1234abcd becomes "dcba4321".
    for (int i = 0; i < 4; ++i) {
        std::uint32_t bits = source();
        for (int d = 0; d < 8; ++d, bits >>= 4)
            id += kHex[bits & 0xF];
    }
    return id;
}

bool IsGroupId(std::string_view text)
{
    // Empty text, or text longer than 64 characters, is refused before any character is looked at.
    return !text.empty() && text.size() <= 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
                      c == '_';
           });
}

void ApplyStartFromRule(TVidUduzadevGroupItem& group)
{
    const auto& sp = group.SpecialParams;
    // StartFrom is changed only when both checks hold: the report has no TimeRange, and
    // "pReportTime" is missing from SpecialParams. Otherwise it is left as it is.
    if (!group.Report.TimeRange && std::find(sp.begin(), sp.end(), kReportTimeParam) == sp.end())
        group.StartFrom = "Now";
}

TVidUduzadevGroups::TVidUduzadevGroups() { FItems.reserve(16); }

TVidUduzadevGroups::~TVidUduzadevGroups() { Clear(); }

TVidUduzadevGroupItem& TVidUduzadevGroups::Add(std::unique_ptr<TVidUduzadevGroupItem> group)
{
    if (!group)
        throw std::invalid_argument("TVidUduzadevGroups::Add: no group");
    FItems.push_back(std::move(group));
    return *FItems.back();
}

void TVidUduzadevGroups::CheckIndex(int index) const
{
    if (index < 0 || index >= Count())
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
}

TVidUduzadevGroupItem& TVidUduzadevGroups::Items(int index) const
{
    CheckIndex(index);
    return *FItems[static_cast<std::size_t>(index)];
}

void TVidUduzadevGroups::Delete(int index)
{
    CheckIndex(index);
    FItems.erase(FItems.begin() + index);
}

void TVidUduzadevGroups::Clear()
{
    // Groups are popped from the back, so the last group is destroyed first.
    while (!FItems.empty())
        FItems.pop_back();
}

const TVidUduzadevGroupItem* HeldByNumber(const TVidUduzadevGroups& groups, const TVidUduzadevGroupItem& group)
{
    // Only numbers a group can be given collide: a group read without its
    // section has number 0, as does every other such group, and is disabled.
    if (group.RGIndex < 1 || group.RGIndex > kMaxGroupNumber)
        return nullptr;
    // The scan stops at `group` itself, so only groups before it can hold it. The first group of a
    // duplicate pair is therefore never held.
    for (int i = 0; i < groups.Count(); ++i) {
        const TVidUduzadevGroupItem& g = groups.Items(i);
        if (&g == &group)
            return nullptr;
        if (g.RGIndex == group.RGIndex)
            return &g;
    }
    return nullptr;
}

std::string DuplicateNumberMessage(const TVidUduzadevGroupItem& first, const TVidUduzadevGroupItem& held)
{
    const std::string number = std::to_string(held.RGIndex);
    return "Groups \"" + first.GroupName + "\" and \"" + held.GroupName + "\" have the same number " + number +
           " (RGIndex); group numbers must be unique. \"" + first.GroupName + "\" runs; \"" + held.GroupName +
           "\" is held: it does not run, and the schedule file keeps its section as it is. To run it, give it a "
           "free number with Renumber in Options > Edit Setup Parameters, or stop the program and set its "
           "RGIndex in the file to a number from 1 to 999 that no other group has.";
}

// Numbers are compared as decimal text, so a taken "01" does not use up 1. With taken
// {"1","2","4"} the result is 3.
int FreeGroupNumber(const std::vector<std::string>& taken) {
    for (int n = 1; n <= kMaxGroupNumber; ++n)
        if (std::find(taken.begin(), taken.end(), std::to_string(n)) == taken.end()) return n;
    return 0;
}

TIntervalParts SplitInterval(TDateTime interval)
{
    // Rounding to whole milliseconds comes first. For 2.9999999999 days, the value 259199999.99 ms
    // rounds to 259200000, which is 3 days and a time of 0.
    const double ms = std::round(interval * kMSecsPerDay);
    // Beyond what a long long holds (some 100 billion days) there is no count to show.
    if (!(std::fabs(ms) < static_cast<double>(LLONG_MAX)))
        return {};
    constexpr long long kDay = static_cast<long long>(kMSecsPerDay);
    const long long whole = static_cast<long long>(ms);
    long long days = whole / kDay;
    long long rest = whole % kDay;
    // Integer division truncates toward zero. For -0.25 days: whole is -21600000, days is 0 and
    // rest is -21600000, which this branch turns into days -1 and a time of 0.75.
    if (rest < 0) {
        --days;
        rest += kDay;
    }
    return {days, static_cast<double>(rest) / kMSecsPerDay};
}

TDateTime JoinInterval(TDateTime old, std::optional<int> days, std::optional<TDateTime> timeOfDay)
{
    // A missing part keeps the floor-based split of `old`. For old 2.5 and days 3 with no time,
    // the result is 3.5; a negative old such as -0.25 keeps its time of 0.75.
    const double oldDays = std::floor(old);
    return (days ? *days : oldDays) + timeOfDay.value_or(old - oldDays);
}

} // namespace mv
