#pragma once

#include <QString>

#include <optional>

// Which file a path names, so that two spellings of one file (a symbolic or hard link, "./X")
// are known as one: an existing file by its device and inode, a file not made yet by its
// canonical folder and name. Character devices (/dev/null, a terminal) are shared freely.
class FileIdentity
{
public:
    struct Status
    {
        bool characterDevice = false;
        quint64 device = 0;
        quint64 inode = 0;
    };

    static FileIdentity of(const QString &path);
    // The file an open descriptor writes to, standard output say; nothing if it has none.
    static FileIdentity ofDescriptor(int descriptor);

    // Whether writing to one would write to, or replace, the other.
    bool sameAs(const FileIdentity &other) const;

private:
    std::optional<Status> m_status; // an existing file
    QString m_canonicalPath; // a file that does not exist yet
};
