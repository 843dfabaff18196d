#include "core/LogFile.h"

#include <QDate>

QString LogFile::open(const QString &path)
{
    m_file.setFileName(path);
    if (m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return {};
    return QStringLiteral("cannot open the log file '%1': %2").arg(path, m_file.errorString());
}

void LogFile::append(const QString &line)
{
    if (!m_file.isOpen())
        return;
    // The line holds the time of day; the date makes a long run's history readable.
    m_file.write((QDate::currentDate().toString(Qt::ISODate) + u' ' + line + u'\n').toUtf8());
    m_file.flush();
}
