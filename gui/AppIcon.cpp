#include "gui/AppIcon.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>

namespace {

// Drawn on a 32-unit grid and scaled, so both sizes keep the same proportions.
QPixmap monitor(int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);

    QPainter painter(&image);
    painter.scale(size / 32.0, size / 32.0);
    painter.setPen(Qt::NoPen);

    const QColor black(0, 0, 0), grey(128, 128, 128), silver(192, 192, 192), navy(0, 0, 128),
        teal(0, 128, 128), white(255, 255, 255);

    painter.fillRect(QRect(2, 2, 28, 21), black);   // cabinet outline
    painter.fillRect(QRect(3, 3, 26, 19), silver);  // cabinet
    painter.fillRect(QRect(5, 5, 22, 15), black);   // screen bezel
    painter.fillRect(QRect(6, 6, 20, 13), navy);    // screen
    painter.fillRect(QRect(8, 8, 10, 2), teal);     // text on the screen
    painter.fillRect(QRect(8, 12, 14, 2), teal);
    painter.fillRect(QRect(8, 16, 6, 1), white);    // cursor line
    painter.fillRect(QRect(13, 23, 6, 3), grey);    // neck
    painter.fillRect(QRect(7, 26, 18, 4), black);   // foot outline
    painter.fillRect(QRect(8, 27, 16, 2), silver);  // foot
    return QPixmap::fromImage(image);
}

} // namespace

QIcon appIcon()
{
    QIcon icon;
    icon.addPixmap(monitor(32));
    icon.addPixmap(monitor(16));
    return icon;
}
