#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/schedule/ScheduleDataDef.h"
#include "platform/ini/IniFile.h"

namespace mv {

class IReportLookup;

// The schedule file: every schedule group and the scheduler's own settings,
// in one profile file beside the program. It is read once at start-up and
// written back whole by SaveScheduleFile() (on close and every ten minutes);
// a write replaces the file atomically, so a crash never leaves it torn.
//
// The file also holds the sections "Windows Settings" (window position) and
// "Database Settings" (connection, with the scrambled password); their
// owners read and write them through Ini() and then call Flush(). Because of
// the password, a newly created file is readable by its owner only, and a
// save keeps the mode the file already has.
class TScheduleFile {
public:
    using TStatusPoster = std::function<void(const std::string&)>;

    static constexpr const char* kFileName = "MVVidUduzadev.MVF";
    static constexpr const char* kMainSection = "VidUduzadevr";
    static constexpr const char* kWindowSection = "Windows Settings";
    static constexpr const char* kDatabaseSection = "Database Settings";

    // Nothing is read until Open(). `groups` and `reports` must outlive this object.
    TScheduleFile(std::string fileName, TVidUduzadevGroups& groups, const IReportLookup& reports,
                  TStatusPoster postStatus);

    // Reads the file into memory; a missing file reads as empty and is
    // created by the first save. Throws EIniError when the file exists but
    // cannot be read; the object then refuses to write, so that a file it
    // could not read is never replaced by an empty one.
    void Open();
    bool IsOpen() const { return FIni.has_value(); }
    // Why the file is not open and what that means for saving; empty when open.
    std::string NotOpenReason() const;
    const std::string& FileName() const { return FFileName; }

    // Reads the main section and every group named in "GroupNames" into the
    // groups. Posts "Startup parameters loaded." when everything was read
    // and no group is held for a number an earlier group has (each such
    // group is reported instead, see HeldByNumber).
    // A group that fails to read is reported, naming its section, and
    // skipped; the others are still read. Never throws.
    //
    // A key that is missing takes its default, but not silently: a group
    // section that lacks keys the program always writes, a group without a
    // section, a main section without "GroupNames", a file with no section
    // the program writes, and damage the profile reader finds (a last line
    // without its line end, a line that is neither a section, a key=value
    // nor a comment, bytes that are not text) are each posted, naming the
    // section and keys or the line; the file is then kept (see Flush()).
    // A schedule file that is a symbolic link leading nowhere is said too;
    // the first save creates the file it leads to.
    void LoadStartupSettings();
    // Reads the group of section `name` and appends it to the groups. A
    // group without a "GroupId" (written before identities existed) gets a
    // new one (NewGroupId) without a message. A
    // report key the catalog does not know disables the group (and the key
    // is lost at the next save, which first keeps a copy of the file). When
    // the catalog could not be consulted at all, the group keeps its key and
    // start, is disabled for this run only, and the problem is posted once.
    void ReadGroupSection(const std::string& name);
    // Writes `group` into the section named by its GroupName (in memory).
    void WriteGroupSection(const TVidUduzadevGroupItem& group);
    // Writes every group, then the main section, and the file to disk. A
    // group held for its duplicate number and not edited since it was read
    // is not written: its section stays as it is in the file.
    // A failure posts "Error 1700: " and its message; never throws. A group
    // whose name cannot be a section name is left out (its name stays in
    // "GroupNames"), the rest is written, and an error naming it is posted.
    // Returns whether everything was written.
    bool SaveScheduleFile();
    // Why the last SaveScheduleFile() wrote nothing; empty after one that wrote the file.
    const std::string& LastSaveError() const { return FLastSaveError; }
    // Writes the file as it is in memory to disk. When a group could not be
    // read, or the file showed damage, since the file was opened, a copy of
    // the file as it was is first kept beside it under a time-stamped name
    // ("<file>.yyyymmdd-hhnnss.bak"), and its path is posted.
    // Throws EIniError.
    void Flush();

    // The profile in memory, for the sections other parts of the program own.
    TIniFile& Ini();

    // "GroupNames" cut into section names: each name runs to the next ",",
    // CR or LF; the next name starts after the next ",". Names keep their
    // blanks; two commas in a row give an empty name, a trailing one none.
    static std::vector<std::string> SplitGroupNames(std::string_view groupNames);

    int DetailLevel() const { return FDetailLevel; }         // 0 Low, 1 Medium, 2 High; read, never written
    int ListViewStyle() const { return FListViewStyle; }     // 0..3, view of the report selection list
    void SetListViewStyle(int style) { FListViewStyle = style; }
    bool Logging() const { return FLogging; }                // status messages go to the log file
    void SetLogging(bool logging) { FLogging = logging; }
    // "MaxJobs": how many report jobs may run at once, 1..kMaxMaxJobs;
    // kDefaultMaxJobs when the key is missing or not a number from 1 up.
    // Read at start, written back with every save.
    int MaxJobs() const { return FMaxJobs; }
    // "RetryFailed": failed periods are tried again by themselves (with
    // back-off). On when the key is missing (also in files written before
    // it existed) and for any value but 0. Read at start, written back with
    // every save, right after "MaxJobs".
    bool RetryFailed() const { return FRetryFailed; }
    void SetRetryFailed(bool on) { FRetryFailed = on; }

private:
    // What a group read while the catalog could not be consulted had on file.
    struct THeldGroup {
        std::string ReportKey;
        bool Enabled = false;
    };

    void Post(const std::string& message) const;
    // Posts `message` about damage to the file and marks the file to be kept.
    void PostDamage(const std::string& message);
    void CheckFileDamage(const TIniFile& ini);
    void CheckGroupKeys(const TIniFile& ini, const std::string& name);
    // Posts the keys of `keys` that `section` lacks, when it exists, and
    // what to do about it.
    void CheckSectionKeys(const TIniFile& ini, const std::string& section, const std::vector<const char*>& keys,
                          const std::function<std::string(bool oneKey)>& whatToDo);
    void KeepCopyOfFile();
    void HoldGroup(TVidUduzadevGroupItem& group, const std::string& reportKey, const std::string& why);
    // A group whose GroupId an earlier group has (a section copied by hand)
    // gets a new one, and that is posted.
    void GiveDuplicateIdsNewOnes();
    // Reports every group held for its number; false when there is one.
    bool HoldDuplicateGroups();
    // Whether the save leaves the section of `group` as it is in the file.
    bool KeepsSectionAsRead(const TVidUduzadevGroupItem& group);
    void ReadMaxJobs();

    std::string FFileName;
    TVidUduzadevGroups& FGroups;
    const IReportLookup& FReports;
    TStatusPoster FPostStatus;
    std::optional<TIniFile> FIni;
    std::string FOpenError; // why Open() failed, for the messages of later writes
    std::string FLastSaveError;
    // Set when a group (or part of one) could not be read: the next write
    // would drop it, so a copy of the file is kept first.
    bool FReadFailed = false;
    // Set when the file as read showed damage (see LoadStartupSettings()):
    // the next write keeps a copy of it first, as for FReadFailed.
    bool FDamaged = false;
    // Set when a report lookup failed for another reason than an unknown
    // key. The groups concerned are held: disabled in memory, but written
    // back with their key and enabled state as on file (unless edited).
    bool FLookupFailed = false;
    std::map<std::string, THeldGroup> FHeldGroups; // by GroupName
    // Groups held at load for a number an earlier group has, each with a
    // copy as read: while it is unchanged and still held, its section is
    // left as it is in the file.
    std::map<const TVidUduzadevGroupItem*, std::unique_ptr<TVidUduzadevGroupItem>> FDuplicates;
    int FMaxJobs = kDefaultMaxJobs;
    bool FRetryFailed = true;
    int FDetailLevel = 1;
    int FListViewStyle = 0;
    bool FLogging = false;
};

} // namespace mv
