// The site keys of the schedule file's main section: what a hand-edited
// file gives, and what is said about a bad value.
#include "core/runtime/SiteSettings.h"

#include "platform/ini/IniFile.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace mv {
namespace {

// Wraps the given keys under the main section header and reads them with one fixed site folder, so
// each case differs only in its keys.
TSiteSettingsRead Read(const std::string& mainSection) {
    TIniFile ini;
    ini.Parse("[VidUduzadevr]\n" + mainSection);
    // The folder is passed with a trailing slash, but the expected default instance name is the
    // host, a colon and the folder without that slash.
    return ReadSiteSettings(ini, "/srv/sites/north/");
}

std::string Host() {
    // The buffer starts zeroed and gethostname may fill one byte less than its size, so the last
    // byte stays zero and the name ends even if it was cut.
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

TEST(SiteSettings, AFileWithoutTheKeysKeepsTheLocalLedger) {
    // With none of the site keys given, every value keeps its default: no ledger server, a poll of
    // 10 seconds, no sharing, and the host-and-folder instance name; an unrelated key raises no
    // problem.
    const TSiteSettingsRead r = Read("MaxJobs=2\n");
    EXPECT_TRUE(r.Problems.empty());
    EXPECT_FALSE(r.Effective.Shared());
    EXPECT_EQ(r.Effective.StandbyPollSeconds, 10);
    EXPECT_FALSE(r.Effective.ShareWork);
    EXPECT_EQ(r.Effective.InstanceName, Host() + ":/srv/sites/north");
}

TEST(SiteSettings, EachKeyAndItsBadValues) {
    struct TCase {
        const char* Label;
        std::string Section;
        std::string Server;
        int Poll;
        bool Share;
        std::string Instance;
        std::string Problem;  // a part of the one message expected; empty: none
    } const cases[] = {
        {"all set", "LedgerServer= host=db1 dbname=north \nStandbyPollSeconds=3\nShareWork=1\nInstanceName=ws1\n",
         "host=db1 dbname=north", 3, true, "ws1", ""},
        {"poll not a number", "StandbyPollSeconds=ten\n", "", 10, false, "", "\"StandbyPollSeconds\""},
        {"poll zero", "StandbyPollSeconds=0\n", "", 10, false, "", "from 1 to 3600"},
        {"poll too long", "StandbyPollSeconds=3601\n", "", 10, false, "", "from 1 to 3600"},
        {"poll trailing text", "StandbyPollSeconds=5s\n", "", 10, false, "", "\"5s\""},
        {"server too long", "LedgerServer=" + std::string(5000, 'h') + "\n", "", 10, false, "",
         "stays in the local file"},
        {"instance too long", "InstanceName=" + std::string(300, 'n') + "\n", "", 10, false, "",
         "different on each machine"},
    };
    // A rejected value leaves its key at the default, and the message names the key or quotes the
    // value. The "all set" case also shows that blanks around the LedgerServer value are trimmed.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Label);
        const TSiteSettingsRead r = Read(c.Section);
        EXPECT_EQ(r.Effective.LedgerServer, c.Server);
        EXPECT_EQ(r.Effective.StandbyPollSeconds, c.Poll);
        EXPECT_EQ(r.Effective.ShareWork, c.Share);
        EXPECT_EQ(r.Effective.InstanceName, c.Instance.empty() ? Host() + ":/srv/sites/north" : c.Instance);
        if (c.Problem.empty()) {
            // The streamed text is evaluated only when the expectation fails, that is, when
            // Problems is not empty, so front() is never called on an empty list.
            EXPECT_TRUE(r.Problems.empty()) << r.Problems.front();
        } else {
            // An ASSERT inside the loop ends the whole test, not just this case; it guards the
            // Problems[0] below.
            ASSERT_EQ(r.Problems.size(), 1u);
            EXPECT_NE(r.Problems[0].find(c.Problem), std::string::npos) << r.Problems[0];
        }
    }
}

}  // namespace
}  // namespace mv
