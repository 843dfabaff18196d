#include "core/FileIdentity.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

FileIdentity FileIdentity::of(const QString &path)
{
    FileIdentity identity;
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) == 0) {
        identity.m_exists = true;
        identity.m_characterDevice = S_ISCHR(status.st_mode);
        identity.m_device = quint64(status.st_dev);
        identity.m_inode = quint64(status.st_ino);
        return identity;
    }
    // A file not made yet; a symbolic link that leads to one names the file it will make.
    QFileInfo info(path);
    for (int hops = 0; hops < 40 && info.isSymLink(); ++hops)
        info.setFile(info.symLinkTarget());
    const QString folder = info.absoluteDir().canonicalPath();
    identity.m_canonicalPath = (folder.isEmpty() ? info.absolutePath() : folder) + u'/' + info.fileName();
    return identity;
}

bool FileIdentity::sameAs(const FileIdentity &other) const
{
    if (m_characterDevice || other.m_characterDevice)
        return false;
    if (m_exists != other.m_exists)
        return false;
    if (m_exists)
        return m_device == other.m_device && m_inode == other.m_inode;
    return m_canonicalPath == other.m_canonicalPath;
}
