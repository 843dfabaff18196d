// The window's open-file dialog over QFileDialog, filled in as a user does: the name typed into
// the name box, then Open or Cancel. Any box that the dialog opens in turn is answered and noted.
#include "gui/QtOpenFileDialog.h"
#include "replay/OpenDialogBox.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// Runs ShowOpen and, once the dialog is up, lets the user act on it. Whatever is still open
// after that, a box the dialog opened or the dialog itself, is closed and reported, so that the
// test cannot wait on a box that nothing answers.
struct DialogSession
{
    std::function<void(QFileDialog &)> user;
    QString title;
    QStringList nameFilters;
    QString directory;
    QString nameBox;
    QStringList boxesOpened;
    bool shown = false;
    bool timedOut = false;
    bool listed = false;

    bool run(QtOpenFileDialog &dialog)
    {
        return run([&dialog] { return dialog.ShowOpen(); });
    }

    bool run(const std::function<bool()> &show)
    {
        QTimer::singleShot(0, [this] { act(); });
        // Should the user's action never come, every modal widget is closed after a while.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [this] {
            timedOut = true;
            for (int i = 0; i < 5 && QApplication::activeModalWidget(); ++i) {
                if (auto *modal = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
                    modal->reject();
                else
                    QApplication::activeModalWidget()->close();
            }
        });
        guard.start(20000);
        return show();
    }

    void act()
    {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return; // ShowOpen returns without a dialog, and the test says so
        shown = true;
        title = dialog->windowTitle();
        nameFilters = dialog->nameFilters();
        directory = dialog->directory().absolutePath();
        nameBox = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->text();
        // The folder is listed in the background; the user acts on what the listing shows.
        listed = QTest::qWaitFor(
            [dialog] {
                const auto *model = dialog->findChild<QFileSystemModel *>();
                return model && model->rowCount(model->index(dialog->directory().absolutePath())) > 0;
            },
            10000);
        // Queued first, so that it runs inside any box that the user's action opens.
        QTimer::singleShot(0, dialog, [this, dialog] { closeWhatIsLeft(*dialog); });
        user(*dialog);
    }

    void closeWhatIsLeft(QFileDialog &dialog)
    {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            boxesOpened.append(box->text());
            box->reject();
            QTimer::singleShot(0, &dialog, [this, &dialog] { closeWhatIsLeft(dialog); });
            return;
        }
        if (dialog.isVisible())
            dialog.reject();
    }
};

void typeName(QFileDialog &dialog, const QString &name)
{
    auto *nameBox = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    nameBox->clear();
    QTest::keyClicks(nameBox, name);
}

QPushButton *openButton(QFileDialog &dialog)
{
    return dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Open);
}

void pressOpen(QFileDialog &dialog)
{
    QPushButton *open = openButton(dialog);
    QVERIFY(open->isEnabled());
    open->click();
}

} // namespace

class tst_QtOpenFileDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_dir.isValid());
        QFile file(m_dir.filePath(QStringLiteral("records.dat")));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    void showsThePresetAndTakesTheTypedName()
    {
        QtOpenFileDialog dialog(nullptr);
        dialog.setDialogTitle(QStringLiteral("IPND Data File"));
        dialog.setFilter(QStringLiteral("Data file (*.dat)|*.dat|All (*.*)|*.*"));
        dialog.setFileName(m_dir.filePath(QStringLiteral("ipnd.dat")));
        dialog.setCancelError(true);

        DialogSession session;
        session.user = [this](QFileDialog &fileDialog) {
            typeName(fileDialog, m_dir.filePath(QStringLiteral("records.dat")));
            pressOpen(fileDialog);
        };
        QVERIFY(session.run(dialog));
        QVERIFY2(session.shown && session.listed && !session.timedOut, "the dialog did not come up");
        QCOMPARE(session.title, QStringLiteral("IPND Data File"));
        QCOMPARE(session.nameFilters, QStringList({"Data file (*.dat)", "All (*.*)"}));
        QCOMPARE(session.directory, QDir(m_dir.path()).absolutePath());
        QCOMPARE(session.nameBox, QStringLiteral("ipnd.dat"));
        QCOMPARE(session.boxesOpened, QStringList());
        QCOMPARE(dialog.FileName(), QFileInfo(m_dir.filePath(QStringLiteral("records.dat"))).absoluteFilePath());
    }

    void nameOfAFileInTheShownFolder()
    {
        QtOpenFileDialog dialog(nullptr);
        dialog.setFileName(m_dir.filePath(QStringLiteral("ipnd.dat")));
        DialogSession session;
        session.user = [](QFileDialog &fileDialog) {
            typeName(fileDialog, QStringLiteral("records.dat"));
            pressOpen(fileDialog);
        };
        QVERIFY(session.run(dialog));
        QCOMPARE(dialog.FileName(), QFileInfo(m_dir.filePath(QStringLiteral("records.dat"))).absoluteFilePath());
    }

    void filterListAsNameFilters()
    {
        QCOMPARE(nameFiltersFromFilterList(QStringLiteral("Data file (*.dat)|*.dat|All (*.*)|*.*")),
                 QStringList({"Data file (*.dat)", "All (*.*)"}));
        QCOMPARE(nameFiltersFromFilterList(QStringLiteral("Logs|*.log;*.txt")), QStringList({"Logs (*.log *.txt)"}));
    }

    void cancelKeepsThePresetAndReportsTheCancelError_data()
    {
        QTest::addColumn<bool>("cancelError");
        QTest::newRow("cancel error set") << true;
        QTest::newRow("cancel error not set") << false;
    }

    void cancelKeepsThePresetAndReportsTheCancelError()
    {
        QFETCH(bool, cancelError);
        QtOpenFileDialog dialog(nullptr);
        const QString preset = m_dir.filePath(QStringLiteral("ipnd.dat"));
        dialog.setFileName(preset);
        dialog.setCancelError(cancelError);
        DialogSession session;
        session.user = [](QFileDialog &fileDialog) { fileDialog.reject(); };
        QCOMPARE(session.run(dialog), !cancelError);
        QVERIFY2(session.shown && session.listed && !session.timedOut, "the dialog did not come up");
        QCOMPARE(dialog.FileName(), preset);
    }

    // A name that does not exist is not taken: Open is off, and an accept all the same (as a
    // program might do) is answered by a box of the dialog's own, after which the dialog stays.
    void missingFileIsNotTaken()
    {
        QtOpenFileDialog dialog(nullptr);
        const QString preset = m_dir.filePath(QStringLiteral("ipnd.dat"));
        dialog.setFileName(preset);
        dialog.setCancelError(true);
        DialogSession session;
        bool openEnabled = true;
        session.user = [&openEnabled](QFileDialog &fileDialog) {
            typeName(fileDialog, QStringLiteral("no-such-file.dat"));
            openEnabled = openButton(fileDialog)->isEnabled();
            QMetaObject::invokeMethod(&fileDialog, "accept");
        };
        QVERIFY(!session.run(dialog));
        QVERIFY2(session.shown && session.listed && !session.timedOut, "the dialog did not come up");
        QVERIFY(!openEnabled);
        QCOMPARE(session.boxesOpened.size(), 1);
        QVERIFY2(session.boxesOpened.first().contains(QStringLiteral("no-such-file.dat")),
                 qPrintable(session.boxesOpened.first()));
        QCOMPARE(dialog.FileName(), preset);
    }

    void dialogBoxChoiceBecomesTheSource()
    {
        QtOpenFileDialog dialog(nullptr);
        QString source = m_dir.filePath(QStringLiteral("ipnd.dat"));
        DialogSession session;
        session.user = [this](QFileDialog &fileDialog) {
            typeName(fileDialog, m_dir.filePath(QStringLiteral("records.dat")));
            pressOpen(fileDialog);
        };
        QVERIFY(session.run(
            [&] { return OpenDialogBox(dialog, QStringLiteral("IPND Data File"), source, QStringLiteral("All (*.*)|*.*")); }));
        QVERIFY(!session.timedOut);
        QCOMPARE(source, QFileInfo(m_dir.filePath(QStringLiteral("records.dat"))).absoluteFilePath());
    }

private:
    QTemporaryDir m_dir;
};

QTEST_MAIN(tst_QtOpenFileDialog)
#include "tst_qtopenfiledialog.moc"
