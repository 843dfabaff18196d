#pragma once

#include "core/Front.h"
#include "replay/OpenFileDialog.h"

#include <QHash>

// The controls' texts without a window.
class HeadlessFront : public Front
{
public:
    QString text(Control control) const override { return m_texts.value(control); }
    void setText(Control control, const QString &text) override { m_texts[control] = text; }

private:
    QHash<Control, QString> m_texts;
};

// Without a window the data file is named on the command line; the dialog is never answered.
class NoDialog : public OpenFileDialog
{
public:
    void setDialogTitle(const QString &) override { }
    void setFileName(const QString &fileName) override { m_fileName = fileName; }
    QString FileName() const override { return m_fileName; }
    void setCancelError(bool) override { }
    void setFilter(const QString &) override { }
    bool ShowOpen() override { return false; }

private:
    QString m_fileName;
};
