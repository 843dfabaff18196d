// The window at a fractional scale, as a screen at 150% shows it: the reply box keeps the frame
// that it has at 1x. The scale is the process's own, so each shot is taken by this program run
// again with QT_SCALE_FACTOR set, on the offscreen platform.
#include "gui/frmIPNDTCPServer.h"

#include <QApplication>
#include <QImage>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

// Set in the environment of the program run again: the file that the reply box's shot goes to.
constexpr char ShotVariable[] = "IPND_REPLY_BOX_SHOT";

// The reply box in the window's device pixels, each pixel that it touches.
QImage replyBoxShot()
{
    frmIPNDTCPServer window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return QImage();
    const QRect box = window.findChild<QPlainTextEdit *>(QStringLiteral("txbMessage"))->geometry();
    const QImage shot = window.grab().toImage();
    const qreal ratio = shot.devicePixelRatio();
    const int left = int(std::floor(box.left() * ratio));
    const int top = int(std::floor(box.top() * ratio));
    const int right = int(std::ceil((box.left() + box.width()) * ratio));
    const int bottom = int(std::ceil((box.top() + box.height()) * ratio));
    return shot.copy(left, top, right - left, bottom - top);
}

// The colour of the frame where a line through the middle of the shot meets it, coming from
// outside: the first pixel that is not the window's background.
struct Edges
{
    QRgb top = 0;
    QRgb bottom = 0;
    QRgb left = 0;
    QRgb right = 0;
};

Edges edgesOf(const QImage &shot, QRgb background)
{
    const auto first = [&](int x, int y, int dx, int dy) {
        while (x >= 0 && y >= 0 && x < shot.width() && y < shot.height() && shot.pixel(x, y) == background) {
            x += dx;
            y += dy;
        }
        return x >= 0 && y >= 0 && x < shot.width() && y < shot.height() ? shot.pixel(x, y) : background;
    };
    const int middleX = shot.width() / 2;
    const int middleY = shot.height() / 2;
    return Edges{first(middleX, 0, 0, 1), first(middleX, shot.height() - 1, 0, -1), first(0, middleY, 1, 0),
                 first(shot.width() - 1, middleY, -1, 0)};
}

} // namespace

class tst_WindowScale : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void replyBoxKeepsItsFrame_data()
    {
        QTest::addColumn<QString>("scale");
        QTest::newRow("150%") << QStringLiteral("1.5");
    }

    void replyBoxKeepsItsFrame()
    {
        QFETCH(QString, scale);
        const QImage atOne = shotAt(QStringLiteral("1"));
        const QImage scaled = shotAt(scale);
        QVERIFY(!atOne.isNull() && !scaled.isNull());
        const QRgb background = QApplication::palette().window().color().rgb();
        const Edges one = edgesOf(atOne, background);
        const Edges other = edgesOf(scaled, background);
        const QRgb white = QColor(Qt::white).rgb();
        QVERIFY(one.bottom != white && one.top != white);
        QCOMPARE(QColor(other.top).name(), QColor(one.top).name());
        QCOMPARE(QColor(other.left).name(), QColor(one.left).name());
        QCOMPARE(QColor(other.right).name(), QColor(one.right).name());
        QCOMPARE(QColor(other.bottom).name(), QColor(one.bottom).name());
    }

private:
    QImage shotAt(const QString &scale)
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("box.png"));
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QLatin1String(ShotVariable), file);
        process.setProcessEnvironment(environment);
        process.start(QCoreApplication::applicationFilePath(), QStringList());
        if (!process.waitForFinished(30000) || process.exitCode() != 0) {
            qWarning("the shot at %s failed: %s", qPrintable(scale), process.readAllStandardError().constData());
            return QImage();
        }
        return QImage(file);
    }
};

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    if (qEnvironmentVariableIsSet(ShotVariable)) {
        const QImage shot = replyBoxShot();
        return !shot.isNull() && shot.save(qEnvironmentVariable(ShotVariable)) ? 0 : 1;
    }
    tst_WindowScale test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowscale.moc"
