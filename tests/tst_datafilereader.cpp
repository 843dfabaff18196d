#include "replay/DataFileReader.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QStringList readAll(DataFileReader &reader)
{
    QStringList lines;
    // The optional itself is the condition, so an empty line, a value holding an empty string,
    // keeps the loop going and only a missing value ends it.
    while (const std::optional<QString> line = reader.readLine())
        lines.append(*line);
    return lines;
}

// Hands out its bytes, then fails every read as a disk with a bad block would.
class FailingDevice : public QIODevice
{
public:
    explicit FailingDevice(const QByteArray &bytes)
        : m_bytes(bytes)
    {
        // Unbuffered, so that QIODevice reads nothing ahead on its own account and the count in
        // reads reflects what the reader asked for.
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    int reads = 0;

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        ++reads;
        // The failure comes on the read after the last byte, so the bytes before it arrive as an
        // ordinary successful read. With no bytes at all the very first read fails.
        if (m_bytes.isEmpty()) {
            setErrorString(QStringLiteral("Input/output error"));
            return -1;
        }
        const qint64 size = qMin(maxSize, qint64(m_bytes.size()));
        std::memcpy(data, m_bytes.constData(), size_t(size));
        m_bytes.remove(0, size);
        return size;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_bytes;
};

// The two ends of a pipe, closed with it.
struct Pipe
{
    Pipe()
    {
        if (::pipe(ends) != 0)
            ends[0] = ends[1] = -1;
    }
    ~Pipe()
    {
        closeWriteEnd();
        if (ends[0] >= 0)
            ::close(ends[0]);
    }
    bool write(const QByteArray &bytes) const
    {
        return ::write(ends[1], bytes.constData(), size_t(bytes.size())) == bytes.size();
    }
    void closeWriteEnd()
    {
        if (ends[1] >= 0)
            ::close(std::exchange(ends[1], -1));
    }
    int ends[2] = {-1, -1};
};

// The lines that a reader that does not wait takes as they come, until the end; each wait for
// lines to come is bounded.
QStringList readAsTheyCome(DataFileReader &reader)
{
    QStringList lines;
    QSignalSpy arrived(reader.feed(), &LineFeed::linesArrived);
    for (;;) {
        if (const std::optional<QString> line = reader.readLine()) {
            lines.append(*line);
            continue;
        }
        if (!reader.isWaiting())
            return lines;
        if (arrived.isEmpty() && !arrived.wait(5000)) {
            qWarning("no lines came within 5 s");
            return lines;
        }
        arrived.clear();
    }
}

} // namespace

class tst_DataFileReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void lines_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("empty file") << QByteArray() << QStringList();
        QTest::newRow("LF") << QByteArray("a\nb\n") << QStringList{"a", "b"};
        QTest::newRow("CRLF") << QByteArray("a\r\nb\r\n") << QStringList{"a", "b"};
        QTest::newRow("no final line end") << QByteArray("a\nb") << QStringList{"a", "b"};
        QTest::newRow("blank lines") << QByteArray("\n\r\n\n") << QStringList{"", "", ""};
        QTest::newRow("lone CR stays inside") << QByteArray("a\rb\n") << QStringList{"a\rb"};
        QTest::newRow("only the last CR goes") << QByteArray("a\r\r\n") << QStringList{"a\r"};
        // The size 4 is given because the bytes hold a zero, at which an array made from the bare
        // literal would end.
        QTest::newRow("NUL byte") << QByteArray("a\0b\n", 4) << QStringList{QString(QStringLiteral("a")) + QChar(0) + u'b'};
        // Each byte becomes the character of the same number: c3 a9, one letter in UTF-8, stays
        // two characters, and ff, which UTF-8 does not allow, is kept too.
        QTest::newRow("one character per byte")
            << QByteArray("caf\xc3\xa9\xff\n") << QStringList{QStringLiteral("caf") + QChar(0xc3) + QChar(0xa9) + QChar(0xff)};
    }

    void lines()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, lines);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("ipnd.dat")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();

        DataFileReader reader;
        QVERIFY(reader.open(file.fileName()));
        QCOMPARE(reader.path(), file.fileName());
        QCOMPARE(readAll(reader), lines);
        // Asking once more after the end gives nothing again, leaves the reader open and raises no
        // error.
        QVERIFY(!reader.readLine());
        QVERIFY(reader.isOpen());
        QVERIFY(!reader.hasReadError());
    }

    // A pipe gives the lines that a file of the same bytes gives, to a reader that waits for each
    // line and to one that takes them as they come.
    void descriptorLines_data() { lines_data(); }

    void descriptorLines()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, lines);
        for (const DataFileReader::Waiting waiting : {DataFileReader::Waiting::ForEachLine, DataFileReader::Waiting::Never}) {
            Pipe pipe;
            QVERIFY(pipe.write(content));
            pipe.closeWriteEnd();
            DataFileReader reader;
            QVERIFY(reader.openDescriptor(pipe.ends[0], QStringLiteral("-"), waiting));
            QCOMPARE(reader.path(), QStringLiteral("-"));
            QCOMPARE(waiting == DataFileReader::Waiting::Never ? readAsTheyCome(reader) : readAll(reader), lines);
            QVERIFY(!reader.readLine());
            QVERIFY(!reader.isWaiting());
            QVERIFY(!reader.hasReadError());
            QCOMPARE(reader.lineNumber(), lines.size());
        }
    }

    // A line that has not come whole is not taken: the reader waits for the rest, and the
    // notifier says when it came.
    void linesAreTakenWholeAsTheyCome()
    {
        Pipe pipe;
        DataFileReader reader;
        QVERIFY(reader.openDescriptor(pipe.ends[0], QStringLiteral("-"), DataFileReader::Waiting::Never));
        QSignalSpy arrived(reader.feed(), &LineFeed::linesArrived);
        QVERIFY(!reader.readLine());
        QVERIFY(reader.isWaiting());

        QVERIFY(pipe.write("0010101abc\n00101"));
        QVERIFY2(arrived.wait(5000), "the first line did not come within 5 s");
        QCOMPARE(reader.readLine(), QStringLiteral("0010101abc"));
        QVERIFY(!reader.readLine());
        QVERIFY(reader.isWaiting());

        QVERIFY(pipe.write("01def\r"));
        QVERIFY(!arrived.wait(200)); // the CR may be the line's own; its line is not over
        QVERIFY(pipe.write("\n"));
        QVERIFY2(arrived.wait(5000), "the second line did not come within 5 s");
        QCOMPARE(reader.readLine(), QStringLiteral("0010101def"));
        QCOMPARE(reader.lineNumber(), 2);

        pipe.closeWriteEnd();
        QVERIFY2(arrived.wait(5000), "the end did not come within 5 s");
        QVERIFY(!reader.readLine());
        QVERIFY(!reader.isWaiting());
        QVERIFY(!reader.hasReadError());
        QVERIFY(reader.feed()->hasEnded());
    }

    // A stopped feed reads nothing more: what the writer still sends stays in the pipe.
    void stoppedFeedLeavesTheRestUnread()
    {
        Pipe pipe;
        DataFileReader reader;
        QVERIFY(reader.openDescriptor(pipe.ends[0], QStringLiteral("-"), DataFileReader::Waiting::Never));
        reader.feed()->stop();
        QVERIFY(pipe.write("0010101abc\n"));
        pipe.closeWriteEnd();
        QTest::qWait(100);
        QVERIFY(!reader.readLine());
        QVERIFY(reader.isWaiting());
        char byte = 0;
        QCOMPARE(::read(pipe.ends[0], &byte, 1), 1);
        QCOMPARE(byte, '0');
    }

    void descriptorsThatCannotBeRead()
    {
        DataFileReader reader;
        QVERIFY(!reader.openDescriptor(-1, QStringLiteral("-"), DataFileReader::Waiting::ForEachLine));
        Pipe pipe;
        QVERIFY(!reader.openDescriptor(pipe.ends[1], QStringLiteral("-"), DataFileReader::Waiting::ForEachLine));
        QVERIFY(!reader.isOpen());

        // Open for reading, but reading its first byte fails.
        const int memory = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
        QVERIFY(memory >= 0);
        QVERIFY(reader.openDescriptor(memory, QStringLiteral("-"), DataFileReader::Waiting::ForEachLine));
        QVERIFY(!reader.readLine());
        QVERIFY(reader.hasReadError());
        QCOMPARE(reader.readError(), qt_error_string(EIO));
        reader.close();
        ::close(memory);
    }

    void readErrorEndsReading_data()
    {
        QTest::addColumn<QByteArray>("before"); // what the device gives before it fails
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("fails at once") << QByteArray() << QStringList();
        QTest::newRow("whole lines kept") << QByteArray("0010101abc\n0010101def\r\n") << QStringList{"0010101abc", "0010101def"};
        QTest::newRow("cut line dropped") << QByteArray("0010101abc\n0010101de") << QStringList{"0010101abc"};
        // A CR alone finishes no line. Its LF never came, so the record counts as cut and is
        // dropped.
        QTest::newRow("cut after its CR") << QByteArray("0010101abc\r") << QStringList();
    }

    void readErrorEndsReading()
    {
        QFETCH(QByteArray, before);
        QFETCH(QStringList, lines);
        auto device = std::make_unique<FailingDevice>(before);
        // Taken before the move. The object stays at its place on the heap when its ownership
        // passes on, so the counter can still be read through this reference.
        FailingDevice &failing = *device;
        DataFileReader reader;
        QVERIFY(reader.open(std::move(device), QStringLiteral("failing.dat")));
        QCOMPARE(readAll(reader), lines);
        QVERIFY(reader.hasReadError());
        QCOMPARE(reader.readError(), QStringLiteral("Input/output error"));
        // Only lines handed out are counted: in the row with the cut line that makes 1, not 2.
        QCOMPARE(reader.lineNumber(), lines.size());
        const int reads = failing.reads;
        QVERIFY(!reader.readLine()); // nothing more is asked of the device
        QCOMPARE(failing.reads, reads);
    }

    void fileThatCannotBeReadAtAllIsAReadError()
    {
        // Readable in name only: reading its first byte fails.
        DataFileReader reader;
        QVERIFY(reader.open(QStringLiteral("/proc/self/mem")));
        QVERIFY(!reader.readLine());
        QVERIFY(reader.hasReadError());
        QCOMPARE(reader.readError(), qt_error_string(EIO));
    }

    void overlongLineKeepsItsFirstMebibyte()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("long.dat")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray head(DataFileReader::MaxLineBytes, 'x');
        file.write("first\n");
        file.write(head);
        file.write(QByteArray(3 * 1024 * 1024 + 17, 'y'));
        file.write("\r\nnext\n");
        file.close();

        DataFileReader reader;
        QVERIFY(reader.open(file.fileName()));
        QCOMPARE(*reader.readLine(), QStringLiteral("first"));
        QCOMPARE(*reader.readLine(), QString::fromLatin1(head));
        QCOMPARE(*reader.readLine(), QStringLiteral("next"));
        QVERIFY(!reader.readLine());

        // The same bytes on a descriptor, read from where it stands.
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(reader.openDescriptor(file.handle(), QStringLiteral("-"), DataFileReader::Waiting::ForEachLine));
        QCOMPARE(*reader.readLine(), QStringLiteral("first"));
        QCOMPARE(*reader.readLine(), QString::fromLatin1(head));
        QCOMPARE(*reader.readLine(), QStringLiteral("next"));
        QVERIFY(!reader.readLine());
        QVERIFY(!reader.hasReadError());

        // And as they come: the feed stops reading while the long line waits to be taken.
        QVERIFY(file.seek(0));
        QVERIFY(reader.openDescriptor(file.handle(), QStringLiteral("-"), DataFileReader::Waiting::Never));
        QCOMPARE(readAsTheyCome(reader), QStringList({"first", QString::fromLatin1(head), "next"}));
        QVERIFY(!reader.hasReadError());
    }

    void thingsThatAreNotDataFiles()
    {
        QTemporaryDir dir;
        DataFileReader reader;
        QVERIFY(!reader.open(dir.filePath(QStringLiteral("missing.dat"))));
        QVERIFY(!reader.open(dir.path()));
        const QString fifo = dir.filePath(QStringLiteral("fifo.dat"));
        // Opening a FIFO for reading normally blocks until a writer comes, and none does here. The
        // time limit below shows that it is turned down without that wait.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!reader.open(fifo));
        QVERIFY(timer.elapsed() < 1000);
        QVERIFY(!reader.isOpen());
        QVERIFY(!reader.readLine());
    }
};

// The feed of a reader that does not wait reads in the event loop.
QTEST_GUILESS_MAIN(tst_DataFileReader)
#include "tst_datafilereader.moc"
