#pragma once
// Where a site keeps its period ledger, and how its instances share it:
// the schedule file's main section ("VidUduzadevr"), keys below. None of
// them is written by the program: an operator who wants several machines on
// one site adds them by hand (docs/help/cluster.html), and a file without
// them keeps its ledger in the local file as before.
//
// Values come from a file anyone may edit: a bad one is said (Problems)
// and its default used. Pure functions; any thread.

#include <string>
#include <vector>

namespace mv {

class TIniFile;

namespace sitekey {
inline constexpr const char* LedgerServer = "LedgerServer";
inline constexpr const char* StandbyPollSeconds = "StandbyPollSeconds";
inline constexpr const char* ShareWork = "ShareWork";
inline constexpr const char* InstanceName = "InstanceName";
}  // namespace sitekey

inline constexpr int kDefaultStandbyPollSeconds = 10;
inline constexpr int kMaxStandbyPollSeconds = 3600;
inline constexpr std::size_t kMaxLedgerServerText = 4096;
inline constexpr std::size_t kMaxInstanceName = 200;

struct TSiteSettings {
    // A PostgreSQL connection string (libpq's "host=... dbname=..." or a
    // postgresql:// URI); empty: the ledger is the local file.
    std::string LedgerServer;
    // How often a standby asks for the site's lock; an instance that is gone
    // keeps its claims for two of these (a server restart, a short cut).
    int StandbyPollSeconds = kDefaultStandbyPollSeconds;
    // Standbys make periods too (claims keep the instances apart).
    bool ShareWork = false;
    // What the ledger records as the instance that delivered a period.
    std::string InstanceName;

    bool Shared() const { return !LedgerServer.empty(); }
};

struct TSiteSettingsRead {
    TSiteSettings Effective;
    std::vector<std::string> Problems;  // one message per bad value, saying what to do
};

// The keys of `ini`'s main section; `siteDir` (the site folder) and the
// host name make the default instance name "host:folder".
TSiteSettingsRead ReadSiteSettings(const TIniFile& ini, const std::string& siteDir);

}  // namespace mv
