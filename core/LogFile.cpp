#include "core/LogFile.h"

#include <QDate>

QString LogFile::open(const QString &path)
{
    if (const QString problem = m_channel.open(path, OutputChannel::Mode::Append); !problem.isEmpty())
        return QStringLiteral("cannot open the log file '%1': %2").arg(path, problem);
    return {};
}

bool LogFile::append(const QString &line)
{
    if (!m_channel.isOpen())
        return false;
    // The line holds the time of day; the date makes a long run's history readable.
    return m_channel.write((QDate::currentDate().toString(Qt::ISODate) + u' ' + line + u'\n').toUtf8());
}
