#pragma once
// The after-run field of a group: programs started after each delivered
// report, separated by commas, each written as a program text perhaps
// followed by a file in double quotes:
//
//     /usr/bin/lp -d office "C:\out\daily.PDF", /usr/local/bin/notify
//
// Every comma separates, also one between quotes. Blanks before an entry are
// dropped; text after the closing quote is ignored. An entry with an opening
// quote but no closing one names no file: its program text is what stands
// before the quote. An entry with neither a program nor a quoted file
// (blank, or empty between two commas) is left out.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mv {

struct TAfterRunEntry {
    // The program text as written, up to the quoted file: blanks before the
    // file stay (they do not change how it is cut into arguments, see
    // SplitProgramText). May be empty when the entry is only a quoted file.
    std::string Program;
    // Between the double quotes, verbatim (may be empty); nullopt when the
    // entry has no quoted file.
    std::optional<std::string> File;

    friend bool operator==(const TAfterRunEntry&, const TAfterRunEntry&) = default;
};

// The entries of an after-run field, in the order written. Pure: it looks
// at no file; whether a named file exists is the job's check when it runs.
std::vector<TAfterRunEntry> ParseAfterRun(std::string_view text);

}  // namespace mv
