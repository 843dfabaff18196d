#pragma once

#include <QHostAddress>
#include <QSslConfiguration>
#include <QString>

#include <optional>

struct CommandLine;

// Where and how the links of a run reach the receiver, read once from the command line: the
// TLS files are loaded here, so that one that cannot be used is refused before any frame.
struct LinkSettings
{
    QString address;
    QString port;
    int replyTimeoutMs = 10000;
    int connectTimeoutMs = 10000;
    QHostAddress bindAddress; // null: the system's choice
    std::optional<QSslConfiguration> tls;
    QString tlsName; // the name the receiver's certificate must hold; empty: the address

    // The settings, or none with the reason in problem.
    static std::optional<LinkSettings> of(const CommandLine &commandLine, QString &problem);
    // The same for a run: the reason goes to standard error, as does the warning that
    // --tls-insecure checks nothing.
    static std::optional<LinkSettings> forRun(const CommandLine &commandLine);
};
