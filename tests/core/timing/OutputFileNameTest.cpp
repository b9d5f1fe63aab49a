#include "core/timing/OutputFileName.h"

#include <gtest/gtest.h>

namespace mv {
namespace {

constexpr const char* kAppDir = "/opt/mv/";

TEST(OutputFileName, Examples) {
    const TDateTime periodStart = EncodeDateTime(2024, 5, 17, 6, 0, 0, 0);
    constexpr struct { const char* Dir; const char* Name; int Format; const char* Expected; }
        kCases[] = {
            {"", "Daily yyyy-mm-dd", 0, "/opt/mv/Daily 2024-05-17.PDF"},
            // "mm" inside a word is a token too: quote text meant as it reads (below).
            {"", "Daily Summary yy-mm-dd", 0, "/opt/mv/Daily Su05ary 24-05-17.PDF"},
            // The pattern's directory is dropped; its own extension wins, in its own case.
            {"/data", "out/report_hhmi.csv", 1, "/data/report_0600.csv"},
            {"/data/", "Level MM-DD", 4, "/data/Level MM-DD.CSV"},  // upper case is no token
            {"/data", "report.", 2, "/data/report."},               // a trailing dot is the extension
            {"/data", "", 3, "/data/.DOC"},
            {"/data", "Flow", 7, "/data/Flow.PDF"},
            {"/data", "Flow", -1, "/data/Flow.PDF"},
            {"/data", "Flow", 1, "/data/Flow.XLS"},
            {"/data", "Flow", 2, "/data/Flow.HTM"},
            {"/data", "Flow", 5, "/data/Flow.XML"},
            {"  /data/sub  ", " Flow ", 4, "/data/sub/ Flow .CSV"},  // dir trimmed, name not
            {"   ", "Flow", 0, "/opt/mv/Flow.PDF"},                   // blank dir: program's dir
            {"/data", "a.b.yyyy", 0, "/data/a.b.yyyy"},              // extension from the last dot
            {"/data", "x/y.z/Flow", 0, "/data/Flow.PDF"},            // dot in the directory part
            {"/data", "out\\report_hh", 0, "/data/out\\report_06.PDF"},  // "\" is no separator here
            // Quoted text is written as it stands, without its quotes.
            {"", "\"Daily Summary\" yy-mm-dd", 0, "/opt/mv/Daily Summary 24-05-17.PDF"},
            {"/data", "\"mm\"mm\"mm\"", 0, "/data/mm05mm.PDF"},            // tokens between quoted parts only
            {"/data", "\"m\"m yyyy", 0, "/data/mm 2024.PDF"},                // no token across a quote
            {"/data", "\"Report v1.2\" yyyy", 0, "/data/Report v1.2 2024.PDF"},  // a quoted dot is no extension
            {"/data", "\"Report v1.2\" yyyy.txt", 0, "/data/Report v1.2 2024.txt"},
            {"/data", "Flow \"mm dd", 0, "/data/Flow mm dd.PDF"},              // an open quote runs to the end
        };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.Dir) + " | " + c.Name);
        EXPECT_EQ(BuildOutputFileName({c.Dir, c.Name, static_cast<TOutputFormat>(c.Format), periodStart}, kAppDir), c.Expected);
    }
}

// The names a group's exports can have, for recognising its own files
// (the partial exports that a killed run left). Each case also checks that
// the name built for a real date is recognised.
TEST(OutputFileName, RecognisesTheNamesOfAGroup) {
    constexpr struct { const char* Name; int Format; const char* File; bool Expected; }
        kCases[] = {
            {"hourly yyyy-mm-dd hhmi", 0, "hourly 2026-12-13 0300.PDF", true},
            {"hourly yyyy-mm-dd hhmi", 0, "hourly 2026-12-13 0300.pdf", false},   // extension case counts
            {"hourly yyyy-mm-dd hhmi", 0, "hourly 2026-12-13 030.PDF", false},    // a digit short
            {"hourly yyyy-mm-dd hhmi", 0, "hourly 2026-12-1x 0300.PDF", false},   // not a digit
            {"hourly yyyy-mm-dd hhmi", 0, "hourly 2026-12-13 0300.PDF.bak", false},
            {"hourly yyyy-mm-dd hhmi", 4, "hourly 2026-12-13 0300.CSV", true},
            {"Daily Summary yy-mm-dd", 0, "Daily Su05ary 24-05-17.PDF", true},    // "mm" inside a word
            {"Daily Summary yy-mm-dd", 0, "Daily Summary 24-05-17.PDF", false},
            {"out/report_hhmi.csv", 1, "report_0600.csv", true},                  // folder part dropped
            {"yyyyy", 0, "20245.PDF", false},                                     // "yyyy" then a plain "y"
            {"yyyyy", 0, "2024y.PDF", true},
            {"Flow", 2, "Flow.HTM", true},
            {"Flow", 2, "Flow.PDF", false},
            {"", 0, ".PDF", true},
            {"\"Summary\" yy-mm-dd", 0, "Summary 24-05-17.PDF", true},
            {"\"Summary\" yy-mm-dd", 0, "Su05ary 24-05-17.PDF", false},
            {"\"Summary\" yy-mm-dd", 0, "\"Summary\" 24-05-17.PDF", false},
        };
    const TDateTime someDate = EncodeDateTime(2024, 5, 17, 6, 0, 0, 0);
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.Name) + " | " + c.File);
        const TOutputFileSpec naming{"/data", c.Name, static_cast<TOutputFormat>(c.Format), someDate};
        EXPECT_EQ(IsOutputFileNameOf(naming, c.File), c.Expected);
        const std::string built = BuildOutputFileName(naming, kAppDir);
        EXPECT_TRUE(IsOutputFileNameOf(naming, built.substr(built.rfind('/') + 1))) << built;
        EXPECT_EQ(OutputFolderOf(naming, kAppDir), "/data/");
    }
}

// The editor's default name: the report title, then the period's date. The
// title must come out as it reads, whatever letters it holds.
TEST(OutputFileName, TitlesInADefaultNameAreWrittenAsTheyRead) {
    const TDateTime periodStart = EncodeDateTime(2026, 12, 13, 0, 0, 0, 0);
    constexpr struct { const char* Title; const char* Part; const char* File; } kCases[] = {
        {"Daily summary", "\"Daily summary\"", "/out/Daily summary 26-12-13.PDF"},
        {"Admin hourly", "\"Admin hourly\"", "/out/Admin hourly 26-12-13.PDF"},  // "mi", "hh"
        {"Rain", "Rain", "/out/Rain 26-12-13.PDF"},                          // nothing to quote
        {"Flow v1.2", "\"Flow v1.2\"", "/out/Flow v1.2 26-12-13.PDF"},
        {"Temp/Humidity", "\"Temp-Humidity\"", "/out/Temp-Humidity 26-12-13.PDF"},  // "mi"; a "/" makes no folder
        {"The \"odd\" summary", "\"The odd summary\"", "/out/The odd summary 26-12-13.PDF"},
        {"", "", "/out/ 26-12-13.PDF"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Title);
        EXPECT_EQ(LiteralNamePart(c.Title), c.Part);
        const TOutputFileSpec spec{"/out", LiteralNamePart(c.Title) + " yy-mm-dd", TOutputFormat::PDF, periodStart};
        EXPECT_EQ(BuildOutputFileName(spec, kAppDir), c.File);
        EXPECT_TRUE(IsOutputFileNameOf(spec, std::string(c.File).substr(5)));
    }
}

TEST(OutputFileName, SuccessivePeriodsGetSuccessiveNames) {
    TOutputFileSpec spec{"/data", "Hourly yyyymmdd_hhmi", TOutputFormat::PDF, EncodeDateTime(2024, 12, 31, 22, 0, 0, 0)};
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        names.push_back(BuildOutputFileName(spec, kAppDir));
        spec.PeriodStart += 1.0 / 24;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"/data/Hourly 20241231_2200.PDF",
                                               "/data/Hourly 20241231_2300.PDF",
                                               "/data/Hourly 20250101_0000.PDF"}));
}

TEST(OutputFileName, ReplaceDateTokens) {
    const TDateTime t = EncodeDateTime(2009, 1, 2, 13, 4, 0, 0);
    constexpr struct { const char* Text; const char* Expected; } kCases[] = {
        {"yyyy yy mm dd hh mi", "2009 09 01 02 13 04"},
        {"yyyyy", "2009y"},             // the four-letter token first
        {"yyy", "09y"},
        {"mmm", "01m"},
        {"admin", "ad04n"},             // "mi" inside a word
        {"YYYY MM DD HH MI", "YYYY MM DD HH MI"},
        {"no tokens", "no tokens"},
        {"", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(ReplaceDateTokens(c.Text, t), c.Expected);
    }
    // Seconds that round up carry into the minute, as the date-time decodes.
    EXPECT_EQ(ReplaceDateTokens("hhmi", EncodeDateTime(2024, 1, 1, 6, 59, 59, 999) + 0.0006 / 86400),
              "0700");
}

// A format number outside the table (read from a file) exports as PDF.
TEST(OutputFormats, UnknownFormatsArePdf) {
    const struct {
        int Stored;
        int Index;
        const char* Extension;
        TRpExportType ExportType;
    } kCases[] = {
        {0, 0, ".PDF", TRpExportType::AdobeAcrobatPDF},
        {2, 2, ".HTM", TRpExportType::HTML40},
        {5, 5, ".XML", TRpExportType::XML1},
        {6, -1, ".PDF", TRpExportType::AdobeAcrobatPDF},
        {-1, -1, ".PDF", TRpExportType::AdobeAcrobatPDF},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Stored);
        const auto format = static_cast<TOutputFormat>(c.Stored);
        EXPECT_EQ(OutputFormatIndex(format), c.Index);
        EXPECT_EQ(OutputFormatInfo(format).Extension, c.Extension);
        EXPECT_EQ(OutputFormatInfo(format).ExportType, c.ExportType);
    }
}

}  // namespace
}  // namespace mv
