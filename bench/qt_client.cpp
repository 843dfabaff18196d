// What QTcpSocket itself allows for one exchange, the limit of the link: connect, the frame in two
// writes with one pass of the event loop between them, read the reply, close; one socket object
// reused, one event loop. qt_client PORT COUNT; prints exchanges per second.
#include "link/SplitPoint.h"
#include "testframes/TestFrames.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: qt_client PORT COUNT\n");
        return 2;
    }
    const auto port = quint16(QByteArray(argv[1]).toUInt());
    const int count = QByteArray(argv[2]).toInt();
    const QByteArray frame = TestFrames::Max().toLatin1();
    const qsizetype split = qsizetype(splitPoint(frame.size()));

    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    int started = 0;
    int answered = 0;
    const auto next = [&] {
        if (started == count) {
            QCoreApplication::quit();
            return;
        }
        ++started;
        socket.connectToHost(QHostAddress::LocalHost, port);
    };
    QObject::connect(&socket, &QTcpSocket::connected, [&] {
        socket.write(frame.left(split));
        socket.flush();
        QTimer::singleShot(0, &socket, [&] {
            socket.write(frame.mid(split));
            socket.flush();
        });
    });
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] {
        socket.readAll();
        ++answered;
        socket.abort();
        QTimer::singleShot(0, next);
    });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, [&](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError && socket.bytesAvailable() > 0)
            return;
        socket.abort();
        QTimer::singleShot(0, next);
    });

    QElapsedTimer timer;
    timer.start();
    QTimer::singleShot(0, next);
    app.exec();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    std::printf("%d exchanges, %d answered, %.3f s, %.0f exchanges/s\n", count, answered, seconds, count / seconds);
    return answered == count ? 0 : 1;
}
