#include "cli/RunSettings.h"

#include "cli/CommandLine.h"
#include "cli/RunOutputs.h"
#include "core/Defaults.h"
#include "link/TlsClientContext.h"
#include "link/TlsFiles.h"
#include "run/ProgressLine.h"
#include "run/Run.h"

#include <QHostAddress>
#include <QHostInfo>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

namespace {

// An address that can be used, from the --bind address if one is given, or a reason why not.
QString addressProblem(const QString &address, const std::optional<QString> &bindAddress)
{
    if (address.trimmed().isEmpty())
        return QStringLiteral("--address: no receiver address given");
    if (!QHostAddress(address).isNull())
        return QString();
    const QHostInfo info = QHostInfo::fromName(address);
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
        return QStringLiteral("--address: '%1' cannot be used: %2").arg(address, info.errorString());
    if (bindAddress) {
        // A connection bound to one family cannot reach an address of the other; the system
        // would only say that the network cannot be reached, or give no reason at all.
        const QAbstractSocket::NetworkLayerProtocol family = QHostAddress(*bindAddress).protocol();
        const QList<QHostAddress> addresses = info.addresses();
        if (std::none_of(addresses.begin(), addresses.end(),
                         [family](const QHostAddress &resolved) { return resolved.protocol() == family; }))
            return QStringLiteral("--bind: the receiver's address '%1' resolves to no %2 address, and '%3' is one")
                .arg(address, family == QAbstractSocket::IPv6Protocol ? QStringLiteral("IPv6") : QStringLiteral("IPv4"),
                     *bindAddress);
    }
    return QString();
}

} // namespace

std::optional<LinkSettings> linkSettingsOf(const CommandLine &commandLine, QString &problem)
{
    LinkSettings settings;
    settings.address = commandLine.address.value_or(QString());
    settings.port = commandLine.port.value_or(QString::number(Defaults::Port));
    settings.replyTimeoutMs = int(commandLine.replyTimeoutSeconds * 1000);
    settings.connectTimeoutMs = int(commandLine.connectTimeoutSeconds * 1000);
    settings.replyEnd.until = commandLine.replyUntil.value_or(QString());
    settings.replyEnd.bytes = commandLine.replyBytes.value_or(0);
    settings.replyEnd.idleMs = commandLine.replyIdleMs.value_or(0);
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
    if (const std::optional<TlsFiles::Problem> missing = TlsFiles::backendMissing(QStringLiteral("--tls"))) {
        problem = missing->message;
        return std::nullopt;
    }
    TlsClientContext::Setup setup;
    if (tls.caFile) {
        const auto authorities = TlsFiles::certificates(QStringLiteral("--tls-ca"), *tls.caFile);
        if (authorities.problem) {
            problem = authorities.problem->message;
            return std::nullopt;
        }
        setup.authorities = authorities.value;
    }
    if (tls.certificateFile) {
        const auto chain = TlsFiles::certificates(QStringLiteral("--tls-cert"), *tls.certificateFile);
        if (chain.problem) {
            problem = chain.problem->message;
            return std::nullopt;
        }
        const auto key = TlsFiles::privateKey(QStringLiteral("--tls-key"), *tls.keyFile);
        if (key.problem) {
            problem = key.problem->message;
            return std::nullopt;
        }
        if (const auto mismatch = TlsFiles::keyMismatch(QStringLiteral("--tls-key"), *tls.keyFile, key.value,
                                                        chain.value.constFirst(), *tls.certificateFile)) {
            problem = mismatch->message;
            return std::nullopt;
        }
        setup.chain = chain.value;
        setup.key = key.value;
    }
    setup.verify = !tls.insecure;
    setup.resume = tls.resume;
    settings.tls = TlsClientContext::make(setup, problem);
    if (!settings.tls)
        return std::nullopt;
    settings.tlsName = tls.name.value_or(QString());
    return settings;
}

std::optional<LinkSettings> linkSettingsForRun(const CommandLine &commandLine)
{
    QString problem = addressProblem(commandLine.address.value_or(QString()), commandLine.bindAddress);
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "ipnd-testgen: %s\n", problem.toLocal8Bit().constData());
        return std::nullopt;
    }
    std::optional<LinkSettings> settings = linkSettingsOf(commandLine, problem);
    if (!settings) {
        std::fprintf(stderr, "ipnd-testgen: %s\n", problem.toLocal8Bit().constData());
        return std::nullopt;
    }
    if (commandLine.tls.insecure)
        std::fputs("ipnd-testgen: warning: --tls-insecure: the receiver's certificate is not checked\n", stderr);
    return settings;
}

bool descriptorsForRun(const CommandLine &commandLine)
{
    rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return true;
    // The soft limit is the one that binds, and any process may raise it to the hard one: a run
    // of thousands of links should not stop at a shell's default of 1024.
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY)
        return true;
    const RunOptions options = runOptionsOf(commandLine);
    const int threads = Run::threadsOf(options);
    const qint64 allowed = Run::linksAllowed(qint64(limit.rlim_cur), threads);
    if (options.connections <= allowed)
        return true;
    // The threads by default follow the connections; fewer, given, may leave room for them all.
    QString fewerThreads;
    if (!commandLine.threads) {
        for (int fewer = threads - 1; fewer >= 1; --fewer) {
            if (options.connections <= Run::linksAllowed(qint64(limit.rlim_cur), fewer)) {
                fewerThreads = QStringLiteral("; --threads %1 leaves room for them").arg(fewer);
                break;
            }
        }
    }
    std::fprintf(stderr,
                 "ipnd-testgen: --connections %d: the descriptor limit of %lld allows at most %lld connections on %d %s%s\n",
                 options.connections, static_cast<long long>(limit.rlim_cur), static_cast<long long>(allowed), threads,
                 threads == 1 ? "thread" : "threads", fewerThreads.toLocal8Bit().constData());
    return false;
}

RunOptions runOptionsOf(const CommandLine &commandLine)
{
    RunOptions options;
    options.rate = commandLine.rate;
    // A send's runner of N starts its share of the frames at its share of the rate.
    if (commandLine.command == CommandLine::Command::Send && commandLine.rate && commandLine.shard)
        options.rate = *commandLine.rate / commandLine.shard->count;
    options.startAtNs = commandLine.startAtNs;
    options.durationSeconds = commandLine.durationSeconds;
    options.connections = commandLine.connections.value_or(1);
    options.threads = commandLine.threads;
    options.tls = commandLine.tls.on;
    // A paced replay starts its records at the rate's times, not a period after each exchange.
    if (commandLine.command == CommandLine::Command::Replay && !commandLine.rate)
        options.restMs = int(commandLine.periodSeconds * 1000);
    if (commandLine.expect) {
        QString error; // the command line has refused a pattern that does not compile
        options.expect = ReplyPattern::compile(*commandLine.expect, error);
    }
    options.record = commandLine.asksForReports();
    options.quiet = commandLine.quiet;
    // Standard output that holds a report is read by a program: the lines go to standard error,
    // where a progress line would only be in their way unless asked for.
    options.progress =
        commandLine.progress.value_or(!standardOutputReport(commandLine) && ProgressLine::byDefault(commandLine.quiet));
    return options;
}

RunSummary::Setup runSetupOf(const CommandLine &commandLine)
{
    RunSummary::Setup setup;
    if (commandLine.command == CommandLine::Command::Send)
        setup.frame = commandLine.frameName;
    setup.tls = commandLine.tls.on;
    setup.expect = commandLine.expect;
    setup.rate = commandLine.rate;
    const QString address = commandLine.address.value_or(QString());
    const QString port = commandLine.port.value_or(QString::number(Defaults::Port));
    setup.receiver = (address.contains(u':') ? u'[' + address + u']' : address) + u':' + port;
    return setup;
}
