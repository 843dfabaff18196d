#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <optional>

// The PEM files that TLS is given on the command line, read in one place for ipnd-testgen and
// ipnd-receiver, so that both refuse a file that cannot be used in the same words: the option,
// the path and why ("--tls-ca: cannot read '/x.pem': No such file or directory"). Each program
// puts its own name in front.
namespace TlsFiles {

// Why TLS or one of its files cannot be used, and the refusal that says so.
struct Problem
{
    enum class Kind {
        NoBackend, // this system's Qt has no TLS library
        CannotRead,
        TooLong, // longer than MaxFileBytes
        HoldsNone, // no PEM certificate, or no PEM private key without a passphrase
        KeyTypeNotSupported, // a private key of a type that Qt's TLS cannot take
        KeyMismatch, // the private key is not the certificate's
    };
    Kind kind;
    QString message;
};

// What a file holds, or none and the problem.
template<typename Value>
struct Loaded
{
    Value value;
    std::optional<Problem> problem;
};

// No TLS file is longer: a chain of certificates holds a few kilobytes, and a path such as
// /dev/zero must not be read into memory whole. A file is read only this far and one byte more,
// so that a pipe (--tls-ca <(...)) is read as it comes.
constexpr qint64 MaxFileBytes = 1024 * 1024;

// Whether the option that asks for TLS can have it at all.
std::optional<Problem> backendMissing(const QString &option);
// The certificates of the PEM file at path, in the file's order; at least one.
Loaded<QList<QSslCertificate>> certificates(const QString &option, const QString &path);
// The private key of the PEM file at path, whichever its algorithm; one with a passphrase is none,
// and one of a type that Qt cannot use (Ed25519, Ed448) is refused as such.
Loaded<QSslKey> privateKey(const QString &option, const QString &path);
// Whether key, read from keyPath for option, is the private key of certificate, read from
// certificatePath: a pair that does not match is refused at start rather than in every handshake.
std::optional<Problem> keyMismatch(const QString &option, const QString &keyPath, const QSslKey &key,
                                   const QSslCertificate &certificate, const QString &certificatePath);

} // namespace TlsFiles
