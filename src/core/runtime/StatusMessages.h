#pragma once
// Detail levels and the status messages whose showing depends on them.
//
// A status message carries no level: the poster decides. "Medium" adds one
// line per delivered file or printed report (DeliveredText), so that a
// successful run leaves a trace at the default level; "High" shows the
// progress of report jobs instead, whose lines name the file already. Every
// message other than these (errors, connection changes, "Startup parameters
// loaded.", "SQL = ...", why a group was not started or made nothing) is
// posted at every level.

#include "core/timing/DateTime.h"

#include <string>
#include <string_view>

namespace mv {

// The value of `LogDetail` and of the window's "Detail Level" choice. Stored
// values outside 0..2 are kept as they are; anything from dlHigh up counts
// as high.
enum TDetailLevel : int { dlLow = 0, dlMedium = 1, dlHigh = 2 };

inline constexpr std::string_view kDetailLevelNames[] = {"Low", "Medium", "High"};

// Whether progress messages are posted at `level`.
constexpr bool ShowsProgress(int level) { return level >= dlHigh; }
// Whether each delivery gets its own line (DeliveredText) at `level`: at
// "Medium" only, "High" names the file in its progress lines.
constexpr bool ShowsDeliveries(int level) { return level == dlMedium; }

// Progress messages, posted only when ShowsProgress(). Each of the
// "...Group: " texts is followed by the group number, kReportNamePart and
// the report title (see GroupStatusText).
inline constexpr std::string_view kProgressThreadStarted = "Thread started.  Group: ";
inline constexpr std::string_view kProgressOpenReport = "Open report files.  Group: ";
inline constexpr std::string_view kProgressToPrinter = "Output to printer.  Group: ";
inline constexpr std::string_view kProgressToFile = "Output to file.  Group: ";
inline constexpr std::string_view kProgressThreadStopped = "Thread stopped.  Group: ";
inline constexpr std::string_view kProgressThreadFreed = "Thread freed.  Group: ";
inline constexpr std::string_view kProgressFileName = "File Name: ";  // + output file name
inline constexpr std::string_view kProgressReadyToRun = "Now ready to run the report.";
inline constexpr std::string_view kProgressFinished = "Finish the report.";
// Posted at every level: an empty report set to be suppressed, or a
// cancelled one, delivers no file and runs no after-run program.
inline constexpr std::string_view kNothingDelivered =
    "No report produced (no rows, or cancelled); after-run programs not run.  Group: ";

inline constexpr std::string_view kReportNamePart = " Report Name: ";

// "<prefix><group number> Report Name: <title>", e.g.
// "Thread started.  Group: 3 Report Name: Daily Rainfall".
inline std::string GroupStatusText(std::string_view prefix, int groupIndex,
                                   std::string_view reportTitle) {
    std::string s(prefix);
    s += std::to_string(groupIndex);
    s += kReportNamePart;
    s += reportTitle;
    return s;
}

// How a period or a time is written in the lines below.
inline constexpr std::string_view kMessageTimePattern = "yyyy-mm-dd hh:nn";

// "3 (Daily summary)", or "3" for a report without a title.
inline std::string GroupWithTitle(int groupIndex, std::string_view reportTitle) {
    std::string s = std::to_string(groupIndex);
    if (!reportTitle.empty()) {
        s += " (";
        s += reportTitle;
        s += ')';
    }
    return s;
}

// "3 - Daily summary": a group in the start-now list and "Next Group"; "3"
// for a report without a title. `mark` (" (held)") follows the number.
inline std::string GroupCaption(int groupIndex, std::string_view reportTitle, std::string_view mark = {}) {
    std::string s = std::to_string(groupIndex);
    s += mark;
    if (!reportTitle.empty()) {
        s += " - ";
        s += reportTitle;
    }
    return s;
}

// Posted at every level when "Start Process Now" passes over a chosen group:
// "Group 3 (Daily summary) not started: <why>".
inline std::string NotStartedText(int groupIndex, std::string_view reportTitle, std::string_view why) {
    return "Group " + GroupWithTitle(groupIndex, reportTitle) + " not started: " + std::string(why);
}
inline constexpr std::string_view kNotStartedDisabled = "it is disabled. Enable it in the group editor.";
inline constexpr std::string_view kNotStartedRunning =
    "its report is running now. Wait for it to end, or stop it with \"Stop Process\".";

// Posted at every level by a job that found no period due: "Group 3: nothing
// owed before 2026-12-14 00:00." (the start of the period it owes next).
inline std::string NothingOwedText(int groupIndex, TDateTime nextPeriodStart) {
    return "Group " + std::to_string(groupIndex) + ": nothing owed before " +
           FormatDateTime(kMessageTimePattern, nextPeriodStart) + ".";
}

// Several instances on one site: a period another instance delivered (the
// group moves past it), and one another instance is making (left to it).
inline std::string MadeElsewhereText(int groupIndex, TDateTime period, std::string_view instance) {
    return "Group " + std::to_string(groupIndex) + ": the period " + FormatDateTime(kMessageTimePattern, period) +
           " was made by instance " + (instance.empty() ? std::string("(unnamed)") : std::string(instance)) +
           "; it is not made again.";
}
inline std::string HeldElsewhereText(int groupIndex, TDateTime period, std::string_view instance) {
    return "Group " + std::to_string(groupIndex) + ": the period " + FormatDateTime(kMessageTimePattern, period) +
           " is being made by instance " + std::string(instance) + "; this instance leaves it to it.";
}

// Posted at "Medium" (ShowsDeliveries) for each delivered period:
// "Group 3 (Daily summary): period 2026-12-13 00:00 written to <file>." or
// "... printed on <printer>." (`printer` empty: the default printer).
inline std::string DeliveredText(int groupIndex, std::string_view reportTitle, TDateTime period, bool toFile,
                                 std::string_view fileOrPrinter) {
    std::string s = "Group " + GroupWithTitle(groupIndex, reportTitle) + ": period " +
                    FormatDateTime(kMessageTimePattern, period);
    if (toFile) s += " written to " + std::string(fileOrPrinter);
    else if (fileOrPrinter.empty()) s += " printed on the default printer";
    else s += " printed on " + std::string(fileOrPrinter);
    return s + ".";
}

// Whether `text` (without its time stamp) is one of the progress messages
// above: a journal files those as debug.
inline bool IsProgressMessage(std::string_view text) {
    for (std::string_view p : {kProgressThreadStarted, kProgressOpenReport, kProgressToPrinter, kProgressToFile,
                               kProgressThreadStopped, kProgressThreadFreed, kProgressFileName, kProgressReadyToRun,
                               kProgressFinished})
        if (text.substr(0, p.size()) == p) return true;
    return false;
}

}  // namespace mv
