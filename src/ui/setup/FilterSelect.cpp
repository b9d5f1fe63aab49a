/*
 * A filter editor: the operator builds a filter text from the fields of the MV_SITES and
 * MV_SITESENSORS tables, keeps it in a filter file and can run it against the database to see the
 * matching station and sensor pairs. The constructor builds the controls and reads the fields
 * once; picking a field fills its value choices, and Add appends one comparison to the text.
 * FFileSaved records whether the text shown was last loaded from or written to the file named in
 * the box: Open and the two Save buttons set it, while any edit, Add or New clears it. OK and
 * GetFilterFileName hand a file name to the caller only while it is set.
 */
#include "ui/setup/FilterSelect.h"

#include "core/sites/SiteQuery.h"
#include "platform/odbc/Odbc.h"
#include "ui/common/MessageBoxes.h"

#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace mv::ui {

namespace {

constexpr const char* kNoneDefined = "<None Defined>";

// "Filter Files(*.flt)|*.flt" in the form Qt's file dialogs take.
QString QtNameFilter()
{
    // The part before the first '|' is the description, and everything after it is the pattern
    // list.
    const QString types = QString::fromLatin1(kFilterFileTypes);
    const QString description = types.section('|', 0, 0);
    const QString patterns = types.section('|', 1);
    // With kFilterFileTypes as "Filter Files(*.flt)|*.flt", the description already holds '(' and
    // is returned as it stands. A description "Filter Files" would become "Filter Files (*.flt)".
    return description.contains('(') ? description : description + " (" + patterns + ")";
}

}  // namespace

// The connection may be null or closed; ReadFields then reports this and leaves the field list
// empty.
TfrmFilterSelect::TfrmFilterSelect(QWidget* owner, odbc::TConnection* connection)
    : QDialog(owner), FConnection(connection)
{
    setWindowTitle(tr("Filters"));
    // A fixed-size dialog with a title, system menu and close button, but no minimize or maximize
    // button.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);

    cboFilterItem = new QComboBox;
    cboFilterItem->setMaxVisibleItems(12);
    cboFilterItem->setMinimumWidth(240);
    cboFilterCondition = new QComboBox;
    // The conditions are listed in kFilterConditions order, so btnAddClick can use the combo's
    // index directly as an index into that array.
    for (const char* c : kFilterConditions) cboFilterCondition->addItem(QString::fromLatin1(c));
    cboFilterCondition->setCurrentIndex(0);
    cboFilterValue = new QComboBox;
    // Editable, so a value missing from the field's list can be typed in; NoInsert keeps typed
    // values out of the list.
    cboFilterValue->setEditable(true);
    cboFilterValue->setInsertPolicy(QComboBox::NoInsert);
    cboFilterValue->setMaxVisibleItems(12);
    cboFilterValue->setMinimumWidth(180);
    edtText = new QPlainTextEdit;
    // No wrapping, so each line of the filter text stays on one line, as it will be written to the
    // file.
    edtText->setLineWrapMode(QPlainTextEdit::NoWrap);
    edtText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edtText->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edtText->setMinimumHeight(110);
    btnAdd = new QPushButton(tr("&Add"));
    btnNew = new QPushButton(tr("&New"));
    btnOpen = new QPushButton(tr("&Open"));
    btnSave = new QPushButton(tr("&Save"));
    btnSaveAs = new QPushButton(tr("Sa&ve As"));
    edtFilterFile = new QLineEdit;
    // Read-only: the name changes only through Open, Save As or New, which keeps it tied to
    // FFileSaved.
    edtFilterFile->setReadOnly(true);
    edtFilterFile->setFrame(false);
    edtFilterFile->setToolTip(tr("This file contains the filters specified in MVDesktop"));
    lstSiteSensors = new QTreeWidget;
    lstSiteSensors->setHeaderLabels({tr("StationID"), tr("SensorName")});
    lstSiteSensors->setColumnWidth(0, 150);
    lstSiteSensors->setColumnWidth(1, 150);
    lstSiteSensors->setRootIsDecorated(false);
    lstSiteSensors->setUniformRowHeights(true);
    lstSiteSensors->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lstSiteSensors->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lstSiteSensors->setSelectionBehavior(QAbstractItemView::SelectRows);
    lstSiteSensors->setMinimumHeight(160);
    btnExec = new QPushButton(tr("&Execute"));
    btnOK = new QPushButton(tr("&OK"));
    btnCancel = new QPushButton(tr("&Cancel"));

    auto* edit = new QGroupBox(tr("Edit Filter"));
    auto* grid = new QGridLayout(edit);
    // Each label is the buddy of its control, so the mnemonic in the text moves the focus to that
    // control.
    auto label = [](const QString& text, QWidget* buddy) {
        auto* l = new QLabel(text);
        l->setBuddy(buddy);
        return l;
    };
    grid->addWidget(label(tr("Field:"), cboFilterItem), 0, 0);
    grid->addWidget(label(tr("Condition:"), cboFilterCondition), 0, 1);
    grid->addWidget(label(tr("Value:"), cboFilterValue), 0, 2);
    grid->addWidget(cboFilterItem, 1, 0);
    grid->addWidget(cboFilterCondition, 1, 1);
    grid->addWidget(cboFilterValue, 1, 2);
    grid->addWidget(btnAdd, 1, 3);
    // The filter text sits under the three pickers and spans their three columns; the file buttons
    // take the fourth column.
    grid->addWidget(edtText, 2, 0, 1, 3);
    auto* fileButtons = new QVBoxLayout;
    for (QPushButton* b : {btnNew, btnOpen, btnSave, btnSaveAs}) fileButtons->addWidget(b);
    fileButtons->addStretch(1);
    grid->addLayout(fileButtons, 2, 3);
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(new QLabel(tr("Filter File:")));
    fileRow->addWidget(edtFilterFile, 1);
    grid->addLayout(fileRow, 3, 0, 1, 4);

    auto* data = new QGroupBox(tr("Data"));
    auto* dataLayout = new QVBoxLayout(data);
    dataLayout->addWidget(lstSiteSensors);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(btnExec);
    bottom->addStretch(1);
    bottom->addWidget(btnOK);
    bottom->addWidget(btnCancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(edit);
    layout->addWidget(data, 1);
    layout->addLayout(bottom);
    // The window takes its layout's size and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Each new field refills the value list with that field's values.
    connect(cboFilterItem, &QComboBox::currentIndexChanged, this, &TfrmFilterSelect::cboFilterItemChange);
    connect(btnAdd, &QPushButton::clicked, this, &TfrmFilterSelect::btnAddClick);
    connect(btnNew, &QPushButton::clicked, this, &TfrmFilterSelect::btnNewClick);
    connect(btnOpen, &QPushButton::clicked, this, &TfrmFilterSelect::btnOpenClick);
    connect(btnSave, &QPushButton::clicked, this, &TfrmFilterSelect::btnSaveClick);
    connect(btnSaveAs, &QPushButton::clicked, this, &TfrmFilterSelect::btnSaveAsClick);
    connect(btnExec, &QPushButton::clicked, this, &TfrmFilterSelect::btnExecClick);
    connect(btnOK, &QPushButton::clicked, this, &TfrmFilterSelect::btnOKClick);
    // Cancel closes the dialog without a check, so a text that was never saved is dropped.
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Any edit of the text leaves it unlike the file; a load sets the flag after.
    connect(edtText, &QPlainTextEdit::textChanged, this, [this] { FFileSaved = false; });

    // Called after the connections are made; ReadFields blocks the field combo's signals while it
    // fills it and then calls cboFilterItemChange once itself.
    ReadFields();
    lstSiteSensors->setFocus();
}

TfrmFilterSelect::~TfrmFilterSelect() = default;

// Clears the field combo and FFields and reads the fields of both tables again. A failure is shown
// as an error, and any entries already in FFields are still listed.
void TfrmFilterSelect::ReadFields()
{
    cboFilterItem->clear();
    FFields.clear();
    try {
        if (!FConnection || !FConnection->Connected())
            throw std::runtime_error("The database is not connected.");
        for (const char* table : {"MV_SITES", "MV_SITESENSORS"}) ReadFilterFields(*FConnection, table, FFields);
    } catch (const std::exception& e) {
        ShowMessage(this, TMessageKind::Error, QString(), QString::fromStdString(e.what()));
    }
    {
        // Blocked so that adding the first item does not refill the values halfway through the
        // fill; the single explicit call below does that instead.
        const QSignalBlocker block(cboFilterItem);
        for (const TDataList& f : FFields) cboFilterItem->addItem(QString::fromStdString(f.Field));
    }
    // With no fields, nothing is selected and the value list is left as it is.
    if (!FFields.empty()) {
        cboFilterItem->setCurrentIndex(0);
        cboFilterItemChange();
    }
}

// Leaves `name` untouched and returns false while the text is not known to match a file.
bool TfrmFilterSelect::GetFilterFileName(QString& name) const
{
    if (FFileSaved) name = edtFilterFile->text();
    return FFileSaved;
}

// A read failure leaves the text as it was and clears the flag, so OK refuses until the text is
// saved.
void TfrmFilterSelect::LoadFilterFile(const QString& name)
{
    std::vector<std::string> lines;
    try {
        ReadTextLines(name.toStdString(), lines);
        edtText->setPlainText(QString::fromStdString(JoinTextLines(lines)));
        // The flag is set after setPlainText because the textChanged handler connected in the
        // constructor clears it during that call.
        FFileSaved = true;
    } catch (const std::exception&) {
        FFileSaved = false;
    }
}

// The text is split into lines and written. On success the box shows the name, so a later Save
// writes to the same file; on failure the flag is cleared and the box keeps its previous name.
void TfrmFilterSelect::WriteFilterFile(const QString& name)
{
    try {
        WriteTextLines(name.toStdString(), SplitTextLines(edtText->toPlainText().toStdString()));
        edtFilterFile->setText(name);
        FFileSaved = true;
    } catch (const std::exception&) {
        FFileSaved = false;
    }
}

// An index of -1 (empty combo), an index past FFields, or a field with no values all give the
// single "<None Defined>" entry.
void TfrmFilterSelect::cboFilterItemChange()
{
    cboFilterValue->clear();
    const int i = cboFilterItem->currentIndex();
    if (i >= 0 && static_cast<std::size_t>(i) < FFields.size() && !FFields[static_cast<std::size_t>(i)].Values.empty()) {
        QStringList values;
        for (const auto& v : FFields[static_cast<std::size_t>(i)].Values) values << QString::fromStdString(v);
        cboFilterValue->addItems(values);
    } else {
        cboFilterValue->addItem(QString::fromLatin1(kNoneDefined));
    }
}

// Appends one comparison built from the field, condition and value; it does nothing when no field
// or condition is picked or the value is blank.
void TfrmFilterSelect::btnAddClick()
{
    const int field = cboFilterItem->currentIndex();
    const int condition = cboFilterCondition->currentIndex();
    const QString value = cboFilterValue->currentText();
    if (field < 0 || static_cast<std::size_t>(field) >= FFields.size() || condition < 0 || value.trimmed().isEmpty())
        return;
    const TDataList& f = FFields[static_cast<std::size_t>(field)];
    // The field's data type is passed along, so FilterComparison can write the value in the form
    // that type needs.
    const std::string comparison = FilterComparison(f.Field, kFilterConditions[static_cast<std::size_t>(condition)],
                                                    value.toStdString(), f.FDataType);
    edtText->setPlainText(
        QString::fromStdString(AppendComparison(edtText->toPlainText().toStdString(), comparison)));
    FFileSaved = false;
}

// With the file name cleared, the next Save goes through Save As.
void TfrmFilterSelect::btnNewClick()
{
    edtText->clear();
    edtFilterFile->clear();
    FFileSaved = false;
}

// A cancelled dialog changes nothing. The name is shown before loading, so a failed load leaves it
// shown but unsaved.
void TfrmFilterSelect::btnOpenClick()
{
    const QString name = AskOpenFileName();
    if (name.isEmpty()) return;
    edtFilterFile->setText(name);
    LoadFilterFile(name);
}

// With a name already in the box, the file is written in place; otherwise the operator is asked
// for a name.
void TfrmFilterSelect::btnSaveClick()
{
    if (!edtFilterFile->text().isEmpty())
        WriteFilterFile(edtFilterFile->text());
    else
        btnSaveAsClick();
}

void TfrmFilterSelect::btnSaveAsClick()
{
    const QString name = AskSaveFileName();
    if (!name.isEmpty()) WriteFilterFile(name);
}

// The list is cleared first. The rows returned are listed even when execution reports a problem,
// and a warning appears only when execution fails with a non-empty problem text. The rows end up
// sorted by StationID.
void TfrmFilterSelect::btnExecClick()
{
    lstSiteSensors->clear();
    std::vector<TSitePair> rows;
    std::string problem;
    if (!ExecuteSitePairs(FConnection, edtText->toPlainText().toStdString(), rows, &problem) && !problem.empty())
        ShowMessage(this, TMessageKind::Warning, tr("Filter"), QString::fromStdString(problem));
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(rows.size()));
    for (const auto& r : rows)
        items << new QTreeWidgetItem(QStringList{QString::fromStdString(r.StationID), QString::fromStdString(r.SensorName)});
    lstSiteSensors->addTopLevelItems(items);
    // Sorting by column 0 in ascending order, after all rows are added in one call.
    lstSiteSensors->sortItems(0, Qt::AscendingOrder);
}

// OK closes only while the text is saved; otherwise the operator is told to save, and the dialog
// stays open.
void TfrmFilterSelect::btnOKClick()
{
    if (FFileSaved) {
        accept();
        return;
    }
    ShowMessage(this, TMessageKind::Information, QString(), tr("Please save the filter file before selecting it"));
}

// Returns an empty string when the dialog is cancelled or nothing is selected.
QString TfrmFilterSelect::AskOpenFileName()
{
    QFileDialog dialog(this, QStringLiteral(" Open Filter File"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // ExistingFile lets the operator pick only a file that already exists.
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(QtNameFilter());
    dialog.setDefaultSuffix(QString::fromLatin1(kFilterFileExtension));
    return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().first()
                                                                                   : QString();
}

// Returns an empty string when cancelled. AnyFile allows a new name, and the default suffix is
// added to a name typed without one.
QString TfrmFilterSelect::AskSaveFileName()
{
    QFileDialog dialog(this, QStringLiteral("Save Filter File As"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QtNameFilter());
    dialog.setDefaultSuffix(QString::fromLatin1(kFilterFileExtension));
    // Overwrite confirmation stays on, so Qt asks before an existing file is replaced.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
    return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().first()
                                                                                   : QString();
}

}  // namespace mv::ui
