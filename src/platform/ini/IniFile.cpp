/*
 * Reads an INI-style profile into memory as sections of raw lines, answers reads from per-name
 * indexes, edits single lines, and writes the whole text back by atomic replace. The constructor
 * checks, opens and reads the file, then hands the text to Parse, which splits it into TSection
 * and TLine records and notes damage. Readers go through FindSection and FindLine. Write finds or
 * adds a section, then replaces or inserts a line. ToText rebuilds the text and UpdateFile puts it
 * on disk. FSectionIndex and each KeyIndex hold positions into FSections and Lines, so every
 * insertion must keep them current, and FSections[0] must always exist for the lines before any
 * header.
 */
#include "platform/ini/IniFile.h"

#include "platform/text/FileKind.h"
#include "platform/text/Text.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mv {

namespace {

// Stored in TLine::KeyLen for comments, blank lines and other lines with no key; it equals npos,
// so it never matches a real offset.
constexpr std::size_t kNoKey = std::string::npos;
// Written by many Windows editors at the start of a file they save as UTF-8.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

using text::IsBlank;

// For example, ("Cannot read", "/a/b.ini", ENOENT) gives "Cannot read \"/a/b.ini\": " followed by
// the system's text for ENOENT.
std::string SystemError(const char* what, const std::string& path, int err)
{
    return std::string(what) + " \"" + path + "\": " + std::strerror(err);
}

// Owns a file descriptor and closes it on every path.
class TFd {
public:
    // Takes ownership of `fd`; a negative value means there is nothing to close.
    explicit TFd(int fd) : FFd(fd) {}
    ~TFd()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }
    // Closes now and returns the result of close(), which reports delayed write errors.
    int Close()
    {
        // FFd becomes -1 even when close() fails, so the destructor never closes the number a
        // second time, which another open() may already have reused.
        int rc = ::close(FFd);
        FFd = -1;
        return rc;
    }

private:
    int FFd;
};

// Throws std::system_error, which UpdateFile catches to remove its temporary file and report the
// error under the target's name.
[[noreturn]] void ThrowErrno() { throw std::system_error(errno, std::generic_category()); }

// write() may take fewer bytes than offered, so the loop resends the rest; an interrupted call
// (EINTR) is retried and any other error throws.
void WriteAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ThrowErrno();
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

// "a/b.ini" gives "a", "b.ini" gives "." and "/b.ini" gives "/", so the result can always be
// joined with "/" and a file name.
std::string DirName(const std::string& path)
{
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// These errors mean the folder refuses the write; other errors, such as ENOSPC, get no advice
// about access.
bool FolderRefusesWriting(int err) { return err == EACCES || err == EPERM || err == EROFS; }

constexpr const char* kNeedsFolderAccess = "; the program needs write access to that folder.";

// On reading, a "]" would end the header early and a line break would split it, so the name would
// not read back as written.
void CheckSectionName(std::string_view name)
{
    if (name.find_first_of("]\r\n") != std::string_view::npos)
        throw EIniError("The section name \"" + std::string(name) +
                        "\" cannot be stored in a profile file: it holds \"]\" or a line break.");
}

// The check runs on the trimmed name because reading trims it. A leading "[" would read back as a
// header and a leading ";" as a comment. An empty name passes.
void CheckKeyName(std::string_view name)
{
    std::string_view t = text::TrimBlanks(name);
    if (t.find_first_of("=\r\n") != std::string_view::npos || (!t.empty() && (t[0] == '[' || t[0] == ';')))
        throw EIniError("The key name \"" + std::string(name) +
                        "\" cannot be stored in a profile file: it holds \"=\" or a line break, or starts "
                        "with \"[\" or \";\".");
}

// Decimal with an optional sign, within the 32-bit range.
std::optional<int> ParseInteger(std::string_view text)
{
    // The sign is taken off by hand because from_chars does not accept "+". The digit check that
    // follows then refuses "--5", " 5" and a lone sign.
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    long long magnitude = 0;
    // Parsed as long long so that values just past the int range, and "-2147483648", fit before
    // the range check. Digits beyond long long give an error code, and trailing text such as "12a"
    // leaves `end` short, so both give nullopt.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    long long value = negative ? -magnitude : magnitude;
    if (value < INT_MIN || value > INT_MAX)
        return std::nullopt;
    return static_cast<int>(value);
}

// "a\r\nb" gives "a"; a value with no CR or LF comes back whole.
std::string_view CutAtLineBreak(std::string_view value)
{
    auto eol = FindLineBreak(value);
    return eol == std::string_view::npos ? value : value.substr(0, eol);
}

std::string TooLarge(const std::string& path)
{
    return "Cannot read \"" + path + "\": it is larger than " + kMaxProfileFileSizeText +
           "; it is not a profile file of this program. Put the right file in its place.";
}

// Refuses what `path` leads to unless it is a regular file of a size a
// profile can have. `st` is what stat() gives for it.
void CheckReadable(const std::string& path, const struct stat& st)
{
    // `st` comes from stat(), which follows links, so it describes what a link leads to.
    if (S_ISDIR(st.st_mode))
        throw EIniError(SystemError("Cannot read", path, EISDIR));
    if (!S_ISREG(st.st_mode)) {
        std::string what = std::string("it is ") + text::FileKindText(st.st_mode);
        struct stat link {};
        // When the path itself is a link, the message names where it leads; if realpath() fails,
        // the path stands in as the target.
        if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            std::string target = path;
            if (char* real = ::realpath(path.c_str(), nullptr)) {
                target = real;
                std::free(real);
            }
            what = "it is a symbolic link to \"" + target + "\", which is " + text::FileKindText(st.st_mode);
        }
        throw EIniError("Cannot read \"" + path + "\": " + what +
                        ", not a regular file. Put the file itself in its place, or remove it.");
    }
    if (static_cast<std::uint64_t>(st.st_size) > kMaxProfileFileSize)
        throw EIniError(TooLarge(path));
}

// Whether `line` is text: well-formed UTF-8 (no overlong forms, no
// surrogates, nothing past U+10FFFF) without control characters but the tab.
bool IsTextLine(std::string_view line)
{
    // Checks each UTF-8 sequence by its lead byte, which fixes the length and the range of the
    // second byte. For example, C3 A9 has lead C3 (two bytes) and A9 lies in 80..BF, so it passes.
    // C0, C1, F5 and above, and a stray continuation byte reach the final else and fail.
    const auto* p = reinterpret_cast<const unsigned char*>(line.data());
    const std::size_t n = line.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            if ((c < 0x20 && c != '\t') || c == 0x7F)
                return false;
            ++i;
            continue;
        }
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF; // range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c == 0xE0) {
            len = 3;
            lo = 0xA0;
        } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
            len = 3;
        } else if (c == 0xED) {
            len = 3;
            hi = 0x9F;
        } else if (c == 0xF0) {
            len = 4;
            lo = 0x90;
        } else if (c >= 0xF1 && c <= 0xF3) {
            len = 4;
        } else if (c == 0xF4) {
            len = 4;
            hi = 0x8F;
        } else {
            return false;
        }
        // The length test comes first, so a sequence cut off at the end of the line fails without
        // reading past it.
        if (i + len > n || p[i + 1] < lo || p[i + 1] > hi)
            return false;
        for (std::size_t k = 2; k < len; ++k)
            if (p[i + k] < 0x80 || p[i + k] > 0xBF)
                return false;
        i += len;
    }
    return true;
}

} // namespace

std::string CannotCreateInFolder(std::string_view what, const std::string& path, int err)
{
    return "cannot create " + std::string(what) + " in the folder \"" + DirName(path) + "\" (" +
           std::strerror(err) + ")" + (FolderRefusesWriting(err) ? kNeedsFolderAccess : ".");
}

bool IsProfileText(std::string_view text) { return IsTextLine(text); }

// A relative link target is resolved against the folder of the link. The result is not normalised,
// so "/etc/x.ini" linking to "../y.ini" gives "/etc/../y.ini".
std::string FollowLinks(const std::string& path)
{
    std::string at = path;
    // As many links as the system itself follows before it gives up (ELOOP).
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return at;
        // A link's st_size is its target length but may be 0, and 255 is then used. The extra byte
        // makes a completely full buffer mean the target was cut short.
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
        if (n < 0)
            throw EIniError(SystemError("Cannot follow the symbolic link", at, errno));
        if (static_cast<std::size_t>(n) == target.size())
            continue; // it grew since lstat(): read it again
        target.resize(static_cast<std::size_t>(n));
        at = target.starts_with('/') ? target : DirName(at) + "/" + target;
    }
    throw EIniError(SystemError("Cannot follow the symbolic link", path, ELOOP));
}

// Within each window the LF is found first and the CR is searched only before it, so the earlier
// break of either kind wins. In "a\r\nb" the LF is at 2 and a CR at 1 precedes it, so the result
// is 1, the CR of the CRLF.
std::size_t FindLineBreak(std::string_view text, std::size_t from)
{
    // memchr beats a byte loop or find_first_of (which searches the set once
    // per byte) on values of many kilobytes. The scan goes by windows so that
    // a text with no LF at all does not make every call run to its end.
    constexpr std::size_t kWindow = 4096;
    for (std::size_t at = from; at < text.size(); at += kWindow) {
        const char* p = text.data() + at;
        const std::size_t n = std::min(kWindow, text.size() - at);
        const auto* lf = static_cast<const char*>(std::memchr(p, '\n', n));
        const std::size_t limit = lf ? static_cast<std::size_t>(lf - p) : n;
        if (const auto* cr = static_cast<const char*>(std::memchr(p, '\r', limit)))
            return at + static_cast<std::size_t>(cr - p);
        if (lf)
            return at + limit;
    }
    return std::string_view::npos;
}

std::string IniLower(std::string_view text)
{
    return text::ToLowerAscii(text);
}

// `  "x y" ` gives `x y`. `"x'` keeps its quotes because they do not match, and a lone `"` is too
// short to strip.
std::string_view IniUnquote(std::string_view raw)
{
    std::string_view v = text::TrimBlanks(raw);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return v;
}

// Parse of empty text sets up FSections[0], which every other member relies on.
TIniFile::TIniFile() { Parse({}); }

TIniFile::TIniFile(std::string fileName) : FFileName(std::move(fileName))
{
    // What the path leads to is looked at before it is opened: opening a FIFO
    // waits for a writer, and some devices act on being opened at all.
    struct stat st {};
    // stat() follows links. ENOENT from a path that lstat() shows to be a link means a dangling
    // link, whose final target UpdateFile will create.
    if (::stat(FFileName.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            struct stat link {};
            if (::lstat(FFileName.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
                FDanglingLinkTarget = FollowLinks(FFileName);
            Parse({});
            return;
        }
        throw EIniError(SystemError("Cannot read", FFileName, errno));
    }
    CheckReadable(FFileName, st);
    // Without O_NONBLOCK, a FIFO put in place since the check would block here.
    int fd = ::open(FFileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // The file was removed between stat() and open(): it is treated like a missing file, and
        // FExisted stays false.
        if (errno == ENOENT) {
            Parse({});
            return;
        }
        throw EIniError(SystemError("Cannot read", FFileName, errno));
    }
    TFd file(fd);
    if (::fstat(fd, &st) != 0)
        throw EIniError(SystemError("Cannot read", FFileName, errno));
    CheckReadable(FFileName, st);
    std::string text;
    // Only a hint: the loop reads until end of file whatever the size was.
    text.reserve(static_cast<std::size_t>(st.st_size));
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw EIniError(SystemError("Cannot read", FFileName, errno));
        }
        if (n == 0)
            break;
        text.append(buf, static_cast<std::size_t>(n));
        // The file may grow while it is read.
        if (text.size() > kMaxProfileFileSize)
            throw EIniError(TooLarge(FFileName));
    }
    Parse(text);
    // Set only after the whole text has been read and parsed, so a throw leaves no object claiming
    // the file existed.
    FExisted = true;
}

TIniFile::TIniFile(TIniFile&&) noexcept = default;
TIniFile& TIniFile::operator=(TIniFile&&) noexcept = default;
TIniFile::~TIniFile() = default;

// Every piece of state is reset first, so a second Parse replaces the content instead of merging
// it, and FModified ends false.
void TIniFile::Parse(std::string_view text)
{
    FSections.clear();
    FSectionIndex.clear();
    FSections.push_back(TSection{});
    FDamage.clear();
    FCrLf = false;
    // Not part of the first line: left there, it would hide the first
    // section, and a write would add that section a second time.
    FBom = text.starts_with(kUtf8Bom);
    if (FBom)
        text.remove_prefix(kUtf8Bom.size());
    bool breakSeen = false;

    // Indexed by the numeric value of TIniDamage::TKind, so the order of these entries must match
    // the enum.
    TIniDamage damage[3] = {{TIniDamage::TKind::NoFinalLineBreak}, {TIniDamage::TKind::UnreadableLine},
                            {TIniDamage::TKind::NotText}};
    std::size_t lineNo = 0;
    // Only the first occurrence of each kind records its place; later ones only raise Count.
    // Section is the name of the section being filled at that moment.
    auto note = [&](TIniDamage::TKind kind) {
        TIniDamage& d = damage[static_cast<int>(kind)];
        if (d.Count++ == 0) {
            d.Line = lineNo;
            d.BeforeAnySection = FSections.size() == 1;
            d.Section = FSections.back().Name;
        }
    };

    std::size_t pos = 0;
    while (pos < text.size()) {
        ++lineNo;
        std::size_t eol = FindLineBreak(text, pos);
        std::string_view line = text.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
        if (eol == std::string_view::npos) {
            pos = text.size();
        } else {
            // A CR directly followed by LF is one break of two bytes, and a lone CR or LF is one
            // byte. FCrLf follows the first break only. For "x=1\r\ny=2", eol is 3, crlf is true
            // and pos becomes 5.
            bool crlf = text[eol] == '\r' && eol + 1 < text.size() && text[eol + 1] == '\n';
            if (!breakSeen) {
                FCrLf = crlf;
                breakSeen = true;
            }
            pos = eol + (crlf ? 2 : 1);
        }

        // Only the left-trimmed copy decides what kind of line this is; the raw line is kept for
        // writing back.
        std::string_view body = line;
        while (!body.empty() && IsBlank(body.front()))
            body.remove_prefix(1);
        // Text ending in a break never reaches here with an empty last line, because the loop
        // stops at pos == size; so "a\n" is one clean line.
        if (eol == std::string_view::npos)
            note(TIniDamage::TKind::NoFinalLineBreak);
        if (!IsTextLine(line))
            note(TIniDamage::TKind::NotText);
        // A header without "]" is noted as damage but still opens a section named by the rest of
        // the line, so "[abc" gives "abc". Text after "]" stays in Header only.
        if (!body.empty() && body.front() == '[') {
            auto close = body.find(']');
            if (close == std::string_view::npos)
                note(TIniDamage::TKind::UnreadableLine);
            std::string_view name = body.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
            TSection sec;
            sec.Header = std::string(line);
            sec.Name = std::string(text::TrimBlanks(name));
            // A repeated section name gets its own TSection, but the index keeps the first, so
            // reads and writes use that one.
            FSectionIndex.try_emplace(IniLower(sec.Name), FSections.size());
            FSections.push_back(std::move(sec));
            continue;
        }
        TSection& sec = FSections.back();
        TLine l{std::string(line), kNoKey, {}};
        auto eq = line.find('=');
        // KeyLen is the offset of "=" in the raw line, blanks included, so the value always starts
        // at KeyLen + 1. "  Port = 80" gives KeyLen 7, Key "port" and raw value " 80".
        if (!body.empty() && body.front() != ';' && eq != std::string_view::npos) {
            l.KeyLen = eq;
            l.Key = IniLower(text::TrimBlanks(line.substr(0, eq)));
            sec.KeyIndex.try_emplace(l.Key, sec.Lines.size());
        } else if (!body.empty() && body.front() != ';') {
            note(TIniDamage::TKind::UnreadableLine);
        }
        sec.Lines.push_back(std::move(l));
    }
    // FDamage gets only the kinds that occurred, in enum order.
    for (TIniDamage& d : damage)
        if (d.Count > 0)
            FDamage.push_back(std::move(d));
    FModified = false;
}

const TIniFile::TSection* TIniFile::FindSection(std::string_view section) const
{
    auto it = FSectionIndex.find(IniLower(text::TrimBlanks(section)));
    return it == FSectionIndex.end() ? nullptr : &FSections[it->second];
}

// `lowerKey` must already be trimmed and lower-cased, as it is stored in KeyIndex.
const TIniFile::TLine* TIniFile::FindLine(const TSection& sec, const std::string& lowerKey)
{
    auto it = sec.KeyIndex.find(lowerKey);
    return it == sec.KeyIndex.end() ? nullptr : &sec.Lines[it->second];
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view defaultValue) const
{
    const TSection* sec = FindSection(section);
    if (!sec)
        return std::string(defaultValue);
    const TLine* line = FindLine(*sec, IniLower(text::TrimBlanks(key)));
    if (!line)
        return std::string(defaultValue);
    // The returned value is a copy taken after the first "=" and unquoted, so "k = \"a b\" " reads
    // as "a b".
    return std::string(IniUnquote(std::string_view(line->Text).substr(line->KeyLen + 1)));
}

int TIniFile::ReadInteger(std::string_view section, std::string_view key, int defaultValue) const
{
    // The empty default makes a missing key fail ParseInteger and fall back to `defaultValue`.
    // Because IniUnquote strips blanks and quotes, " 5 " and "\"5\"" both give 5.
    return ParseInteger(ReadString(section, key, {})).value_or(defaultValue);
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const
{
    // Words such as "yes" or "true" are not integers, so they give the default.
    auto v = ParseInteger(ReadString(section, key, {}));
    return v ? *v != 0 : defaultValue;
}

bool TIniFile::SectionExists(std::string_view section) const { return FindSection(section) != nullptr; }

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const
{
    const TSection* sec = FindSection(section);
    return sec && FindLine(*sec, IniLower(text::TrimBlanks(key)));
}

std::vector<std::string> TIniFile::ReadSection(std::string_view section) const
{
    std::vector<std::string> keys;
    // Unlike reading, this lists every key line of the first section of that name, so a repeated
    // key appears once per occurrence.
    if (const TSection* sec = FindSection(section))
        for (const TLine& l : sec->Lines)
            if (l.KeyLen != kNoKey)
                keys.emplace_back(text::TrimBlanks(std::string_view(l.Text).substr(0, l.KeyLen)));
    return keys;
}

std::vector<std::string> TIniFile::ReadSections() const
{
    std::vector<std::string> names;
    // Starts at 1 to skip the lines before any header; a repeated section name is listed each time
    // it occurs.
    for (std::size_t i = 1; i < FSections.size(); ++i)
        names.push_back(FSections[i].Name);
    return names;
}

TIniFile::TSection& TIniFile::FindOrAddSection(std::string_view section)
{
    CheckSectionName(section);
    std::string name(text::TrimBlanks(section));
    // try_emplace stores the current size, which is the index the new section gets from the
    // push_back below. The returned reference points into FSections, so adding another section
    // would invalidate it.
    auto [it, added] = FSectionIndex.try_emplace(IniLower(name), FSections.size());
    if (added) {
        TSection sec;
        sec.Header = "[" + name + "]";
        sec.Name = std::move(name);
        FSections.push_back(std::move(sec));
    }
    return FSections[it->second];
}

// Inserting a line shifts the indexes of all later lines, so the whole map is rebuilt, again
// keeping the first line of each key.
void TIniFile::Reindex(TSection& sec)
{
    sec.KeyIndex.clear();
    for (std::size_t i = 0; i < sec.Lines.size(); ++i)
        if (sec.Lines[i].KeyLen != kNoKey)
            sec.KeyIndex.try_emplace(sec.Lines[i].Key, i);
}

void TIniFile::Write(std::string_view section, std::string_view key, std::string_view value,
                     std::optional<std::string_view> afterKey)
{
    // Both names are checked before anything is added, so a refused name leaves the profile
    // unchanged.
    CheckKeyName(key);
    TSection& sec = FindOrAddSection(section);
    value = CutAtLineBreak(value);
    std::string lowerKey = IniLower(text::TrimBlanks(key));

    auto it = sec.KeyIndex.find(lowerKey);
    if (it != sec.KeyIndex.end()) {
        TLine& line = sec.Lines[it->second];
        // `old` holds the raw text after "=", blanks included, and the key and its spacing before
        // "=" are kept. Writing "80" over "  Port = 80" gives "  Port =80", because " 80" differs
        // from "80".
        std::string_view old = std::string_view(line.Text).substr(line.KeyLen + 1);
        if (old != value) {
            line.Text.resize(line.KeyLen + 1);
            line.Text.append(value);
            FModified = true;
        }
        return;
    }

    std::string keyName(text::TrimBlanks(key));
    // A new line has no blanks around "=", and its KeyLen is the length of the trimmed name.
    TLine line{keyName + "=" + std::string(value), keyName.size(), lowerKey};
    std::size_t at = sec.Lines.size();
    auto after = afterKey ? sec.KeyIndex.find(IniLower(text::TrimBlanks(*afterKey))) : sec.KeyIndex.end();
    if (after != sec.KeyIndex.end()) {
        at = after->second + 1;
    } else {
        // After the last line with content, so that blank lines that part
        // this section from the next stay below it.
        while (at > 0 && text::TrimBlanks(sec.Lines[at - 1].Text).empty())
            --at;
    }
    sec.Lines.insert(sec.Lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
    // Appending at the end shifts no index, so only the new key is added; an insertion anywhere
    // else needs Reindex.
    if (at + 1 == sec.Lines.size())
        sec.KeyIndex.emplace(lowerKey, at);
    else
        Reindex(sec);
    FModified = true;
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value)
{
    Write(section, key, value, std::nullopt);
}

void TIniFile::WriteStringAfter(std::string_view section, std::string_view key, std::string_view value,
                                std::string_view afterKey)
{
    Write(section, key, value, afterKey);
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, int value)
{
    WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value)
{
    WriteString(section, key, value ? "1" : "0");
}

// The first pass sums the sizes so that the output string is allocated once.
std::string TIniFile::ToText() const
{
    const std::string_view eol = FCrLf ? "\r\n" : "\n";
    std::size_t size = 0;
    for (const TSection& sec : FSections) {
        size += sec.Header.size() + eol.size();
        for (const TLine& l : sec.Lines)
            size += l.Text.size() + eol.size();
    }
    std::string out;
    out.reserve(size + kUtf8Bom.size());
    if (FBom)
        out += kUtf8Bom;
    for (std::size_t i = 0; i < FSections.size(); ++i) {
        const TSection& sec = FSections[i];
        // Section 0 has no header line, so only its lines are written.
        if (i > 0) {
            out += sec.Header;
            out += eol;
        }
        for (const TLine& l : sec.Lines) {
            out += l.Text;
            // Every line gets a break, the last one too, so a file read without a final break is
            // written with one.
            out += eol;
        }
    }
    return out;
}

void TIniFile::UpdateFile()
{
    if (FFileName.empty())
        throw EIniError("The profile has no file name to write to.");

    // Replace the file a symbolic link points at, not the link; create it
    // there when the link leads nowhere yet.
    std::string target = FFileName;
    // realpath() succeeds only when the final file exists; otherwise FollowLinks gives the path
    // where it will be created.
    if (char* real = ::realpath(FFileName.c_str(), nullptr)) {
        target = real;
        std::free(real);
    } else {
        target = FollowLinks(FFileName);
    }

    struct stat old {};
    bool exists = ::stat(target.c_str(), &old) == 0;
    if (!exists && errno != ENOENT)
        throw EIniError(SystemError("Cannot write", target, errno));

    // Static and atomic, so calls from any instance and thread in one process get different names,
    // while the pid separates processes. Target "/etc/mv/a.ini" with pid 123 and counter 0 gives
    // "/etc/mv/.a.ini.tmp123-0".
    static std::atomic<unsigned> counter{0};
    const std::string dir = DirName(target);
    const std::string base = target.substr(target.rfind('/') == std::string::npos ? 0 : target.rfind('/') + 1);
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temp = dir + "/." + base + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        // Created private; the mode it should have is set before any content is written.
        mode_t createMode = (exists || FNewFileMode) ? 0600 : 0666;
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
        // The file itself may well be writable: say that it is the folder.
        if (fd < 0 && (errno != EEXIST || attempt > 100))
            throw EIniError("Cannot write \"" + target + "\": " +
                            CannotCreateInFolder("a temporary file", target, errno));
    }
    TFd file(fd);
    try {
        if (exists) {
            if (old.st_uid != ::geteuid() || old.st_gid != ::getegid())
                (void)::fchown(fd, old.st_uid, old.st_gid); // best effort: only root may give files away
            // 07777 keeps the setuid, setgid and sticky bits as well as the permissions, and drops
            // the file-type bits.
            if (::fchmod(fd, old.st_mode & 07777) != 0)
                ThrowErrno();
        } else if (FNewFileMode) {
            if (::fchmod(fd, *FNewFileMode) != 0)
                ThrowErrno();
        }
        WriteAll(fd, ToText());
        // The data must be on disk before the rename makes the name point at it; otherwise a crash
        // could leave an empty file under the name.
        if (::fsync(fd) != 0)
            ThrowErrno();
        // Closed through TFd so that its destructor does nothing more. An error thrown before this
        // point closes the descriptor when the exception leaves the try block.
        if (file.Close() != 0)
            ThrowErrno();
    } catch (const std::system_error& e) {
        ::unlink(temp.c_str());
        throw EIniError(SystemError("Cannot write", target, e.code().value()));
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        // errno is saved because unlink() may overwrite it.
        const int err = errno;
        ::unlink(temp.c_str());
        // In a folder with the sticky bit, only the file's owner may replace it.
        throw EIniError("Cannot write \"" + target + "\": cannot replace it in the folder \"" + dir + "\" (" +
                        std::strerror(err) + ").");
    }

    // Make the rename itself durable.
    TFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A folder that cannot be opened is skipped; EINVAL from fsync() means the file system does
    // not support syncing a folder.
    if (dirFd.Get() >= 0 && ::fsync(dirFd.Get()) != 0 && errno != EINVAL)
        throw EIniError(SystemError("Cannot sync the folder of", target, errno));

    // The file now exists on disk and matches memory, so later writes start a new Modified() span.
    FExisted = true;
    FModified = false;
}

} // namespace mv
