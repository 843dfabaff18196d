#include "gui/MultiLineBox.h"

#include <QPainter>

#include <cmath>

MultiLineBox::MultiLineBox(Qt::ScrollBarPolicy verticalScrollBar, QWidget *parent)
    : QPlainTextEdit(parent)
{
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(verticalScrollBar);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
}

bool MultiLineBox::event(QEvent *event)
{
    // The box's own paint event draws its frame; the text area, a child, paints after it.
    const bool handled = QPlainTextEdit::event(event);
    if (event->type() == QEvent::Paint)
        drawBottomLineOnLastRow();
    return handled;
}

void MultiLineBox::drawBottomLineOnLastRow()
{
    const qreal ratio = devicePixelRatioF();
    const qreal top = mapTo(window(), QPoint(0, 0)).y();
    // The style's bottom line begins where the text area ends: on a whole device row it is left
    // to the line, on a part of one the text area paints that row.
    const qreal lineAt = (top + height() - 1) * ratio;
    const qreal lineRow = std::floor(lineAt);
    const qreal lastRow = std::ceil((top + height()) * ratio) - 1;
    if (lineAt == lineRow || lastRow <= lineRow)
        return;
    QPainter painter(this);
    const qreal shift = (lastRow - lineRow) / ratio;
    painter.setClipRect(QRectF(0, height() - 1, width(), 1));
    painter.translate(0, shift);
    drawFrame(&painter);
}
