/*
 * Builds the frame's two panes: a tree of station and sensor nodes grouped by the attribute picked
 * in the combo box, and the list of picked rows, with four add and delete buttons between them.
 * Two thin Qt models read directly from the frame's own TSiteTree and TSelectedSites. Each change
 * to those cores in this code runs inside a model's Reset, or is announced afterwards through
 * RowsAdded, so views are told before they read again. Added rows come from a double-click, the
 * add buttons or a drop from the tree; they go into TSelectedSites, then RowsAdded announces them
 * in one batch and emits Changed. The site cache must be loaded before the tree is built, because
 * tree nodes point into it, and a load clears the tree first.
 */
#include "ui/setup/SitesSensorsFrame.h"

#include "core/schedule/ScheduleDataDef.h"
#include "core/sites/SiteQuery.h"
#include "platform/text/Text.h"
#include "ui/common/MessageBoxes.h"

#include <QAbstractItemModel>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QSplitter>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <unordered_set>
#include <algorithm>

namespace mv::ui {

namespace {

// A drag from the tree carries only this type, with an empty payload; a drop adds whatever the
// tree has selected, not anything read from the data.
constexpr const char* kNodeMimeType = "application/x-mv-site-node";
constexpr int kIconSize = 16;

// The tree model stores each node pointer in its indexes; an invalid index gives null, which the
// model reads as the invisible root above FTree.Roots().
const TSiteTreeNode* NodeOf(const QModelIndex& index)
{
    return index.isValid() ? static_cast<const TSiteTreeNode*>(index.internalPointer()) : nullptr;
}

// A transparent square canvas for the icon painters; any pixel a painter leaves untouched stays
// see-through.
QPixmap BlankPixmap(int size = kIconSize)
{
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    return pm;
}

// A letter or two on a coloured badge, for the attributes that have no
// obvious picture.
void DrawBadge(QPainter& p, const QColor& colour, const QString& text)
{
    // The border is a darker shade of the fill; the 0.5 offsets put the outline on pixel centres
    // so antialiasing keeps it sharp.
    p.setPen(colour.darker(140));
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3, 3);
    QFont f = p.font();
    // Two letters get an 8-pixel font so both fit in the 16-pixel badge; a single letter gets 11.
    f.setPixelSize(text.size() > 1 ? 8 : 11);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 0, 16, 16), Qt::AlignCenter, text);
}

// Paints the 16-pixel icon of one view entry; a value that matches no case falls through the
// switch and returns a blank transparent icon.
QIcon DrawViewIcon(int view)
{
    QPixmap pm = BlankPixmap();
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    switch (static_cast<TSiteView>(view)) {
    case TSiteView::Stations: {  // a mast with its antenna
        p.setPen(QPen(QColor(30, 60, 140), 1.5));
        p.drawLine(QPointF(8, 4), QPointF(4, 15));
        p.drawLine(QPointF(8, 4), QPointF(12, 15));
        p.drawLine(QPointF(5.5, 11), QPointF(10.5, 11));
        p.setBrush(QColor(220, 40, 40));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(8, 3), 2.2, 2.2);
        break;
    }
    case TSiteView::Sensors: {  // a gauge
        p.setPen(QPen(QColor(150, 20, 20), 1.2));
        p.setBrush(QColor(255, 235, 200));
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.setPen(QPen(QColor(150, 20, 20), 1.8));
        p.drawLine(QPointF(8, 8), QPointF(12, 4.5));
        break;
    }
    case TSiteView::Basin: {  // a drop of water
        QPainterPath drop;
        drop.moveTo(8, 1);
        drop.cubicTo(8, 1, 2.5, 8, 2.5, 10.5);
        drop.cubicTo(2.5, 13.5, 5, 15, 8, 15);
        drop.cubicTo(11, 15, 13.5, 13.5, 13.5, 10.5);
        drop.cubicTo(13.5, 8, 8, 1, 8, 1);
        p.setPen(QColor(20, 80, 170));
        p.setBrush(QColor(70, 150, 230));
        p.drawPath(drop);
        break;
    }
    case TSiteView::District: {  // four plots
        p.setPen(QColor(30, 110, 40));
        p.setBrush(QColor(110, 190, 100));
        for (int i = 0; i < 4; ++i) p.drawRect(QRectF(1.5 + (i % 2) * 7, 1.5 + (i / 2) * 7, 6, 6));
        break;
    }
    case TSiteView::City: {  // houses of three heights
        p.setPen(QColor(60, 60, 60));
        p.setBrush(QColor(150, 150, 160));
        p.drawRect(QRectF(1.5, 7.5, 4, 8));
        p.drawRect(QRectF(5.5, 2.5, 5, 13));
        p.drawRect(QRectF(10.5, 5.5, 4, 10));
        break;
    }
    case TSiteView::County: DrawBadge(p, QColor(130, 120, 30), "Co"); break;
    case TSiteView::State: {  // a star
        QPolygonF star;
        // Ten points alternate between outer radius 7.5 and inner radius 3.2, 36 degrees apart,
        // starting straight up: i = 0 gives (8, 1), the top tip, and i = 1 gives an inner corner
        // at -54 degrees.
        for (int i = 0; i < 10; ++i) {
            const double r = (i % 2) ? 3.2 : 7.5;
            const double a = -M_PI / 2 + i * M_PI / 5;
            star << QPointF(8 + r * std::cos(a), 8.5 + r * std::sin(a));
        }
        p.setPen(QColor(170, 90, 0));
        p.setBrush(QColor(250, 160, 30));
        p.drawPolygon(star);
        break;
    }
    case TSiteView::Country: {  // a globe
        p.setPen(QPen(QColor(0, 110, 110), 1.1));
        p.setBrush(QColor(120, 210, 200));
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(5, 1.5, 6, 13));
        p.drawLine(QPointF(1.5, 8), QPointF(14.5, 8));
        break;
    }
    case TSiteView::PrimaryChannel: DrawBadge(p, QColor(110, 50, 160), "P#"); break;
    case TSiteView::RandomChannel: DrawBadge(p, QColor(150, 80, 40), "R#"); break;
    }
    return QIcon(pm);
}

// Arrows for the four buttons: one or two heads, pointing into the selected
// list (add) or out of it (delete).
QIcon ArrowIcon(bool intoList, bool all)
{
    // A 20-pixel canvas, matching the 20x20 icon size the buttons are given.
    QPixmap pm = BlankPixmap(20);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(intoList ? QColor(30, 130, 50) : QColor(190, 40, 40));
    const int heads = all ? 2 : 1;
    for (int i = 0; i < heads; ++i) {
        // A single head starts at x = 6 and spans 6..14, centred; two heads start at 3 and 10 and
        // together span 3..18.
        const double x = (all ? 3.0 : 6.0) + i * 7;
        QPolygonF head;
        if (intoList)
            head << QPointF(x, 4) << QPointF(x + 8, 10) << QPointF(x, 16);
        else
            head << QPointF(x + 8, 4) << QPointF(x, 10) << QPointF(x + 8, 16);
        p.drawPolygon(head);
    }
    return QIcon(pm);
}

}  // namespace

// Icons are drawn on first request and kept in a static array from then on; an index outside
// 0..kSiteViewCount-1 gets a null icon.
QIcon SiteViewIcon(int view)
{
    static std::array<QIcon, kSiteViewCount> icons;
    if (view < 0 || view >= kSiteViewCount) return {};
    if (icons[view].isNull()) icons[view] = DrawViewIcon(view);
    return icons[view];
}

// The station tree as the view sees it; the nodes stay in TSiteTree.
class TSiteTreeModel final : public QAbstractItemModel {
public:
    // Holds only a reference, so the tree must outlive the model, and its nodes may change only
    // inside Reset.
    explicit TSiteTreeModel(const TSiteTree& tree, QObject* parent) : QAbstractItemModel(parent), FTree(tree) {}

    // Runs a change to the tree between beginResetModel and endResetModel, so attached views drop
    // every index, whose internal pointers may dangle, before they query again.
    void Reset(const std::function<void()>& change)
    {
        beginResetModel();
        change();
        endResetModel();
    }

    // Rows index the parent's Children, or FTree.Roots() at the top level; any column but 0, a
    // negative row or a row past the end gives an invalid index.
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override
    {
        if (column != 0 || row < 0) return {};
        const TSiteTreeNode* p = NodeOf(parent);
        const auto& list = p ? p->Children : FTree.Roots();
        if (static_cast<std::size_t>(row) >= list.size()) return {};
        return createIndex(row, 0, list[static_cast<std::size_t>(row)]);
    }
    QModelIndex parent(const QModelIndex& child) const override
    {
        const TSiteTreeNode* n = NodeOf(child);
        if (!n || !n->Parent) return {};
        // The parent's row comes from its stored Row, so Row must equal its position among its
        // siblings or the roots for views to navigate correctly.
        return createIndex(static_cast<int>(n->Parent->Row), 0, n->Parent);
    }
    int rowCount(const QModelIndex& parent = {}) const override
    {
        // Only column 0 has children; an index in any other column counts as a leaf.
        if (parent.column() > 0) return 0;
        const TSiteTreeNode* p = NodeOf(parent);
        return static_cast<int>(p ? p->Children.size() : FTree.Roots().size());
    }
    int columnCount(const QModelIndex& = {}) const override { return 1; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        const TSiteTreeNode* n = NodeOf(index);
        if (!n) return {};
        if (role == Qt::DisplayRole) return QString::fromStdString(n->Caption);
        // Icon holds a view number, so a node shows the same icon as its "View By" entry.
        if (role == Qt::DecorationRole) return SiteViewIcon(n->Icon);
        return {};
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        if (!index.isValid()) return Qt::NoItemFlags;
        // Every valid node can be dragged; there is no drop flag because the tree is only a drag
        // source.
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    }
    QStringList mimeTypes() const override { return {kNodeMimeType}; }
    // The index list is ignored; see kNodeMimeType.
    QMimeData* mimeData(const QModelIndexList&) const override
    {
        auto* data = new QMimeData;
        data->setData(kNodeMimeType, QByteArray());
        return data;
    }
    // Copy only, so dragging never removes anything from the tree.
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

private:
    const TSiteTree& FTree;
};

// The selected rows; rows appended by the core list are announced in one
// insertion after each batch, not one by one.
class TSelectedSitesModel final : public QAbstractTableModel {
public:
    // Holds only a reference to the core list, which must outlive the model.
    TSelectedSitesModel(const TSelectedSites& rows, QObject* parent) : QAbstractTableModel(parent), FRows(rows) {}

    void Reset(const std::function<void()>& change)
    {
        beginResetModel();
        change();
        // After a reset, every row is announced at once, so FShown catches up with the core list.
        FShown = FRows.Count();
        endResetModel();
    }
    // Announces the rows appended since the last announcement as one insertion: with FShown 3 and
    // Count 7, rows 3..6 are inserted and FShown becomes 7. Nothing happens when the count did not
    // grow.
    void ShowAppended()
    {
        if (FRows.Count() <= FShown) return;
        beginInsertRows({}, static_cast<int>(FShown), static_cast<int>(FRows.Count()) - 1);
        FShown = FRows.Count();
        endInsertRows();
    }

    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(FShown);
    }
    int columnCount(const QModelIndex& parent = {}) const override
    {
        // A second column, SensorName, appears only when the report takes sensor lists.
        return parent.isValid() ? 0 : (FRows.SensorLists() ? 2 : 1);
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        // Rows at or past FShown have not been announced yet and return nothing.
        if (role != Qt::DisplayRole || !index.isValid() || static_cast<std::size_t>(index.row()) >= FShown) return {};
        const TSelectedRow& row = FRows.Rows(static_cast<std::size_t>(index.row()));
        // Column 1 exists only with sensor lists, so any column other than 0 reads the sensor
        // name.
        return QString::fromStdString(index.column() == 0 ? row.StationID : row.SensorName);
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
        // Any section other than 0 is labelled SensorName; columnCount allows at most sections 0
        // and 1.
        return section == 0 ? QStringLiteral("StationID") : QStringLiteral("SensorName");
    }

private:
    const TSelectedSites& FRows;
    // Lags FRows.Count() after appends until ShowAppended, so views never see a row they were not
    // told of through an insertion.
    std::size_t FShown = 0;
};

// The selected list: takes drops from the tree only, deletes rows on
// double-click and on the Delete key.
class TSelectedListView final : public QTreeView {
public:
    // DropOnly: the list takes drops but never starts a drag.
    explicit TSelectedListView(TSitesSensorsFrame& frame) : FFrame(frame)
    {
        setAcceptDrops(true);
        setDragDropMode(QAbstractItemView::DropOnly);
    }

protected:
    void dragEnterEvent(QDragEnterEvent* e) override { Answer(e); }
    void dragMoveEvent(QDragMoveEvent* e) override { Answer(e); }
    void dropEvent(QDropEvent* e) override
    {
        // The enter and move checks are repeated here, so only a drop from the frame's own tree is
        // accepted.
        if (!FFrame.AcceptsDragFrom(e->source())) {
            e->ignore();
            return;
        }
        e->setDropAction(Qt::CopyAction);
        e->accept();
        // The drop adds the tree's current selection by the same path as the Add button, since the
        // drag data holds no nodes.
        FFrame.btnSetupSitesSensorsAddSiteClick();
    }
    void keyPressEvent(QKeyEvent* e) override
    {
        // Only a bare Delete deletes; Delete with modifiers and all other keys get the base view's
        // usual handling.
        if (e->key() == Qt::Key_Delete && e->modifiers() == Qt::NoModifier) {
            FFrame.DeleteSelectedRows();
            return;
        }
        QTreeView::keyPressEvent(e);
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override
    {
        // The base handler runs first, so the double-clicked row is selected before the selected
        // rows are deleted.
        QTreeView::mouseDoubleClickEvent(e);
        FFrame.DeleteSelectedRows();
    }

private:
    // Shared by enter and move: accepting with CopyAction shows the copy cursor, while ignoring
    // shows the drop as refused.
    void Answer(QDropEvent* e)
    {
        if (FFrame.AcceptsDragFrom(e->source())) {
            e->setDropAction(Qt::CopyAction);
            e->accept();
        } else {
            e->ignore();
        }
    }
    TSitesSensorsFrame& FFrame;
};

TSitesSensorsFrame::TSitesSensorsFrame(QWidget* parent) : QWidget(parent)
{
    // The editor's group pop-up does not open over the frame.
    setContextMenuPolicy(Qt::PreventContextMenu);

    cbxView = new QComboBox;
    cbxView->setObjectName("cbxView");
    cbxView->setToolTip(tr("Change site order here."));
    // Entries follow kSiteViewCaptions, so entry i is view i, and its index goes straight to
    // BuildSiteTree.
    for (int i = 0; i < kSiteViewCount; ++i) cbxView->addItem(SiteViewIcon(i), tr(kSiteViewCaptions[i]));

    // Parented to the frame, so Qt deletes it with the frame; the view only borrows it.
    FTreeModel = new TSiteTreeModel(FTree, this);
    tvwLeftTree = new QTreeView;
    tvwLeftTree->setObjectName("tvwLeftTree");
    tvwLeftTree->setToolTip(tr("Available station list"));
    tvwLeftTree->setModel(FTreeModel);
    tvwLeftTree->setHeaderHidden(true);
    tvwLeftTree->setUniformRowHeights(true);
    tvwLeftTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Thirty stations are one add, not thirty.
    tvwLeftTree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tvwLeftTree->setDragEnabled(true);
    // DragOnly with CopyAction: dragged stations stay in the tree.
    tvwLeftTree->setDragDropMode(QAbstractItemView::DragOnly);
    tvwLeftTree->setDefaultDropAction(Qt::CopyAction);

    FListModel = new TSelectedSitesModel(FSelected, this);
    // The custom view needs the frame for its drop checks and deletes; it is kept through the
    // base-type pointer the header exposes.
    auto* list = new TSelectedListView(*this);
    lstSiteSensors = list;
    lstSiteSensors->setObjectName("lstSiteSensors");
    lstSiteSensors->setToolTip(tr("Selected similar sites."));
    lstSiteSensors->setModel(FListModel);
    lstSiteSensors->setRootIsDecorated(false);
    lstSiteSensors->setItemsExpandable(false);
    lstSiteSensors->setUniformRowHeights(true);
    lstSiteSensors->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lstSiteSensors->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lstSiteSensors->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Columns keep the fixed widths that ClearSelectedList sets, instead of the last one
    // stretching.
    lstSiteSensors->header()->setStretchLastSection(false);

    // Makes an icon button with a 20x20 icon, matching ArrowIcon's canvas.
    auto makeButton = [](const char* name, const QIcon& icon, const QString& hint) {
        auto* b = new QToolButton;
        b->setObjectName(name);
        b->setIcon(icon);
        b->setIconSize(QSize(20, 20));
        b->setToolTip(hint);
        return b;
    };
    btnSetupSitesSensorsAddSite = makeButton("btnSetupSitesSensorsAddSite", ArrowIcon(true, false),
                                             tr("Add selected stations to the similar site list."));
    btnSetupSitesSensorsAddAllSites = makeButton("btnSetupSitesSensorsAddAllSites", ArrowIcon(true, true),
                                                 tr("Add all stations to the similar site list."));
    btnSetupSitesSensorsDelSite = makeButton("btnSetupSitesSensorsDelSite", ArrowIcon(false, false),
                                             tr("Delete selected stations from the similar site list."));
    btnSetupSitesSensorsDelAllSites = makeButton("btnSetupSitesSensorsDelAllSites", ArrowIcon(false, true),
                                                 tr("Delete all stations from the similar site list."));

    auto* left = new QWidget;
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addWidget(cbxView);
    leftLayout->addWidget(tvwLeftTree, 1);

    auto* right = new QWidget;
    auto* rightLayout = new QHBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    auto* buttons = new QVBoxLayout;
    for (QToolButton* b : {btnSetupSitesSensorsAddSite, btnSetupSitesSensorsAddAllSites, btnSetupSitesSensorsDelSite,
                           btnSetupSitesSensorsDelAllSites})
        buttons->addWidget(b);
    buttons->addStretch(1);
    rightLayout->addLayout(buttons);
    auto* listColumn = new QVBoxLayout;
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->addWidget(lstSiteSensors, 1);
    lblSelectedCount = new QLabel;
    lblSelectedCount->setObjectName("lblSelectedCount");
    lblSelectedCount->setToolTip(tr("How many stations, and rows of the list, the group reports on."));
    listColumn->addWidget(lblSelectedCount);
    rightLayout->addLayout(listColumn, 1);

    auto* splitter = new QSplitter(Qt::Horizontal);
    // Neither pane can be dragged shut, and both share extra width equally.
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(left);
    splitter->addWidget(right);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 1);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter);

    // Starts the list empty and sets its column widths.
    ClearSelectedList();

    connect(cbxView, &QComboBox::currentIndexChanged, this, &TSitesSensorsFrame::cbxViewChange);
    connect(tvwLeftTree, &QTreeView::doubleClicked, this, &TSitesSensorsFrame::tvwLeftTreeDblClick);
    // The selection model exists only after setModel, which is why this connection follows the
    // earlier setModel call.
    connect(tvwLeftTree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &TSitesSensorsFrame::tvwLeftTreeCurrentChange);
    connect(btnSetupSitesSensorsAddSite, &QToolButton::clicked, this,
            &TSitesSensorsFrame::btnSetupSitesSensorsAddSiteClick);
    // Resets and batch insertions both refresh the "N stations, M rows" label.
    connect(FListModel, &QAbstractItemModel::modelReset, this, &TSitesSensorsFrame::UpdateSelectedCount);
    connect(FListModel, &QAbstractItemModel::rowsInserted, this, &TSitesSensorsFrame::UpdateSelectedCount);
    // The reset in ClearSelectedList ran before these connections existed, so the label is filled
    // once by hand.
    UpdateSelectedCount();
    connect(btnSetupSitesSensorsAddAllSites, &QToolButton::clicked, this, &TSitesSensorsFrame::AddAllSites);
    connect(btnSetupSitesSensorsDelSite, &QToolButton::clicked, this, &TSitesSensorsFrame::DeleteSelectedRows);
    connect(btnSetupSitesSensorsDelAllSites, &QToolButton::clicked, this, &TSitesSensorsFrame::DeleteAllRows);
}

TSitesSensorsFrame::~TSitesSensorsFrame()
{
    // The views let go of the models before the tree and cache they show go.
    tvwLeftTree->setModel(nullptr);
    lstSiteSensors->setModel(nullptr);
}

void TSitesSensorsFrame::SetReportLists(bool siteLists, bool sensorLists)
{
    // Unchanged lists skip the reset, which would drop the list view's selection.
    if (siteLists == FSelected.SiteLists() && sensorLists == FSelected.SensorLists()) return;
    // The core changes inside the reset because the column count depends on SensorLists.
    FListModel->Reset([&] { FSelected.SetReportLists(siteLists, sensorLists); });
}

void TSitesSensorsFrame::RefreshSites(const QString& filterFileText)
{
    // Cache first, then tree, because the tree's nodes point into the cache.
    LoadSiteCache(filterFileText);
    RebuildTree();
}

void TSitesSensorsFrame::LoadSiteCache(const QString& filterFileText)
{
    // Stamped before the load reads the file: a change made meanwhile then
    // shows as a difference at the next check, never the other way round.
    const std::string name = filterFileText.toStdString();
    // The stamp uses the trimmed name, the same form IsFilterLoaded stamps.
    FLoadedStamp = StampOf(std::string(text::TrimControls(name)));
    std::string problem;
    // The tree is cleared inside the reset before the cache is replaced, so no view or node is
    // left pointing at old cache entries.
    FTreeModel->Reset([&] {
        FTree.Clear();  // its nodes point into the cache
        // The load returns the filter name it used, kept for IsFilterLoaded and LoadedFilter; any
        // problem text comes back in `problem`.
        FLoadedFilter = QString::fromStdString(mv::LoadSiteCache(FConnection, name, FCache, &problem));
    });
    // Once per change of the filter: the load is repeated only when the
    // file name or the file changes.
    if (!problem.empty()) ShowMessage(this, TMessageKind::Warning, tr("Filter file"), QString::fromStdString(problem));
}

bool TSitesSensorsFrame::IsFilterLoaded(const QString& filterFileText) const
{
    // For example, if the file was deleted after a load that found it, the fresh stamp is all
    // defaults with Exists false, so the stamps differ and the result is false.
    const std::string name(text::TrimControls(filterFileText.toStdString()));
    return name == FLoadedFilter.toStdString() && StampOf(name) == FLoadedStamp;
}

TSitesSensorsFrame::TFileStamp TSitesSensorsFrame::StampOf(const std::string& fileName)
{
    TFileStamp stamp;
    // An empty name, or any failure to read time, size or content, gives the default stamp with
    // Exists false; two missing files therefore compare equal.
    if (fileName.empty()) return stamp;
    std::error_code ec;
    stamp.Time = std::filesystem::last_write_time(fileName, ec);
    if (ec) return {};
    stamp.Size = std::filesystem::file_size(fileName, ec);
    if (ec) return {};
    // The content too: a rewrite of the same size within the file system's
    // time granularity keeps both of the others.
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return {};
    // Reads the whole file into memory; the defaulted operator== compares it byte for byte, along
    // with time and size.
    stamp.Content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    stamp.Exists = true;
    return stamp;
}

void TSitesSensorsFrame::BuildSiteTree(int viewIndex)
{
    // The tree is built inside the reset, so views never see a half-built tree.
    FTreeModel->Reset([&] {
        try {
            FTree.Build(FCache, static_cast<TSiteView>(viewIndex), FSelected.SensorLists());
        } catch (const std::exception&) {
            FTree.Clear();  // an unknown view shows nothing
        }
    });
}

// Rebuilds for the entry shown in the combo box; RefreshSites uses it after a load.
void TSitesSensorsFrame::RebuildTree() { BuildSiteTree(cbxView->currentIndex()); }

void TSitesSensorsFrame::ClearSelectedList()
{
    FListModel->Reset([&] { FSelected.Clear(); });
    // Widths are set after the reset, since the reset decides whether column 1 exists.
    lstSiteSensors->setColumnWidth(0, 120);
    if (FSelected.SensorLists()) lstSiteSensors->setColumnWidth(1, 120);
}

bool TSitesSensorsFrame::AddSelectedEntry(const std::string& station, const TStationSensorItem& item)
{
    const std::size_t before = FSelected.Count();
    // A false return means nothing was added, so no insertion or Changed follows.
    if (!FSelected.AddSelectedEntry(station, item)) return false;
    RowsAdded(before);
    return true;
}

void TSitesSensorsFrame::AddNodeToSelection(const QModelIndex& node)
{
    const std::size_t before = FSelected.Count();
    // An invalid index gives a null node; what, if anything, is added is up to TSelectedSites.
    FSelected.AddNodeToSelection(NodeOf(node));
    RowsAdded(before);
}

void TSitesSensorsFrame::AddSelectedNodes()
{
    QModelIndexList nodes = tvwLeftTree->selectionModel()->selectedIndexes();
    // With nothing selected, it falls back to the current node, which may be invalid.
    if (nodes.isEmpty()) {
        AddNodeToSelection(tvwLeftTree->currentIndex());
        return;
    }
    // Tree order, whatever order they were clicked in: a node before its
    // children, and siblings by row.
    const auto path = [](QModelIndex i) {
        std::vector<int> rows;
        // Walks up to the root, collecting rows top-down: a node at row 2 under root row 0 gives
        // {0, 2}.
        for (; i.isValid(); i = i.parent()) rows.insert(rows.begin(), i.row());
        return rows;
    };
    // Vectors compare lexicographically, so {0} < {0, 2} < {0, 2, 1} < {1}: parents come before
    // their children, and siblings go by row.
    std::sort(nodes.begin(), nodes.end(), [&](const QModelIndex& a, const QModelIndex& b) { return path(a) < path(b); });
    const std::size_t before = FSelected.Count();
    for (const QModelIndex& node : nodes) FSelected.AddNodeToSelection(NodeOf(node));
    // One RowsAdded for the whole batch gives one insertion and one Changed, however many nodes
    // were added.
    RowsAdded(before);
}

void TSitesSensorsFrame::UpdateSelectedCount()
{
    // Stations are counted without repeats: rows (S1, a), (S1, b), (S2, a) show "2 stations, 3
    // rows".
    std::unordered_set<std::string> stations;
    for (std::size_t i = 0; i < FSelected.Count(); ++i) stations.insert(FSelected.Rows(i).StationID);
    const auto rows = static_cast<int>(FSelected.Count());
    const auto count = static_cast<int>(stations.size());
    // Only exactly 1 takes the singular; 0 and 2 or more take the "%1" forms.
    lblSelectedCount->setText((count == 1 ? tr("1 station") : tr("%1 stations").arg(count)) + ", " +
                              (rows == 1 ? tr("1 row") : tr("%1 rows").arg(rows)));
}

void TSitesSensorsFrame::AddAllSites()
{
    const std::size_t before = FSelected.Count();
    // Each root is added by the same rule as a double-clicked node, so the whole tree goes into
    // the list.
    for (const TSiteTreeNode* root : FTree.Roots()) FSelected.AddNodeToSelection(root);
    RowsAdded(before);
}

void TSitesSensorsFrame::RowsAdded(std::size_t countBefore)
{
    // No growth, for instance when every row was already listed, means no insertion and no
    // Changed.
    if (FSelected.Count() == countBefore) return;
    FListModel->ShowAppended();
    emit Changed();
}

void TSitesSensorsFrame::DeleteSelectedRows()
{
    std::vector<std::size_t> rows;
    // selectedRows gives one index per fully selected row; the rows are gathered before the reset,
    // which clears the selection.
    for (const QModelIndex& i : lstSiteSensors->selectionModel()->selectedRows())
        rows.push_back(static_cast<std::size_t>(i.row()));
    if (rows.empty()) return;
    // Deleting shifts the later rows, so the list is reset rather than told of each removal.
    FListModel->Reset([&] { FSelected.DeleteRows(rows); });
    emit Changed();
}

void TSitesSensorsFrame::DeleteAllRows()
{
    // Changed is emitted even when the list was already empty.
    ClearSelectedList();
    emit Changed();
}

void TSitesSensorsFrame::StoreRows(TVidUduzadevGroupItem& group) const { FSelected.StoreInto(group); }

void TSitesSensorsFrame::FillRows(const TVidUduzadevGroupItem& group)
{
    // Filled inside a reset, which announces every filled row at once; Changed follows only when
    // the group brought rows.
    FListModel->Reset([&] { FSelected.FillFrom(group); });
    if (FSelected.Count() > 0) emit Changed();
}

// Fires on any index change, including ones made in code, and rebuilds the tree; the selected list
// is left as it is.
void TSitesSensorsFrame::cbxViewChange(int index) { BuildSiteTree(index); }

// A double-click adds that node alone, not the rest of the tree's selection.
void TSitesSensorsFrame::tvwLeftTreeDblClick(const QModelIndex& index) { AddNodeToSelection(index); }

void TSitesSensorsFrame::tvwLeftTreeCurrentChange(const QModelIndex& current, const QModelIndex& previous)
{
    // The selected node opens; the one left closes unless it holds the new one.
    for (QModelIndex p = current.parent(); p.isValid(); p = p.parent())
        if (p == previous) return tvwLeftTree->expand(current);
    // Any other move, such as to a sibling, collapses the node left behind; previous is invalid on
    // the first move.
    if (previous.isValid()) tvwLeftTree->collapse(previous);
    if (current.isValid()) tvwLeftTree->expand(current);
}

// Shared by the Add button and by drops on the list.
void TSitesSensorsFrame::btnSetupSitesSensorsAddSiteClick() { AddSelectedNodes(); }

bool TSitesSensorsFrame::AcceptsDragFrom(const QObject* source) const
{
    // Drags from other widgets, or from other applications where the source is null, are refused.
    return source && source == tvwLeftTree;
}

}  // namespace mv::ui
