/*
 * Works out the program's folder, its data folder and the site folder from the command line, each
 * returned with a trailing slash. ProgramDir prefers the kernel's link to the running executable
 * over argv[0], and TakeSiteDirArgument takes its options out of argv in place so that later
 * argument handling never sees them.
 */
#include "platform/appdir/AppDir.h"

#include <filesystem>
#include <string_view>
#include <system_error>

namespace mv::platform {

std::string AppDirOf(const std::string& exePath)
{
    // Keeps everything up to and including the last slash: "/usr/bin/mvscheduler" gives
    // "/usr/bin/", and a bare name gives "./".
    const auto slash = exePath.rfind('/');
    if (slash == std::string::npos)
        return "./";
    return exePath.substr(0, slash + 1);
}

std::string ProgramDir(const char* argv0)
{
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec && !exe.empty())
        return AppDirOf(exe.string());
    return AppDirOf(argv0 ? argv0 : "");
}

std::string ProgramDataDir(const std::string& programDir)
{
    std::error_code ec;
    if (std::filesystem::is_directory(programDir + "help", ec))
        return programDir;
    // programDir ends in a slash, so the first parent_path only drops it: "/usr/bin/" becomes
    // "/usr/bin", then "/usr", and then "/usr/share/mvscheduler".
    const std::filesystem::path shared =
        std::filesystem::path(programDir).parent_path().parent_path() / "share" / "mvscheduler";
    if (std::filesystem::is_directory(shared, ec))
        return shared.lexically_normal().string() + "/";
    return programDir;
}

TSiteDirArgument TakeSiteDirArgument(int& argc, char** argv)
{
    TSiteDirArgument result;
    constexpr std::string_view kOption = "--dir";
    // out is where the next kept argument goes; argv is compacted in place and, when it gets
    // shorter, ends with a null entry.
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i] ? argv[i] : "";
        std::string_view value;
        bool taken = false;
        if (arg == kOption) {
            taken = true;
            if (i + 1 < argc && argv[i + 1])
                value = argv[++i];
        } else if (arg.size() > kOption.size() && arg.substr(0, kOption.size() + 1) == "--dir=") {
            taken = true;
            value = arg.substr(kOption.size() + 1);
        }
        if (!taken) {
            argv[out++] = argv[i];
            continue;
        }
        // Only the first problem is kept: later --dir options are still taken out of argv but are
        // no longer checked.
        if (result.Given && result.Error.empty())
            result.Error = "--dir is given twice; name one site folder.";
        result.Given = true;
        if (!result.Error.empty())
            continue;
        if (value.empty()) {
            result.Error = "--dir needs a folder: the site folder that holds the schedule file, its catalogs and "
                           "its period ledger.";
            continue;
        }
        std::error_code ec;
        const std::filesystem::path path = std::filesystem::absolute(std::filesystem::path(value), ec);
        if (ec || !std::filesystem::is_directory(path, ec)) {
            result.Error = "The site folder \"" + std::string(value) + "\" does not exist or is not a folder; "
                           "create it (mkdir -p) or name another with --dir.";
            continue;
        }
        std::string dir = path.lexically_normal().string();
        if (dir.empty() || dir.back() != '/')
            dir += '/';
        result.Dir = std::move(dir);
    }
    if (out < argc)
        argv[out] = nullptr;
    argc = out;
    return result;
}

}  // namespace mv::platform
