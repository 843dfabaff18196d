// Renders the window after one exchange with a receiver in this process on 127.0.0.1, for the
// README: window-screenshot OUTPUT.png
#include "gui/frmIPNDTCPServer.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

// The server, the window and both timers share one event loop, so no connection, click or grab
// happens until app.exec() runs; the second timer ends it.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 2) {
        fprintf(stderr, "usage: window-screenshot OUTPUT.png\n");
        return 2;
    }

    QTcpServer receiver;
    // Port 0 lets the system pick a free port, which serverPort() later supplies to the window.
    receiver.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&receiver, &QTcpServer::newConnection, [&receiver] {
        QTcpSocket *socket = receiver.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
            // TCP may deliver the data in pieces: after 200 bytes nothing is read, they stay
            // buffered, and a later readyRead checks the total again.
            if (socket->bytesAvailable() >= 311) {
                socket->readAll();
                socket->write("0001 RECORD ACCEPTED");
            }
        });
    });

    frmIPNDTCPServer window;
    window.findChild<QLineEdit *>(QStringLiteral("txbAddress"))->setText(QStringLiteral("127.0.0.1"));
    window.findChild<QLineEdit *>(QStringLiteral("txbPort"))->setText(QString::number(receiver.serverPort()));
    window.show();

    QTimer::singleShot(100, [&window] { window.findChild<QPushButton *>(QStringLiteral("cmdStandard"))->click(); });
    // Both delays count from about the same moment, leaving some 900 ms after the click for the
    // reply to show.
    QTimer::singleShot(1000, [&window, &argv] {
        window.grab().save(QString::fromLocal8Bit(argv[1]));
        QApplication::quit();
    });
    return app.exec();
}
