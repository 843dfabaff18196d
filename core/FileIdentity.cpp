#include "core/FileIdentity.h"

#include <QFile>
#include <QFileInfo>

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

FileIdentity::Status statusOf(const struct stat &status)
{
    return {S_ISCHR(status.st_mode), quint64(status.st_dev), quint64(status.st_ino)};
}

} // namespace

FileIdentity FileIdentity::of(const QString &path)
{
    FileIdentity identity;
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) == 0) {
        identity.m_status = statusOf(status);
        return identity;
    }
    // A file not made yet; a symbolic link that leads to one names the file it will make.
    QString target = path;
    for (int hops = 0; hops < 40; ++hops) {
        char link[PATH_MAX];
        const ssize_t length = ::readlink(QFile::encodeName(target).constData(), link, sizeof link - 1);
        if (length <= 0)
            break;
        const QString next = QFile::decodeName(QByteArray(link, qsizetype(length)));
        // A relative link counts from the link's own folder, as the system takes it.
        const qsizetype slash = target.lastIndexOf(u'/');
        target = next.startsWith(u'/') || slash < 0 ? next : target.left(slash + 1) + next;
    }
    // Its folder as the system finds it: symbolic links first, then "..", not the other way
    // round as a tidied text would.
    const qsizetype slash = target.lastIndexOf(u'/');
    const QString folder = slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : target.left(slash);
    char resolved[PATH_MAX];
    if (::realpath(QFile::encodeName(folder).constData(), resolved))
        identity.m_canonicalPath = QFile::decodeName(resolved) + u'/' + target.mid(slash + 1);
    else
        identity.m_canonicalPath = QFileInfo(target).absoluteFilePath();
    return identity;
}

FileIdentity FileIdentity::ofDescriptor(int descriptor)
{
    FileIdentity identity;
    struct stat status = {};
    if (::fstat(descriptor, &status) == 0)
        identity.m_status = statusOf(status);
    return identity;
}

bool FileIdentity::sameAs(const FileIdentity &other) const
{
    if (m_status && other.m_status)
        return !m_status->characterDevice && !other.m_status->characterDevice && m_status->device == other.m_status->device
            && m_status->inode == other.m_status->inode;
    if (m_status || other.m_status)
        return false;
    return !m_canonicalPath.isEmpty() && m_canonicalPath == other.m_canonicalPath;
}
