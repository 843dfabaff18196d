/*
 * Writes small data files into a test's temporary folder and returns their paths. Text goes out as
 * Latin-1, one byte per character, and an existing file of the same name is replaced.
 */
#include "support/DataFiles.h"

#include <QFile>
#include <QTemporaryDir>

QString writeRecords(const QTemporaryDir &dir, int records)
{
    QFile file(dir.filePath(QStringLiteral("records.dat")));
    if (!file.open(QIODevice::WriteOnly))
        return {};
    // The number is padded to five digits: record 7 becomes "00101013|42|record 00007".
    for (int i = 0; i < records; ++i)
        file.write(QStringLiteral("00101013|42|record %1\n").arg(i, 5, 10, QLatin1Char('0')).toLatin1());
    return file.fileName();
}

QString writeDataFile(const QTemporaryDir &dir, const QString &name, const QStringList &lines)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly))
        return {};
    for (const QString &line : lines)
        file.write(line.toLatin1() + "\r\n");
    return file.fileName();
}
