#pragma once

#include <QString>
#include <QStringList>

class QTemporaryDir;

// A data file of one-part records, each with its own number, as records.dat in the folder; its
// path, or empty if it cannot be written.
QString writeRecords(const QTemporaryDir &dir, int records);

// A data file of those lines, each ended by CRLF, as name in the folder; its path.
QString writeDataFile(const QTemporaryDir &dir, const QString &name, const QStringList &lines);
