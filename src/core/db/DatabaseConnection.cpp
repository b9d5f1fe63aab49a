/*
 * Keeps the scheduler's single ODBC connection and fills the shared TConnectionValues from the
 * schedule file, from the registry, or from the login dialog. StartupConnection and ConnectAction
 * are the entry points; both load the values first and then call ConnectDatabase. The loaders
 * publish each value as soon as it is read, so a failure partway leaves the earlier values in
 * place. ConnectDatabase reopens the connection only when the data source or the user name has
 * changed.
 */
#include "core/db/DatabaseConnection.h"

#include "core/db/Encrypt.h"
#include "core/schedule/ScheduleFile.h"
#include "core/timing/FormatText.h"
#include "platform/registry/Registry.h"
#include "platform/text/Text.h"

#include <charconv>
#include <stdexcept>

namespace mv {

namespace {
constexpr const char* kNotConnected = "Database NOT connected.";

bool IsBlank(const std::string& s) { return text::TrimSpaces(s).empty(); }
}  // namespace

TDatabaseConnection::TDatabaseConnection(TConnectionValues& values, TPoster post, TShowDataSource showDataSource)
    : FValues(values), FPost(std::move(post)), FShowDataSource(std::move(showDataSource)) {}

TDatabaseConnection::~TDatabaseConnection() { DisconnectDatabase(); }

void TDatabaseConnection::Post(const std::string& text) const {
    // Without a poster, messages are dropped.
    if (FPost) FPost(text);
}

bool TDatabaseConnection::ConnectDatabase() {
    // A single snapshot is used, so a concurrent Set cannot mix two logins within one attempt.
    const TConnectionSettings v = FValues.Get();
    if (IsBlank(v.DataSource)) {
        DisconnectDatabase();
        return false;
    }
    // The password is not compared. The remembered source and user are updated before any connect
    // attempt, so they change even when that attempt fails.
    if (v.DataSource != FLastDataSource || v.UserName != FLastUserName) {
        FLastDataSource = v.DataSource;
        FLastUserName = v.UserName;
        if (FConnected) DisconnectDatabase();
    }
    if (!FConnected) {
        // Any failure, including setting the timeout, leaves no connection and returns false with
        // no message. The driver's text is discarded.
        try {
            auto db = std::make_unique<odbc::TConnection>();
            // No prompt: the driver manager is asked with SQL_DRIVER_NOPROMPT.
            db->Connect(odbc::TLogon{v.DataSource, v.UserName, v.Password, ""});
            db->SetQueryTimeout(v.QueryTimeout);
            FDatabase = std::move(db);
        } catch (...) {
            FDatabase.reset();
            FConnected = false;
            return false;
        }
    }
    FConnected = true;
    return true;
}

void TDatabaseConnection::DisconnectDatabase() {
    // Calling this twice is harmless: the second call returns here.
    if (!FConnected) return;
    if (FDatabase) FDatabase->Disconnect();
    FDatabase.reset();
    FConnected = false;
}

odbc::TConnection& TDatabaseConnection::Database() {
    if (!FConnected || !FDatabase) throw std::logic_error("the database is not connected");
    return *FDatabase;
}

void TDatabaseConnection::ReadRegistryConnection(const TRegistry& registry) {
    // Starts from an empty set that keeps only the timeout, and publishes it at once. With no
    // registry key, all three values end up empty.
    TConnectionSettings v;
    v.QueryTimeout = FValues.Get().QueryTimeout;  // the schedule file's, not the registry's
    FValues.Set(v);
    try {
        if (!registry.KeyExists(kRegistryKey)) return;
        v.DataSource = registry.ReadValue(kRegistryKey, "ODBC_Source").value_or("");
        // Each value is published as soon as it is read, so a throw on a later read keeps the
        // earlier ones.
        FValues.Set(v);
        v.UserName = registry.ReadValue(kRegistryKey, "ODBC_User").value_or("");
        FValues.Set(v);
        v.Password = TSettingsEncrypt().UnpackSecret(registry.ReadValue(kRegistryKey, "ODBC_Pass").value_or("")).Secret;
        FValues.Set(v);
    } catch (...) {
    }
}

void TDatabaseConnection::ReadRegistryConnection() {
    ReadRegistryConnection(TRegistry::Load(TRegistry::DefaultFileName(), {kRegistryKey}));
}

int TDatabaseConnection::ReadQueryTimeout(const TIniFile& ini) const {
    static_assert(TConnectionSettings::kDefaultQueryTimeout == odbc::kDefaultQueryTimeout);
    const std::string text = ini.ReadString(TScheduleFile::kDatabaseSection, kQueryTimeoutKey, "");
    const std::string_view digits = text::TrimSpaces(text);
    // Blank means the default. from_chars accepts neither a "+" nor trailing text: "30s" is
    // rejected, "-5" parses but fails the range check, and " 45 " trims to "45", giving 45.
    if (digits.empty()) return odbc::kDefaultQueryTimeout;
    int seconds = -1;
    const char* begin = digits.data();
    const char* end = digits.data() + digits.size();
    auto [p, ec] = std::from_chars(begin, end, seconds);
    if (ec != std::errc() || p != end || seconds < 0 || seconds > odbc::kMaxQueryTimeout) {
        Post(std::string("The schedule file's \"") + kQueryTimeoutKey + "\" in [" + TScheduleFile::kDatabaseSection +
             "] is \"" + text + "\", not a number of seconds from 0 to " + std::to_string(odbc::kMaxQueryTimeout) +
             ": " + std::to_string(odbc::kDefaultQueryTimeout) + " s is used. Correct the value (0 means no limit).");
        return odbc::kDefaultQueryTimeout;
    }
    return seconds;
}

void TDatabaseConnection::ReadStoredSettings(TScheduleFile& scheduleFile) {
    TIniFile& ini = scheduleFile.Ini();
    const char* section = TScheduleFile::kDatabaseSection;
    TConnectionSettings v;
    v.QueryTimeout = ReadQueryTimeout(ini);
    v.DataSource = ini.ReadString(section, kDataSourceKey, "");
    FValues.Set(v);
    v.UserName = ini.ReadString(section, kUserNameKey, "");
    FValues.Set(v);
    // Until it has been unpacked, the password is the stored text itself.
    v.Password = ini.ReadString(section, kPasswordKey, "");
    FValues.Set(v);
    // The password is unpacked only when a source or user is set; otherwise the stored text stays
    // as read.
    if (!IsBlank(v.DataSource) || !IsBlank(v.UserName)) {
        v.Password = UnpackSecretBase64(v.Password).Secret;
        FValues.Set(v);
    }
}

void TDatabaseConnection::Connected(const std::string& dataSource) {
    if (FShowDataSource) FShowDataSource(dataSource);
    Post(FormatText("Connected to database %p.", {TFormatArg(dataSource)}));
}

bool TDatabaseConnection::StartupConnection(TScheduleFile& scheduleFile) {
    try {
        ReadStoredSettings(scheduleFile);
        const TConnectionSettings v = FValues.Get();
        // The registry is consulted only when the schedule file gives neither a source nor a user.
        // A throw still falls through to a connect attempt with whatever was read.
        if (IsBlank(v.DataSource) && IsBlank(v.UserName)) {
            ReadRegistryConnection();
            const TConnectionSettings r = FValues.Get();
            if (IsBlank(r.DataSource) && IsBlank(r.UserName)) {
                Post(kNotConnected);
                return false;
            }
        }
    } catch (...) {
        // What was read so far is tried.
    }
    if (ConnectDatabase()) {
        Connected(FValues.Get().DataSource);
        return true;
    }
    Post(kNotConnected);
    return false;
}

bool TDatabaseConnection::ConnectAction(TScheduleFile& scheduleFile, ILoginDialog& dialog) {
    TConnectionSettings v = FValues.Get();
    // The stored values are reloaded only when nothing is set, so the dialog opens with them.
    if (IsBlank(v.DataSource) && IsBlank(v.UserName)) {
        try {
            ReadStoredSettings(scheduleFile);
        } catch (...) {
        }
    }
    const std::optional<TConnectionSettings> chosen = dialog.Execute(FValues.Get());
    // On Cancel the source and user become the fallbacks, while the password and timeout stay. An
    // open connection stays open, and the next ConnectDatabase sees the change and reconnects.
    if (!chosen) {
        v = FValues.Get();
        v.DataSource = FFallbackDataSource;
        v.UserName = FFallbackUserName;
        FValues.Set(v);
        return false;
    }
    TConnectionSettings values = *chosen;
    values.QueryTimeout = FValues.Get().QueryTimeout;  // the dialog does not show it
    FValues.Set(values);
    if (!ConnectDatabase()) {
        Post(kNotConnected);
        return false;
    }
    // The values are saved only after a successful connection; the password is stored packed.
    Connected(chosen->DataSource);
    try {
        TIniFile& ini = scheduleFile.Ini();
        const char* section = TScheduleFile::kDatabaseSection;
        ini.WriteString(section, kDataSourceKey, chosen->DataSource);
        ini.WriteString(section, kUserNameKey, chosen->UserName);
        ini.WriteString(section, kPasswordKey, PackSecretBase64(chosen->Password));
        scheduleFile.Flush();
    } catch (...) {
        // The connection stays open; the values are written at the next save.
    }
    return true;
}

void TDatabaseConnection::DisconnectAction() {
    try {
        DisconnectDatabase();
    } catch (...) {
    }
    // The message names the current data source even when no connection was open.
    Post(FormatText("Disconnected from database %p.", {TFormatArg(FValues.Get().DataSource)}));
}

std::vector<std::string> TDatabaseConnection::DataSourceNames() {
    std::vector<std::string> names;
    for (const auto& ds : odbc::DataSources()) names.push_back(ds.Name);
    return names;
}

}  // namespace mv
