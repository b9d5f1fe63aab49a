// The group editor's printer list against the test print server, whose
// queues are FilePDF (the default), EnginePDF, BindingPDF, RuntimePDF and
// UiPDF.
#include "ScheduleSetupSupport.h"
#include "UiTestSupport.h"

#include <QComboBox>
#include <QPrintDialog>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

namespace mv::ui {
namespace {

// Fixture whose TearDown resets the application printer after each test, so a printer chosen in
// the print dialog does not carry into the next test.
class ScheduleSetupPrinterTest : public test::SetupFixture {
protected:
    void TearDown() override { SetApplicationPrinter(""); }
    // Collects the printer combo's entries in their list order, so a test can check which server
    // queues were offered.
    static QStringList Printers(const TfrmOptionSetup& d) {
        QStringList names;
        for (int i = 0; i < d.cboPrinters->count(); ++i) names << d.cboPrinters->itemText(i);
        return names;
    }
};

TEST_F(ScheduleSetupPrinterTest, EachGroupShowsItsOwnPrinterOrTheDefault) {
    AddGroup(1).Printer = "uipdf";  // names compare without regard to case
    Groups.Items(0).Output = TOutputKind::Printer;
    // Group 2's printer is not a queue on the test server, so when it is shown the combo falls
    // back to the default queue, FilePDF.
    AddGroup(2).Printer = "Removed Since";
    auto d = Open();
    for (const char* queue : {"FilePDF", "EnginePDF", "BindingPDF", "RuntimePDF", "UiPDF"})
        EXPECT_TRUE(Printers(*d).contains(queue)) << queue;
    EXPECT_TRUE(d->rdoOutputPrinter->isChecked());
    EXPECT_EQ(d->cboPrinters->currentText(), "UiPDF");

    d->cbxGroup->setCurrentIndex(1);
    d->cbxGroupChange();
    EXPECT_EQ(d->cboPrinters->currentText(), "FilePDF");
    // A new group has no printer of its own, so it also shows the default queue.
    d->btnNew->click();
    EXPECT_EQ(d->cboPrinters->currentText(), "FilePDF");

    d->cbxGroup->setCurrentIndex(0);
    d->cbxGroupChange();
    d->cboPrinters->setCurrentText("RuntimePDF");
    // Saving stores the combo's current text as the shown group's Printer.
    d->btnSave->click();
    EXPECT_EQ(Groups.Items(0).Printer, "RuntimePDF");
}

TEST_F(ScheduleSetupPrinterTest, PrintDialogChoosesTheApplicationPrinter) {
    AddGroup(1).Printer = "UiPDF";
    Groups.Items(0).Output = TOutputKind::Printer;
    auto d = Open();
    EXPECT_EQ(ApplicationPrinter(), "FilePDF");

    // Cancelled: the group's choice stays.
    test::WhenModal([](QWidget* w) {
        // WhenModal runs this handler on the modal window that the next click opens. The assert
        // fails the test if that window is not a print dialog.
        ASSERT_NE(qobject_cast<QPrintDialog*>(w), nullptr);
        qobject_cast<QDialog*>(w)->reject();
    });
    d->btnSetupPrinter->click();
    EXPECT_EQ(d->cboPrinters->currentText(), "UiPDF");
    EXPECT_FALSE(d->IsSaved());
    EXPECT_EQ(ApplicationPrinter(), "FilePDF");

    // Accepted with another printer: it becomes the current printer.
    test::WhenModal([](QWidget* w) {
        QComboBox* chosen = nullptr;
        // The dialog's printer box is found by its content, not by its name. The box that lists
        // EnginePDF is taken.
        for (QComboBox* c : w->findChildren<QComboBox*>())
            if (c->findText("EnginePDF") >= 0) chosen = c;
        ASSERT_NE(chosen, nullptr);
        chosen->setCurrentIndex(chosen->findText("EnginePDF"));
        qobject_cast<QDialog*>(w)->accept();
    });
    d->btnSetupPrinter->click();
    // Accepting the dialog changes both the application printer and the group's combo. IsSaved was
    // false after the cancelled dialog as well.
    EXPECT_EQ(ApplicationPrinter(), "EnginePDF");
    EXPECT_EQ(d->cboPrinters->currentText(), "EnginePDF");
}

}  // namespace
}  // namespace mv::ui
