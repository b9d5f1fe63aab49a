// The after-run programs of a group: the field read into entries
// (ParseAfterRun), and the entries run after a delivered report
// (TWorkThread::RunAfterPrograms).
#include "core/runtime/AfterRun.h"

#include "core/runtime/RunTimes.h"
#include "core/runtime/WorkThread.h"
#include "core/timing/FormatText.h"
#include "platform/text/Text.h"

#include <algorithm>
#include <filesystem>

namespace mv {

namespace fs = std::filesystem;

std::vector<TAfterRunEntry> ParseAfterRun(std::string_view text) {
    std::vector<TAfterRunEntry> entries;
    std::size_t from = 0;
    while (from <= text.size()) {
        const std::size_t comma = text.find(',', from);
        std::string_view entry = text.substr(from, comma == std::string_view::npos ? std::string_view::npos
                                                                                    : comma - from);
        from = comma == std::string_view::npos ? text.size() + 1 : comma + 1;

        entry.remove_prefix(std::min(entry.find_first_not_of(' '), entry.size()));
        const std::size_t q1 = entry.find('"');
        const std::size_t q2 = q1 == std::string_view::npos ? std::string_view::npos : entry.find('"', q1 + 1);
        TAfterRunEntry parsed{std::string(entry.substr(0, q1)), std::nullopt};
        if (q2 == std::string_view::npos) {
            // No quoted file: the program runs alone; a blank entry is nothing to run.
            if (parsed.Program.empty()) continue;
        } else {
            parsed.File = std::string(entry.substr(q1 + 1, q2 - q1 - 1));
        }
        entries.push_back(std::move(parsed));
    }
    return entries;
}

void TWorkThread::RunAfterProgramsOnce(const TPeriodKey& period, const std::string& programs,
                                       const std::string& outputFile) {
    ILedgerStore* const ledger = Ledger();
    bool recorded = false;
    if (ledger) {
        const TLedgerStatus marked = ledger->MarkAfterRunStarted(period);
        if (marked.Code == TLedgerStatus::TCode::Refused) {
            // Started before for this period (the period was made again, or
            // the program stopped after they started): never twice.
            Post("Group " + std::to_string(FGroup.RGIndex) + ": the after-run programs of the period " +
                 FormatDateTime(kStartFromPattern, period.PeriodStart) +
                 " were started before; they are not run again.");
            return;
        }
        // A ledger that cannot say runs them as without one.
        LedgerTrouble(period, marked);
        recorded = marked.Ok();
    }
    RunAfterPrograms(programs, outputFile, recorded ? &period : nullptr);
}

void TWorkThread::RunAfterPrograms(const std::string& programs, const std::string& outputFile,
                                   const TPeriodKey* period) {
    ILedgerStore* const ledger = period ? Ledger() : nullptr;
    const auto record = [&](int index, const std::string& program, std::optional<int> exitCode, std::string outcome) {
        if (ledger)
            LedgerTrouble(*period, ledger->RecordAfterRunStatus(
                                       *period, TAfterRunStatus{index, program, exitCode, std::move(outcome)}));
    };
    int index = -1;
    for (const TAfterRunEntry& entry : ParseAfterRun(programs)) {
        ++index;
        const std::string& program = entry.Program;
        std::string fileArgument;
        if (entry.File) {
            const std::string& argument = *entry.File;
            std::error_code ec;
            if (text::EqualsNoCase(argument, outputFile)) {
                fileArgument = outputFile;
            } else if (!argument.empty() && fs::exists(argument, ec)) {
                fileArgument = argument;
            } else {
                // This entry is not run; the later ones are still examined.
                Post(FormatText("Error 1706: Run file %p does not exist.", {TFormatArg(argument)}));
                record(index, program, std::nullopt, "not started: run file \"" + argument + "\" does not exist");
                continue;
            }
        }
        const TProgramOutcome outcome = RunProgram(program, fileArgument, FSettings.ProgramWait);
        if (outcome.Failed()) {
            // The reason (exit status, signal, or why it could not start)
            // is what the user needs to mend the entry.
            std::string shown = program;
            shown.erase(shown.find_last_not_of(' ') + 1);
            Post(FormatText("Error 1707: Error running program %p: %p.",
                            {TFormatArg(shown), TFormatArg(outcome.Describe())}));
        }
        if (!outcome.Started)
            record(index, program, std::nullopt, "not started: " + outcome.Describe());
        else if (!outcome.Finished)
            record(index, program, std::nullopt, "still running");
        else if (outcome.Exited)
            record(index, program, outcome.ExitCode, "exit status " + std::to_string(outcome.ExitCode));
        else
            record(index, program, std::nullopt, "killed by signal " + std::to_string(outcome.Signal));
    }
}

}  // namespace mv
