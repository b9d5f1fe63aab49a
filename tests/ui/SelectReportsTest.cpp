/*
 * Tests the report selection window TfrmSelectReports against a catalog written into a fresh
 * temporary directory for each test, with three report definition files copied beside it. The
 * settings files must be on disk before a window is built, because the tests expect its
 * constructor to have already filled the category box, the list and the selection from them. A
 * window built with MakeWindow stays hidden and reads no report properties; ShowWindow shows it
 * and runs pending events, which is when the first report's properties are read and any error box
 * is raised. TMessageRecorder collects those boxes, and test::WhenModal queues the actions that
 * run while ChooseReport holds the window open.
 */
#include "UiTestSupport.h"

#include "core/schedule/ReportItem.h"
#include "core/schedule/ScheduleDataDef.h"
#include "core/timing/DateTime.h"
#include "ui/ScheduleMain.h"
#include "ui/select/SelectReports.h"
#include "support/TestFiles.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace mv::ui {
namespace {

namespace fs = std::filesystem;
using test::TMessageRecorder;
using TLines = std::vector<std::string>;

// Categories: two shown, one blank (hidden), one of the other kind. Titles
// sort otherwise than keys, and one title starts in lower case.
constexpr const char* kMainCatalog = R"([Reports Category]
TEMP=Temperature
RAIN=Rainfall
HIDDEN=   
PP=Post processed
[CategoryType]
TEMP=0
RAIN=0
HIDDEN=0
PP=1
[Reports Settings]
Good=1
Missing=1
Broken=1
Zeta=1
PPOnly=1
[RAIN]
Good=1
Missing=1
[TEMP]
Broken=1
Zeta=1
[HIDDEN]
Good=1
[PP]
PPOnly=1
[Good]
Report Title=params report
Report File Name=reports/params_all_kinds.xml
Report Enabled=1
Report Time Range=1
Report Site Lists=1
Report Category=RAIN
[Missing]
Report Title=Missing file
Report File Name=reports/missing.xml
Report Category=RAIN
[Broken]
Report Title=Broken definition
Report File Name=reports/definition_unknown_element.xml
Report Filter=1
Report Sensor Lists=1
Report Category=TEMP
[Zeta]
Report Title=Alpha by title
Report File Name=reports/params_none.xml
Report Category=TEMP
[PPOnly]
Report Type=1
Report Title=Post processed only
Report File Name=reports/params_none.xml
Report Category=PP
)";

// Each report appears once here although Good sits in both RAIN and HIDDEN, and PPOnly is left out
// because its Report Type is 1.
const TLines kAllTitles{"Alpha by title", "Broken definition", "Missing file", "params report"};

class SelectReportsTest : public ::testing::Test {
protected:
    // The engine library variable is set before any window exists. reports/missing.xml is never
    // created, which the 1201 test relies on.
    void SetUp() override {
        ::setenv("MV_RPENG_LIBRARY", MV_RPENG32, 1);
        // Without a directory every later path would be wrong, so the test stops here.
        ASSERT_TRUE(Dir.isValid());
        fs::create_directories(AppDir() + "reports");
        for (const char* f : {"params_all_kinds.xml", "params_none.xml", "definition_unknown_element.xml"})
            fs::copy_file(std::string(MV_TEST_DATA_DIR "/catalog/reports/") + f, AppDir() + "reports/" + f);
        // Tests may overwrite this catalog or add the user settings file after SetUp.
        Write("MVReports.MVF", kMainCatalog);
    }

    // The result ends in a slash so that file names can be appended to it directly.
    std::string AppDir() const { return Dir.path().toStdString() + "/"; }
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before the next line reads it.
    void Write(const std::string& name, const std::string& text) const { std::ofstream(AppDir() + name) << text; }
    // For example, ("Temperature") writes "[Windows Settings]\nReport
    // Type=0\nCategory=Temperature\n", the remembered kind and category that the window reads.
    void WriteWindowSettings(const std::string& category, int kind = 0) const {
        Write("MVRptUsr.MVF", "[Windows Settings]\nReport Type=" + std::to_string(kind) + "\nCategory=" + category + "\n");
    }
    // A window built here stays hidden, and a hidden window reads no properties, so it raises no
    // error box.
    std::unique_ptr<TfrmSelectReports> MakeWindow() const { return std::make_unique<TfrmSelectReports>(AppDir()); }
    // Shown without a modal loop, so that a test can act on it step by step.
    std::unique_ptr<TfrmSelectReports> ShowWindow() const {
        auto w = MakeWindow();
        w->show();
        // Processing events lets the show-time work run: the first report's properties are read
        // and any error box is raised.
        QApplication::processEvents();
        return w;
    }

    // Titles are collected in list order, so comparisons also check the sort order.
    static TLines Titles(const TfrmSelectReports& w) {
        TLines out;
        for (int i = 0; i < w.ReportCount(); ++i) out.push_back(w.ReportAt(i).Title);
        return out;
    }
    static TLines Categories(const TfrmSelectReports& w) {
        TLines out;
        for (int i = 0; i < w.cboCategory->count(); ++i) out.push_back(w.cboCategory->itemText(i).toStdString());
        return out;
    }
    // Returns -1 when the title is absent, and SelectRow(-1) clears the selection, so a misspelt
    // title quietly tests the no-selection case.
    static int RowOf(const TfrmSelectReports& w, const std::string& title) {
        for (int i = 0; i < w.ReportCount(); ++i)
            if (w.ReportAt(i).Title == title) return i;
        return -1;
    }
    // True only when all nine edits are blank, all five boxes are unchecked and the comments memo
    // is empty.
    static bool PanelEmpty(const TfrmSelectReports& w) {
        for (QLineEdit* e : {w.edtTitle, w.edtSubject, w.edtAuthor, w.edtCategory, w.edtKeywords, w.edtFileName,
                             w.edtCreated, w.edtSaved, w.edtAccessed})
            if (!e->text().isEmpty()) return false;
        for (QCheckBox* c : {w.chkEnabled, w.chkTimeRange, w.chkFilter, w.chkSiteLists, w.chkSensorLists})
            if (c->isChecked()) return false;
        return w.memComments->toPlainText().isEmpty();
    }

    // Each test body owns its window as a local, so the window is destroyed before this directory
    // is removed.
    QTemporaryDir Dir;
};

TEST_F(SelectReportsTest, CategorySelectorAndRememberedCategory) {
    const struct {
        const char* Label;
        const char* Remembered;
        int Kind;
        TLines Offered;
        const char* Selected;
        TLines Listed;
    } kCases[] = {
        {"remembered category", "Temperature", 0, {"...ALL...", "Rainfall", "Temperature"}, "Temperature",
         {"Alpha by title", "Broken definition"}},
        {"names match without regard to case", "rainfall", 0, {"...ALL...", "Rainfall", "Temperature"}, "Rainfall",
         {"Missing file", "params report"}},
        {"unknown category: first item", "Humidity", 0, {"...ALL...", "Rainfall", "Temperature"}, "...ALL...",
         kAllTitles},
        {"none remembered: first item", "", 0, {"...ALL...", "Rainfall", "Temperature"}, "...ALL...", kAllTitles},
        {"post-processed kind", "Post processed", 1, {"...ALL...", "Post processed"}, "Post processed",
         {"Post processed only"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        // Settings are rewritten before each window is built, because the constructor reads them.
        WriteWindowSettings(c.Remembered, c.Kind);
        auto w = MakeWindow();
        EXPECT_EQ(w->ReportKind(), c.Kind);
        // The blank-titled HIDDEN category is never offered, and neither is a category of the
        // other kind; for kind 1 only "...ALL..." and "Post processed" remain.
        EXPECT_EQ(Categories(*w), c.Offered);
        EXPECT_EQ(w->cboCategory->currentText().toStdString(), c.Selected);
        EXPECT_EQ(Titles(*w), c.Listed);
        // A row is selected even though the window was never shown.
        EXPECT_EQ(w->SelectedRow(), 0) << "the first report is selected";
    }
}

TEST_F(SelectReportsTest, ChoosingACategoryListsItsReports) {
    WriteWindowSettings("Rainfall");
    TMessageRecorder boxes;
    auto w = ShowWindow();
    // With "Rainfall" remembered, the list sorts "Missing file" before "params report", so showing
    // the window reads a missing file. The box is cleared so that later checks count only new
    // boxes.
    ASSERT_EQ(boxes.Requests.size(), 1u) << "\"Missing file\" comes first in \"Rainfall\"";
    boxes.Requests.clear();
    w->cboCategory->setCurrentIndex(w->cboCategory->findText("Temperature"));
    // The handler is called directly, so the test does not depend on whether the index change
    // reaches it through a signal.
    w->cboCategoryChange(w->cboCategory->currentIndex());
    EXPECT_EQ(Titles(*w), (TLines{"Alpha by title", "Broken definition"}));
    EXPECT_EQ(w->SelectedRow(), 0);
    EXPECT_EQ(w->edtTitle->text(), "") << "params_none.xml has no summary";
    // Row 0 is now "Alpha by title", and the panel shows only the bare file name without its
    // folder.
    EXPECT_EQ(w->edtFileName->text(), "params_none.xml");
    EXPECT_TRUE(boxes.Requests.empty());
    // Columns of the details view.
    auto* model = w->lvwDetails->model();
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), "Title");
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), "Category");
    EXPECT_EQ(model->headerData(2, Qt::Horizontal).toString(), "File Name");
    // Row 1 is "Broken definition"; its column 2 keeps the folder path as the catalog stores it,
    // unlike edtFileName.
    EXPECT_EQ(model->index(1, 1).data().toString(), "Temperature");
    EXPECT_EQ(model->index(1, 2).data().toString(), "reports/definition_unknown_element.xml");
}

TEST_F(SelectReportsTest, RefreshReadsTheCatalogInMemoryAndSelectsTheFirstReport) {
    WriteWindowSettings("");
    TMessageRecorder boxes;
    auto w = ShowWindow();
    // A row other than 0 is selected first, so that the refresh's return to row 0 can be seen.
    w->SelectRow(RowOf(*w, "params report"));
    // The file on disk now lists only "New", yet the checks below expect the four original titles:
    // refresh rebuilds from the catalog already in memory.
    Write("MVReports.MVF", "[Reports Settings]\nNew=1\n[New]\nReport Title=Added later\n");
    w->actRefreshExecute();
    EXPECT_EQ(Titles(*w), kAllTitles);
    EXPECT_EQ(w->SelectedRow(), 0);
    // Row 0 is "Alpha by title", whose file is params_none.xml.
    EXPECT_EQ(w->edtFileName->text(), "params_none.xml");
}

TEST_F(SelectReportsTest, PropertiesPanelShowsSummaryFileAndSettings) {
    WriteWindowSettings("");
    TMessageRecorder boxes;
    auto w = ShowWindow();
    w->SelectRow(RowOf(*w, "params report"));
    EXPECT_TRUE(boxes.Requests.empty());
    EXPECT_EQ(w->edtTitle->text(), "Parameters of every kind");
    EXPECT_EQ(w->edtSubject->text(), "Parameter discovery");
    EXPECT_EQ(w->edtAuthor->text(), "Catalog tests");
    EXPECT_EQ(w->edtCategory->text(), "Rainfall");
    EXPECT_EQ(w->memComments->toPlainText(), "First line.\nSecond line.");
    EXPECT_EQ(w->edtKeywords->text(), "params; test");
    EXPECT_EQ(w->edtFileName->text(), "params_all_kinds.xml");
    // value_or(0) turns a date that fails to parse into a failed comparison rather than an
    // exception.
    EXPECT_GT(TryStrToDateTime(w->edtSaved->text().toStdString()).value_or(0), EncodeDate(2020, 1, 1))
        << w->edtSaved->text().toStdString();
    EXPECT_FALSE(w->edtAccessed->text().isEmpty());
    EXPECT_FALSE(w->edtCreated->text().isEmpty());
    EXPECT_TRUE(w->chkEnabled->isChecked());
    EXPECT_TRUE(w->chkTimeRange->isChecked());
    EXPECT_FALSE(w->chkFilter->isChecked());
    EXPECT_TRUE(w->chkSiteLists->isChecked());
    EXPECT_FALSE(w->chkSensorLists->isChecked());
    // All five boxes only display catalog settings and cannot be changed by the user.
    for (QCheckBox* c : {w->chkEnabled, w->chkTimeRange, w->chkFilter, w->chkSiteLists, w->chkSensorLists})
        EXPECT_FALSE(c->isEnabled());
    // The entry keeps what was read.
    EXPECT_EQ(w->ReportAt(RowOf(*w, "params report")).PropTitle, "Parameters of every kind");

    // Clearing the selection must also clear whatever the panel was showing.
    w->SelectRow(-1);
    EXPECT_TRUE(PanelEmpty(*w)) << "no selection, no properties";
}

TEST_F(SelectReportsTest, MissingReportFileShows1201AndLeavesThePanelEmpty) {
    WriteWindowSettings("Rainfall");  // "Missing file" is the first report
    TMessageRecorder boxes;
    auto w = MakeWindow();
    // No box appears while the window is hidden, even though "Missing file" is already selected.
    EXPECT_TRUE(boxes.Requests.empty()) << "a hidden window reads no properties";
    w->show();
    QApplication::processEvents();
    // Showing the window reads the selected report, giving exactly one error.
    ASSERT_EQ(boxes.Requests.size(), 1u);
    EXPECT_EQ(boxes.Requests[0].Kind, TMessageKind::Error);
    EXPECT_EQ(boxes.Requests[0].Text, "Error 1201: Report file does not exist.");
    EXPECT_TRUE(PanelEmpty(*w));

    // After a report that filled the panel, too.
    w->SelectRow(RowOf(*w, "params report"));
    ASSERT_FALSE(PanelEmpty(*w));
    w->SelectRow(RowOf(*w, "Missing file"));
    EXPECT_EQ(boxes.Requests.size(), 2u);
    EXPECT_TRUE(PanelEmpty(*w));
}

TEST_F(SelectReportsTest, UnreadableReportShows1216AndWhatTheEntryHolds) {
    WriteWindowSettings("Temperature");
    TMessageRecorder boxes;
    auto w = ShowWindow();
    w->SelectRow(RowOf(*w, "Broken definition"));
    ASSERT_EQ(boxes.Requests.size(), 1u);
    EXPECT_TRUE(boxes.Requests[0].Text.startsWith("Error 1216: Unable to load/refresh report properties."));
    // The engine's own error text follows the numbered message.
    EXPECT_TRUE(boxes.Requests[0].Text.contains("unknown element <colour>")) << "the cause is shown too";
    // After the failure, the fields from the file stay blank while the catalog values still show:
    // category TEMP becomes "Temperature", Filter and Sensor Lists are checked from the catalog,
    // and Enabled, which is absent, stays unchecked.
    EXPECT_EQ(w->edtTitle->text(), "");
    EXPECT_EQ(w->edtCategory->text(), "Temperature");
    EXPECT_TRUE(w->chkFilter->isChecked());
    EXPECT_TRUE(w->chkSensorLists->isChecked());
    EXPECT_FALSE(w->chkEnabled->isChecked());
}

TEST_F(SelectReportsTest, PanelCloseButtonHidesThePanelForGood) {
    TMessageRecorder boxes;
    auto w = ShowWindow();
    ASSERT_TRUE(w->pnlProperties->isVisible());
    w->btnCloseProperties->click();
    QApplication::processEvents();
    EXPECT_FALSE(w->pnlProperties->isVisible());
    // With the panel gone, the splitter's first pane takes its full width.
    EXPECT_EQ(w->splReports->sizes().value(0), w->splReports->width()) << "the list takes the whole page";
    // Hiding and showing the window again must not bring the panel back.
    w->hide();
    w->show();
    QApplication::processEvents();
    EXPECT_FALSE(w->pnlProperties->isVisible());
    // Changing the view style through any non-separator command must not bring the panel back
    // either.
    for (QAction* a : w->mnuViews->actions()) {
        if (a->isSeparator()) continue;
        a->trigger();
        EXPECT_FALSE(w->pnlProperties->isVisible()) << a->text().toStdString();
    }
}

TEST_F(SelectReportsTest, ViewCommandsSetTheStyleAndCheckTheirItem) {
    auto w = MakeWindow();
    // A new window starts with large icons.
    EXPECT_EQ(w->ViewStyle(), vsLargeIcons);
    EXPECT_TRUE(w->actLargeIcons->isChecked());
    const struct {
        QAction* Action;
        int Style;
    } kCases[] = {{w->actDetails, vsDetails}, {w->actSmallIcons, vsSmallIcons}, {w->actLargeIcons, vsLargeIcons}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Action->text().toStdString());
        c.Action->trigger();
        EXPECT_EQ(w->ViewStyle(), c.Style);
        // Exactly one of the three commands is checked: the one just triggered.
        for (QAction* a : {w->actLargeIcons, w->actSmallIcons, w->actDetails}) EXPECT_EQ(a->isChecked(), a == c.Action);
        // Only the details style shows lvwDetails; the other styles use lvwIcons.
        EXPECT_EQ(w->ReportView() == w->lvwDetails, c.Style == vsDetails);
    }
    // The context menu offers the same commands.
    EXPECT_EQ(w->pmnReports->actions().size(), 5);
    // The list style has no command: none is checked. Values out of range show large icons.
    w->SetViewStyle(vsList);
    // The list style reuses lvwIcons with top-to-bottom flow.
    EXPECT_EQ(w->ViewStyle(), vsList);
    EXPECT_EQ(w->lvwIcons->flow(), QListView::TopToBottom);
    for (QAction* a : {w->actLargeIcons, w->actSmallIcons, w->actDetails}) EXPECT_FALSE(a->isChecked());
    // 7 is out of range, so the window falls back to large icons.
    w->SetViewStyle(7);
    EXPECT_EQ(w->ViewStyle(), vsLargeIcons);
}

TEST_F(SelectReportsTest, OkWithoutSelectionKeepsTheWindowOpenAndOnlyGivesTheStyle) {
    WriteWindowSettings("");
    TMessageRecorder boxes;
    auto w = MakeWindow();
    std::vector<int> taken;
    // The callback records each style the window hands back.
    w->SetOnViewStyleTaken([&](int style) { taken.push_back(style); });
    bool stillOpen = false;
    test::WhenModal([&](QWidget* dialog) {
        ASSERT_EQ(dialog, w.get());
        w->SelectRow(-1);
        w->actDetails->trigger();
        w->btnOK->click();
        // Visibility is captured before Cancel closes the window; OK without a row must leave it
        // open.
        stillOpen = w->isVisible();
        w->btnCancel->click();
    });
    EXPECT_FALSE(w->ChooseReport());
    EXPECT_TRUE(stillOpen);
    // The first OK handed back vsDetails even though the window stayed open. The later Cancel
    // after small icons added nothing, so Cancel never reports a style.
    EXPECT_EQ(taken, std::vector<int>{vsDetails});
    // No entry has been picked, so the returned entry is empty.
    EXPECT_EQ(w->SelectedReport().Key, "") << "nothing picked yet";

    // Cancel gives nothing back.
    test::WhenModal([&](QWidget*) {
        w->actSmallIcons->trigger();
        w->btnCancel->click();
    });
    EXPECT_FALSE(w->ChooseReport());
    EXPECT_EQ(taken, std::vector<int>{vsDetails});
}

TEST_F(SelectReportsTest, OkHandsBackACopyOfThePickedEntry) {
    WriteWindowSettings("");
    TMessageRecorder boxes;
    auto w = MakeWindow();
    std::vector<int> taken;
    w->SetOnViewStyleTaken([&](int style) { taken.push_back(style); });
    test::WhenModal([&](QWidget*) {
        w->SelectRow(RowOf(*w, "params report"));
        w->btnOK->click();
    });
    ASSERT_TRUE(w->ChooseReport());
    EXPECT_FALSE(w->isVisible());
    // OK reports the style even when it is unchanged from the default.
    EXPECT_EQ(taken, std::vector<int>{vsLargeIcons});
    EXPECT_EQ(w->SelectedReport().Key, "Good");
    // The copy carries the properties that were read when the row was selected.
    EXPECT_EQ(w->SelectedReport().PropTitle, "Parameters of every kind");
    EXPECT_EQ(w->SelectedReport().CategoryName, "Rainfall");

    // The window keeps its state for the next showing; Cancel keeps the pick.
    test::WhenModal([&](QWidget*) {
        // Reopening the window keeps the earlier selection.
        EXPECT_EQ(w->SelectedRow(), RowOf(*w, "params report"));
        w->SelectRow(0);
        w->btnCancel->click();
    });
    EXPECT_FALSE(w->ChooseReport());
    // Cancel leaves the earlier pick in place.
    EXPECT_EQ(w->SelectedReport().Key, "Good");
}

TEST_F(SelectReportsTest, ServesTheScheduleFileAndTheEditor) {
    auto w = MakeWindow();
    TReportItem item;
    // The lookup ignores case: "good" finds the key "Good".
    w->FindReport("good", item);
    EXPECT_EQ(item.Title, "params report");
    // An unknown key throws instead of leaving the item unchanged.
    EXPECT_THROW(w->FindReport("Nowhere", item), std::runtime_error);

    IReportChooser& chooser = *w;
    TLines params{"Units=si", "Gone=1"}, special;
    // Judging by the expected values, "Gone=1" is dropped, "Units=si" keeps its value, the other
    // parameters are appended as SensorList=, MinQuality=0 and NoteLimit=5, and pReportTime goes
    // to the special list.
    chooser.DiscoverReportParameters(item, params, special);
    EXPECT_EQ(params, (TLines{"Units=si", "SensorList=", "MinQuality=0", "NoteLimit=5"}));
    EXPECT_EQ(special, TLines{"pReportTime"});
}

// The main window creates the selection window, reads its groups' reports
// through it and keeps the list style the window gives back.
TEST_F(SelectReportsTest, MainWindowOwnsTheWindowAndSavesItsStyle) {
    // The schedule file sets ListViewStyle=3, which the window takes as vsDetails, and defines one
    // group whose ReportKey is Good.
    Write("MVVidUduzadev.MVF",
          "[VidUduzadevr]\nLogDetail=1\nListViewStyle=3\nGroupNames=RptSchGroup:1\nLogMessage=0\n"
          "[RptSchGroup:1]\nRGIndex=1\nEnabled=1\nReportKey=Good\nBaseTime=00:00:00\nIntType=3\n"
          "Interval=00:00:00\nStartFrom=03/01/2024 00:00:00\n");
    TMessageRecorder boxes;
    {
        TMainWindowOptions options;
        options.AppDir = AppDir();
        // With the print engine opened on the binding, both engine bindings of the window are
        // expected to be open.
        options.OpenReportEngine = [](TRpe& binding) { binding.OpenPrintEngine(); };
        TfrmVidUduzadevrMain main(std::move(options));
        EXPECT_FALSE(main.StartupFailed());
        TfrmSelectReports* w = main.SelectReports();
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(main.ReportChooser(), w);
        EXPECT_FALSE(w->isVisible());
        EXPECT_TRUE(w->rpeMain.EngineOpen());
        EXPECT_TRUE(w->rpeViewer.EngineOpen());
        EXPECT_EQ(w->ViewStyle(), vsDetails) << "the style read from the schedule file";
        ASSERT_EQ(main.ScheduleGroups().Count(), 1);
        EXPECT_EQ(main.ScheduleGroups().Items(0).Report.Title, "params report");

        // w is captured by value because it is a raw pointer owned by main.
        test::WhenModal([w](QWidget*) {
            w->actSmallIcons->trigger();
            w->btnOK->click();
        });
        EXPECT_TRUE(main.ReportChooser()->ChooseReport());
    }
    const std::string saved = mv::test::ReadFile(AppDir() + "MVVidUduzadev.MVF");
    // Small icons were chosen and confirmed with OK, so the file now holds ListViewStyle=1.
    EXPECT_NE(saved.find("ListViewStyle=1"), std::string::npos) << saved;
    EXPECT_TRUE(boxes.Requests.empty());
}

}  // namespace
}  // namespace mv::ui
