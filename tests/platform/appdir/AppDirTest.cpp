#include "platform/appdir/AppDir.h"

#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace mv::platform {
namespace {

using test::TTempDir;

struct TArgs {
    explicit TArgs(std::vector<std::string> args) : Texts(std::move(args)) {
        for (auto& t : Texts) Pointers.push_back(t.data());
        Pointers.push_back(nullptr);
        Count = static_cast<int>(Texts.size());
    }
    std::vector<std::string> Left() const { return {Pointers.begin(), Pointers.begin() + Count}; }
    std::vector<std::string> Texts;
    std::vector<char*> Pointers;
    int Count = 0;
};

// --dir comes out of the arguments wherever it stands, so that the command
// line and Qt see only what they know; a bad folder says what to do.
TEST(SiteDirArgument, IsTakenOutOfTheArgumentsAndChecked) {
    TTempDir site("mvsite");
    std::string dir = site.Dir();
    dir.pop_back();  // no trailing "/"
    const std::string file = dir + "/file";
    std::ofstream(file) << "x";
    struct TCase {
        const char* Label;
        std::vector<std::string> Args;
        std::vector<std::string> Left;
        bool Given;
        std::string Error;  // a part of it; empty: none
    } cases[] = {
        {"none", {"mv", "--ledger"}, {"mv", "--ledger"}, false, ""},
        {"first", {"mv", "--dir", dir, "--ledger", "--group", "3"}, {"mv", "--ledger", "--group", "3"}, true, ""},
        {"last, with =", {"mv", "/debug", "--dir=" + dir}, {"mv", "/debug"}, true, ""},
        {"no value", {"mv", "--dir"}, {"mv"}, true, "--dir needs a folder"},
        {"missing folder", {"mv", "--dir", dir + "/nope"}, {"mv"}, true, "does not exist or is not a folder; create it"},
        {"a file", {"mv", "--dir", file}, {"mv"}, true, "is not a folder"},
        {"twice", {"mv", "--dir", dir, "--dir", dir}, {"mv"}, true, "--dir is given twice"},
        {"a look-alike stays", {"mv", "--directory", "x"}, {"mv", "--directory", "x"}, false, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Label);
        TArgs args(c.Args);
        const TSiteDirArgument got = TakeSiteDirArgument(args.Count, args.Pointers.data());
        EXPECT_EQ(args.Left(), c.Left);
        EXPECT_EQ(args.Pointers[args.Count], nullptr);
        EXPECT_EQ(got.Given, c.Given);
        if (c.Error.empty()) {
            EXPECT_EQ(got.Error, "");
            if (c.Given) {
                EXPECT_EQ(got.Dir, std::filesystem::path(dir).lexically_normal().string() + "/");
            }
        } else {
            EXPECT_NE(got.Error.find(c.Error), std::string::npos) << got.Error;
        }
    }
}

// A relative folder is made absolute: the service and the single-copy name
// must not depend on the working folder.
TEST(SiteDirArgument, RelativeFolderBecomesAbsolute) {
    TTempDir site("mvsite");
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(site.Dir());
    std::filesystem::create_directory("a");
    TArgs args({"mv", "--dir", "./a/"});
    const TSiteDirArgument got = TakeSiteDirArgument(args.Count, args.Pointers.data());
    std::filesystem::current_path(before);
    EXPECT_EQ(got.Error, "");
    EXPECT_EQ(got.Dir, (std::filesystem::canonical(site.Dir()) / "a").string() + "/");
}

// The help sits beside a copied program; an installed one finds it under
// share/.
TEST(ProgramDataDir, BesideTheProgramElseTheInstalledShareFolder) {
    TTempDir root("mvdata");
    const std::string r = std::filesystem::canonical(root.Dir()).string();
    std::filesystem::create_directories(r + "/copied/help");
    std::filesystem::create_directories(r + "/usr/bin");
    std::filesystem::create_directories(r + "/usr/share/mvscheduler/help");
    std::filesystem::create_directories(r + "/bare");
    EXPECT_EQ(ProgramDataDir(r + "/copied/"), r + "/copied/");
    EXPECT_EQ(ProgramDataDir(r + "/usr/bin/"), r + "/usr/share/mvscheduler/");
    EXPECT_EQ(ProgramDataDir(r + "/bare/"), r + "/bare/");
}

}  // namespace
}  // namespace mv::platform
