#include "core/runtime/WorkThread.h"

#include "core/catalog/ReportFile.h"
#include "core/ledger/FileDigest.h"
#include "core/runtime/DataWait.h"
#include "core/runtime/RunTimes.h"
#include "core/runtime/StatusMessages.h"
#include "core/timing/Clock.h"
#include "core/timing/OutputFileName.h"
#include "engine/TRpe.h"
#include "platform/odbc/Odbc.h"
#include "platform/tempfiles/StaleTemporaries.h"
#include "platform/text/Text.h"

#include <algorithm>
#include <ctime>
#include <stdexcept>
#include <thread>
#include <utility>

namespace mv {

namespace {

constexpr std::string_view kError1700 = "Error 1700: ";

// Partial exports of this group's own file names that a killed run left in
// its folder: one scan of the folder when the job starts.
std::vector<std::string> RemoveStaleExports(const TVidUduzadevGroupItem& g, const std::string& appDir) {
    const TOutputFileSpec naming{g.OutputDir, g.OutputName, g.OutputFormat, g.PeriodStart};
    const std::string folder = OutputFolderOf(naming, appDir);
    const platform::TStaleRemoval removal = platform::RemoveStaleExportTemporaries(
        folder, [&naming](std::string_view name) { return IsOutputFileNameOf(naming, name); }, std::time(nullptr));
    std::vector<std::string> lines = platform::StaleRemovalMessages(removal, "in \"" + folder + "\"");
    for (std::string& line : lines) line = "Group " + std::to_string(g.RGIndex) + ": " + line;
    return lines;
}

// Ends RunJob after its message has been posted.
struct TJobEnded {};

}  // namespace

TWorkThread::TWorkThread(std::shared_ptr<TJobHost> host, TJobSettings settings)
    : FHost(std::move(host)), FSettings(std::move(settings)) {}

TWorkThread::~TWorkThread() = default;

void TWorkThread::Start() {
    FHost->ThreadStarting();
    try {
        std::thread([self = shared_from_this()] {
            self->Execute();
            self->FFinished.store(true, std::memory_order_release);
            // Counted as ended before the end call is queued: the main
            // thread may start another job as soon as it takes that call,
            // and the job bound counts live threads too.
            self->FHost->ThreadEnded();
            self->FHost->JobEnded(self);
        }).detach();
    } catch (...) {
        FHost->ThreadEnded();
        throw;
    }
}

std::optional<TDeliveredPeriod> TWorkThread::LastDelivered() const {
    std::lock_guard lock(FDeliveredLock);
    return FDelivered;
}

std::vector<TDateTime> TWorkThread::TakeMadePeriods() {
    std::lock_guard lock(FDeliveredLock);
    return std::exchange(FMade, {});
}

void TWorkThread::Made(TDateTime period) {
    std::lock_guard lock(FDeliveredLock);
    FMade.push_back(RoundToMillisecond(period));
}

void TWorkThread::Failed(TDateTime period, const std::string& error) {
    // As Post shows it: whoever is told of the failure gets no password either.
    FFailure = TJobFailure{RoundToMillisecond(period), odbc::RedactPassword(error)};
}

void TWorkThread::PostFailure(const std::string& error) {
    Post(error);
    FailedFirst(error);
}

void TWorkThread::FailedFirst(const std::string& error) {
    const TVidUduzadevGroupItem& g = FGroup;
    if (!FSettings.OnlyPeriods.empty())
        Failed(FSettings.OnlyPeriods.front(), error);
    else if (g.Enabled && g.Period > 0 && g.PeriodStart <= Now())
        Failed(g.PeriodStart, error);
}

void TWorkThread::Post(std::string_view text) {
    // A text may quote a connection string; its PWD= value goes. The
    // password itself is taken out where a driver's text is read (the ODBC
    // layer), so our own words, numbers and file names are never rewritten.
    FHost->PostStatus(odbc::RedactPassword(text));
}

void TWorkThread::Progress(std::string_view prefix) {
    if (FHost->ShowsProgress()) Post(GroupStatusText(prefix, FGroup.RGIndex, FGroup.Report.Title));
}

void TWorkThread::Execute() {
    Progress(kProgressThreadStarted);
    try {
        TRpe rpe;
        try {
            RunJob(rpe);
        } catch (const std::exception& e) {
            PostFailure(std::string(kError1700) + e.what());
        }
    } catch (const std::exception& e) {
        PostFailure(std::string(kError1700) + e.what());
    } catch (...) {
        PostFailure(std::string(kError1700) + "unknown error");
    }
    Progress(kProgressThreadStopped);
}

std::string TWorkThread::FindReportFile() const {
    return ResolveReportFile(FGroup.Report.FileName, FSettings.AppDir);
}

ILedgerStore* TWorkThread::Ledger() const {
    return FSettings.Ledger && !FGroup.GroupId.empty() ? FSettings.Ledger.get() : nullptr;
}

void TWorkThread::LedgerTrouble(const TPeriodKey& period, const TLedgerStatus& status) {
    if (status.Ok() || FLedgerTroublePosted) return;
    FLedgerTroublePosted = true;
    Post("Group " + std::to_string(FGroup.RGIndex) + ": the period ledger could not record the period " +
         FormatDateTime(kStartFromPattern, period.PeriodStart) + ": " + status.Message +
         " The reports are delivered all the same; this job posts no further ledger failures.");
}

void TWorkThread::RecordFailure(std::optional<TPeriodKey>& attempt, const std::string& error) {
    if (!attempt) return;
    if (ILedgerStore* ledger = Ledger()) LedgerTrouble(*attempt, ledger->RecordFailed(*attempt, error));
    attempt.reset();
}

void TWorkThread::Step(TJobStep step, const TPeriodKey& period) const {
    if (FSettings.StepHook) FSettings.StepHook(step, period);
}

void TWorkThread::RunJob(TRpe& rpe) {
    TVidUduzadevGroupItem& g = FGroup;
    // "Run Again" is the operator's own request: a disabled group's periods are made too.
    if (!g.Enabled && FSettings.OnlyPeriods.empty()) return;
    // The period whose ledger attempt is open: a failure ends it as failed.
    std::optional<TPeriodKey> attempt;
    try {
        const std::string reportFile = FindReportFile();
        if (reportFile.empty()) {
            PostFailure("Error 1201: Report file does not exist.");
            return;
        }
        Progress(kProgressOpenReport);
        rpe.ClosePrintJob();
        rpe.SetReportName(reportFile);
        rpe.SetProgressDialog(false);

        switch (g.Output) {
        case TOutputKind::Printer:
            Progress(kProgressToPrinter);
            rpe.SetOutput(TRpOutput::toPrinter);
            rpe.Printer().Name = g.Printer;
            break;
        case TOutputKind::File:
            Progress(kProgressToFile);
            rpe.SetOutput(TRpOutput::toExport);
            rpe.ExportOptions().Destination = TRpExportDestination::toFile;
            rpe.ExportOptions().PromptOnOverwrite = false;
            rpe.ExportOptions().PromptForOptions = false;
            rpe.ExportOptions().FileType = OutputFormatInfo(g.OutputFormat).ExportType;
            for (const std::string& line : RemoveStaleExports(g, FSettings.AppDir)) Post(line);
            break;
        default:
            // Nobody watches a preview; fail clearly and keep the period.
            throw std::runtime_error("Group " + std::to_string(g.RGIndex) + std::string(kNoOutputMessage));
        }

        const TConnectionSettings& c = FSettings.Connection;
        rpe.Connect().SetServerName(c.DataSource);
        rpe.Connect().SetUserID(c.UserName);
        rpe.Connect().SetPassword(c.Password);
        rpe.Connect().SetPropagate(true);
        rpe.SetQueryTimeout(c.QueryTimeout);

        if (!FSettings.OnlyPeriods.empty()) {
            // Each period on its own: one that fails does not cost the others.
            for (const TDateTime period : FSettings.OnlyPeriods) {
                if (Terminated()) return;
                g.PeriodStart = period;
                try {
                    if (!RunPeriod(rpe, attempt)) return;
                    Made(period);
                    FinishPeriod();
                } catch (const std::exception& e) {
                    const std::string text = std::string(kError1700) + e.what();
                    Post(text);
                    RecordFailure(attempt, text);
                    Failed(period, text);
                }
            }
            return;
        }

        const TDateTime runStart = Now();
        bool ranAny = false;
        // A clock set back under the job: the periods after the new time wait for it.
        while (g.PeriodStart <= std::min(runStart, Now()) && g.Period > 0) {
            ranAny = true;
            if (FSettings.HoldHook) {
                if (std::optional<TJobHold> hold = FSettings.HoldHook(g)) {
                    FHold = std::move(hold);
                    return;
                }
            }
            const TDateTime period = g.PeriodStart;
            if (!RunPeriod(rpe, attempt)) return;
            if (!std::exchange(FMadeElsewhere, false)) Made(period);
            FinishPeriod();
            // A group that cannot move on must not make the job loop.
            if (!FMoved) return;
            // The main thread saves the new period start at once: a power
            // cut in a long catch-up must not deliver these reports again.
            if (auto self = weak_from_this().lock()) FHost->PeriodDelivered(self);
        }
        // Started with nothing due (at once, by the operator): say why it made nothing.
        if (!ranAny && g.Period > 0) Post(NothingOwedText(g.RGIndex, g.PeriodStart));
    } catch (const TJobEnded&) {
    } catch (const std::exception& e) {
        const std::string text = std::string(kError1700) + e.what();
        Post(text);
        RecordFailure(attempt, text);
        FailedFirst(text);
    }
}

bool TWorkThread::RunPeriod(TRpe& rpe, std::optional<TPeriodKey>& attempt) {
    TVidUduzadevGroupItem& g = FGroup;
    if (Terminated()) return false;
    const TPeriodKey key{g.GroupId, RoundToMillisecond(g.PeriodStart)};
    switch (Claim(key)) {
    case TClaimStep::Make: break;
    case TClaimStep::Skip: return true;
    case TClaimStep::End: return false;
    }
    std::string name;
    if (g.Output == TOutputKind::File) {
        name = BuildOutputFileName(TOutputFileSpec{g.OutputDir, g.OutputName, g.OutputFormat, g.PeriodStart},
                                   FSettings.AppDir);
        rpe.ExportOptions().FileName = name;
        if (FHost->ShowsProgress()) Post(std::string(kProgressFileName) + name);
    }
    ILedgerStore* const ledger = Ledger();
    // The attempt begins once the period is to be made: a period that
    // waits for its data has made no attempt. Whatever fails before it
    // begins is still recorded as the attempt's failure.
    bool begun = false;
    const auto beginAttempt = [&] {
        if (!ledger || begun) return;
        begun = true;
        attempt = key;
        LedgerTrouble(key, ledger->BeginAttempt(key, AttemptInfoOf(g), Now()));
        Step(TJobStep::AttemptBegun, key);
    };
    std::optional<double> completeness;  // set when delivered at the data deadline
    try {
        if (FillParameters(rpe) == TParamResult::EndJob) {
            beginAttempt();
            RecordFailure(attempt, FParamError);
            Failed(g.PeriodStart, FParamError);
            return false;
        }
        if (!DataReadyOrDue(rpe, key, completeness)) return false;
    } catch (...) {
        beginAttempt();
        throw;
    }
    beginAttempt();
    rpe.ParamFields().SetAllowDialog(false);

    if (FSettings.Debug) {
        if (!rpe.SQL().Retrieve())
            throw std::runtime_error("Error 1218: Failed to get SQL string from the report engine.");
        std::string text = "SQL = ";
        for (const std::string& line : rpe.SQL().Query()) text += line + "\r\n";
        Post(text);
    }
    if (Terminated()) {
        RecordFailure(attempt, "Stopped (Stop Process) before its report ran; the period is still owed.");
        return false;
    }
    if (FHost->ShowsProgress()) Post(kProgressReadyToRun);
    // False: the report produced nothing on purpose (empty and set to
    // be suppressed, or cancelled). Its after-run programs would get a
    // file that was not written, or an older one of the same name.
    const bool delivered = rpe.Execute();
    // Rows the report read, when the engine says (the ledger's DataRows).
    const std::optional<std::int64_t> rows = rpe.RowsRead();
    if (!delivered) Post(GroupStatusText(kNothingDelivered, g.RGIndex, g.Report.Title));
    if (ledger) Step(TJobStep::FileWritten, key);
    // The period is made. Every save from here on takes the group's next
    // period (TScheduler::Save), before the ledger's synced write below: a
    // save of another job meanwhile cannot then hide, at the next start,
    // that this period's own save was lost.
    FMoved = FSettings.OnlyPeriods.empty() && MoveOn();
    if (ledger) {
        if (!delivered) {
            LedgerTrouble(key, ledger->RecordEmpty(key, rows));
        } else {
            TDeliveredOutput output;
            output.DataRows = rows;
            if (g.Output == TOutputKind::File) {
                // The engine has renamed the file into place: what it holds now is what was delivered.
                output.OutputPath = name;
                const TFileDigest digest = DigestFile(name);
                if (digest.Ok) {
                    output.OutputSize = digest.Size;
                    output.OutputSha256 = digest.Sha256;
                } else {
                    Post("Group " + std::to_string(g.RGIndex) + ": the period ledger records the file without its "
                         "size and checksum: " + digest.Error);
                }
            } else {
                output.Printer = g.Printer;
                try {
                    output.Copies = rpe.PrintOptions().Copies();
                } catch (const std::exception&) {
                }
            }
            output.Completeness = completeness;
            const TLedgerStatus recorded = ledger->RecordDelivered(key, output);
            LedgerTrouble(key, recorded);
            if (recorded.Ok() && FMoved) {
                std::lock_guard lock(FDeliveredLock);
                if (FDelivered) FDelivered->Recorded = true;
            }
        }
        attempt.reset();
        Step(TJobStep::DeliveryRecorded, key);
    }

    if (delivered && FHost->ShowsDeliveries())
        Post(DeliveredText(g.RGIndex, g.Report.Title, key.PeriodStart, g.Output == TOutputKind::File,
                           g.Output == TOutputKind::File ? name : g.Printer));
    if (delivered && completeness) Post(FDataIncompleteText);
    if (delivered) FAfterRunFile = g.Output == TOutputKind::File ? name : std::string();
    FAfterRunKey = key;
    FAfterRunDue = delivered && (g.Output == TOutputKind::File || g.Output == TOutputKind::Printer) &&
                   !text::TrimSpaces(g.AfterRun).empty();
    return true;
}

bool TWorkThread::DataReadyOrDue(TRpe& rpe, const TPeriodKey& key, std::optional<double>& completeness) {
    TVidUduzadevGroupItem& g = FGroup;
    // "Run Again" is the operator's own request: it makes the period now.
    if (!g.WaitForData || !FSettings.OnlyPeriods.empty()) return true;
    const auto runWithoutWaiting = [&](std::string_view why) {
        if (!FDataNoWaitPosted) Post(DataNoWaitText(g.RGIndex, why));
        FDataNoWaitPosted = true;
        return true;
    };
    const TAttemptInfo info = AttemptInfoOf(g);
    if (info.DataEnd <= 0)
        return runWithoutWaiting("its report takes no data range (StartTime and EndTime) to wait for");
    // A failing readiness query throws: the period fails as a failing report does.
    const std::optional<TDataReadiness> readiness = rpe.DataReadiness();
    if (!readiness)
        return runWithoutWaiting("the report engine in use cannot tell how complete data are (it has no "
                                 "REGetDataReadiness); install the engine that came with the program");
    if (!readiness->Declared)
        return runWithoutWaiting("its report declares no readiness query (<readiness> in the report definition)");
    const TDataJudgement j = JudgeDataReadiness(readiness->CompleteUntil, readiness->Percent, info.DataStart,
                                                info.DataEnd, g.DataDeadlineHours, Now());
    switch (j.Verdict) {
    case TDataVerdict::Complete:
        return true;
    case TDataVerdict::Deadline:
        completeness = j.Percent;
        FDataIncompleteText = DataIncompleteText(g.RGIndex, g.PeriodStart, j);
        return true;
    case TDataVerdict::Wait:
        break;
    }
    if (ILedgerStore* ledger = Ledger()) {
        const TLedgerStatus status = ledger->MarkWaiting(key, info, kDataWaitReason);
        // Refused: the row is running or delivered, which says more than waiting.
        if (status.Code == TLedgerStatus::TCode::Failed) LedgerTrouble(key, status);
    }
    Post(DataWaitText(g.RGIndex, g.PeriodStart, j));
    FHold = TJobHold{j.RecheckAt, std::string(kDataWaitReason)};
    return false;
}

std::optional<TDeliveredOutput> DeliveredSince(const TVidUduzadevGroupItem& group, TDateTime period,
                                               TDateTime attemptBegan, const std::string& appDir) {
    if (group.Output != TOutputKind::File) return std::nullopt;
    const std::string path = BuildOutputFileName(
        TOutputFileSpec{group.OutputDir, group.OutputName, group.OutputFormat, period}, appDir);
    const std::optional<TDateTime> written = LastWritten(path);
    if (!written || *written <= attemptBegan) return std::nullopt;
    TDeliveredOutput output;
    output.OutputPath = path;
    if (const TFileDigest digest = DigestFile(path); digest.Ok) {
        output.OutputSize = digest.Size;
        output.OutputSha256 = digest.Sha256;
    }
    return output;
}

TWorkThread::TClaimStep TWorkThread::Claim(const TPeriodKey& key) {
    ILedgerStore* const ledger = Ledger();
    if (!ledger) return TClaimStep::Make;
    const TVidUduzadevGroupItem& g = FGroup;
    const bool again = !FSettings.OnlyPeriods.empty();
    TClaim claim;
    const TLedgerStatus status = ledger->ClaimPeriod(key, AttemptInfoOf(g), again, claim);
    const auto hold = [&](std::string_view reason) {
        FHold = TJobHold{Now() + static_cast<double>(FSettings.ClaimRetry.count()) / 86400.0, std::string(reason)};
        return TClaimStep::End;
    };
    // Unclaimed is unmade: the server is out of reach, and another instance
    // may be making it.
    if (!status.Ok()) {
        LedgerTrouble(key, status);
        return hold(kStandbyReason);
    }
    switch (claim.Outcome) {
    case TClaimOutcome::Claimed:
        if (claim.TookOver && TakeLeftDelivery(key, claim)) break;
        return TClaimStep::Make;
    case TClaimOutcome::Made:
        Post(MadeElsewhereText(g.RGIndex, g.PeriodStart, claim.Holder));
        break;
    case TClaimOutcome::HeldElsewhere:
        Post(HeldElsewhereText(g.RGIndex, g.PeriodStart, claim.Holder));
        return again ? TClaimStep::End : hold(kClaimedElsewhereReason);
    case TClaimOutcome::NotActive:
        return again ? TClaimStep::End : hold(kStandbyReason);
    }
    // Made already: a "Run Again" job never gets here (it may make it again).
    FMadeElsewhere = true;
    FMoved = MoveOn();
    return TClaimStep::Skip;
}

bool TWorkThread::TakeLeftDelivery(const TPeriodKey& key, const TClaim& claim) {
    const TVidUduzadevGroupItem& g = FGroup;
    if (!claim.LastAttempt) return false;
    // Written after the gone instance's attempt began: its delivery (its
    // clock and the file's are one on a shared output folder).
    const std::optional<TDeliveredOutput> output = DeliveredSince(g, key.PeriodStart, *claim.LastAttempt, FSettings.AppDir);
    if (!output || !Ledger()->RecordDelivered(key, *output).Ok()) return false;
    const std::string& path = output->OutputPath;
    Post("Group " + std::to_string(g.RGIndex) + ": the period " + FormatDateTime(kMessageTimePattern, key.PeriodStart) +
         " was written (\"" + path + "\") by an instance that stopped before the period ledger recorded it; it is "
         "recorded now and not made again.");
    return true;
}

bool TWorkThread::MoveOn() {
    // The period is made: the group moves past it also when the clock was
    // set back under the report (it would be made again otherwise).
    if (!AdvancePeriod(FGroup, std::max(Now(), FGroup.PeriodStart))) return false;
    std::lock_guard lock(FDeliveredLock);
    FDelivered = TDeliveredPeriod{FGroup.StartFrom, FGroup.PeriodStart};
    return true;
}

void TWorkThread::FinishPeriod() {
    try {
        if (FAfterRunDue) RunAfterProgramsOnce(FAfterRunKey, FGroup.AfterRun, FAfterRunFile);
    } catch (const std::exception& e) {
        Post(std::string(kError1700) + e.what());
    }
    FAfterRunDue = false;
    if (FHost->ShowsProgress()) Post(kProgressFinished);
}

}  // namespace mv
