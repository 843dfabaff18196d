#include "replay/OpenDialogBox.h"
#include "replay/OpenFileDialog.h"
#include "support/ScriptedDialog.h"

#include <QTest>

class tst_OpenDialogBox : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void dialogIsPresetAndCancelKeepsTheName()
    {
        ScriptedDialog dialog;
        QString source = QStringLiteral("/logs/logs/ipnd.dat");
        QVERIFY(!OpenDialogBox(dialog, QStringLiteral("IPND Data File"), source,
                               QStringLiteral("Data file (*.dat)|*.dat|All (*.*)|*.*")));
        QCOMPARE(source, QStringLiteral("/logs/logs/ipnd.dat"));
        QCOMPARE(dialog.title, QStringLiteral("IPND Data File"));
        QCOMPARE(dialog.fileName, QStringLiteral("/logs/logs/ipnd.dat"));
        QVERIFY(dialog.cancelError);
        QCOMPARE(dialog.filter, QStringLiteral("Data file (*.dat)|*.dat|All (*.*)|*.*"));

        dialog.answers = QStringList{QStringLiteral("/data/other.dat")};
        QVERIFY(OpenDialogBox(dialog, QStringLiteral("IPND Data File"), source, dialog.filter));
        QCOMPARE(source, QStringLiteral("/data/other.dat"));
    }

    void defaultPath()
    {
        QCOMPARE(defaultDataFilePath(), QStringLiteral("/logs/logs/ipnd.dat"));
        QCOMPARE(pathForThisSystem(QStringLiteral("D:\\a b\\c.dat")), QStringLiteral("/a b/c.dat"));
        QCOMPARE(pathForThisSystem(QStringLiteral("relative\\x.dat")), QStringLiteral("relative/x.dat"));
    }
};

QTEST_APPLESS_MAIN(tst_OpenDialogBox)
#include "tst_opendialogbox.moc"
