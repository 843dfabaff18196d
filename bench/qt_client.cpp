// What QTcpSocket itself allows for one exchange, the limit of the link: connect, the frame in two
// writes with one pass of the event loop between them, read the reply, close; one socket object
// reused, one event loop, each pass waited for with a zero-interval timer (no wake-up of the loop).
// qt_client PORT COUNT [FRAME] (a frame name, max by default); prints exchanges per second.
#include "link/SplitPoint.h"
#include "testframes/TestFrames.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <optional>

int main(int argc, char *argv[])
{
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: qt_client PORT COUNT [FRAME]\n");
        return 2;
    }
    const auto port = quint16(QByteArray(argv[1]).toUInt());
    const int count = QByteArray(argv[2]).toInt();
    const std::optional<QString> named = TestFrames::sendable(QString::fromLatin1(argc == 4 ? argv[3] : "max"));
    if (!named) {
        std::fprintf(stderr, "qt_client: no frame named %s\n", argv[3]);
        return 2;
    }
    const QByteArray frame = named->toLatin1();
    const qsizetype split = qsizetype(splitPoint(frame.size()));

    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    QTimer firstPart;
    QTimer secondPart;
    QTimer nextExchange;
    for (QTimer *pass : {&firstPart, &secondPart, &nextExchange}) {
        pass->setSingleShot(true);
        pass->setInterval(0);
    }
    int started = 0;
    int answered = 0;
    QObject::connect(&nextExchange, &QTimer::timeout, [&] {
        if (started == count) {
            QCoreApplication::quit();
            return;
        }
        ++started;
        socket.connectToHost(QHostAddress::LocalHost, port);
    });
    // A timer started from a socket event fires in the same pass, after that pass's other events;
    // one started from a timer waits for the next pass, which polls the socket again.
    QObject::connect(&socket, &QTcpSocket::connected, [&] { firstPart.start(); });
    QObject::connect(&firstPart, &QTimer::timeout, [&] {
        socket.write(frame.left(split));
        socket.flush();
        secondPart.start();
    });
    QObject::connect(&secondPart, &QTimer::timeout, [&] {
        socket.write(frame.mid(split));
        socket.flush();
    });
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] {
        socket.readAll();
        ++answered;
        socket.abort();
        nextExchange.start();
    });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, [&](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError && socket.bytesAvailable() > 0)
            return;
        socket.abort();
        nextExchange.start();
    });

    QElapsedTimer timer;
    timer.start();
    nextExchange.start();
    app.exec();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    std::printf("%d exchanges, %d answered, %.3f s, %.0f exchanges/s\n", count, answered, seconds, count / seconds);
    return answered == count ? 0 : 1;
}
