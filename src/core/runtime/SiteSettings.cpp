/*
 * Reads the site keys of the schedule file's main section into a TSiteSettingsRead, value by
 * value. Each value that fails its check adds one message to Problems and falls back: the ledger
 * server to empty (the local file), the poll interval to its default, and the instance name to
 * "host:folder".
 */
#include "core/runtime/SiteSettings.h"

#include "core/schedule/ScheduleFile.h"
#include "platform/ini/IniFile.h"
#include "platform/text/Text.h"

#include <climits>
#include <cstdlib>

#include <unistd.h>

namespace mv {

namespace {

std::string HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    // One byte less than the buffer is offered, so the zero-filled last byte still ends the text
    // if the name is cut. A failed call or an empty name gives "localhost".
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
}

}  // namespace

TSiteSettingsRead ReadSiteSettings(const TIniFile& ini, const std::string& siteDir) {
    constexpr const char* section = TScheduleFile::kMainSection;
    TSiteSettingsRead r;
    TSiteSettings& s = r.Effective;
    const auto where = [](const char* key) {
        return std::string("\"") + key + "\" in section [" + TScheduleFile::kMainSection + "] of the schedule file";
    };

    s.LedgerServer = std::string(text::TrimSpaces(ini.ReadString(section, sitekey::LedgerServer, "")));
    if (s.LedgerServer.size() > kMaxLedgerServerText || text::HasControl(s.LedgerServer)) {
        r.Problems.push_back("The ledger server " + where(sitekey::LedgerServer) +
                             " is too long or holds control characters; the period ledger stays in the local file. "
                             "Write one PostgreSQL connection string on one line.");
        // Cleared, Shared() is false and the ledger stays in the local file.
        s.LedgerServer.clear();
    }

    // A missing key keeps the default and reports nothing.
    if (ini.ValueExists(section, sitekey::StandbyPollSeconds)) {
        const std::string text = std::string(text::TrimSpaces(ini.ReadString(section, sitekey::StandbyPollSeconds, "")));
        char* end = nullptr;
        const long n = std::strtol(text.c_str(), &end, 10);
        // end is checked so that trailing text fails, as with "10s", where end stops at 's'. An
        // overflow gives LONG_MAX, which is over the maximum, and "0" is below 1.
        if (text.empty() || *end != '\0' || n < 1 || n > kMaxStandbyPollSeconds) {
            r.Problems.push_back("The standby poll interval " + where(sitekey::StandbyPollSeconds) + " is \"" +
                                 text.substr(0, 40) + "\"; " + std::to_string(kDefaultStandbyPollSeconds) +
                                 " seconds are used. Write a whole number of seconds from 1 to " +
                                 std::to_string(kMaxStandbyPollSeconds) + ".");
        } else {
            s.StandbyPollSeconds = static_cast<int>(n);
        }
    }

    s.ShareWork = ini.ReadBool(section, sitekey::ShareWork, false);

    std::string dir = siteDir;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    const std::string fallback = HostName() + ":" + dir;
    s.InstanceName = std::string(text::TrimSpaces(ini.ReadString(section, sitekey::InstanceName, "")));
    if (s.InstanceName.size() > kMaxInstanceName || text::HasControl(s.InstanceName)) {
        r.Problems.push_back("The instance name " + where(sitekey::InstanceName) +
                             " is too long or holds control characters; \"" + fallback +
                             "\" is used. Write a short name on one line, different on each machine.");
        s.InstanceName.clear();
    }
    // This covers both a blank key and a name cleared above; only the cleared one has a message.
    if (s.InstanceName.empty()) s.InstanceName = fallback;
    return r;
}

}  // namespace mv
