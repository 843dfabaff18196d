#pragma once

#include <QString>

class OpenFileDialog;

// Shows the dialog preset to Source; on an accepted file, Source becomes its full path and the
// result is true. A cancel leaves Source as it was.
bool OpenDialogBox(OpenFileDialog &CommonDialog, const QString &Title, QString &Source, const QString &FilterText);

// The data file path that a dialog starts with, from the Windows path that operators know it by:
// the drive is dropped and backslashes become slashes, "c:\logs\logs\ipnd.dat" is
// "/logs/logs/ipnd.dat".
QString pathForThisSystem(const QString &windowsPath);
QString defaultDataFilePath();
