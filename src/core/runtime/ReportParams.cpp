// The report's parameters for one period (TWorkThread::FillParameters):
// the time range, site and sensor lists and report time the scheduler
// fills itself, and the group's own "name=value" lines for the others.
#include "core/runtime/WorkThread.h"

#include "core/runtime/RunTimes.h"
#include "engine/TRpe.h"
#include "platform/text/Text.h"

#include <algorithm>
#include <stdexcept>

namespace mv {

// A range that cannot be computed leaves DataStart and DataEnd at 0, as they are for a report
// without a time range.
TAttemptInfo AttemptInfoOf(const TVidUduzadevGroupItem& group) {
    TAttemptInfo info{group.RGIndex, group.Report.Key, group.Report.Title, 0, 0};
    if (group.Report.TimeRange) {
        try {
            const TReportTimeRange range = GroupDataRange(group);
            info.DataStart = range.From;
            info.DataEnd = range.To;
        } catch (const std::exception&) {
            // The job's parameters fail on the same range, and say why.
        }
    }
    return info;
}

// Fills every parameter field of the engine. StartTime, EndTime, SiteList, SensorList and the
// report-time parameter are filled by the scheduler; all other fields come from the group's
// "name=value" lines. Posts an error and returns EndJob on failure, returns LeaveLoop when the job
// is terminated during a special field, and returns Done otherwise.
TWorkThread::TParamResult TWorkThread::FillParameters(TRpe& rpe) {
    TVidUduzadevGroupItem& g = FGroup;
    auto& fields = rpe.ParamFields();
    const int count = fields.Count();
    for (int i = 0; i < count; ++i) {
        // Field i is selected before Item() is read on each pass.
        fields.SetNumber(i);
        auto& item = fields.Item();
        const std::string n = item.Name();
        const bool special = n == "StartTime" || n == "EndTime" || n == "SiteList" || n == "SensorList" ||
                             n == kReportTimeParam;
        if (special) {
            try {
                const TReportItem& r = g.Report;
                // StartTime and EndTime are only set when the report takes a time range; otherwise
                // they fall through to the later branches.
                if (r.TimeRange && (n == "StartTime" || n == "EndTime")) {
                    const TReportTimeRange range = GroupDataRange(g);
                    item.SetCurrentValue(TRpe::DateTimeToEngineText(n == "StartTime" ? range.From : range.To));
                } else if ((r.SiteLists && n == "SiteList") || (r.SensorLists && n == "SensorList")) {
                    item.CurrentValues().Clear();
                    for (const std::string& line : n == "SiteList" ? g.Stations : g.Sensors)
                        item.CurrentValues().Add(line);
                } else if (n == kReportTimeParam) {
                    item.CurrentValues().Clear();
                    // The report time is the date part of the period start.
                    item.SetCurrentValue(TRpe::DateTimeToEngineText(DateOf(g.PeriodStart)));
                } else if (Terminated()) {
                    return TParamResult::LeaveLoop;
                }
            } catch (const std::exception&) {
                FParamError = "Error 1703: Unable to set report run parameters.";
                Post(FParamError);
                return TParamResult::EndJob;
            }
            continue;
        }
        if (item.IsLinked()) continue;
        const auto line = std::find_if(g.OtherParams.begin(), g.OtherParams.end(), [&](const std::string& l) {
            // Compares the text before the first '=' without regard to case. A line without '=' is
            // compared whole. Example: "Unit=mm" matches the field "unit".
            return text::EqualsNoCase(std::string_view(l).substr(0, l.find('=')), n);
        });
        if (line == g.OtherParams.end()) {
            FParamError = "Error 1704: Param not defined.  Check setup again.";
            Post(FParamError);
            return TParamResult::EndJob;
        }
        const auto eq = line->find('=');
        // A matching line with no '=' sets an empty value.
        const std::string value = eq == std::string::npos ? std::string() : line->substr(eq + 1);
        item.CurrentValues().Clear();
        // A Boolean takes no list of values: only its current value sets it.
        if (item.ParamType() == TRpParamFieldType::pfBoolean)
            item.SetCurrentValue(value);
        else
            item.CurrentValues().Add(value);
    }
    return TParamResult::Done;
}

}  // namespace mv
