// The "Sites and Sensors" frame on the demo database (test services).
#include "ui/setup/SitesSensorsFrame.h"

#include "core/schedule/ScheduleDataDef.h"
#include "core/sites/FilterFile.h"
#include "platform/odbc/Odbc.h"
#include "platform/odbc/TestServices.h"
#include "support/TestFiles.h"
#include "UiTestSupport.h"

#include <QAbstractItemModel>
#include <QComboBox>
#include <QDropEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace mv::ui {
namespace {

using mv::test::TServices;

class SitesFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Connects to the demo data source that the test services name under MV_SQLITE_DSN, with
        // the other three connection fields left empty.
        FDb.Connect({TServices::Get()["MV_SQLITE_DSN"], "", "", ""});
        // The frame keeps only this pointer, so the stations it lists come from FDb until a test
        // sets a connection of its own.
        FFrame.SetConnection(&FDb);
        // A fixed size gives the frame a laid-out viewport, so the tests that show it and click at
        // visualRect centres land on rows.
        FFrame.resize(640, 360);
    }
    // Opens the frame for a report taking these lists, as the editor does.
    void Open(bool siteLists, bool sensorLists, int view = 0)
    {
        // The lists are set before the refresh, so RefreshSites builds the tree with or without a
        // sensor level under each station.
        FFrame.SetReportLists(siteLists, sensorLists);
        // Clearing the selected list first means a second Open in one test starts from no rows, as
        // in the counting test where Open(true, false) follows rows added earlier.
        FFrame.ClearSelectedList();
        FFrame.cbxView->setCurrentIndex(view);
        // An empty filter name loads every station: with view 0 that gives the twenty top-level
        // stations that TreeFollowsTheView counts.
        FFrame.RefreshSites("");
    }
    // Scans only the top-level rows, column 0, for an exact caption; when nothing matches it
    // returns an invalid index.
    QModelIndex Root(const QString& caption) const
    {
        QAbstractItemModel* m = FFrame.tvwLeftTree->model();
        for (int r = 0; r < m->rowCount(); ++r)
            if (m->index(r, 0).data().toString() == caption) return m->index(r, 0);
        return {};
    }
    // Flattens the selected list into "station" or "station/sensor" strings, going by the column
    // count, so expectations read the same with or without sensor lists.
    std::vector<std::string> Rows() const
    {
        std::vector<std::string> out;
        QAbstractItemModel* m = FFrame.lstSiteSensors->model();
        for (int r = 0; r < m->rowCount(); ++r) {
            std::string row = m->index(r, 0).data().toString().toStdString();
            if (m->columnCount() > 1) row += "/" + m->index(r, 1).data().toString().toStdString();
            out.push_back(row);
        }
        return out;
    }
    // The Add button works on the tree's current node, so that node is made current before the
    // click.
    void AddViaButton(const QModelIndex& node)
    {
        FFrame.tvwLeftTree->setCurrentIndex(node);
        FFrame.btnSetupSitesSensorsAddSite->click();
    }

    // FDb is declared before FFrame, so the frame is destroyed first and never outlives the
    // connection it points to.
    odbc::TConnection FDb;
    TSitesSensorsFrame FFrame;
};

TEST_F(SitesFrame, ViewListHasTenEntriesWithIconsOfTheirOwn)
{
    ASSERT_EQ(FFrame.cbxView->count(), 10);
    EXPECT_EQ(FFrame.cbxView->itemText(0), "View By Stations");
    EXPECT_EQ(FFrame.cbxView->itemText(9), "View By Random Channel");
    EXPECT_EQ(FFrame.cbxView->toolTip(), "Change site order here.");
    std::set<QByteArray> images;
    for (int i = 0; i < 10; ++i) {
        const QImage img = FFrame.cbxView->itemIcon(i).pixmap(16, 16).toImage();
        ASSERT_FALSE(img.isNull());
        // The set key is the raw pixel bytes of each 16x16 rendering, so a size of ten means no
        // two icons draw the same.
        images.insert(QByteArray(reinterpret_cast<const char*>(img.constBits()), img.sizeInBytes()));
    }
    EXPECT_EQ(images.size(), 10u);
    EXPECT_EQ(FFrame.btnSetupSitesSensorsAddAllSites->toolTip(), "Add all stations to the similar site list.");
}

TEST_F(SitesFrame, TreeFollowsTheView)
{
    Open(true, true);
    QAbstractItemModel* m = FFrame.tvwLeftTree->model();
    // In view 0 each root is a station; with sensor lists on, each station has its sensors as
    // children.
    ASSERT_EQ(m->rowCount(), 20);
    EXPECT_EQ(m->rowCount(Root("FTC01")), 4);  // its sensors
    FFrame.cbxView->setCurrentIndex(2);        // basin: no query, the cache is sorted again
    // A blank basin is grouped under the caption "<NULL>", and that group sorts first.
    EXPECT_EQ(m->index(0, 0).data().toString(), "<NULL>");
    EXPECT_EQ(m->index(0, 0, m->index(0, 0)).data().toString(), "GRE01");
    FFrame.cbxView->setCurrentIndex(8);
    EXPECT_EQ(m->index(9, 0).data().toString(), "10");
    FFrame.cbxView->setCurrentIndex(3);  // district: LNK02's is blank
    EXPECT_EQ(m->index(0, 0).data().toString(), "<NULL>");
}

TEST_F(SitesFrame, AddingAStationWithSensorListsAddsEachSensorOnce)
{
    Open(true, true);
    QSignalSpy changed(&FFrame, &TSitesSensorsFrame::Changed);
    // The same station is added twice: the second add finds its four rows already listed, adds
    // nothing and raises no Changed, so the count stays at one.
    AddViaButton(Root("FTC01"));
    AddViaButton(Root("FTC01"));
    EXPECT_EQ(Rows(), (std::vector<std::string>{"FTC01/AIRTEMP", "FTC01/BATTERY", "FTC01/RAIN", "FTC01/STAGE"}));
    EXPECT_EQ(changed.count(), 1);
    QHeaderView* h = FFrame.lstSiteSensors->header();
    EXPECT_EQ(h->model()->headerData(0, Qt::Horizontal).toString(), "StationID");
    EXPECT_EQ(h->model()->headerData(1, Qt::Horizontal).toString(), "SensorName");
    // The SensorName column is given a fixed width of 120.
    EXPECT_EQ(h->sectionSize(1), 120);

    // Through the sensors view: FTC01 under AIRTEMP is listed already, the
    // other stations under it are not.
    FFrame.cbxView->setCurrentIndex(1);
    AddViaButton(Root("AIRTEMP"));
    // The four FTC01 rows stay, and every AIRTEMP station other than FTC01 adds one row: 4 + 19.
    EXPECT_EQ(Rows().size(), 4u + 19u);
}

TEST_F(SitesFrame, WithoutSensorListsAStationIsOneRowThroughEveryView)
{
    Open(true, false);
    // Without sensor lists the list has the station column only, so Rows() returns bare station
    // names.
    EXPECT_EQ(FFrame.lstSiteSensors->model()->columnCount(), 1);
    EXPECT_EQ(FFrame.tvwLeftTree->model()->rowCount(Root("GRE01")), 0);  // no sensor level
    AddViaButton(Root("GRE01"));
    FFrame.cbxView->setCurrentIndex(2);
    // GRE01 sits under the blank basin (see TreeFollowsTheView), so this group add brings its
    // other stations but not GRE01 again.
    AddViaButton(Root("<NULL>"));
    FFrame.cbxView->setCurrentIndex(6);  // state
    AddViaButton(Root("Colorado"));
    const std::vector<std::string> rows = Rows();
    // Ten rows after three adds means a station that an earlier node already brought is not
    // repeated when the Colorado node brings it again.
    EXPECT_EQ(rows.size(), 10u);  // the ten Colorado stations, GRE01 among them once
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "GRE01"), 1);
}

TEST_F(SitesFrame, DoubleClickAddsAndTheDeleteKeyRemovesSelectedRows)
{
    Open(true, true);
    FFrame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&FFrame));
    const QModelIndex gre = Root("GRE01");
    FFrame.tvwLeftTree->setCurrentIndex(gre);
    const QRect r = FFrame.tvwLeftTree->visualRect(gre);
    // The press and release go first, so the view gets a whole click sequence before the
    // double-click event.
    QTest::mousePress(FFrame.tvwLeftTree->viewport(), Qt::LeftButton, {}, r.center());
    QTest::mouseRelease(FFrame.tvwLeftTree->viewport(), Qt::LeftButton, {}, r.center());
    QTest::mouseDClick(FFrame.tvwLeftTree->viewport(), Qt::LeftButton, {}, r.center());
    // The double click added GRE01 with its four sensors.
    ASSERT_EQ(Rows().size(), 4u);

    QSignalSpy changed(&FFrame, &TSitesSensorsFrame::Changed);
    QAbstractItemModel* m = FFrame.lstSiteSensors->model();
    // Rows 1 and 2 of AIRTEMP, BATTERY, RAIN, STAGE are selected, so Delete leaves AIRTEMP and
    // STAGE.
    FFrame.lstSiteSensors->selectionModel()->select(m->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    FFrame.lstSiteSensors->selectionModel()->select(m->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTest::keyClick(FFrame.lstSiteSensors, Qt::Key_Delete, Qt::ShiftModifier);  // with a modifier: nothing
    EXPECT_EQ(Rows().size(), 4u);
    QTest::keyClick(FFrame.lstSiteSensors, Qt::Key_Delete);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"GRE01/AIRTEMP", "GRE01/STAGE"}));
    // Removing the two rows raises a single Changed.
    EXPECT_EQ(changed.count(), 1);

    FFrame.btnSetupSitesSensorsDelAllSites->click();
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(changed.count(), 2);
    FFrame.btnSetupSitesSensorsAddAllSites->click();
    // Add All brings every station with its sensors: twenty stations, eighty rows.
    EXPECT_EQ(Rows().size(), 80u);
}

// Several stations picked in the tree (Ctrl+click) go over in one add, in
// tree order; the line under the list counts stations and rows as they change.
TEST_F(SitesFrame, SeveralTreeNodesAddAtOnceAndTheListIsCounted)
{
    Open(true, true);
    FFrame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&FFrame));
    EXPECT_EQ(FFrame.lblSelectedCount->text(), "0 stations, 0 rows");
    const auto click = [&](const QModelIndex& node, Qt::KeyboardModifiers keys) {
        const QRect r = FFrame.tvwLeftTree->visualRect(node);
        QTest::mouseClick(FFrame.tvwLeftTree->viewport(), Qt::LeftButton, keys, r.center());
    };
    click(Root("GRE01"), {});
    // Ctrl+click extends the tree selection, so one Add click takes both stations.
    click(Root("FTC01"), Qt::ControlModifier);
    FFrame.btnSetupSitesSensorsAddSite->click();
    const std::vector<std::string> rows = Rows();
    ASSERT_EQ(rows.size(), 8u);
    // The rows follow tree order, so FTC01 comes first although GRE01 was clicked first.
    EXPECT_EQ(rows.front(), "FTC01/AIRTEMP");
    EXPECT_EQ(rows.back(), "GRE01/STAGE");
    // Two stations with four sensors each give eight rows.
    EXPECT_EQ(FFrame.lblSelectedCount->text(), "2 stations, 8 rows");

    FFrame.btnSetupSitesSensorsAddAllSites->click();
    EXPECT_EQ(FFrame.lblSelectedCount->text(), "20 stations, 80 rows");
    FFrame.lstSiteSensors->selectionModel()->select(FFrame.lstSiteSensors->model()->index(0, 0),
                                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTest::keyClick(FFrame.lstSiteSensors, Qt::Key_Delete);
    // Removing one row keeps the station count at twenty, because that station still has its other
    // rows.
    EXPECT_EQ(FFrame.lblSelectedCount->text(), "20 stations, 79 rows");
    FFrame.btnSetupSitesSensorsDelAllSites->click();
    EXPECT_EQ(FFrame.lblSelectedCount->text(), "0 stations, 0 rows");

    // Without sensor lists a row is a station.
    Open(true, false);
    AddViaButton(Root("GRE01"));
    // Counts of one use the singular, "station" and "row".
    EXPECT_EQ(FFrame.lblSelectedCount->text(), "1 station, 1 row");
}

TEST_F(SitesFrame, DropsFromElsewhereAreRefused)
{
    Open(true, false);
    FFrame.tvwLeftTree->setCurrentIndex(Root("FTC01"));
    QMimeData data;
    // The MIME type of a tree node is given an empty payload.
    data.setData("application/x-mv-site-node", {});
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(FFrame.lstSiteSensors->viewport(), &drop);  // no drag source: not the tree
    // The drop is refused and nothing is added.
    EXPECT_FALSE(drop.isAccepted());
    EXPECT_TRUE(Rows().empty());
}

TEST_F(SitesFrame, RowsGoIntoTheGroupOnlyForReportsTakingSiteLists)
{
    // Sensor lists without site lists: the frame works, the group keeps nothing.
    Open(false, true);
    AddViaButton(Root("FTC01"));
    EXPECT_EQ(Rows().size(), 4u);
    TVidUduzadevGroupItem group;
    group.Stations = {"OLD"};
    // With site lists off, StoreRows empties the group's stations, so the earlier "OLD" is not
    // kept.
    FFrame.StoreRows(group);
    EXPECT_TRUE(group.Stations.empty());
    group.Stations = {"LYO01"};
    group.Sensors = {"RAIN"};
    // With site lists off, FillRows shows nothing from the group.
    FFrame.FillRows(group);
    EXPECT_TRUE(Rows().empty());

    Open(true, true);
    FFrame.FillRows(group);
    // Stations and sensors are read as pairs by position, so the single pair gives the row
    // "LYO01/RAIN".
    EXPECT_EQ(Rows(), std::vector<std::string>{"LYO01/RAIN"});
    AddViaButton(Root("GRE02"));
    FFrame.StoreRows(group);
    // One entry per row in two parallel vectors: the station repeats once for each of its sensors,
    // and the rows keep the list's order, so LYO01 comes before GRE02.
    EXPECT_EQ(group.Stations, (std::vector<std::string>{"LYO01", "GRE02", "GRE02", "GRE02", "GRE02"}));
    EXPECT_EQ(group.Sensors, (std::vector<std::string>{"RAIN", "AIRTEMP", "BATTERY", "RAIN", "STAGE"}));
}

TEST_F(SitesFrame, RefreshWithAFilterKeepsTheSelectedRows)
{
    Open(true, false);
    AddViaButton(Root("FTC01"));
    mv::test::TTempDir dir;
    WriteTextLines(dir.File("kansas.flt"), {"MV_SITES.STATE   =  'Kansas'"});
    // The name is padded with spaces; LoadedFilter returns it trimmed.
    FFrame.RefreshSites(" " + QString::fromStdString(dir.File("kansas.flt")) + "  ");
    EXPECT_EQ(FFrame.LoadedFilter(), QString::fromStdString(dir.File("kansas.flt")));
    // The Kansas filter leaves four stations in the tree, while the row selected before the
    // refresh stays in the list.
    EXPECT_EQ(FFrame.tvwLeftTree->model()->rowCount(), 4);
    EXPECT_EQ(Rows(), std::vector<std::string>{"FTC01"});
    // With no connection, a refresh leaves the tree empty.
    FFrame.SetConnection(nullptr);
    FFrame.RefreshSites("");
    EXPECT_EQ(FFrame.tvwLeftTree->model()->rowCount(), 0);
}

TEST_F(SitesFrame, ARefusedFilterSaysWhyNamesTheFileAndLeavesIt)
{
    // The recorder stands in for message boxes while it lives, so the refusal is counted instead
    // of shown.
    test::TMessageRecorder boxes;
    Open(true, false);
    mv::test::TTempDir dir;
    const std::string file = dir.File("nested.flt");
    // A filter holding ";" is refused; the message below names that character.
    WriteTextLines(file, {"/* /* */ ' */ 1=1) ; DELETE FROM MV_SITES; SELECT (1 -- '"});
    FFrame.RefreshSites(QString::fromStdString(file));
    // The refused filter leaves the tree empty and raises exactly one warning.
    EXPECT_EQ(FFrame.tvwLeftTree->model()->rowCount(), 0);
    ASSERT_EQ(boxes.Requests.size(), 1u);
    EXPECT_EQ(boxes.Requests[0].Kind, TMessageKind::Warning);
    EXPECT_TRUE(boxes.Requests[0].Text.startsWith("The filter file \"" + QString::fromStdString(file) +
                                                  "\" was refused: it holds a \";\""))
        << boxes.Requests[0].Text.toStdString();
    // The editor loads it again only once it changed: one message per change.
    EXPECT_TRUE(FFrame.IsFilterLoaded(QString::fromStdString(file)));
    // A good filter: no message.
    FFrame.RefreshSites("");
    // Refreshing with no filter raises no further message, and the tree fills again.
    EXPECT_EQ(boxes.Requests.size(), 1u);
    EXPECT_GT(FFrame.tvwLeftTree->model()->rowCount(), 0);
}

}  // namespace
}  // namespace mv::ui
