/*
 * Audits the period ledger in one oldest-first pass, paging through the store with each page's
 * last key as the next page's lower bound. Each row can feed two lists: delivered rows with a
 * recorded file become TFileCheck entries, and rows of groups still in the schedule become
 * TRowMark entries grouped by GroupId. The file checks run first, on a small thread pool. FindGaps
 * then walks each group's periods with the scheduler's own period arithmetic (EvaluateStartFrom,
 * ComputeRunTimes, AdvancePeriod) against its marks. All findings go into one vector, which is
 * sorted at the end by period start, group number, identity and kind.
 */
#include "core/ledger/Audit.h"

#include "core/ledger/FileDigest.h"
#include "core/runtime/RunTimes.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <thread>
#include <tuple>

#include <sys/stat.h>

namespace mv {

namespace {

// A period start as whole milliseconds: stored starts and those the period
// arithmetic gives compare exactly.
long long Ms(TDateTime t) { return std::llround(t * kMSecsPerDay); }

// What the gap walk needs of a row.
struct TRowMark {
    // The period start in whole milliseconds (see Ms), the form every comparison in the gap walk
    // uses.
    long long Start = 0;
    // The stored start as is; the walk restarts from it when a row breaks the grid (regrid).
    TDateTime PeriodStart = 0;
    TLedgerState State = TLedgerState::Waiting;
    int Attempts = 0;
    // Only a failed row's error is kept, moved out of the ledger row; other states leave it empty.
    std::string Error;
};

// A delivered file to look at.
struct TFileCheck {
    TPeriodKey Key;
    int GroupNumber = 0;
    // Moved out of the ledger row, whose page is overwritten by the next read.
    std::string Path;
    // The recorded size; when absent, sizes are not compared.
    std::optional<std::int64_t> Size;
    // The recorded hex digest; when empty, the file is never read or hashed.
    std::string Sha256;
};

// Singular only for exactly one: Bytes(1) is "1 byte", while Bytes(0) and Bytes(2) take "bytes".
std::string Bytes(std::int64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// Checks run from cheap to costly and the first difference decides: existence and kind, then the
// stat size, then the read size and digest. A file that is unreachable or unreadable counts as
// Missing, not Changed.
std::optional<TAuditFinding> CheckFile(const TFileCheck& c, bool contents)
{
    const auto finding = [&](TAuditFinding::TKind kind, std::string detail) {
        return TAuditFinding{c.Key, c.GroupNumber, kind, std::move(detail), c.Path};
    };
    using K = TAuditFinding::TKind;
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file passes as the file.
    if (::stat(c.Path.c_str(), &st) != 0) {
        const int e = errno;
        // ENOTDIR means a directory on the path is now something else; that reads as the file
        // being gone too.
        if (e == ENOENT || e == ENOTDIR)
            return finding(K::Missing, "the file no longer exists");
        return finding(K::Missing, "the file cannot be reached: " + std::string(std::strerror(e)));
    }
    if (!S_ISREG(st.st_mode))
        return finding(K::Missing, std::string("the path is now ") + FileKindText(st.st_mode) + ", not the file delivered");
    // With contents off, only existence and file kind are checked.
    if (!contents)
        return std::nullopt;
    // The size from stat is compared before reading, so a file of the wrong size is never hashed.
    if (c.Size && st.st_size != *c.Size)
        return finding(K::Changed, "the file has " + Bytes(st.st_size) + "; " + Bytes(*c.Size) + " were delivered");
    // With no recorded digest, a matching size is all that can be checked.
    if (c.Sha256.empty())
        return std::nullopt;
    const TFileDigest d = DigestFile(c.Path);
    if (!d.Ok)
        return finding(K::Missing, "the file cannot be read: " + d.Error);
    // Compared again with the bytes actually read, because the file can change between the stat
    // and the read.
    if (c.Size && d.Size != *c.Size)
        return finding(K::Changed, "the file has " + Bytes(d.Size) + "; " + Bytes(*c.Size) + " were delivered");
    if (d.Sha256 != c.Sha256)
        return finding(K::Changed, "the file's content differs from what was delivered (same size, SHA-256 " +
                                       d.Sha256 + ", delivered " + c.Sha256 + ")");
    return std::nullopt;
}

// Looks at every file, on as many threads as the machine has cores: the
// time goes into opening and reading files, which threads overlap.
void CheckFiles(const std::vector<TFileCheck>& checks, bool contents, std::vector<TAuditFinding>& findings)
{
    // One slot per check, written only by the thread that claimed its index, so results keep the
    // order of checks without a lock.
    std::vector<std::optional<TAuditFinding>> results(checks.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        // fetch_add hands each index to exactly one thread. Relaxed order is enough because the
        // threads are joined before results is read.
        for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < checks.size();)
            results[i] = CheckFile(checks[i], contents);
    };
    // One thread per 64 files, capped at the core count (at least 1 when that is unknown). For
    // example, 100 files give (100+63)/64 = 2 threads, and 0 files give 0 threads, so the caller's
    // own work() call returns at once.
    const std::size_t threads =
        std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), (checks.size() + 63) / 64);
    {
        // The caller's thread also works, so only threads - 1 are started; leaving this block
        // joins every jthread before results is read.
        std::vector<std::jthread> pool;
        for (std::size_t t = 1; t < threads; ++t)
            pool.emplace_back(work);
        work();
    }
    for (auto& r : results)
        if (r)
            findings.push_back(std::move(*r));
}

// The text for a period judged not done; a null row means no ledger row sits at that start.
std::string GapDetail(const TRowMark* row)
{
    if (!row)
        return "no delivery is recorded for this period";
    switch (row->State) {
    case TLedgerState::Failed:
        return "failed (" + std::to_string(row->Attempts) + (row->Attempts == 1 ? " attempt" : " attempts") +
               ") and was never delivered: " + row->Error;
    case TLedgerState::Running:
        return "left running and never delivered";
    // Waiting, and any other state that is neither delivered nor empty.
    default:
        return "still waiting, though its group has moved past it";
    }
}

// The gaps of one group, whose rows are `rows` (oldest first).
void FindGaps(const TVidUduzadevGroupItem& group, const std::vector<TRowMark>& rows,
              const std::optional<TDateTime>& since, TDateTime now, std::vector<TAuditFinding>& findings)
{
    if (rows.empty())
        return;
    // A copy that carries only the run settings, so the walk never changes the schedule's group.
    TVidUduzadevGroupItem walk(now);
    walk.BaseTime = group.BaseTime;
    walk.IntType = group.IntType;
    walk.Interval = group.Interval;
    walk.StartFrom = group.StartFrom;
    long long owed = 0;
    try {
        // The owed start is where StartFrom puts the group now. The walk then restarts at the
        // group's first ledger row and counts up to that owed start.
        EvaluateStartFrom(walk, now);
        owed = Ms(walk.PeriodStart);
        walk.PeriodStart = rows.front().PeriodStart;
        ComputeRunTimes(walk, false, now);
    } catch (const EConvertError&) {
        return;  // the group has no period arithmetic at all: it cannot run either
    }
    // Periods before since are still walked, because the grid needs them, but they are not
    // reported. Without since, every walked period can be reported.
    const long long from = since ? Ms(*since) : rows.front().Start;
    const auto gap = [&](TDateTime start, std::string detail) {
        findings.push_back({{group.GroupId, start}, group.RGIndex, TAuditFinding::TKind::Gap, std::move(detail), {}});
    };
    std::size_t i = 0;
    // p mirrors walk.PeriodStart in milliseconds; the loop ends at the first start at or after the
    // owed one.
    long long p = rows.front().Start;
    for (long long steps = 0; p < owed; ++steps) {
        // steps counts walked periods, not gaps, so a long run of delivered periods also reaches
        // the cap.
        if (steps == kMaxAuditPeriodsPerGroup) {
            gap(walk.PeriodStart, "the audit stopped here after " + std::to_string(steps) +
                                      " periods of this group; audit again from a later date");
            return;
        }
        // Rows are oldest first, so i never moves back; rows before p were either matched earlier
        // or lie between grid starts.
        while (i < rows.size() && rows[i].Start < p)
            ++i;
        // at is the row exactly at this start; a row that falls between two starts is handled by
        // the regrid test below.
        const TRowMark* at = i < rows.size() && rows[i].Start == p ? &rows[i] : nullptr;
        const bool done = at && (IsDeliveredState(at->State) || at->State == TLedgerState::Empty);
        // Captured before AdvancePeriod moves walk on, because a gap is reported at the period it
        // belongs to.
        const TDateTime start = walk.PeriodStart;
        bool moved = false;
        try {
            // A conversion failure counts as not moved: this period is still judged, and then the
            // walk ends.
            moved = AdvancePeriod(walk, now);
        } catch (const EConvertError&) {
        }
        // A row before the next start: the grid was moved (StartFrom set by
        // hand), and the count goes on from that row. A start without a row
        // that such a row follows was never a period.
        const std::size_t later = at ? i + 1 : i;
        // For example, an hourly group with rows at 00:00 and 00:30: at p = 00:00 the next start
        // is 01:00, the row at 00:30 lies before it, and the walk resumes at 00:30.
        const bool regrid = moved && later < rows.size() && rows[later].Start < Ms(walk.PeriodStart);
        // Not done and inside since gives a gap, except for a row-less start that a regrid
        // follows.
        if (!done && p >= from && (at || !regrid))
            gap(start, GapDetail(at));
        if (!moved)
            return;
        if (regrid) {
            // The walk restarts from the stored start of the row that broke the grid, and its run
            // times are recomputed from there.
            walk.PeriodStart = rows[later].PeriodStart;
            try {
                ComputeRunTimes(walk, false, now);
            } catch (const EConvertError&) {
                return;
            }
        }
        p = Ms(walk.PeriodStart);
    }
}

}  // namespace

// The lower-case word for a kind, as used in output.
const char* AuditKindName(TAuditFinding::TKind kind)
{
    switch (kind) {
    case TAuditFinding::TKind::Missing: return "missing";
    case TAuditFinding::TKind::Changed: return "changed";
    case TAuditFinding::TKind::Gap: return "gap";
    }
    // Reached only for a value outside the three named kinds, such as an integer cast to the enum.
    return "unknown";
}

TLedgerStatus AuditLedger(ILedgerStore& store, const TVidUduzadevGroups& groups, const TAuditOptions& options,
                          TDateTime now, std::vector<TAuditFinding>& findings)
{
    // Cleared first; nothing is added until the pass over the store has finished.
    findings.clear();
    // The schedule's groups by identity; the later of two with one identity
    // is not walked twice.
    std::map<std::string, const TVidUduzadevGroupItem*, std::less<>> byId;
    for (int g = 0; g < groups.Count(); ++g) {
        const TVidUduzadevGroupItem& group = groups.Items(g);
        // emplace keeps the earlier group when two share an identity. A group without a GroupId
        // never enters the map, so it gets no marks and no gaps.
        if (!group.GroupId.empty())
            byId.emplace(group.GroupId, &group);
    }
    std::map<std::string, std::vector<TRowMark>, std::less<>> marks;
    std::vector<TFileCheck> checks;
    // With no Since, the lowest value lets every start pass the file-check test below.
    const long long since = options.Since ? Ms(*options.Since) : std::numeric_limits<long long>::min();

    // One pass over the table, oldest first, a page at a time.
    TPeriodFilter filter;
    filter.OldestFirst = true;
    // Keyset paging: each next page starts after the last key read (filter.After), so no row is
    // read twice in one pass.
    filter.Limit = kMaxPageRows;
    std::vector<TLedgerRow> page;
    TLedgerStatus status;
    do {
        status = store.Periods(filter, page);
        if (!status.Ok())
            return status;
        for (TLedgerRow& row : page) {
            // A group that is no longer in the schedule still has its files checked, but it gets
            // no gap walk.
            const auto group = byId.find(row.Key.GroupId);
            const long long start = Ms(row.Key.PeriodStart);
            if (options.Gaps && group != byId.end())
                marks[row.Key.GroupId].push_back(
                    {start, row.Key.PeriodStart, row.State, row.Attempts,
                     row.State == TLedgerState::Failed ? std::move(row.LastError) : std::string()});
            // A file check needs all of these: a delivered state, no Forget by an operator, a
            // recorded path (printed periods have none) and a start inside Since. The group number
            // comes from the current schedule when the group is known, and otherwise from the
            // row's last attempt.
            if (options.Files && IsDeliveredState(row.State) && !row.Forgotten &&
                !row.Output.OutputPath.empty() && start >= since)
                checks.push_back({row.Key, group != byId.end() ? group->second->RGIndex : row.Attempt.GroupNumber,
                                  std::move(row.Output.OutputPath), row.Output.OutputSize,
                                  std::move(row.Output.OutputSha256)});
        }
        // A page shorter than kMaxPageRows ends the loop. A full page always costs one more read,
        // which may come back empty.
        if (!page.empty())
            filter.After = page.back().Key;
    } while (page.size() == static_cast<std::size_t>(kMaxPageRows));

    // File findings come first, then gaps per group in GroupId order. byId.at cannot throw here,
    // since marks only holds identities found in byId.
    CheckFiles(checks, options.Contents, findings);
    for (const auto& [id, rows] : marks)
        FindGaps(*byId.at(id), rows, options.Since, now, findings);

    // Starts are compared in milliseconds, so a period's stored start and its computed start sort
    // together. stable_sort keeps the insertion order of findings that are equal on all four keys.
    std::stable_sort(findings.begin(), findings.end(), [](const TAuditFinding& a, const TAuditFinding& b) {
        return std::forward_as_tuple(Ms(a.Key.PeriodStart), a.GroupNumber, a.Key.GroupId, a.Kind) <
               std::forward_as_tuple(Ms(b.Key.PeriodStart), b.GroupNumber, b.Key.GroupId, b.Kind);
    });
    return TLedgerStatus::Success();
}

}  // namespace mv
