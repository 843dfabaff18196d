/*
 * Drives DataFileReader over real files and over a device that fails on purpose, to pin how bytes
 * become lines and how a clean end differs from a read error. A row's bytes go to the source,
 * readAll drains the reader, and the lines are compared before the state is looked at. That order
 * matters, since hasReadError and isOpen describe the end only once readLine has come back without
 * a value. The last two tests cover a line beyond the size limit and paths that must not open at
 * all.
 */
#include "replay/DataFileReader.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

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
        // None of these y bytes may show, and the reader has to skip all of them up to the real
        // line end, or the next line would start in the middle of this one.
        file.write(QByteArray(3 * 1024 * 1024 + 17, 'y'));
        file.write("\r\nnext\n");
        file.close();

        DataFileReader reader;
        QVERIFY(reader.open(file.fileName()));
        QCOMPARE(*reader.readLine(), QStringLiteral("first"));
        QCOMPARE(*reader.readLine(), QString::fromLatin1(head));
        QCOMPARE(*reader.readLine(), QStringLiteral("next"));
        QVERIFY(!reader.readLine());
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

QTEST_APPLESS_MAIN(tst_DataFileReader)
#include "tst_datafilereader.moc"
