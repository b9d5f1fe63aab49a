#pragma once
// Names of exported report files.

#include "core/timing/DateTime.h"
#include "core/timing/OutputFormats.h"

#include <string>
#include <string_view>

namespace mv {

// The values of a schedule group that decide its output file name.
struct TOutputFileSpec {
    std::string OutputDir;       // blanks around it ignored; empty means the program's directory
    std::string OutputName;      // name pattern with date tokens; its directory part is ignored
    TOutputFormat OutputFormat = TOutputFormat::PDF; // a value outside the formats counts as PDF
    TDateTime PeriodStart = 0;   // start of the period being reported
};

// Quotes a literal part of a name pattern: text between two of them is
// written as it stands, the quotes themselves are not written, and an
// unclosed quote runs to the end. A file name cannot hold one on the systems
// the program ran on before, so no older pattern has one.
inline constexpr char kNameQuote = '"';

// Replaces, in this order and each everywhere, matching case exactly:
// "yyyy" year (4 digits), "yy" year (last 2), "mm" month, "dd" day, "hh" hour
// (00-23), "mi" minute, all two digits. Digits put in by one token are never
// taken for a later one; tokens count also inside words ("Summary" holds "mm").
// Text between quotes (kNameQuote) is no token and is copied without its quotes.
std::string ReplaceDateTokens(std::string_view text, TDateTime t);

// `text` (a report title) as a part of a name pattern that is written as it
// reads: quoted when it holds a token or a dot (which would start the
// extension), its own quotes dropped and "/" (a folder) written as "-".
std::string LiteralNamePart(std::string_view text);

// dir + name + ext for the period start the settings carry:
//  - dir: OutputDir trimmed, else appDir (the executable's directory, ending
//    in "/"); a "/" is appended unless it ends with one;
//  - name: the part of OutputName after its last "/", without its extension
//    (from its last "." outside quotes), date tokens replaced; not trimmed;
//  - ext: OutputName's own extension as written, or when that is blank the
//    format's extension.
// "/" is the only path separator.
std::string BuildOutputFileName(const TOutputFileSpec& group, std::string_view appDir);

// The folder part of BuildOutputFileName (dir above, ending in "/").
std::string OutputFolderOf(const TOutputFileSpec& group, std::string_view appDir);

// Whether `fileName` (without folder) is a name that BuildOutputFileName
// gives the group for some period start: each date token of its pattern
// stands for any digits of its width ("yyyy" four, the others two).
bool IsOutputFileNameOf(const TOutputFileSpec& group, std::string_view fileName);

}  // namespace mv
