// How long one replay cycle takes in the window when it reads through many refused lines before
// its record completes, the log box included: bench_refusedlines [LINES]
#include "gui/frmIPNDTCPServer.h"
#include "link/TcpLink.h"
#include "replay/DataFile.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // atoi gives 0 for text that is not a number, which leaves a file with just the one record.
    const int refused = argc > 1 ? atoi(argv[1]) : 100000;

    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("refused.dat")));
    file.open(QIODevice::WriteOnly);
    for (int i = 0; i < refused; ++i)
        file.write("Not a header line\r\n");
    file.write("00101013|42|alpha|beta|gamma\r\n");
    file.close();

    QTcpServer receiver;
    // Port 0 lets the system choose a free port; serverPort() hands it to the window's port box
    // below.
    receiver.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&receiver, &QTcpServer::newConnection, [&receiver] {
        QTcpSocket *socket = receiver.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
            // readyRead can come when only part of the frame is in; until 28 bytes have gathered
            // they stay in the socket's buffer for the next signal.
            if (socket->bytesAvailable() >= 28) {
                socket->readAll();
                socket->write("ACK");
            }
        });
    });

    frmIPNDTCPServer window;
    window.findChild<QLineEdit *>(QStringLiteral("txbAddress"))->setText(QStringLiteral("127.0.0.1"));
    window.findChild<QLineEdit *>(QStringLiteral("txbPort"))->setText(QString::number(receiver.serverPort()));
    window.show();
    // Handles the events of showing the window before the timer starts, so that they do not count.
    QCoreApplication::processEvents();
    window.replay().openFile(file.fileName());

    QElapsedTimer timer;
    timer.start();
    // The receiver's handlers run in this same thread, so they can answer only while events are
    // being processed.
    window.replay().cycle();
    const qint64 cycleMs = timer.elapsed();
    QCoreApplication::processEvents(); // the log box is drawn from the table
    const qint64 shownMs = timer.elapsed();

    // The first line of the box is the newest; printing it shows how the cycle ended.
    const QString top = window.findChild<QPlainTextEdit *>(QStringLiteral("txbLog"))->toPlainText().section(u'\n', 0, 0);
    std::printf("refused lines: %d\ncycle, send included: %lld ms\ncycle and log box drawn: %lld ms\nnewest log line: %s\n",
                refused, cycleMs, shownMs, qPrintable(top));
    return 0;
}
