#include "core/timing/OutputFileName.h"

#include "platform/text/Text.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace mv {

namespace {

std::string TwoDigits(int value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", value);
    return buf;
}

void ReplaceAll(std::string& text, std::string_view token, const std::string& value) {
    std::string out;
    std::size_t pos = 0;
    for (std::size_t hit; (hit = text.find(token, pos)) != std::string::npos;
         pos = hit + token.size()) {
        out.append(text, pos, hit - pos);
        out += value;
    }
    out.append(text, pos, std::string::npos);
    text = std::move(out);
}

std::string ReplaceInPlainText(std::string_view text, const std::string& year4, const std::string& year2,
                               const std::string& month, const std::string& day, const std::string& hour,
                               const std::string& minute) {
    std::string result(text);
    ReplaceAll(result, "yyyy", year4);
    ReplaceAll(result, "yy", year2);
    ReplaceAll(result, "mm", month);
    ReplaceAll(result, "dd", day);
    ReplaceAll(result, "hh", hour);
    ReplaceAll(result, "mi", minute);
    return result;
}

// The tokens replaced outside quotes; quoted text is copied as it stands,
// without its quotes. Tokens never reach across a quote.
std::string ReplaceTokensWith(std::string_view text, const std::string& year4, const std::string& year2,
                              const std::string& month, const std::string& day, const std::string& hour,
                              const std::string& minute) {
    std::string result;
    bool quoted = false;
    while (!text.empty()) {
        const std::size_t quote = text.find(kNameQuote);
        const std::string_view part = text.substr(0, quote);
        if (quoted) result += part;
        else result += ReplaceInPlainText(part, year4, year2, month, day, hour, minute);
        if (quote == std::string_view::npos) break;
        text.remove_prefix(quote + 1);
        quoted = !quoted;
    }
    return result;
}

// The position of the last `c` outside quotes; npos when none.
std::size_t LastUnquoted(std::string_view text, char c) {
    std::size_t last = std::string_view::npos;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == kNameQuote) quoted = !quoted;
        else if (text[i] == c && !quoted) last = i;
    }
    return last;
}

// Letter pairs that the name format reads as date tokens ("yyyy" holds "yy").
constexpr std::string_view kTokenPairs[] = {"yy", "mm", "dd", "hh", "mi"};

// The parts of a file name that BuildOutputFileName uses: the pattern's
// name without folder and extension, and the extension it ends with.
struct TNameParts {
    std::string_view Name;
    std::string_view Ext;
};

TNameParts NamePartsOf(const TOutputFileSpec& group) {
    std::string_view fileName = group.OutputName;
    if (const std::size_t slash = fileName.rfind('/'); slash != std::string_view::npos)
        fileName.remove_prefix(slash + 1);
    TNameParts parts{fileName, {}};
    // A dot inside quotes is part of the name ("v1.2"), not its extension.
    if (const std::size_t dot = LastUnquoted(fileName, '.'); dot != std::string_view::npos) {
        parts.Name = fileName.substr(0, dot);
        parts.Ext = fileName.substr(dot);
    }
    if (text::TrimControls(parts.Ext).empty()) parts.Ext = OutputFormatInfo(group.OutputFormat).Extension;
    return parts;
}

}  // namespace

std::string ReplaceDateTokens(std::string_view text, TDateTime t) {
    int year, month, day, hour, minute, second, msec;
    DecodeDateTime(t, year, month, day, hour, minute, second, msec);
    char year4[16];
    std::snprintf(year4, sizeof year4, "%04d", year);
    return ReplaceTokensWith(text, year4, TwoDigits(year % 100), TwoDigits(month), TwoDigits(day), TwoDigits(hour),
                             TwoDigits(minute));
}

std::string LiteralNamePart(std::string_view text) {
    std::string plain;
    for (const char c : text) {
        if (c == kNameQuote) continue;
        plain += c == '/' ? '-' : c;
    }
    const bool needsQuotes =
        plain.find('.') != std::string::npos ||
        std::any_of(std::begin(kTokenPairs), std::end(kTokenPairs),
                    [&](std::string_view pair) { return plain.find(pair) != std::string::npos; });
    if (!needsQuotes) return plain;
    return kNameQuote + plain + kNameQuote;
}

std::string OutputFolderOf(const TOutputFileSpec& group, std::string_view appDir) {
    std::string dir(text::TrimControls(group.OutputDir));
    if (dir.empty()) dir = appDir;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir;
}

bool IsOutputFileNameOf(const TOutputFileSpec& group, std::string_view fileName) {
    const TNameParts parts = NamePartsOf(group);
    // A NUL stands for a digit: it is in no token, so the replacements go
    // exactly as for a real date, and no file name holds one.
    const std::string d2(2, '\0');
    std::string pattern = ReplaceTokensWith(parts.Name, std::string(4, '\0'), d2, d2, d2, d2, d2);
    pattern += parts.Ext;
    if (fileName.size() != pattern.size()) return false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = fileName[i];
        if (pattern[i] == '\0' ? !(c >= '0' && c <= '9') : c != pattern[i]) return false;
    }
    return true;
}

std::string BuildOutputFileName(const TOutputFileSpec& group, std::string_view appDir) {
    const TNameParts parts = NamePartsOf(group);
    std::string result = OutputFolderOf(group, appDir) + ReplaceDateTokens(parts.Name, group.PeriodStart);
    result += parts.Ext;
    return result;
}

}  // namespace mv
