#pragma once

#include <QPlainTextEdit>

// The window's reply and log boxes: plain text wrapped at the box's width, Tab moving on to the
// next control. At a fractional scale (QT_SCALE_FACTOR=1.5) the style's bottom frame line can fall
// on a device row that the text area then paints over, and the box would show no bottom border:
// the line is drawn again on the box's last device row.
class MultiLineBox : public QPlainTextEdit
{
    Q_OBJECT

public:
    MultiLineBox(Qt::ScrollBarPolicy verticalScrollBar, QWidget *parent);

protected:
    bool event(QEvent *event) override;

private:
    void drawBottomLineOnLastRow();
};
