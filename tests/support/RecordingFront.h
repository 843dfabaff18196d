#pragma once

#include "core/Front.h"

#include <QHash>
#include <QStringList>

// A front that keeps every control's text, and every text written to it in order.
class RecordingFront : public Front
{
public:
    QString text(Control control) const override { return m_texts.value(control); }
    void setText(Control control, const QString &text) override
    {
        m_texts[control] = text;
        m_writes[control].append(text);
    }
    QStringList writes(Control control) const { return m_writes.value(control); }

private:
    QHash<Control, QString> m_texts;
    QHash<Control, QStringList> m_writes;
};
