#pragma once

#include <QString>
#include <QTemporaryDir>

// Certificates made for one test run with the openssl program, in a folder of their own that goes
// with the object: a certificate authority, a server certificate it signed for IP:127.0.0.1,
// IP:::1 and DNS:localhost, a client certificate it signed, and a stranger: a self-signed
// certificate that no test trusts, for the same names. Keys are made anew each time and never
// leave the folder. Besides: an Ed25519 key, and server certificates for other names on demand.
class Certificates
{
public:
    Certificates();

    // Empty when everything was made, else what went wrong.
    QString error() const { return m_error; }

    QString caCertificate() const { return path("ca.pem"); }
    QString serverCertificate() const { return path("server.pem"); }
    QString serverKey() const { return path("server.key"); }
    QString clientCertificate() const { return path("client.pem"); }
    QString clientKey() const { return path("client.key"); }
    QString strangerCertificate() const { return path("stranger.pem"); }
    QString strangerKey() const { return path("stranger.key"); }
    QString ed25519Key() const { return path("ed25519.key"); }

    // A certificate for the server's key, signed by the authority, with that subject
    // ("/CN=127.0.0.1") and those subjectAltName entries ("DNS:a.example,IP:127.0.0.1"; empty:
    // none); empty when it could not be made, and error() says why.
    QString serverCertificateFor(const QString &subject, const QString &altNames);

private:
    QString path(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    bool openssl(const QStringList &arguments);

    QTemporaryDir m_dir;
    QString m_error;
    int m_made = 0; // certificates made by serverCertificateFor
};
