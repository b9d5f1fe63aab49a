#pragma once
// The size and SHA-256 of a file as written, for the ledger's record of a
// delivered period: a later look at the file can tell whether it is still
// the one the scheduler wrote. Any thread.

#include "core/timing/DateTime.h"
#include "platform/text/FileKind.h"
#include <cstdint>
#include <optional>
#include <string>

namespace mv {

struct TFileDigest {
    bool Ok = false;
    std::int64_t Size = 0;  // bytes read
    std::string Sha256;     // 64 lower-case hex digits
    std::string Error;      // when !Ok: what went wrong, naming the file
};

// What stands at a path that is not a regular file, for messages (the
// text kit's, shared with the profile reader).
using text::FileKindText;

// Reads `path` whole. Only a regular file is read (a FIFO or a device is
// refused without blocking); a read error gives !Ok with the system's text.
TFileDigest DigestFile(const std::string& path);

// When `path` was last written (`changed`: also renamed or chmod-ed), as
// local wall-clock time, the clock a job's attempts are recorded in;
// nullopt when it does not exist or cannot be looked at.
std::optional<TDateTime> LastWritten(const std::string& path, bool changed = false);

}  // namespace mv
