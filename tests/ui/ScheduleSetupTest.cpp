// The group editor on the offscreen platform: numbering, new, copy, delete,
// the unsaved-changes prompt, the interval and time-range controls, report
// choice and parameter discovery.
#include "ScheduleSetupSupport.h"
#include "UiTestSupport.h"

#include "core/catalog/ReportParameters.h"
#include "core/schedule/ScheduleFile.h"
#include "core/timing/DateTime.h"
#include "engine/TRpe.h"
#include "ui/ScheduleMain.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <fstream>

namespace mv::ui {
namespace {

using test::kSavePrompt;
using test::SetupFixture;

// Adds nothing to SetupFixture. Each test gets a fresh container, the scripted chooser, scripted
// message boxes and a simulated clock set to 03/01/2024 10:35:20.
class ScheduleSetupTest : public SetupFixture {};

TEST_F(ScheduleSetupTest, EmptyContainerShowsAPendingGroupThatTheFirstSaveNumbersOne) {
    auto d = Open();
    EXPECT_EQ(d->windowTitle(), "Setup");
    EXPECT_EQ(d->pgcPages->currentWidget(), d->tabSchedule);
    ASSERT_NE(d->PendingGroup(), nullptr);
    EXPECT_EQ(d->ShownIndex(), -1);
    EXPECT_EQ(d->cbxGroup->count(), 0);
    EXPECT_EQ(Groups.Count(), 0);
    EXPECT_TRUE(d->FGroupsChanged);  // showing a group runs the output handler
    EXPECT_FALSE(d->actDelete->isEnabled());
    EXPECT_FALSE(d->actDeleteAll->isEnabled());
    EXPECT_FALSE(d->actCopy->isEnabled());
    EXPECT_FALSE(d->actSave->isEnabled());
    // A pending group shows the defaults of a new group: file output.
    EXPECT_TRUE(d->rdoOutputFile->isChecked());
    EXPECT_EQ(d->cbxInterval->currentText(), "Daily");

    // Pick is what the chooser returns on the next browse. Choosing it fills the report title and,
    // for a group with no file name yet, the title followed by the yy-mm-dd pattern.
    Chooser.Pick = Report("DailyRain");
    d->btnBrowseReport->click();
    EXPECT_EQ(d->edtReportName->text(), "Daily rain");
    EXPECT_EQ(d->edtFileName->text(), "Daily rain yy-mm-dd");
    EXPECT_TRUE(d->actSave->isEnabled());
    // The first save gives the pending group number 1 and section RptSchGroup:1, stores it, and
    // adds it to the selector.
    d->btnSave->click();

    ASSERT_EQ(Groups.Count(), 1);
    EXPECT_EQ(Groups.Items(0).RGIndex, 1);
    EXPECT_EQ(Groups.Items(0).GroupName, "RptSchGroup:1");
    EXPECT_EQ(Groups.Items(0).Report.Key, "DailyRain");
    EXPECT_EQ(Groups.Items(0).OutputName, "Daily rain yy-mm-dd");
    EXPECT_EQ(Groups.Items(0).Output, TOutputKind::File);
    EXPECT_EQ(SelectorTexts(*d), QStringList{"1"});
    EXPECT_EQ(d->cbxGroup->currentIndex(), 0);
    EXPECT_EQ(d->ShownIndex(), 0);
    EXPECT_EQ(d->PendingGroup(), nullptr);
    EXPECT_TRUE(d->IsSaved());
    EXPECT_FALSE(d->actSave->isEnabled());
    EXPECT_TRUE(d->actCopy->isEnabled());
    // The report was chosen, so validation passed and no message box was raised at any step.
    EXPECT_TRUE(Boxes.Requests.empty());
}

TEST_F(ScheduleSetupTest, NewTakesTheSmallestFreeNumberAndShowsTheGroup) {
    // Numbers 1, 2 and 4 are taken, so the first New fills the gap with 3. The second New finds 1
    // to 4 all taken and takes 5.
    AddGroup(1);
    AddGroup(2);
    AddGroup(4);
    auto d = Open();
    EXPECT_EQ(SelectorTexts(*d), QStringList({"1", "2", "4"}));
    EXPECT_EQ(d->edtAfterRun->text(), "after-1");

    d->btnNew->click();
    ASSERT_EQ(Groups.Count(), 4);
    EXPECT_EQ(Groups.Items(3).RGIndex, 3);
    EXPECT_EQ(Groups.Items(3).GroupName, "RptSchGroup:3");
    // A new group is a group of its own in the period ledger.
    EXPECT_TRUE(IsGroupId(Groups.Items(3).GroupId)) << Groups.Items(3).GroupId;
    for (int i = 0; i < 3; ++i) EXPECT_NE(Groups.Items(3).GroupId, Groups.Items(i).GroupId);
    // The new entry is added at the end of the selector, not sorted in among the others.
    EXPECT_EQ(SelectorTexts(*d), QStringList({"1", "2", "4", "3"}));
    EXPECT_EQ(d->cbxGroup->currentIndex(), 3);
    EXPECT_EQ(d->ShownIndex(), 3);
    EXPECT_EQ(d->edtReportName->text(), "");
    // A new group that has just been added counts as saved, so choosing another group would not
    // prompt.
    EXPECT_TRUE(d->IsSaved());

    d->btnNew->click();
    ASSERT_EQ(Groups.Count(), 5);
    EXPECT_EQ(Groups.Items(4).RGIndex, 5);
    EXPECT_EQ(d->cbxGroup->currentText(), "5");
    // Unsaved new groups stay in the container.
    EXPECT_EQ(Groups.Items(3).RGIndex, 3);
    EXPECT_TRUE(Boxes.Requests.empty());
}

TEST_F(ScheduleSetupTest, CopyTakesEveryFieldButNumberAndOffersSave) {
    AddGroup(1);
    TVidUduzadevGroupItem& src = AddGroup(2, "SensorReadings");
    src.Enabled = true;
    src.BaseTime = EncodeTime(6, 30, 0, 0);
    src.IntType = TIntervalKind::AsEntered;
    src.Interval = 1.5;
    src.BeforeRun = "before";
    src.StartFrom = "03/01/2024 06:00:00";
    src.Output = TOutputKind::Printer;
    src.Printer = "NoSuchPrinter";
    src.OutputDir = "/srv/reports";
    src.OutputName = "rain yy-mm-dd";
    src.OutputPrefix = "pre";
    src.OutputSuffix = "suf";
    src.OutputFormat = TOutputFormat::CSV;
    src.TimeFrom = "As Entered Below:";
    src.TimeTo = "Today";
    src.AbsTimeFrom = EncodeDateTime(2024, 2, 1, 0, 0, 0, 0);
    src.AbsTimeTo = EncodeDateTime(2024, 2, 2, 0, 0, 0, 0);
    src.Filter = "north.flt";
    src.Stations = {"S1", "S2"};
    src.Sensors = {"Rain", "Stage"};
    src.OtherParams = {"Basin=North"};
    src.SpecialParams = {"pReportTime"};
    src.WaitForData = true;
    src.DataDeadlineHours = 48;
    src.PeriodStart = EncodeDateTime(2024, 3, 1, 6, 0, 0, 0);
    src.Period = 1;
    src.NextRun = src.PeriodStart + 1;
    src.CatchUpRun = src.NextRun;
    Chooser.Files["SensorReadings"] = {{"Basin"}, {"pReportTime"}};

    auto d = Open();
    d->cbxGroup->setCurrentIndex(1);
    d->cbxGroupChange();
    ASSERT_EQ(d->ShownIndex(), 1);
    d->edtAfterRun->setText("typed, never saved");  // the prompt's No drops it
    // The save prompt is answered No, so the typed AfterRun is dropped and the copy is made from
    // the stored group.
    Boxes.Answers = {QMessageBox::No};
    d->btnCopy->click();

    // Only the save prompt appears. Copying itself asks nothing.
    ASSERT_EQ(Boxes.Texts(), QStringList{kSavePrompt});
    ASSERT_EQ(Groups.Count(), 3);
    const TVidUduzadevGroupItem& copy = Groups.Items(2);
    EXPECT_EQ(copy.RGIndex, 3);
    EXPECT_EQ(copy.GroupName, "RptSchGroup:3");
    // The copy is another group: the period ledger must not give it the source's periods.
    EXPECT_TRUE(IsGroupId(copy.GroupId)) << copy.GroupId;
    EXPECT_NE(copy.GroupId, src.GroupId);
    const std::string copyId = copy.GroupId;
    // The expected group is the source assigned field by field, with the three identity fields
    // replaced: number, section name and GroupId. operator== then checks every other field.
    TVidUduzadevGroupItem expected;
    expected.Assign(Groups.Items(1));
    expected.RGIndex = 3;
    expected.GroupName = "RptSchGroup:3";
    expected.GroupId = copyId;
    EXPECT_TRUE(copy == expected);
    // The copy carries the stored "after-2", not the text typed before the prompt was refused.
    EXPECT_EQ(copy.AfterRun, "after-2");
    EXPECT_EQ(d->cbxGroup->currentText(), "3");
    EXPECT_EQ(d->ShownIndex(), 2);
    EXPECT_EQ(d->edtFileName->text(), "rain yy-mm-dd");
    // The copy is shown as unsaved, so Save is enabled even though the container already holds it.
    EXPECT_FALSE(d->IsSaved());
    EXPECT_TRUE(d->actSave->isEnabled());

    // Saving the copy keeps the selection it was given, and its identity.
    d->btnSave->click();
    // The save writes the copy's fields back in place. It keeps the GroupId that Copy gave it and
    // does not draw a new one.
    EXPECT_EQ(Groups.Items(2).GroupId, copyId);
    EXPECT_EQ(Groups.Items(2).Stations, src.Stations);
    EXPECT_EQ(Groups.Items(2).Sensors, src.Sensors);
    EXPECT_EQ(Groups.Items(2).OtherParams, src.OtherParams);
    EXPECT_EQ(Groups.Items(2).SpecialParams, src.SpecialParams);
    EXPECT_DOUBLE_EQ(Groups.Items(2).Interval, 1.5);
    EXPECT_EQ(Groups.Items(2).OutputFormat, TOutputFormat::CSV);
    EXPECT_TRUE(Groups.Items(2).WaitForData);
    EXPECT_EQ(Groups.Items(2).DataDeadlineHours, 48);
}

TEST_F(ScheduleSetupTest, DeleteSelectsTheEntryThatTookThePlaceOrTheNewLast) {
    // Delete is the selector index removed, Remaining the numbers left in order, and Selected the
    // index shown afterwards. Shown is that group's AfterRun. For example, deleting index 1 (group
    // 2) lets group 3 slide into index 1, which shows "after-3".
    constexpr struct {
        const char* Label;
        int Delete;
        const char* Remaining;
        int Selected;
        const char* Shown;
    } kCases[] = {
        {"last entry", 2, "1,2", 1, "after-2"},
        {"middle entry", 1, "1,3", 1, "after-3"},
        {"first entry", 0, "2,3", 0, "after-2"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        // Each case starts again from groups 1, 2 and 3. The fixture's Boxes lives across cases,
        // so its requests are cleared before the click.
        Groups.Clear();
        AddGroup(1);
        AddGroup(2);
        AddGroup(3);
        auto d = Open();
        d->cbxGroup->setCurrentIndex(c.Delete);
        d->cbxGroupChange();
        // Editing the group about to be deleted raises no save prompt. The only box asserted below
        // is the delete confirmation.
        d->edtAfterRun->setText("dropped with the group");
        Boxes.Requests.clear();
        Boxes.Answers = {QMessageBox::Ok};
        d->btnDelete->click();
        // It names the group it deletes, as the selector shows it.
        ASSERT_EQ(Boxes.Texts(),
                  QStringList{QString("Are you sure you want to delete this Group?\n\nGroup %1 (Daily rain)").arg(c.Delete + 1)});
        EXPECT_EQ(Boxes.Requests[0].Title, "Confirm");
        EXPECT_EQ(Boxes.Requests[0].Buttons, QMessageBox::Ok | QMessageBox::Cancel);
        EXPECT_EQ(SelectorTexts(*d).join(","), c.Remaining);
        ASSERT_EQ(Groups.Count(), 2);
        EXPECT_EQ(QString::number(Groups.Items(0).RGIndex) + "," + QString::number(Groups.Items(1).RGIndex),
                  c.Remaining);
        EXPECT_EQ(d->cbxGroup->currentIndex(), c.Selected);
        EXPECT_EQ(d->ShownIndex(), c.Selected);
        EXPECT_EQ(d->edtAfterRun->text(), c.Shown);
        // The pending edit went away with the deleted group, so the editor is left saved.
        EXPECT_TRUE(d->IsSaved());
    }
}

TEST_F(ScheduleSetupTest, DeleteCancelledKeepsTheGroup) {
    AddGroup(1);
    auto d = Open();
    // Cancel on the confirmation leaves both the container and the selector untouched.
    Boxes.Answers = {QMessageBox::Cancel};
    d->btnDelete->click();
    EXPECT_EQ(Groups.Count(), 1);
    EXPECT_EQ(SelectorTexts(*d), QStringList{"1"});
}

TEST_F(ScheduleSetupTest, DeletingTheOnlyGroupOrAllLeavesAPendingGroup) {
    // The same end state is checked for Delete on a single group and for Delete All on three
    // groups.
    for (bool all : {false, true}) {
        SCOPED_TRACE(all ? "Delete All" : "Delete");
        Groups.Clear();
        AddGroup(1);
        if (all) {
            AddGroup(2);
            AddGroup(7);
        }
        auto d = Open();
        std::vector<int> released;
        // OnGroupDeleting is called once per removed group. Delete All removes from the last group
        // to the first, giving 7, 2, 1.
        d->OnGroupDeleting = [&](const TVidUduzadevGroupItem& g) { released.push_back(g.RGIndex); };
        Boxes.Requests.clear();
        Boxes.Answers = {QMessageBox::Ok};
        (all ? d->btnDeleteAll : d->btnDelete)->click();
        EXPECT_EQ(released, (all ? std::vector<int>{7, 2, 1} : std::vector<int>{1}));
        // Delete All asks once for all groups, not once per group.
        ASSERT_EQ(Boxes.Requests.size(), 1u);
        if (all) {
            EXPECT_EQ(Boxes.Requests[0].Text, "Are you sure you want to delete all the Groups?");
        }
        EXPECT_EQ(Groups.Count(), 0);
        EXPECT_EQ(d->cbxGroup->count(), 0);
        EXPECT_EQ(d->cbxGroup->currentIndex(), -1);
        EXPECT_EQ(d->cbxGroup->currentText(), "");
        ASSERT_NE(d->PendingGroup(), nullptr);
        EXPECT_EQ(d->ShownIndex(), -1);
        EXPECT_EQ(d->edtReportName->text(), "");
        EXPECT_FALSE(d->actDelete->isEnabled());
        EXPECT_FALSE(d->actDeleteAll->isEnabled());
        EXPECT_FALSE(d->actCopy->isEnabled());

        // The pending group takes number 1 again at its first save.
        Chooser.Pick = Report("Snapshot");
        d->btnBrowseReport->click();
        // With the container empty again, the pending group's first save takes the smallest free
        // number, 1.
        d->btnSave->click();
        ASSERT_EQ(Groups.Count(), 1);
        EXPECT_EQ(Groups.Items(0).RGIndex, 1);
        EXPECT_EQ(SelectorTexts(*d), QStringList{"1"});
    }
}

// A group without a report fails validation: the prompt's Yes cannot save it.
TEST_F(ScheduleSetupTest, PromptAnswersWhenAnEditCannotBeSaved) {
    // Answer is the reply to the save prompt on Close. Closes says whether the editor hides. Error
    // says whether a validation error box follows the prompt.
    constexpr struct {
        const char* Label;
        QMessageBox::StandardButton Answer;
        bool Closes;
        bool Error;
    } kCases[] = {
        {"Yes", QMessageBox::Yes, false, true},
        {"No", QMessageBox::No, true, false},
        {"Cancel", QMessageBox::Cancel, false, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        Groups.Clear();
        // The container is empty, so the shown group is the pending one, which has no report and
        // cannot pass validation.
        auto d = Open();
        d->edtAfterRun->setText("edited");
        Boxes.Requests.clear();
        Boxes.Answers = {c.Answer};
        // The AfterRun edit makes Close prompt. Yes tries to save, fails with error 1700 and stays
        // open. No discards and closes. Cancel stays open with no error.
        d->btnClose->click();
        QStringList expected{kSavePrompt};
        if (c.Error) expected << "Error 1700: Please select a report.";
        EXPECT_EQ(Boxes.Texts(), expected);
        EXPECT_EQ(Boxes.Requests[0].Buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        if (c.Error) {
            EXPECT_EQ(Boxes.Requests[1].Kind, TMessageKind::Error);
        }
        EXPECT_EQ(d->isVisible(), !c.Closes);
        // Whatever the answer, the pending group is never added to the container.
        EXPECT_EQ(Groups.Count(), 0);  // nothing stored
    }
}

TEST_F(ScheduleSetupTest, PromptOnGroupSelection) {
    // WithReport false empties group 1's report so that Yes fails validation. Shown is the index
    // left selected, and StoredAfterRun is group 1's stored value afterwards.
    constexpr struct {
        const char* Label;
        QMessageBox::StandardButton Answer;
        bool WithReport;
        int Shown;
        const char* StoredAfterRun;
    } kCases[] = {
        {"Yes, save fails", QMessageBox::Yes, false, 0, "after-1"},
        {"Yes, saved", QMessageBox::Yes, true, 1, "edited"},
        {"No", QMessageBox::No, true, 1, "after-1"},
        {"Cancel", QMessageBox::Cancel, true, 0, "after-1"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        Groups.Clear();
        AddGroup(1, "Snapshot");
        AddGroup(2);
        // An empty TReportItem stands for a group with no report chosen.
        if (!c.WithReport) Groups.Items(0).Report = TReportItem{};
        auto d = Open();
        d->edtAfterRun->setText("edited");
        Boxes.Requests.clear();
        Boxes.Answers = {c.Answer};
        d->cbxGroup->setCurrentIndex(1);
        d->cbxGroupChange();
        // A failed save adds the error box after the prompt, so two requests are recorded instead
        // of one.
        EXPECT_EQ(Boxes.Requests.size(), c.WithReport ? 1u : 2u);
        // Both a failed save and Cancel put the selector back on group 1. Yes with a valid report
        // and No move on to group 2.
        EXPECT_EQ(d->cbxGroup->currentIndex(), c.Shown);
        EXPECT_EQ(d->ShownIndex(), c.Shown);
        EXPECT_EQ(Groups.Items(0).AfterRun, c.StoredAfterRun);
        // Back on group 1 after a refusal, the edit is still in the box.
        if (c.Shown == 0) {
            EXPECT_EQ(d->edtAfterRun->text(), "edited");
        }
    }
}

TEST_F(ScheduleSetupTest, AsEnteredIntervalIsStoredInDaysAndShownBack) {
    AddGroup(1);
    auto d = Open();
    // The day, time and day-count buttons are usable only while the interval kind is "As
    // Entered:".
    EXPECT_FALSE(d->edtIntervalDay->isEnabled());
    EXPECT_FALSE(d->edtInterval->isEnabled());
    EXPECT_FALSE(d->spnbtnNoChangeInterval->isEnabled());
    d->cbxInterval->setCurrentIndex(d->cbxInterval->findText("As Entered:"));
    EXPECT_TRUE(d->edtIntervalDay->isEnabled());
    EXPECT_TRUE(d->edtInterval->isEnabled());
    EXPECT_TRUE(d->spnbtnNoChangeInterval->isEnabled());
    d->edtIntervalDay->setText("2");
    d->edtInterval->setText("06:00:00");
    d->edtBase->setText("07:15:00");
    d->btnSave->click();
    EXPECT_EQ(Groups.Items(0).IntType, TIntervalKind::AsEntered);
    // The interval is stored in days: 2 days plus 06:00:00 is 2 + 6/24 = 2.25.
    EXPECT_DOUBLE_EQ(Groups.Items(0).Interval, 2.25);
    EXPECT_DOUBLE_EQ(Groups.Items(0).BaseTime, EncodeTime(7, 15, 0, 0));

    // ShowGroup reloads the controls from the stored group. 2.25 splits back into "2" days and
    // "06:00:00".
    d->ShowGroup(0);
    EXPECT_EQ(d->cbxInterval->currentText(), "As Entered:");
    EXPECT_EQ(d->edtIntervalDay->text(), "2");
    EXPECT_EQ(d->edtInterval->text(), "06:00:00");
    EXPECT_EQ(d->edtBase->text(), "07:15:00");
}

// Stored 2.25 is 2 days and 0.25 of a day, and each part that cannot be read keeps its stored
// share. An unreadable time gives 3 + 0.25 = 3.25. Unreadable days give 2 + 0.5 = 2.5. Both read
// give 1 + 0.5 = 1.5.
TEST_F(ScheduleSetupTest, UnreadableIntervalPartsKeepTheirStoredValues) {
    AddGroup(1).IntType = TIntervalKind::AsEntered;
    Groups.Items(0).Interval = 2.25;
    Groups.Items(0).BaseTime = EncodeTime(5, 0, 0, 0);
    auto d = Open();
    constexpr struct {
        const char* Label;
        const char* Days;
        const char* Time;
        double Expected;
    } kCases[] = {
        {"time unreadable", "3", "99:99:99", 3.25},
        {"days unreadable", "x", "12:00:00", 2.5},
        {"both read", "1", "12:00:00", 1.5},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        // The stored interval is reset before each case, so every case starts from the same 2.25.
        Groups.Items(0).Interval = 2.25;
        d->edtIntervalDay->setText(c.Days);
        d->edtInterval->setText(c.Time);
        // "77:00:00" cannot be read as a time, so in every case BaseTime keeps its stored 05:00.
        d->edtBase->setText("77:00:00");
        // SaveGroup is called directly, without the button.
        d->SaveGroup();
        EXPECT_DOUBLE_EQ(Groups.Items(0).Interval, c.Expected);
        EXPECT_DOUBLE_EQ(Groups.Items(0).BaseTime, EncodeTime(5, 0, 0, 0));
    }
}

TEST_F(ScheduleSetupTest, DayCountButtonsWrapAndRefuseNonNumbers) {
    AddGroup(1).IntType = TIntervalKind::AsEntered;
    auto d = Open();
    // 365 up wraps to 0, and 0 down wraps to 365. 400 is above that range but still just counts up
    // to 401. Text that is not a whole number, including empty text, is refused.
    constexpr struct {
        const char* Start;
        bool Up;
        const char* Expected;  // nullptr: error 1504 and the text stays
    } kCases[] = {
        {"365", true, "0"},  {"0", false, "365"}, {"400", true, "401"}, {"5", false, "4"},
        {"1.5", true, nullptr}, {"abc", false, nullptr}, {"", true, nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.Start) + (c.Up ? " up" : " down"));
        d->edtIntervalDay->setText(c.Start);
        Boxes.Requests.clear();
        (c.Up ? d->spnbtnUp : d->spnbtnDown)->click();
        if (c.Expected) {
            EXPECT_EQ(d->edtIntervalDay->text(), c.Expected);
            EXPECT_TRUE(Boxes.Requests.empty());
        } else {
            EXPECT_EQ(d->edtIntervalDay->text(), c.Start);
            ASSERT_EQ(Boxes.Texts(), QStringList{"Error 1504: Invalid day value"});
            EXPECT_EQ(Boxes.Requests[0].Kind, TMessageKind::Error);
        }
    }
}

TEST_F(ScheduleSetupTest, ReportChoiceSetsWhatTheReportTakes) {
    // Discovery results: DailySummary declares pReportTime, SiteList and Title. DailyRain declares
    // only time-range and site-list names.
    Chooser.Files["DailySummary"] = {{"pReportTime"}, {"SiteList"}, {"Title"}};
    Chooser.Files["DailyRain"] = {{"StartTime"}, {"EndTime"}, {"SiteList"}};
    constexpr struct {
        // Each flag is the expected enabled state of a control after choosing Key. Special is the
        // first discovered special parameter, or empty.
        const char* Key;
        bool StartFrom;
        bool TimeRange;
        bool Filter;
        bool Sites;
        const char* Special;
    } kCases[] = {
        {"Snapshot", false, false, false, false, ""},
        {"DailySummary", true, false, false, true, "pReportTime"},
        {"DailyRain", true, true, true, true, ""},
        {"Snapshot", false, false, false, false, ""},  // back: everything off again
    };
    // The stored report is SensorReadings, so every choice below, including the last Snapshot,
    // differs from what is stored.
    AddGroup(1, "SensorReadings").StartFrom = "Yesterday";
    auto d = Open();
    d->pgcPages->setCurrentWidget(d->tabParams);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Key);
        // The start box is reset before each choice. A disabled case then shows "Now" because the
        // choice forced it, not because of a leftover value.
        d->cbxDateFrom->setCurrentText("Yesterday");
        Chooser.Pick = Report(c.Key);
        d->btnBrowseReport->click();
        EXPECT_EQ(d->WorkingReport().Key, c.Key);
        EXPECT_EQ(d->cbxDateFrom->isEnabled(), c.StartFrom);
        // For DailySummary the start box is enabled along with the pReportTime special parameter,
        // and for DailyRain along with its time range. Snapshot has neither, so the box is
        // disabled and forced to "Now".
        EXPECT_EQ(d->cbxDateFrom->currentText(), c.StartFrom ? "Yesterday" : "Now");
        EXPECT_EQ(d->grpTimeRange->isEnabled(), c.TimeRange);
        EXPECT_EQ(d->cboSinceTime->isEnabled(), c.TimeRange);
        EXPECT_EQ(d->edtFilterFile->isEnabled(), c.Filter);
        EXPECT_EQ(d->btnFilter->isEnabled(), c.Filter);
        EXPECT_EQ(d->grpSitesSensors->isEnabled(), c.Sites);
        EXPECT_EQ(QString::fromStdString(d->WorkingSpecialParams().empty() ? "" : d->WorkingSpecialParams()[0]),
                  c.Special);
        EXPECT_FALSE(d->IsSaved());
    }
    // The first choice named the file; later ones keep the name.
    EXPECT_EQ(d->edtFileName->text(), "Station snapshot yy-mm-dd");
    d->btnSave->click();
    EXPECT_EQ(Groups.Items(0).Report.Key, "Snapshot");
    // The last choice, Snapshot, disabled the start box, so "Now" is what Save stores.
    EXPECT_EQ(Groups.Items(0).StartFrom, "Now");
}

TEST_F(ScheduleSetupTest, ChoosingTheSameReportOrCancellingChangesNothing) {
    AddGroup(1, "DailyRain").OtherParams = {"Basin=North"};
    Chooser.Files["DailyRain"] = {{"Basin"}};
    auto d = Open();
    for (bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancelled" : "same report");
        // nullopt makes ChooseReport return false, as a cancelled window does.
        Chooser.Pick = cancel ? std::nullopt : std::optional(Report("DailyRain"));
        const int discoveries = Chooser.Discoveries;
        d->btnBrowseReport->click();
        EXPECT_TRUE(d->IsSaved());
        // Neither a cancel nor the stored report triggers discovery, so the grid keeps the stored
        // "North" and the editor stays saved.
        EXPECT_EQ(Chooser.Discoveries, discoveries);
        EXPECT_EQ(d->vlOtherParams->item(0, 1)->text(), "North");
    }
}

TEST_F(ScheduleSetupTest, ReportNameDoubleClickOpensTheChooser) {
    auto d = Open();
    // A double-click is sent straight to the report name box. Pick is empty, so the chooser counts
    // the call and reports a cancel.
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(5, 5), d->edtReportName->mapToGlobal(QPointF(5, 5)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(d->edtReportName, &dbl);
    EXPECT_EQ(Chooser.Choices, 1);
}

// A job of the shown group may end while the editor is open and move the
// group's StartFrom on. Saving other edits must not put the old text back,
// or the delivered periods are reported again; a value the operator entered
// is saved.
TEST_F(ScheduleSetupTest, StartFromMovedOnMeanwhileIsKeptUnlessTheBoxWasChanged) {
    TVidUduzadevGroupItem& g = AddGroup(1, "DailyRain");  // has a time range
    g.StartFrom = "03/01/2024 00:00:00";
    auto d = Open();
    ASSERT_EQ(d->cbxDateFrom->currentText(), "03/01/2024 00:00:00");

    g.StartFrom = "03/02/2024 00:00:00";  // what a job's end does
    d->edtAfterRun->setText("edited");
    // Save stores the AfterRun edit but leaves StartFrom as the group now holds it, because the
    // start box was not changed. The box is then reloaded with that value.
    d->btnSave->click();
    EXPECT_EQ(g.AfterRun, "edited");
    EXPECT_EQ(g.StartFrom, "03/02/2024 00:00:00");
    EXPECT_EQ(d->cbxDateFrom->currentText(), "03/02/2024 00:00:00") << "the box shows the current value";
    EXPECT_TRUE(d->IsSaved());

    g.StartFrom = "03/03/2024 00:00:00";
    // A value typed into the box is saved, even though the group's StartFrom moved on after the
    // box was loaded.
    d->cbxDateFrom->setCurrentText("Yesterday");
    d->btnSave->click();
    EXPECT_EQ(g.StartFrom, "Yesterday");

    // A report without a period of its own still gets "Now".
    g.StartFrom = "03/04/2024 00:00:00";
    // ShowGroup reloads the box from the group, so the moved-on value is shown before the report
    // changes.
    d->ShowGroup(0);
    EXPECT_EQ(d->cbxDateFrom->currentText(), "03/04/2024 00:00:00");
    Chooser.Pick = Report("Snapshot");
    // Snapshot has no period of its own, so choosing it forces the box to "Now", and Save stores
    // that.
    d->btnBrowseReport->click();
    d->btnSave->click();
    EXPECT_EQ(g.StartFrom, "Now");
}

TEST_F(ScheduleSetupTest, ParameterDiscoveryFillsCustomParamsAndKeepsValues) {
    TVidUduzadevGroupItem& g = AddGroup(1, "DailyRain");
    // Trace through TTestChooser: stored "basin" matches declared "Basin" regardless of case and
    // keeps "North". StartTime is a time-range name and linked Lookup is not offered. Units is
    // added empty. "Dropped" is no longer declared and is removed, leaving two rows.
    g.OtherParams = {"basin=North", "Dropped=1"};
    Chooser.Files["DailyRain"] = {{"Basin"}, {"StartTime"}, {"Units"}, {"Lookup", true}};
    Chooser.Files["SensorReadings"] = {{"Limit"}, {"SensorList"}};
    auto d = Open();

    ASSERT_EQ(d->vlOtherParams->rowCount(), 2);
    EXPECT_TRUE(d->vlOtherParams->isEnabled());
    EXPECT_EQ(d->vlOtherParams->item(0, 0)->text(), "basin");
    EXPECT_EQ(d->vlOtherParams->item(0, 1)->text(), "North");
    EXPECT_EQ(d->vlOtherParams->item(1, 0)->text(), "Units");
    EXPECT_EQ(d->vlOtherParams->item(1, 1)->text(), "");
    // In the grid the name column is read-only and only the value column can be edited.
    EXPECT_FALSE(d->vlOtherParams->item(0, 0)->flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(d->vlOtherParams->item(0, 1)->flags() & Qt::ItemIsEditable);
    // The group keeps its values until the operator saves.
    EXPECT_EQ(g.OtherParams, (std::vector<std::string>{"basin=North", "Dropped=1"}));

    d->vlOtherParams->item(1, 1)->setText("mm");
    EXPECT_FALSE(d->IsSaved());
    d->btnSave->click();
    // Save writes the grid back as name=value lines in row order, replacing the stored list.
    EXPECT_EQ(g.OtherParams, (std::vector<std::string>{"basin=North", "Units=mm"}));

    // Another report offers its own parameters, with empty values.
    Chooser.Pick = Report("SensorReadings");
    // For SensorReadings, SensorList is not offered as a plain parameter, so Limit is the only
    // row. Its value is empty.
    d->btnBrowseReport->click();
    ASSERT_EQ(d->vlOtherParams->rowCount(), 1);
    EXPECT_EQ(d->vlOtherParams->item(0, 0)->text(), "Limit");
    EXPECT_EQ(d->vlOtherParams->item(0, 1)->text(), "");

    // A report without parameters leaves the grid empty and disabled.
    Chooser.Pick = Report("Snapshot");
    // Snapshot has no entry in Chooser.Files. The grid ends with no rows and is disabled.
    d->btnBrowseReport->click();
    EXPECT_EQ(d->vlOtherParams->rowCount(), 0);
    EXPECT_FALSE(d->vlOtherParams->isEnabled());
}

// Discovery by the selection window's own rule, on the report files under
// the test catalog's folder (where none of the catalog's files exist).
class TReportFileChooser final : public IReportChooser {
public:
    // This chooser never picks a report. The test uses it only for its discovery step.
    bool ChooseReport() override { return false; }
    const TReportItem& SelectedReport() const override { return FNone; }
    void DiscoverReportParameters(const TReportItem& entry, std::vector<std::string>& params,
                                  std::vector<std::string>& special) override {
        // Discovery is handed to the library function with this object's binding and the test data
        // folder as the report folder, where the report file cannot be found.
        mv::DiscoverReportParameters(FBinding, entry, MV_TEST_DATA_DIR "/setup/", params, special);
    }

private:
    TRpe FBinding;
    TReportItem FNone;
};

// A report file out of reach while the group is shown (a share down for a
// moment) must not wipe the group's parameter values at the next save.
TEST_F(ScheduleSetupTest, UnreachableReportFileKeepsTheGroupsParameters) {
    TVidUduzadevGroupItem& g = AddGroup(1, "Snapshot");
    g.OtherParams = {"Basin=North", "Units=mm"};
    g.SpecialParams = {kReportTimeParam};
    g.StartFrom = "Yesterday";
    TReportFileChooser files;
    // The editor is built on the stack with this chooser, without the fixture's help callback.
    TfrmOptionSetup d(nullptr, Groups, files);
    d.show();

    // Although the report file cannot be read, both stored parameter values are still shown and
    // the grid stays enabled.
    ASSERT_EQ(d.vlOtherParams->rowCount(), 2);
    EXPECT_TRUE(d.vlOtherParams->isEnabled());
    EXPECT_EQ(d.vlOtherParams->item(1, 1)->text(), "mm");
    EXPECT_TRUE(d.cbxDateFrom->isEnabled()) << "pReportTime is still known";
    d.edtAfterRun->setText("edited");
    d.btnSave->click();
    EXPECT_EQ(g.AfterRun, "edited");
    // After the save, the parameters, special parameters and StartFrom are exactly as stored. Only
    // the AfterRun edit changed, and no error box was raised.
    EXPECT_EQ(g.OtherParams, (std::vector<std::string>{"Basin=North", "Units=mm"}));
    EXPECT_EQ(g.SpecialParams, std::vector<std::string>{kReportTimeParam});
    EXPECT_EQ(g.StartFrom, "Yesterday");
    EXPECT_TRUE(Boxes.Requests.empty());
}

TEST_F(ScheduleSetupTest, TimeRangeListsPreviewKeywordsAndKeepEnteredValues) {
    TVidUduzadevGroupItem& g = AddGroup(1, "DailyRain");
    // Stored keywords are matched regardless of case. "as entered below:" selects index 0 of the
    // since list, and "LAST HOUR" shows as "Last Hour".
    g.TimeFrom = "as entered below:";
    g.TimeTo = "LAST HOUR";
    g.AbsTimeFrom = EncodeDateTime(2023, 12, 24, 18, 30, 5, 0);
    g.AbsTimeTo = EncodeDateTime(2023, 12, 25, 6, 0, 0, 0);
    TVidUduzadevGroupItem& plain = AddGroup(2, "Snapshot");
    plain.TimeFrom = "Keep";
    auto d = Open();
    EXPECT_TRUE(d->grpTimeRange->isEnabled());
    EXPECT_EQ(d->cboSinceTime->currentIndex(), 0);
    // For an entered start the pickers show the stored absolute time and can be edited.
    EXPECT_EQ(d->tpPeriodStartsDate->date(), QDate(2023, 12, 24));
    EXPECT_EQ(d->tpPeriodStartsTime->time(), QTime(18, 30, 5));
    EXPECT_TRUE(d->tpPeriodStartsDate->isEnabled());
    EXPECT_EQ(d->cboUntilTime->currentText(), "Last Hour");
    // For a keyword the end pickers preview its value at the simulated clock's time, 03/01/2024
    // 10:35:20, and are disabled.
    EXPECT_EQ(d->tpPeriodEndsDate->date(), QDate(2024, 3, 1));
    EXPECT_EQ(d->tpPeriodEndsTime->time(), QTime(9, 0, 0));
    EXPECT_FALSE(d->tpPeriodEndsDate->isEnabled());

    d->cboSinceTime->setCurrentText("Yesterday");  // 03/01/2024: the leap day
    EXPECT_EQ(d->tpPeriodStartsDate->date(), QDate(2024, 2, 29));
    EXPECT_EQ(d->tpPeriodStartsTime->time(), QTime(0, 0, 0));
    EXPECT_FALSE(d->tpPeriodStartsTime->isEnabled());
    // Index 0 of the until list is "As Entered Below:". The end pickers become editable and start
    // from the previewed date, 03/01/2024.
    d->cboUntilTime->setCurrentIndex(0);
    d->tpPeriodEndsTime->setTime(QTime(23, 59, 59));
    d->btnSave->click();
    EXPECT_EQ(g.TimeFrom, "Yesterday");
    EXPECT_EQ(g.TimeTo, "As Entered Below:");
    // The stored end combines the previewed date with the time typed in, 23:59:59.
    EXPECT_DOUBLE_EQ(g.AbsTimeTo, EncodeDateTime(2024, 3, 1, 23, 59, 59, 0));

    // A report without a time range leaves the group's range alone.
    d->cbxGroup->setCurrentIndex(1);
    d->cbxGroupChange();
    // Group 2's report has no time range, so the range box is disabled.
    EXPECT_FALSE(d->grpTimeRange->isEnabled());
    EXPECT_EQ(d->cboSinceTime->currentText(), "Yesterday");
    EXPECT_EQ(d->cboUntilTime->currentText(), "Today");
    d->edtAfterRun->setText("x");
    d->btnSave->click();
    // Saving another edit on that group leaves its stored TimeFrom "Keep" untouched.
    EXPECT_EQ(plain.TimeFrom, "Keep");
}

// "Next runs" follows the controls as they are edited, before any save: the
// time keywords, the interval and the enable tick.
TEST_F(ScheduleSetupTest, NextRunsFollowTheScheduleAndTimeRangeAsEdited) {
    TVidUduzadevGroupItem& g = AddGroup(1, "DailyRain");
    g.Enabled = true;
    g.IntType = TIntervalKind::Daily;
    g.BaseTime = EncodeTime(6, 0, 0, 0);
    // StartFrom is midnight of 03/02 and the base time is 06:00, so the first daily run is 03/02
    // 06:00. Each row is the run time, then the period start and end.
    g.StartFrom = "03/02/2024 00:00:00";
    g.TimeFrom = "Yesterday";
    g.TimeTo = "Today";
    auto d = Open();
    auto rows = [&] {
        QStringList out;
        for (int i = 0; i < d->lvNextRuns->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = d->lvNextRuns->topLevelItem(i);
            out << item->text(0) + " | " + item->text(1) + " | " + item->text(2);
        }
        return out;
    };
    // For each run, Yesterday to Today spans the day before the run's day up to its midnight. For
    // example, the 03/02 06:00 run covers 03/01 00:00 to 03/02 00:00.
    EXPECT_EQ(rows(), QStringList({"03/02/2024 06:00:00 | 03/01/2024 00:00:00 | 03/02/2024 00:00:00",
                                   "03/03/2024 06:00:00 | 03/02/2024 00:00:00 | 03/03/2024 00:00:00",
                                   "03/04/2024 06:00:00 | 03/03/2024 00:00:00 | 03/04/2024 00:00:00",
                                   "03/05/2024 06:00:00 | 03/04/2024 00:00:00 | 03/05/2024 00:00:00",
                                   "03/06/2024 06:00:00 | 03/05/2024 00:00:00 | 03/06/2024 00:00:00"}));
    // While there are runs to list, the explanation label stays hidden.
    EXPECT_FALSE(d->lblNextRuns->isVisibleTo(d.get()));

    // Weeks start on Sunday: for Saturday 03/02 "This Week" is 02/25.
    d->cboSinceTime->setCurrentText("Last Week");
    d->cboUntilTime->setCurrentText("This Week");
    ASSERT_EQ(rows().size(), 5);
    // Row 0 runs on Saturday 03/02, so last week is 02/18 to 02/25. Row 2 runs on Monday 03/04,
    // whose week began on Sunday 03/03, so its period is 02/25 to 03/03.
    EXPECT_EQ(rows()[0], "03/02/2024 06:00:00 | 02/18/2024 00:00:00 | 02/25/2024 00:00:00");
    EXPECT_EQ(rows()[2], "03/04/2024 06:00:00 | 02/25/2024 00:00:00 | 03/03/2024 00:00:00");

    d->cbxInterval->setCurrentText("1 Hour");
    ASSERT_EQ(rows().size(), 5);
    // With a one-hour interval, row 1 runs at 01:00 on the same Saturday, so its week bounds are
    // the same as row 0's.
    EXPECT_EQ(rows()[1], "03/02/2024 01:00:00 | 02/18/2024 00:00:00 | 02/25/2024 00:00:00");

    d->chkEnable->setChecked(false);
    // Unticking Enable empties the list and shows the label in its place.
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_TRUE(d->lblNextRuns->isVisibleTo(d.get()));
    EXPECT_EQ(d->lblNextRuns->text(), "Not enabled: the group does not run. Tick \"Enable\" to see when it would.");
    // Nothing was saved.
    EXPECT_EQ(g.TimeFrom, "Yesterday");
    EXPECT_EQ(g.IntType, TIntervalKind::Daily);
}

TEST_F(ScheduleSetupTest, OutputKindEnablesItsControls) {
    AddGroup(1).Output = TOutputKind::Printer;
    auto d = Open();
    EXPECT_TRUE(d->rdoOutputPrinter->isChecked());
    // The four controls that belong to file output, read in a fixed order.
    auto fileControls = [&] {
        return std::vector<bool>{d->edtOutputDir->isEnabled(), d->btnOutput->isEnabled(), d->edtFileName->isEnabled(),
                                 d->cboFormat->isEnabled()};
    };
    EXPECT_TRUE(d->cboPrinters->isEnabled());
    EXPECT_TRUE(d->btnSetupPrinter->isEnabled());
    EXPECT_EQ(fileControls(), std::vector<bool>(4, false));
    // Choosing file output swaps the enables: the printer controls turn off and all four file
    // controls turn on.
    d->rdoOutputFile->click();
    EXPECT_FALSE(d->cboPrinters->isEnabled());
    EXPECT_FALSE(d->btnSetupPrinter->isEnabled());
    EXPECT_EQ(fileControls(), std::vector<bool>(4, true));
    EXPECT_FALSE(d->IsSaved());
    d->cboFormat->setCurrentText("CSV");
    // Save stores both the output kind and the format chosen in the combo.
    d->btnSave->click();
    EXPECT_EQ(Groups.Items(0).Output, TOutputKind::File);
    EXPECT_EQ(Groups.Items(0).OutputFormat, TOutputFormat::CSV);
}

// "Wait for data" and its deadline: shown from the group, the hours box
// usable only while waiting, both stored by Save; another group shows its
// own, and a new group does not wait.
TEST_F(ScheduleSetupTest, WaitForDataAndItsDeadlineRoundTrip) {
    AddGroup(1);
    TVidUduzadevGroupItem& waiting = AddGroup(2);
    waiting.WaitForData = true;
    waiting.DataDeadlineHours = 30;
    auto d = Open();
    EXPECT_FALSE(d->chkWaitForData->isChecked());
    // Group 1 does not wait, so the hours box shows its default of 6 and is disabled.
    EXPECT_EQ(d->spnDataDeadline->value(), 6);
    EXPECT_FALSE(d->spnDataDeadline->isEnabled());
    // The spin box text includes its prefix and suffix. Its allowed range is 1 to 720 hours.
    EXPECT_EQ(d->spnDataDeadline->text(), "at most 6 hours after the period's end");
    EXPECT_EQ(d->spnDataDeadline->minimum(), 1);
    EXPECT_EQ(d->spnDataDeadline->maximum(), 720);

    d->chkWaitForData->click();
    EXPECT_TRUE(d->spnDataDeadline->isEnabled());
    EXPECT_FALSE(d->IsSaved());
    d->spnDataDeadline->setValue(12);
    d->btnSave->click();
    EXPECT_TRUE(Groups.Items(0).WaitForData);
    EXPECT_EQ(Groups.Items(0).DataDeadlineHours, 12);

    d->cbxGroup->setCurrentIndex(1);
    d->cbxGroupChange();
    ASSERT_EQ(d->ShownIndex(), 1);
    EXPECT_TRUE(d->chkWaitForData->isChecked());
    EXPECT_EQ(d->spnDataDeadline->value(), 30);
    EXPECT_TRUE(d->spnDataDeadline->isEnabled());
    // Unticking disables the hours box. Save then stores WaitForData false but keeps the group's
    // 30 hours.
    d->chkWaitForData->click();
    EXPECT_FALSE(d->spnDataDeadline->isEnabled());
    d->btnSave->click();
    EXPECT_FALSE(Groups.Items(1).WaitForData);
    EXPECT_EQ(Groups.Items(1).DataDeadlineHours, 30);

    d->cbxGroup->setCurrentIndex(0);
    d->cbxGroupChange();
    ASSERT_EQ(d->ShownIndex(), 0);
    EXPECT_TRUE(d->chkWaitForData->isChecked());
    EXPECT_EQ(d->spnDataDeadline->value(), 12);
    // A new group starts without waiting and with the default 6 hours.
    d->actNew->trigger();
    EXPECT_FALSE(d->chkWaitForData->isChecked());
    EXPECT_EQ(d->spnDataDeadline->value(), 6);
}

TEST_F(ScheduleSetupTest, EnableTickOffersSaveWithoutMarkingGroupsChanged) {
    AddGroup(1);
    auto d = Open();
    d->FGroupsChanged = false;  // as if the showing had not set it
    // The Enable tick marks the edit unsaved and enables Save, but FGroupsChanged stays false
    // until the save stores it.
    d->chkEnable->click();
    EXPECT_FALSE(d->IsSaved());
    EXPECT_FALSE(d->FGroupsChanged);
    EXPECT_TRUE(d->actSave->isEnabled());
    d->btnSave->click();
    EXPECT_TRUE(Groups.Items(0).Enabled);
}

// A group held because an earlier group has its number (a section copied
// by hand) says so; Renumber offers the first free number, refuses numbers
// and section names other groups have, and frees the group at once.
TEST_F(ScheduleSetupTest, RenumberGivesAHeldGroupAFreeNumber) {
    AddGroup(1);
    // The second group also has number 1, so it is held. Group 3 keeps the section name
    // RptSchGroup:5, which does not match its number.
    TVidUduzadevGroupItem& held = AddGroup(1);
    held.GroupName = "RptSchGroup:2";
    AddGroup(3).GroupName = "RptSchGroup:5";
    auto d = Open();
    EXPECT_EQ(SelectorTexts(*d), QStringList({"1", "1", "3"}));
    EXPECT_TRUE(d->lblHeld->isHidden());
    d->cbxGroup->setCurrentIndex(1);
    d->cbxGroupChange();
    EXPECT_FALSE(d->lblHeld->isHidden());
    EXPECT_EQ(d->lblHeld->text(), "Held: group 1 of section \"RptSchGroup:1\" has this number too, so this group "
                                  "(section \"RptSchGroup:2\") does not run. Renumber it to run it.");

    std::vector<std::pair<int, int>> asked;
    // The replies in turn: a cancel; 3, which group 3 has; 5, whose section name RptSchGroup:5
    // group 3 already uses; 0, outside 1 to 999; and 2, which is free.
    std::deque<std::optional<int>> answers{std::nullopt, 3, 5, 0, 2};
    // AskGroupNumber is given the current number, 1, and the first free number, 2, as the
    // suggestion on each of the five calls.
    d->AskGroupNumber = [&](int current, int suggested) {
        asked.emplace_back(current, suggested);
        const std::optional<int> a = answers.front();
        answers.pop_front();
        return a;
    };
    d->FGroupsChanged = false;
    for (int i = 0; i < 4; ++i) d->btnRenumber->click();  // cancelled, then three refused
    EXPECT_EQ(Boxes.Texts(), QStringList({"Error 1700: Group number 3 is taken by another group. Choose a free number.",
                                          "Error 1700: The section name \"RptSchGroup:5\" belongs to group 3. Choose "
                                          "another number.",
                                          "Error 1700: Group numbers run from 1 to 999."}));
    EXPECT_EQ(held.RGIndex, 1);
    // The cancel and the three refusals leave the number and FGroupsChanged as they were.
    EXPECT_FALSE(d->FGroupsChanged);
    d->btnRenumber->click();
    EXPECT_EQ(asked, (std::vector<std::pair<int, int>>(5, {1, 2})));
    // Number 2 is accepted. The group takes it, its section name matches it, and the held label is
    // hidden.
    EXPECT_EQ(held.RGIndex, 2);
    EXPECT_EQ(held.GroupName, "RptSchGroup:2");
    EXPECT_EQ(SelectorTexts(*d), QStringList({"1", "2", "3"}));
    EXPECT_TRUE(d->lblHeld->isHidden());
    EXPECT_TRUE(d->FGroupsChanged);
    // Renumbering stores the number at once, so FGroupsChanged is set and no save is pending.
    EXPECT_TRUE(d->IsSaved());
}

TEST_F(ScheduleSetupTest, PopupMenuAndHelp) {
    auto d = Open();
    QStringList entries;
    for (QAction* a : d->mnuPopup->actions()) entries << a->text();
    EXPECT_EQ(entries, QStringList({"&New", "&Save", "&Delete", "Delete &All", "&Renumber..."}));
    d->btnHelp->click();
    // Help passes topic 13 to the fixture's callback, which records it.
    EXPECT_EQ(HelpTopics, std::vector<int>{13});
}

TEST_F(ScheduleSetupTest, OutputFolderPickerTakesTheChosenFolder) {
    QTemporaryDir dir;
    QDir(dir.path()).mkdir("Reports");
    AddGroup(1).Output = TOutputKind::File;
    Groups.Items(0).OutputDir = dir.path().toStdString();
    auto d = Open();
    test::WhenModal([&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        // The folder dialog opens at the group's stored output folder.
        EXPECT_EQ(QDir(dialog->directory()).absolutePath(), QDir(dir.path()).absolutePath());
        // Into the folder, as a double click does: a selection made before the
        // dialog's folder model has loaded is dropped now and then.
        dialog->setDirectory(dir.path() + "/Reports");
        static_cast<QDialog*>(dialog)->accept();
    });
    d->btnOutput->click();
    // The chosen folder goes into the folder box only. The group is left unsaved until Save.
    EXPECT_EQ(d->edtOutputDir->text(), dir.path() + "/Reports");
    EXPECT_FALSE(d->IsSaved());
}

// The selector shows each group's report beside its number, also after the
// group was given another report or number.
TEST_F(ScheduleSetupTest, SelectorShowsTheReportBesideEachNumber) {
    AddGroup(1);
    AddGroup(2, "DailySummary");
    auto d = Open();
    // Each caption is the group number, " - ", then the report title.
    EXPECT_EQ(SelectorCaptions(*d), QStringList({"1 - Daily rain", "2 - Daily summary"}));
    Chooser.Pick = Report("Snapshot");
    d->btnBrowseReport->click();
    d->btnSave->click();
    // RenumberShownGroup gives the shown group number 5 directly. Its caption follows both the new
    // number and the Snapshot title saved just before.
    d->RenumberShownGroup(5);
    EXPECT_EQ(SelectorCaptions(*d), QStringList({"5 - Station snapshot", "2 - Daily summary"}));
    d->btnNew->click();  // no report yet: its number alone
    // Number 1 became free when the group was renumbered, so New takes it. With no report yet, its
    // caption is the number alone.
    EXPECT_EQ(SelectorCaptions(*d), QStringList({"5 - Station snapshot", "2 - Daily summary", "1"}));
}

// Beside "Name:" the file the group's next period is written to, named as
// the job names it, live as the operator types. A new group's default name
// keeps the report title as it reads ("Daily summary" holds "mm").
TEST_F(ScheduleSetupTest, NameShowsTheNextFileAsItWillBeWritten) {
    QTemporaryDir dir;
    const QString out = dir.path() + "/";
    TVidUduzadevGroupItem& g = AddGroup(1);  // a daily time range from the period start
    g.Output = TOutputKind::File;
    g.OutputName = "rain yyyy-mm-dd";
    g.StartFrom = "02/27/2024 00:00:00";  // owed since: the next file is that period's
    auto d = Open();
    // The output folder is empty, so the next file lands in the app folder. The period begins on
    // 02/27, giving "rain 2024-02-27" plus the PDF extension.
    d->SetAppDir("/opt/mv");
    EXPECT_EQ(d->lblNextFile->text(), "Next file: /opt/mv/rain 2024-02-27.PDF");
    d->edtOutputDir->setText(dir.path());
    // Moves the cursor to the end so the typed " hhmi" is appended. At a midnight start it expands
    // to "0000".
    d->edtFileName->end(false);
    QTest::keyClicks(d->edtFileName, " hhmi");
    EXPECT_EQ(d->lblNextFile->text(), "Next file: " + out + "rain 2024-02-27 0000.PDF");
    // A new start date and time move the period to 03/02 06:00, so the name reads 2024-03-02 0600.
    // The CSV format changes the extension.
    d->cbxDateFrom->setCurrentText("03/02/2024 06:00:00");
    d->cboFormat->setCurrentIndex(OutputFormatIndex(TOutputFormat::CSV));
    EXPECT_EQ(d->lblNextFile->text(), "Next file: " + out + "rain 2024-03-02 0600.CSV");
    d->rdoOutputPrinter->click();
    // With printer output there is no file, so the label is hidden.
    EXPECT_TRUE(d->lblNextFile->isHidden());
    Boxes.Answers = {QMessageBox::No};  // leaving the edit unsaved

    d->btnNew->click();
    ASSERT_TRUE(d->rdoOutputFile->isChecked());
    Chooser.Pick = Report("DailySummary");  // no time range: its period starts now
    d->btnBrowseReport->click();
    // The title is quoted in the default name so its letters stay literal. Only the yy-mm-dd after
    // it expands, giving 24-03-01 from the clock's date.
    EXPECT_EQ(d->edtFileName->text(), "\"Daily summary\" yy-mm-dd");
    EXPECT_EQ(d->lblNextFile->text(), "Next file: /opt/mv/Daily summary 24-03-01.PDF");
}

// Save with an output folder that does not exist offers to make it: Yes
// makes it and saves, No saves nothing and says the folder is missing; a
// folder that cannot be made is said to be missing, and nothing is saved.
TEST_F(ScheduleSetupTest, SaveOffersToMakeAMissingOutputFolder) {
    QTemporaryDir dir;
    // A plain file, so a folder beneath it cannot be made.
    std::ofstream(dir.filePath("plain-file").toStdString()) << "x";
    const struct {
        const char* Label;
        QString Folder;
        QMessageBox::StandardButton Answer;
        bool Saved;
        // Folder is typed into the box, Answer replies to the offer to create it, and Saved says
        // whether the group is stored.
        QString Said;  // lblOutputDir, empty: hidden
    } kCases[] = {
        {"No", dir.filePath("new/reports"), QMessageBox::No, false,
         "The output folder \"" + dir.filePath("new/reports") +
             "\" does not exist: the group is not saved. Save again to create it, or choose another folder."},
        {"Yes", dir.filePath("new/reports"), QMessageBox::Yes, true, ""},
        {"cannot be made", dir.filePath("plain-file/reports"), QMessageBox::Yes, false,
         "The output folder \"" + dir.filePath("plain-file/reports") +
             "\" does not exist and cannot be made (Not a directory): the group is not saved. Choose another "
             "folder, or one this program may write to."},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        Groups.Clear();
        AddGroup(1).Output = TOutputKind::File;
        auto d = Open();
        d->edtOutputDir->setText(c.Folder);
        Boxes.Requests.clear();
        Boxes.Answers = {c.Answer};
        d->btnSave->click();
        ASSERT_FALSE(Boxes.Requests.empty());
        EXPECT_EQ(Boxes.Requests[0].Text, "The output folder \"" + c.Folder +
                                              "\" does not exist, so no report of this group could be written.\n\n"
                                              "Create it now?");
        EXPECT_EQ(Boxes.Requests[0].Buttons, QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(d->IsSaved(), c.Saved);
        // The group's OutputDir changes only in the case that saves. In the other cases it keeps
        // its earlier value.
        EXPECT_EQ(Groups.Items(0).OutputDir == c.Folder.toStdString(), c.Saved);
        EXPECT_EQ(QDir(c.Folder).exists(), c.Saved);
        EXPECT_EQ(d->lblOutputDir->isVisible() ? d->lblOutputDir->text() : QString(), c.Said);
        // In every case the editor stays open after Save.
        EXPECT_EQ(d->isVisible(), true);
    }
}

// The main window's ten-minute save fires while the editor is open (its
// modal loop keeps the timers running): each save writes the container as
// it stands, never an edit that was not stored, and a group number used
// again does not inherit anything from the deleted group's section.
class ScheduleSetupSaveTest : public SetupFixture {
protected:
    void SetUp() override {
        // The temporary folder gets a copy of the test catalog and a schedule file with three
        // groups. Group 2 carries a filter, a printer and lists of stations, sensors and
        // parameters. Group 3 carries a day-and-time interval and one parameter.
        ASSERT_TRUE(QFile::copy(MV_TEST_DATA_DIR "/setup/MVReports.MVF", Dir.filePath("MVReports.MVF")));
        std::ofstream(Dir.filePath("MVVidUduzadev.MVF").toStdString()) << R"([VidUduzadevr]
GroupNames=RptSchGroup:1,RptSchGroup:2,RptSchGroup:3
[RptSchGroup:1]
RGIndex=1
ReportKey=DailyRain
Enabled=1
AfterRun=after-1
TimeFrom=Yesterday
TimeTo=Today
[RptSchGroup:2]
RGIndex=2
ReportKey=SensorReadings
AfterRun=after-2
Output=1
Printer=Office Laser
Filter=north.flt
Stations=53543030310D0A
Sensors=5241494E0D0A
OtherParams=426173696E3D4E6F7274680D0A
SpecialParams=705265706F727454696D650D0A
[RptSchGroup:3]
RGIndex=3
ReportKey=DailySummary
IntType=6
Interval=06:00:00
IntervalDays=2
OutputName=summary yy-mm-dd
OtherParams=4C696D69743D350D0A
)";
        TMainWindowOptions options;
        // The main window works on the temporary folder and ignores help requests. SetUp stops if
        // it did not load all three groups.
        options.AppDir = Dir.path().toStdString() + "/";
        options.ShowHelp = [](const std::string&, int) {};
        Main = std::make_unique<TfrmVidUduzadevrMain>(std::move(options));
        ASSERT_NE(Main->ScheduleFile(), nullptr);
        ASSERT_EQ(Main->ScheduleGroups().Count(), 3);
        // Discovery results per report: DailyRain declares nothing, SensorReadings declares Basin,
        // and DailySummary declares Limit.
        Chooser.Files["DailyRain"] = {};
        Chooser.Files["SensorReadings"] = {{"Basin"}};
        Chooser.Files["DailySummary"] = {{"Limit"}};
    }

    // The groups as a fresh start of the program reads them from the file.
    std::vector<std::string> SavedGroups() const {
        // Reads the file into a new container and catalog, as a fresh program start would, so only
        // what was written reaches the comparison.
        TVidUduzadevGroups groups;
        TReportCatalog catalog(Dir.path().toStdString());
        TScheduleFile file(Dir.filePath("MVVidUduzadev.MVF").toStdString(), groups, catalog,
                           [](const std::string&) {});
        file.Open();
        file.LoadStartupSettings();
        return Describe(groups);
    }
    // The stored fields of every group, one text per group.
    static std::vector<std::string> Describe(const TVidUduzadevGroups& groups) {
        // Turns each group into one line holding every stored field. Lists are shown in brackets
        // with ";" after each entry, so a whole schedule can be compared as plain strings.
        std::vector<std::string> out;
        auto list = [](const std::vector<std::string>& l) {
            std::string s = "[";
            for (const std::string& x : l) s += x + ";";
            return s + "]";
        };
        for (int i = 0; i < groups.Count(); ++i) {
            const TVidUduzadevGroupItem& g = groups.Items(i);
            out.push_back(g.GroupName + " " + std::to_string(g.RGIndex) + " " + g.Report.Key + " en=" +
                          std::to_string(g.Enabled) + " base=" + FormatDateTime("hh:nn:ss", g.BaseTime) +
                          " int=" + std::to_string(static_cast<int>(g.IntType)) + "/" + std::to_string(g.Interval) + " from=" +
                          g.StartFrom + " run=" + g.AfterRun + " out=" + std::to_string(static_cast<int>(g.Output)) + " " + g.Printer +
                          " " + g.OutputDir + " " + g.OutputName + " fmt=" + std::to_string(static_cast<int>(g.OutputFormat)) +
                          " range=" + g.TimeFrom + "," + g.TimeTo + " filter=" + g.Filter + " st=" + list(g.Stations) +
                          " se=" + list(g.Sensors) + " op=" + list(g.OtherParams) + " sp=" + list(g.SpecialParams));
        }
        return out;
    }

    QTemporaryDir Dir;
    std::unique_ptr<TfrmVidUduzadevrMain> Main;
};

TEST_F(ScheduleSetupSaveTest, PeriodicSaveWhileEditingKeepsTheScheduleWhole) {
    // The file as first written, to compare against after a timer save that should write nothing
    // new.
    const std::vector<std::string> atStart = SavedGroups();
    TfrmOptionSetup d(Main.get(), Main->ScheduleGroups(), Chooser);
    d.show();

    // An edit not yet stored is not written.
    d.edtAfterRun->setText("edited-1");
    // The periodic save is run directly. The AfterRun edit is not stored yet, so the file does not
    // change.
    Main->tmrINISaverTimer();
    EXPECT_EQ(SavedGroups(), atStart);
    d.btnSave->click();
    Main->tmrINISaverTimer();
    auto saved = SavedGroups();
    ASSERT_EQ(saved.size(), 3u);
    EXPECT_NE(saved[0].find("run=edited-1"), std::string::npos) << saved[0];

    // Group 2 goes; a new group takes its number and nothing of its section.
    d.cbxGroup->setCurrentIndex(1);
    d.cbxGroupChange();
    Boxes.Answers = {QMessageBox::Ok};
    d.btnDelete->click();
    Main->tmrINISaverTimer();
    // After the deletion the timer save writes only the two remaining groups.
    ASSERT_EQ(SavedGroups().size(), 2u);
    // New takes number 2, the one the deleted group freed.
    d.btnNew->click();
    Main->tmrINISaverTimer();
    saved = SavedGroups();
    ASSERT_EQ(saved.size(), 3u);
    // rfind from position 0 checks a prefix: the new group has section RptSchGroup:2 and number 2.
    EXPECT_EQ(saved[2].rfind("RptSchGroup:2 2 ", 0), 0u) << saved[2];
    // None of the deleted section's filter, station or printer values show up in the new group.
    EXPECT_EQ(saved[2].find("north.flt"), std::string::npos) << saved[2];
    EXPECT_EQ(saved[2].find("ST001"), std::string::npos) << saved[2];
    EXPECT_EQ(saved[2].find("Office Laser"), std::string::npos) << saved[2];

    // A copy of group 3, saved between two timer saves, and a pending edit.
    d.cbxGroup->setCurrentIndex(1);
    d.cbxGroupChange();
    // The copy of group 3 takes number 4, because 1 to 3 are in use.
    d.btnCopy->click();
    Main->tmrINISaverTimer();
    d.btnSave->click();
    d.edtAfterRun->setText("not saved");
    Main->tmrINISaverTimer();
    // The close prompt is answered No, so "not saved" is dropped. EndGroupEdit then gets whether
    // the groups changed during the edit.
    Boxes.Answers = {QMessageBox::No};
    d.close();
    EXPECT_FALSE(d.isVisible());
    Main->EndGroupEdit(d.FGroupsChanged);
    Main->tmrINISaverTimer();

    saved = SavedGroups();
    // The file matches the container in memory field for field.
    EXPECT_EQ(saved, Describe(Main->ScheduleGroups()));
    ASSERT_EQ(saved.size(), 4u);
    EXPECT_EQ(saved[3].rfind("RptSchGroup:4 4 DailySummary", 0), 0u) << saved[3];
    // The copy kept group 3's interval: 2 days and 06:00:00 give 2.25 days.
    EXPECT_NE(saved[3].find("int=6/2.25"), std::string::npos) << saved[3];
    // Limit is still declared for DailySummary, so the copy keeps its value 5.
    EXPECT_NE(saved[3].find("op=[Limit=5;]"), std::string::npos) << saved[3];
    EXPECT_EQ(saved[3].find("not saved"), std::string::npos);
}

// Tab walks each page top to bottom, left to right, leaves the parameter
// grid (arrows move inside it) and comes back round.
TEST_F(ScheduleSetupTest, TabOrderFollowsTheLayout) {
    AddGroup(1, "SensorReadings").Output = TOutputKind::File;
    Chooser.Files["SensorReadings"] = {{"Basin"}};
    auto d = Open();
    // Makes the editor the active window, so focus and key clicks reach it on the offscreen
    // platform.
    QApplication::setActiveWindow(d.get());
    // Records the name of each widget focused while pressing Tab, up to 40 times. The walk stops
    // when focus returns to cbxGroup or no widget has focus.
    auto walk = [&] {
        QStringList seen;
        for (int i = 0; i < 40; ++i) {
            QWidget* w = QApplication::focusWidget();
            if (!w || (i > 0 && w == d->cbxGroup)) break;
            // The station frame orders its own controls.
            if (!d->grpSitesSensors->isAncestorOf(w)) seen << w->objectName();
            QTest::keyClick(w, Qt::Key_Tab);
        }
        return seen.join(" ").toStdString();
    };
    ASSERT_EQ(QApplication::focusWidget(), d->cbxGroup);
    // The widgets above the page tabs, which come first on both pages.
    const std::string head = "cbxGroup btnNew btnDelete btnDeleteAll btnCopy btnRenumber edtReportName btnBrowseReport chkEnable qt_tabwidget_tabbar";
    // The schedule page, ending with the two buttons below the tabs.
    EXPECT_EQ(walk(), head + " edtBase cbxInterval edtAfterRun chkWaitForData rdoOutputPrinter edtOutputDir btnOutput "
                             "edtFileName cboFormat btnClose btnHelp");
    d->pgcPages->setCurrentWidget(d->tabParams);
    d->cbxGroup->setFocus();
    // The parameters page. After vlOtherParams, Tab leaves the grid for the buttons below the
    // tabs.
    EXPECT_EQ(walk(), head + " cbxDateFrom cboSinceTime cboUntilTime edtFilterFile btnFilter vlOtherParams "
                             "btnClose btnHelp");
}

}  // namespace
}  // namespace mv::ui
