/*
 * Reads the main and the user report catalog (two INI files) from one folder and builds report
 * entries and category lists from them. FindReport takes a report's section from the user catalog
 * when it has one, else from the main catalog. A report's category index and name are looked up in
 * the main catalog first. The list methods walk the main catalog and then the user catalog. An
 * entry that fails to read is skipped, and entries found in both files are not merged.
 */
#include "core/catalog/ReportCatalog.h"

#include "platform/text/Text.h"

#include <stdexcept>
#include <utility>

namespace mv {

namespace {

constexpr const char* kCategorySection = "Reports Category";
constexpr const char* kCategoryTypeSection = "CategoryType";
constexpr const char* kCategoryIndexSection = "CategoryIndex";

bool IsBlankText(const std::string& s) { return text::TrimBlanks(s).empty(); }

} // namespace

// A file that cannot be read is reported with an added instruction. The full stop is inserted only
// when the reader's text lacks one, so "bad line" becomes "bad line. The report catalog is
// needed…".
TIniFile TReportCatalog::ReadCatalogFile(const std::string& fileName)
{
    try {
        return TIniFile(fileName); // a missing file reads as empty
    } catch (const EIniError& e) {
        // The reader's refusals end with what to do, and then with a full stop.
        const std::string why = e.what();
        throw EIniError(why + (why.ends_with('.') ? "" : ".") +
                        " The report catalog is needed to find the reports; make the file readable and "
                        "restart the program.");
    }
}

TReportCatalog::TReportCatalog(const std::string& folder)
{
    std::string dir = folder;
    // The separator is added only when missing, so "/opt/mv" and "/opt/mv/" both give "/opt/mv/".
    // An empty folder stays empty, and the bare file names are then opened relative to the working
    // directory.
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    FMain = ReadCatalogFile(dir + kMainFileName);
    FUser = ReadCatalogFile(dir + kUserFileName);
}

TReportCatalog::TReportCatalog(TIniFile mainCatalog, TIniFile userCatalog)
    : FMain(std::move(mainCatalog)), FUser(std::move(userCatalog))
{
}

// Builds one entry from section `key` of `file`. An absent value takes the default given here, and
// an absent title falls back to the key itself.
TReportItem TReportCatalog::ReadReport(const TIniFile& file, const std::string& key) const
{
    TReportItem r;
    r.Key = key;
    r.ReportType = file.ReadInteger(key, "Report Type", 0);
    r.Title = file.ReadString(key, "Report Title", key);
    r.FileName = file.ReadString(key, "Report File Name", "");
    r.Enabled = file.ReadBool(key, "Report Enabled", false);
    r.Prompt = file.ReadInteger(key, "Report Prompt", 0);
    r.TimeRange = file.ReadBool(key, "Report Time Range", false);
    r.TimeRangeStyle = file.ReadInteger(key, "Report Time Range Style", 0);
    r.Filter = file.ReadBool(key, "Report Filter", false);
    r.SiteLists = file.ReadBool(key, "Report Site Lists", false);
    r.SensorLists = file.ReadBool(key, "Report Sensor Lists", false);
    r.SpecialType = file.ReadInteger(key, "Report Special Type", 0);
    // The four parameters are read only for a special type above 0; otherwise they are left
    // untouched.
    if (r.SpecialType > 0)
        for (int i = 0; i < 4; ++i)
            r.Params[static_cast<std::size_t>(i)] = file.ReadString(key, "Report Param " + std::to_string(i + 1), "");
    r.Category = file.ReadString(key, "Report Category", "");

    // The index and the name are resolved independently: each comes from the main catalog when it
    // holds that value, else from the user catalog. A user catalog can therefore add categories
    // but cannot override the main catalog's.
    const TIniFile& indexFrom = FMain.ValueExists(kCategoryIndexSection, r.Category) ? FMain : FUser;
    r.CategoryIndex = indexFrom.ReadInteger(kCategoryIndexSection, r.Category, 0);
    const TIniFile& nameFrom = FMain.ValueExists(kCategorySection, r.Category) ? FMain : FUser;
    r.CategoryName = nameFrom.ReadString(kCategorySection, r.Category, "");
    return r;
}

void TReportCatalog::FindReport(const std::string& key, TReportItem& item) const
{
    // The user section shadows a main section of the same key completely; there is no
    // value-by-value merge.
    if (FUser.SectionExists(key))
        item = ReadReport(FUser, key);
    else if (FMain.SectionExists(key))
        item = ReadReport(FMain, key);
    else
        throw EReportNotFound();
}

std::vector<TReportCategory> TReportCatalog::ListCategories(int kind) const
{
    // The "all reports" pseudo-category always comes first, whatever `kind` is.
    std::vector<TReportCategory> out{{kAllCategories, kAllReportsSection}};
    for (const TIniFile* file : {&FMain, &FUser}) {
        for (const std::string& id : file->ReadSection(kCategorySection)) {
            try {
                // The type is read from the same file as the category. A missing type reads as 0,
                // so kind 0 also picks untyped categories. An id present in both files is listed
                // twice.
                if (file->ReadInteger(kCategoryTypeSection, id, 0) != kind)
                    continue;
                std::string name = file->ReadString(kCategorySection, id, "");
                if (!IsBlankText(name))
                    out.push_back({std::move(name), id});
            } catch (const std::exception&) {
                // One category that cannot be read does not hide the others.
            }
        }
    }
    return out;
}

std::vector<TReportItem> TReportCatalog::ListReports(const std::string& section, int kind) const
{
    std::vector<TReportItem> out;
    for (const TIniFile* file : {&FMain, &FUser}) {
        // A key present in both files yields two entries, each read from its own file.
        for (const std::string& key : file->ReadSection(section)) {
            try {
                TReportItem r = ReadReport(*file, key);
                if (r.ReportType == kind)
                    out.push_back(std::move(r));
            } catch (const std::exception&) {
                // One entry that cannot be read does not hide the others.
            }
        }
    }
    return out;
}

} // namespace mv
