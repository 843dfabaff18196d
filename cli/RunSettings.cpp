#include "cli/RunSettings.h"

#include "cli/CommandLine.h"
#include "core/Defaults.h"
#include "run/ProgressLine.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>

#include <cstdio>

namespace {

// The certificates of a PEM file; none, with the reason, when it holds none.
QList<QSslCertificate> certificatesOf(const QString &option, const QString &path, QString &problem)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        problem = QStringLiteral("%1: cannot read '%2': %3").arg(option, path, file.errorString());
        return {};
    }
    QList<QSslCertificate> certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (certificates.isEmpty())
        problem = QStringLiteral("%1: '%2' holds no PEM certificate").arg(option, path);
    return certificates;
}

// The private key of a PEM file, whichever its algorithm.
QSslKey keyOf(const QString &path, QString &problem)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        problem = QStringLiteral("--tls-key: cannot read '%1': %2").arg(path, file.errorString());
        return {};
    }
    const QByteArray pem = file.readAll();
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
        QSslKey key(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull())
            return key;
    }
    problem = QStringLiteral("--tls-key: '%1' holds no PEM private key without a passphrase").arg(path);
    return {};
}

} // namespace

std::optional<LinkSettings> linkSettingsOf(const CommandLine &commandLine, QString &problem)
{
    LinkSettings settings;
    settings.address = commandLine.address.value_or(QString());
    settings.port = commandLine.port.value_or(QString::number(Defaults::Port));
    settings.replyTimeoutMs = int(commandLine.replyTimeoutSeconds * 1000);
    settings.connectTimeoutMs = int(commandLine.connectTimeoutSeconds * 1000);
    if (commandLine.bindAddress) {
        settings.bindAddress = QHostAddress(*commandLine.bindAddress);
        // A receiver given by its address is reached in its own family only.
        const QHostAddress receiver(settings.address);
        if (!receiver.isNull() && receiver.protocol() != settings.bindAddress.protocol()) {
            problem = QStringLiteral("--bind: '%1' and the receiver's address '%2' are not of one family (IPv4, IPv6)")
                          .arg(*commandLine.bindAddress, settings.address);
            return std::nullopt;
        }
    }
    const CommandLine::Tls &tls = commandLine.tls;
    if (!tls.on)
        return settings;
    if (!QSslSocket::supportsSsl()) {
        problem = QStringLiteral("--tls: this system's Qt has no TLS backend (%1)").arg(QSslSocket::activeBackend());
        return std::nullopt;
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    if (tls.caFile) {
        const QList<QSslCertificate> authorities = certificatesOf(QStringLiteral("--tls-ca"), *tls.caFile, problem);
        if (authorities.isEmpty())
            return std::nullopt;
        configuration.setCaCertificates(authorities);
    }
    if (tls.certificateFile) {
        const QList<QSslCertificate> chain = certificatesOf(QStringLiteral("--tls-cert"), *tls.certificateFile, problem);
        if (chain.isEmpty())
            return std::nullopt;
        const QSslKey key = keyOf(*tls.keyFile, problem);
        if (key.isNull())
            return std::nullopt;
        configuration.setLocalCertificateChain(chain);
        configuration.setPrivateKey(key);
    }
    if (tls.insecure)
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    settings.tls = configuration;
    settings.tlsName = tls.name.value_or(QString());
    return settings;
}

std::optional<LinkSettings> linkSettingsForRun(const CommandLine &commandLine)
{
    QString problem;
    std::optional<LinkSettings> settings = linkSettingsOf(commandLine, problem);
    if (!settings) {
        std::fprintf(stderr, "ipnd-testgen: %s\n", problem.toLocal8Bit().constData());
        return std::nullopt;
    }
    if (commandLine.tls.insecure)
        std::fputs("ipnd-testgen: warning: --tls-insecure: the receiver's certificate is not checked\n", stderr);
    return settings;
}

RunOptions runOptionsOf(const CommandLine &commandLine)
{
    RunOptions options;
    options.rate = commandLine.rate;
    options.durationSeconds = commandLine.durationSeconds;
    options.connections = commandLine.connections.value_or(1);
    options.threads = commandLine.threads;
    // A paced replay starts its records at the rate's times, not a period after each exchange.
    if (commandLine.command == CommandLine::Command::Replay && !commandLine.rate)
        options.restMs = int(commandLine.periodSeconds * 1000);
    if (commandLine.expect) {
        QString error; // the command line has refused a pattern that does not compile
        options.expect = ReplyPattern::compile(*commandLine.expect, error);
    }
    options.record = commandLine.asksForReports();
    options.quiet = commandLine.quiet;
    options.progress = commandLine.progress.value_or(ProgressLine::byDefault(commandLine.quiet));
    return options;
}
