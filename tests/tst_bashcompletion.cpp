// ipnd-testgen's bash completion as the build writes it: sourced in bash, its function called on a
// line as bash splits it, and what it offers compared, in a folder that holds a few files.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class tst_BashCompletion : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_folder.isValid(), "no scratch folder");
        for (const char *name : {"run.dat", "runs.json", "-odd.dat"}) {
            QFile file(m_folder.filePath(QString::fromLatin1(name)));
            QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.fileName()));
        }
        QVERIFY2(QFile::exists(QStringLiteral(IPND_BASH_COMPLETION)), IPND_BASH_COMPLETION " was not written");
    }

    // The words after the program's name, the last being the one completed, and what is offered.
    void completes_data()
    {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QStringList>("offered");
        QTest::newRow("a command") << QStringList{"se"} << QStringList{"send"};
        QTest::newRow("every command") << QStringList{""} << QStringList{"check", "merge", "replay", "send"};
        QTest::newRow("an option of send") << QStringList{"send", "--thr"} << QStringList{"--threads", "--threshold"};
        // --count is send's alone.
        QTest::newRow("the options of replay")
            << QStringList{"replay", "data.dat", "--co"} << QStringList{"--connect-timeout", "--connections"};
        QTest::newRow("an option of merge") << QStringList{"merge", "--m"} << QStringList{"--mixed"};
        QTest::newRow("no option of check but help and version")
            << QStringList{"check", "-"} << QStringList{"--help", "--version", "-V", "-h"};
        QTest::newRow("the window's options") << QStringList{"--p"} << QStringList{"--port"};
        QTest::newRow("a frame") << QStringList{"send", "--count", "3", "st"} << QStringList{"standard"};
        QTest::newRow("a negative frame") << QStringList{"send", "bad"} << QStringList{"bad-code", "bad-length"};
        QTest::newRow("a data file") << QStringList{"replay", "ru"} << QStringList{"run.dat", "runs.json"};
        QTest::newRow("a summary") << QStringList{"merge", "a.json", "runs"} << QStringList{"runs.json"};
        QTest::newRow("a file after --") << QStringList{"check", "--", "-"} << QStringList{"-odd.dat"};
        QTest::newRow("the value of a file option") << QStringList{"send", "--junit", "run."} << QStringList{"run.dat"};
        QTest::newRow("after =") << QStringList{"send", "--summary", "=", "runs"} << QStringList{"runs.json"};
        QTest::newRow("right after =") << QStringList{"send", "--log-file", "="}
                                       << QStringList{"-odd.dat", "run.dat", "runs.json"};
        QTest::newRow("no file for a number") << QStringList{"replay", "--packets", "ru"} << QStringList{};
        QTest::newRow("no file for a port after =") << QStringList{"send", "--port", "=", "ru"} << QStringList{};
    }

    void completes()
    {
        QFETCH(QStringList, words);
        QFETCH(QStringList, offered);
        const QString bash = QStandardPaths::findExecutable(QStringLiteral("bash"));
        QVERIFY2(!bash.isEmpty(), "no bash on the path");
        QProcess process;
        process.setWorkingDirectory(m_folder.path());
        // Without bash-completion's own functions, as a plain bash has it.
        process.start(bash,
                      QStringList{"--norc", "--noprofile", "-c",
                                  "source \"$1\" || exit 3; shift; COMP_WORDS=(ipnd-testgen \"$@\"); "
                                  "COMP_CWORD=$#; _ipnd_testgen; printf '%s\\n' \"${COMPREPLY[@]}\"",
                                  "bash", QStringLiteral(IPND_BASH_COMPLETION)}
                          + words);
        QVERIFY2(process.waitForFinished(10000), "bash did not finish");
        QCOMPARE(process.readAllStandardError(), QByteArray());
        QCOMPARE(process.exitCode(), 0);
        QStringList got = QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        got.sort();
        QCOMPARE(got, offered);
    }

private:
    QTemporaryDir m_folder{QDir::tempPath() + QStringLiteral("/tst_bashcompletion-XXXXXX")};
};

QTEST_GUILESS_MAIN(tst_BashCompletion)
#include "tst_bashcompletion.moc"
