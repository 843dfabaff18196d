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
        HoldsNone, // no PEM certificate, or no PEM private key without a passphrase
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

// Whether the option that asks for TLS can have it at all.
std::optional<Problem> backendMissing(const QString &option);
// The certificates of the PEM file at path, in the file's order; at least one.
Loaded<QList<QSslCertificate>> certificates(const QString &option, const QString &path);
// The private key of the PEM file at path, whichever its algorithm; one with a passphrase is none.
Loaded<QSslKey> privateKey(const QString &option, const QString &path);

} // namespace TlsFiles
