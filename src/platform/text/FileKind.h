#pragma once
// What stands at a path that is not a regular file, in words for a message:
// "it is a named pipe (FIFO), not a regular file".

#include <sys/stat.h>

namespace mv::text {

// "a folder", "a named pipe (FIFO)", ... for an st_mode that is not a
// regular file (nor a symbolic link: stat() follows those).
inline const char* FileKindText(unsigned mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a named pipe (FIFO)";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "a file of an unknown kind";
}

}  // namespace mv::text
