#pragma once

#include <QString>

// Which file a path names, so that two spellings of one file (a symbolic or hard link, "./X")
// are known as one: an existing file by its device and inode, a file not made yet by its
// canonical folder and name. Character devices (/dev/null, a terminal) are shared freely.
class FileIdentity
{
public:
    static FileIdentity of(const QString &path);

    bool isCharacterDevice() const { return m_characterDevice; }
    // Whether writing to one path would write to, or replace, the other.
    bool sameAs(const FileIdentity &other) const;

private:
    bool m_exists = false;
    bool m_characterDevice = false;
    quint64 m_device = 0;
    quint64 m_inode = 0;
    QString m_canonicalPath; // a file that does not exist yet
};
