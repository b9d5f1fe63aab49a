// Finding, checking and loading the engine library.
#include "Recorder.h"
#include "support/TestFiles.h"

#include "engine/EngineLibrary.h"
#include "platform/registry/Registry.h"

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using mv::ERpeError;
using mv::TRpe;
using mv::test::TTempDir;

class TLoader : public ::testing::Test {
protected:
    // Both variables are process-wide, so they are removed after each test and cannot steer the
    // next one.
    void TearDown() override
    {
        unsetenv("MV_RPENG_LIBRARY");
        unsetenv("MV_REGISTRY_FILE");
    }
    // The message of the error that opening the engine from `library` raises.
    std::string OpenError(const std::string& library)
    {
        // This variable names the exact library file the binding loads, overriding any search.
        setenv("MV_RPENG_LIBRARY", library.c_str(), 1);
        TRpe rpe;
        try {
            rpe.OpenPrintEngine();
        } catch (const ERpeError& e) {
            // The loader's own last error is kept for details the exception text lacks, such as an
            // unresolved symbol. It is only updated when an open fails.
            FLoaderError = rpe.Engine().LastError();
            return e.what();
        }
        return "(opened)";
    }
    // Loader message of the most recent failed open. It stays from one OpenError call to the next
    // until another open fails.
    std::string FLoaderError;
};

TEST_F(TLoader, VersionCheckAndLoadErrors)
{
    TTempDir dir("mv-loader");
    const std::string text = dir.File("librpeng32.so");
    // A text file under the library's name, so the load fails on its format rather than on its
    // absence.
    std::ofstream(text) << "not a library\n";
    // Messages name only the file's base name, with the system error number and text on a second
    // line after "\r\n".
    EXPECT_EQ(OpenError(dir.File("nothing/librpeng32.so")),
              "Error:104 Failed to obtain Version Information from librpeng32.so - GetRpeVersion "
              "<GetVersionInfo>\r\nWindows Error Number: 2 - No such file or directory");
    EXPECT_EQ(OpenError(text),
              "Error:104 Failed to obtain Version Information from librpeng32.so - GetRpeVersion "
              "<GetVersionInfo>\r\nWindows Error Number: 8 - Exec format error");
    EXPECT_EQ(OpenError(OLD_RPENG),
              "Error:103 Incompatible RPE version: requires version 10.x\r\nlibold_rpeng.so :: 9.0.0.1");
    EXPECT_EQ(OpenError(UNLOADABLE_RPENG), "Error:100 Error loading library: libunloadable_rpeng.so");
    // The unresolved symbol appears only in the loader's last error, not in the exception message.
    EXPECT_NE(FLoaderError.find("mv_symbol_that_nothing_defines"), std::string::npos) << FLoaderError;
    EXPECT_EQ(OpenError(RECORDING_RPENG), "(opened)");
}

TEST_F(TLoader, LocatesTheLibrary)
{
    TTempDir dir("mv-loader");
    const std::string common = dir.Sub("common"), exe = dir.Sub("exe"), search = dir.Sub("search");
    auto place = [](const std::string& folder) { std::ofstream(folder + "/librpeng32.so") << "x"; };
    mv::TRegistry registry;
    // A registry whose CommonFiles value points at the common folder. The one named empty has no
    // such value.
    registry.Parse("REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Report Print Engine\\10.0]\n\"CommonFiles\"=\"" +
                   common + "\"\n");
    mv::TRegistry empty;
    const std::vector<std::string> dirs = {dir.File("none"), search};

    // With no file in any of the places, the bare file name is returned.
    EXPECT_EQ(mv::LocateEngineLibrary(registry, exe, dirs), "librpeng32.so");  // nothing there yet
    place(search);
    // A folder from the list that does not exist is passed over, and the next one that holds the
    // file is used.
    EXPECT_EQ(mv::LocateEngineLibrary(registry, exe, dirs), search + "/librpeng32.so");
    place(exe);
    // The executable's folder comes before the search folders, and a trailing slash on it is not
    // doubled in the result.
    EXPECT_EQ(mv::LocateEngineLibrary(registry, exe + "/", dirs), exe + "/librpeng32.so");
    place(common);
    // CommonFiles from the registry comes before the executable's folder.
    EXPECT_EQ(mv::LocateEngineLibrary(registry, exe, dirs), common + "/librpeng32.so");
    // Without the registry value, the executable's folder wins again.
    EXPECT_EQ(mv::LocateEngineLibrary(empty, exe, dirs), exe + "/librpeng32.so");
    setenv("MV_RPENG_LIBRARY", "/opt/test/engine.so", 1);
    // The environment variable comes before every other place and is returned as given, although
    // no file is there.
    EXPECT_EQ(mv::LocateEngineLibrary(registry, exe, dirs), "/opt/test/engine.so");
}

TEST_F(TLoader, OpensTheEngineNamedByTheRegistry)
{
    TTempDir dir("mv-loader");
    const std::string common = dir.Sub("Common Files");
    fs::copy_file(RECORDING_RPENG, common + "/librpeng32.so");
    const std::string reg = dir.File("system.reg");
    // A registry file in the Wine format. Its value ends with a slash, and the library path the
    // engine reports has no doubled slash.
    std::ofstream(reg) << "WINE REGISTRY Version 2\n"
                          ";; All keys relative to \\\\Registry\\\\Machine\n\n"
                          "[Software\\\\Report Print Engine\\\\10.0] 1700000000\n"
                          "\"CommonFiles\"=\"" << common << "/\"\n";
    // The registry is read from the file named here. MV_RPENG_LIBRARY is not set, so the library
    // has to be found through CommonFiles.
    setenv("MV_REGISTRY_FILE", reg.c_str(), 1);
    TRpe rpe;
    rpe.OpenPrintEngine();
    EXPECT_TRUE(rpe.EngineOpen());
    EXPECT_EQ(rpe.Engine().LibraryPath(), common + "/librpeng32.so");
}

TEST_F(TLoader, ExecutableDirEndsWithASlash)
{
    const std::string dir = mv::ExecutableDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
    EXPECT_TRUE(fs::is_directory(dir));
}

}  // namespace
