#include "replay/OpenDialogBox.h"

#include "replay/OpenFileDialog.h"

bool OpenDialogBox(OpenFileDialog &CommonDialog, const QString &Title, QString &Source, const QString &FilterText)
{
    CommonDialog.setDialogTitle(Title);
    CommonDialog.setFileName(Source);
    CommonDialog.setCancelError(true);
    CommonDialog.setFilter(FilterText);
    if (!CommonDialog.ShowOpen())
        return false;
    // An accepted dialog without a file name counts as a cancel, so the caller's path is not
    // overwritten with an empty one.
    const QString chosen = CommonDialog.FileName();
    if (chosen.isEmpty())
        return false;
    Source = chosen;
    return true;
}

QString pathForThisSystem(const QString &windowsPath)
{
    QString path = windowsPath;
    if (path.size() >= 2 && path.at(1) == u':' && path.at(0).isLetter())
        path.remove(0, 2);
    path.replace(u'\\', u'/');
    return path;
}

QString defaultDataFilePath()
{
    return pathForThisSystem(QStringLiteral("c:\\logs\\logs\\ipnd.dat"));
}
