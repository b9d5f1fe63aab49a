#pragma once
// The ledger's audit: what the ledger says was delivered, held against the
// disk, and the periods the groups moved past without a delivery.
//
//  - Missing: a delivered row (not forgotten by an operator) whose file no
//    longer exists, is not a regular file or cannot be reached;
//  - Changed: a delivered row whose file's size differs from the recorded
//    one, or, at the same size, whose SHA-256 differs (the size is looked at
//    first, so a file that shows a change by its size is not read);
//  - Gap: a period before its group's owed period start (the start its
//    StartFrom gives now) without a delivered or empty row, from the group's
//    first ledger row on. A failed, waiting or running row of such a period
//    is a gap too: it was never delivered.
// Printed periods (no output path) are looked at for gaps only.
//
// Periods are laid out as the scheduler lays them (RunTimes.h): each one
// starts where AdvancePeriod takes the one before. A row that starts between
// two such starts (the operator set StartFrom by hand) starts the count
// again from itself. A period that starts after `now` ends the walk.
//
// Threads: AuditLedger runs on the caller's thread and reads the files with
// a few threads of its own (as many as the machine has cores); the store
// must allow reads from the caller's thread. Never throws but
// std::bad_alloc.

#include "core/ledger/LedgerStore.h"
#include "core/schedule/ScheduleDataDef.h"
#include "core/timing/DateTime.h"

#include <optional>
#include <string>
#include <vector>

namespace mv {

struct TAuditFinding {
    TPeriodKey Key;
    int GroupNumber = 0;  // the group's number now; a group no longer in the schedule: as of its last attempt
    enum class TKind { Missing, Changed, Gap } Kind = TKind::Gap;
    std::string Detail;      // what was found, for a person
    std::string OutputPath;  // the delivered file; empty for a gap
    bool operator==(const TAuditFinding&) const = default;
};

// "missing", "changed", "gap".
const char* AuditKindName(TAuditFinding::TKind kind);

struct TAuditOptions {
    std::optional<TDateTime> Since;  // only periods starting at or after it
    bool Files = true;               // look for Missing and Changed files
    bool Contents = true;            // with Files: compare sizes and checksums (Changed)
    bool Gaps = true;                // look for gaps
};

// A group walks at most this many periods; past it, one gap says where the
// walk stopped (a period of seconds left running for years).
inline constexpr long long kMaxAuditPeriodsPerGroup = 1000000;

// Fills `findings`, oldest period first (then by group number, group
// identity, kind). `groups` are the schedule's groups as loaded (their
// GroupId, RGIndex and run settings; StartFrom is evaluated at `now` here);
// a group without a GroupId has no gaps. Not Ok when the store cannot be
// read; `findings` then holds what was found before.
TLedgerStatus AuditLedger(ILedgerStore& store, const TVidUduzadevGroups& groups, const TAuditOptions& options,
                          TDateTime now, std::vector<TAuditFinding>& findings);

}  // namespace mv
