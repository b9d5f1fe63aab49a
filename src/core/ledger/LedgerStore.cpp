/*
 * Converts ledger states and site roles to their text names and back, trims text to a byte limit
 * without splitting a UTF-8 character, rounds times to the millisecond, and words a row's state
 * for display. kStateNames is indexed by a state's numeric value, so LedgerStateName and
 * LedgerStateFromName both rely on its order matching TLedgerState's.
 */
#include "core/ledger/LedgerStore.h"
#include "core/ledger/SiteCoordination.h"

#include <cmath>
#include <cstdio>

namespace mv {

namespace {

constexpr std::array<std::string_view, kLedgerStateCount> kStateNames = {
    "waiting", "running", "delivered", "empty", "failed", "incomplete"};

}  // namespace

std::string_view LedgerStateName(TLedgerState state)
{
    const auto i = static_cast<std::size_t>(state);
    // A value past the table, such as a state read from a newer schema, gives "unknown" rather
    // than reading out of bounds.
    return i < kStateNames.size() ? kStateNames[i] : std::string_view("unknown");
}

std::string_view SiteRoleName(TSiteRole role)
{
    switch (role) {
    case TSiteRole::Active: return "active";
    case TSiteRole::Standby: return "standby";
    case TSiteRole::Unreachable: return "unreachable";
    }
    return "unknown";
}

std::optional<TLedgerState> LedgerStateFromName(std::string_view name)
{
    for (std::size_t i = 0; i < kStateNames.size(); ++i)
        if (kStateNames[i] == name)
            return static_cast<TLedgerState>(i);
    return std::nullopt;
}

std::string CapLedgerText(std::string_view text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return std::string(text);
    std::size_t cut = maxBytes;
    // Step back over continuation bytes to the start of the character that
    // straddles the cut; if that start is a lead byte whose sequence does not
    // fit, it goes too. A stray continuation run (not UTF-8) is cut as bytes.
    std::size_t start = cut;
    // text[cut] exists because the text is longer than maxBytes. E.g. "abcd" then é (C3 A9) with
    // maxBytes 5: start steps back from 5 to the lead byte at 4, whose sequence needs bytes 4-5
    // and so does not fit, so cut becomes 4 and "abcd" is returned.
    while (start > 0 && start > cut - 3 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
        --start;
    const auto lead = static_cast<unsigned char>(text[start]);
    std::size_t len = 1;
    if (lead >= 0xF0 && lead <= 0xF4)
        len = 4;
    else if (lead >= 0xE0)
        len = lead <= 0xEF ? 3 : 1;
    else if (lead >= 0xC2)
        len = 2;
    if (len > 1 && start + len > cut)
        cut = start;
    return std::string(text.substr(0, cut));
}

TDateTime RoundToMillisecond(TDateTime t)
{
    // Infinite and NaN values are returned as they are, without rounding.
    if (!std::isfinite(t))
        return t;
    return std::round(t * kMSecsPerDay) / kMSecsPerDay;
}

std::string LedgerRowStateText(const TLedgerRow& row)
{
    std::string text(LedgerStateName(row.State));
    if (row.State == TLedgerState::Waiting && !row.WaitReason.empty())
        text += ": " + row.WaitReason;
    if (row.State == TLedgerState::Incomplete && row.Output.Completeness) {
        char percent[32];
        // The percentage has no decimals: 87.6 gives " (88 %)".
        std::snprintf(percent, sizeof percent, " (%.0f %%)", *row.Output.Completeness);
        text += percent;
    }
    if (row.Forgotten)
        text += " (forgotten)";
    return text;
}

}  // namespace mv
