#include "gui/AppIcon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace {

// The drawing's grid: every edge in the SVG lies on a whole unit of it.
constexpr int gridSize = 32;

} // namespace

QImage appIconImage(int size)
{
    // Rendered at a whole multiple of the grid, where every edge falls between two pixels, then
    // scaled pixel for pixel: a 16-pixel icon keeps the crisp edges of the picture instead of
    // the blur of half units.
    const int drawnSize = (size + gridSize - 1) / gridSize * gridSize;
    QImage image(drawnSize, drawnSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(QStringLiteral(":/icons/ipnd-testgen.svg"));
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    return drawnSize == size ? image : image.scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

QIcon appIcon()
{
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64})
        icon.addPixmap(QPixmap::fromImage(appIconImage(size)));
    return icon;
}
