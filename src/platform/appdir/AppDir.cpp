#include "platform/appdir/AppDir.h"

#include <filesystem>
#include <system_error>

namespace mv::platform {

std::string AppDirOf(const std::string& exePath)
{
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

}  // namespace mv::platform
