#include "frmIPNDTCPServer.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ipnd-testgen"));
    QApplication::setApplicationVersion(QStringLiteral(IPND_VERSION_STRING));

    frmIPNDTCPServer window;
    window.show();
    return app.exec();
}
