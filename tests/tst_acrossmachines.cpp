// Runs across machines as users make them: tests/netns/runs-across-machines makes two runner
// machines with sshd and a receiver's machine out of network namespaces, and runs a sharded replay
// and a sharded send there with GNU parallel over ssh, all shards starting at one --start-at. Each
// set of shards merges to what ipnd-receiver judged, and the shards started together.
#include "support/Processes.h"
#include "support/RunFiles.h"

#include <QDateTime>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace Programs;

namespace {

QStringList linesOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

class tst_AcrossMachines : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The sample's 4 records 25 times over: 100 frames that the receiver accepts.
        QFile sample(IPND_SOURCE_DIR "/examples/sample.dat");
        QVERIFY(sample.open(QIODevice::ReadOnly));
        const QString dataFile = m_dir.filePath("data.dat");
        QFile data(dataFile);
        QVERIFY(data.open(QIODevice::WriteOnly));
        QVERIFY(data.write(sample.readAll().repeated(25)) > 0);
        data.close();
        // The script's own waits are bounded well within this: sshd and the receiver 10 s each,
        // each parallel run 120 s; the rest takes seconds.
        const Run machines = run(IPND_SOURCE_DIR "/tests/netns/runs-across-machines",
                                 {m_dir.path(), IPND_TESTGEN, IPND_RECEIVER, dataFile}, 200000);
        if (machines.status == 77)
            QSKIP(qPrintable(machines.err.trimmed()));
        QVERIFY2(machines.status == 0, qPrintable(machines.out.join(u'\n') + machines.err));
    }

    void shardsMergeToWhatTheReceiverJudged_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("frames");
        QTest::newRow("replay of 100 records in 4 shards") << "replay" << 100;
        QTest::newRow("send --count 40 by 4 runners") << "send" << 40;
    }

    void shardsMergeToWhatTheReceiverJudged()
    {
        QFETCH(QString, name);
        QFETCH(int, frames);
        const QStringList statuses = linesOf(m_dir.filePath("statuses.txt"));
        QVERIFY2(statuses.contains(name + " parallel 0"),
                 qPrintable(statuses.join(u'\n') + u'\n' + linesOf(m_dir.filePath(name + "-parallel.txt")).join(u'\n')));
        QVERIFY2(statuses.contains(name + " merge 0"),
                 qPrintable(statuses.join(u'\n') + u'\n' + linesOf(m_dir.filePath(name + "-merge.txt")).join(u'\n')));

        const QStringList verdicts = linesOf(m_dir.filePath(name + "-verdicts.txt"));
        const auto accepted = std::count_if(verdicts.cbegin(), verdicts.cend(),
                                            [](const QString &line) { return line.startsWith(QStringLiteral("accepted ")); });
        QCOMPARE(accepted, verdicts.size());
        QCOMPARE(accepted, frames);
        const QString receiverSummary =
            QStringLiteral("ipnd-receiver: Summary: frames %1, accepted %1, rejected 0, empty connections 0");
        QVERIFY2(linesOf(m_dir.filePath(name + "-receiver.txt")).contains(receiverSummary.arg(frames)),
                 qPrintable(linesOf(m_dir.filePath(name + "-receiver.txt")).join(u'\n')));

        const QJsonObject merged = readJson(m_dir.filePath(name + "-merged.json"));
        QCOMPARE(merged.value("frames_sent").toInt(), accepted);
        QCOMPARE(merged.value("replies").toInt(), accepted);
        QCOMPARE(merged.value("frames_not_sent").toInt(), 0);

        QList<QDateTime> starts;
        for (const QString shard : {"0", "1", "2", "3"}) {
            const QJsonObject summary = readJson(m_dir.filePath(name + shard + ".json"));
            QCOMPARE(summary.value("shard").toObject().value("index").toInt(), shard.toInt());
            // A number, not null: the shard waited for --start-at.
            QVERIFY2(summary.value("start_late_s").isDouble(), qPrintable(name + shard + ".json has no start_late_s"));
            starts.append(QDateTime::fromString(summary.value("started").toString(), Qt::ISODateWithMs));
            QVERIFY2(starts.last().isValid(), qPrintable(summary.value("started").toString()));
        }
        const auto [first, last] = std::minmax_element(starts.cbegin(), starts.cend());
        QVERIFY2(first->msecsTo(*last) <= 100,
                 qPrintable(QStringLiteral("the shards started %1 ms apart").arg(first->msecsTo(*last))));
    }

private:
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(tst_AcrossMachines)
#include "tst_acrossmachines.moc"
