#pragma once

#include <QString>
#include <QStringList>

class OpenFileDialog;

// Shows the dialog preset to Source; on an accepted file, Source becomes its full path and the
// result is true. A cancel leaves Source as it was.
bool OpenDialogBox(OpenFileDialog &CommonDialog, const QString &Title, QString &Source, const QString &FilterText);

// "Data file (*.dat)|*.dat|All (*.*)|*.*" as name filters: "Data file (*.dat)", "All (*.*)".
QStringList nameFiltersFromFilterList(const QString &filterList);

// The data file path that a dialog starts with. On systems without drive letters the drive is
// dropped and backslashes become slashes: "c:\logs\logs\ipnd.dat" is "/logs/logs/ipnd.dat".
QString pathForThisSystem(const QString &windowsPath);
QString defaultDataFilePath();
