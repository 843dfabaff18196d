// ipnd-receiver: a reference receiver for testing senders of IPND frames.
#include "Version.h"
#include "core/CommandLineOptions.h"
#include "core/Defaults.h"
#include "core/LinePrinter.h"
#include "core/StopSignals.h"
#include "link/TlsFiles.h"
#include "metrics/MetricsEndpoint.h"
#include "receiver/Receiver.h"
#include "receiver/ReceiverMetrics.h"
#include "receiver/TlsServerContext.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QThread>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// What the options set.
struct Settings
{
    Receiver::Options options;
    QHostAddress address = QHostAddress(QHostAddress::LocalHost);
    quint16 port = Defaults::Port;
    int threads = 1;
    // PEM files, read once every option is taken.
    QString tlsCertificate;
    QString tlsKey;
    QString tlsAuthority;
    std::optional<MetricsEndpoint::Address> metrics;
};

// Splits at the last colon, so that the colons of an IPv6 address stay in the host: "[::1]:50003"
// gives "[::1]", which loses its brackets, and 50003. Text without a colon, or with nothing before
// it, is refused, as is a port above 65535. The host must be a literal address, since setAddress()
// looks up no names.
bool parseListen(const QString &text, QHostAddress &address, quint16 &port)
{
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon <= 0)
        return false;
    QString host = text.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    const uint value = text.mid(colon + 1).toUInt(&ok);
    if (!ok || value > 65535 || !address.setAddress(host))
        return false;
    port = quint16(value);
    return true;
}

// Writes number only on success, so a value that is refused leaves the default in place. toInt()
// also fails on text too large for an int, so 2147483647 passes and 2147483648 does not.
bool wholeNumber(const QString &text, int minimum, int &number)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < minimum)
        return false;
    number = value;
    return true;
}

// A file option's value, which may not be empty; the file is read once every option is taken.
template<QString Settings::*member>
bool keepFile(const QString &value, Settings &settings)
{
    settings.*member = value;
    return !value.isEmpty();
}

struct ReceiverOption
{
    // Its names are the keys by which main() finds the entry, and an empty valueName() marks an
    // option that takes no value.
    QCommandLineOption option;
    QString needs; // said when its value is missing or cannot be used
    // Takes the value (empty for an option without one) into the settings; false when it cannot
    // be used. None for help and the version, which answer before any option is taken.
    bool (*take)(const QString &value, Settings &settings);
};

// Every option, in the order the help lists them; the defaults are those of Receiver::Options
// and of Settings.
QList<ReceiverOption> receiverOptions()
{
    const Receiver::Options defaults;
    const Settings listenDefaults;
    return {
        {QCommandLineOption(QStringList{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help and exit.")),
         QString(), nullptr},
        {QCommandLineOption(QStringList{QStringLiteral("V"), QStringLiteral("version")},
                            QStringLiteral("Show the version and exit.")),
         QString(), nullptr},
        {QCommandLineOption(QStringLiteral("listen"),
                            QStringLiteral("Listen on that address and port: [::1]:%2 for IPv6, port 0 for any free "
                                           "port (default %1:%2).")
                                .arg(listenDefaults.address.toString())
                                .arg(listenDefaults.port),
                            QStringLiteral("ADDRESS:PORT")),
         QStringLiteral("--listen needs ADDRESS:PORT, such as %1:%2")
             .arg(listenDefaults.address.toString())
             .arg(listenDefaults.port),
         [](const QString &value, Settings &settings) { return parseListen(value, settings.address, settings.port); }},
        {QCommandLineOption(
             QStringLiteral("reply"),
             QStringLiteral("The reply to an accepted frame (default %1).").arg(QString::fromLatin1(defaults.reply)),
             QStringLiteral("TEXT")),
         QStringLiteral("--reply needs a text"),
         [](const QString &value, Settings &settings) {
             settings.options.reply = value.toLatin1();
             return true;
         }},
        {QCommandLineOption(
             QStringLiteral("reject-reply"),
             QStringLiteral("The reply to a rejected frame (default %1).").arg(QString::fromLatin1(defaults.rejectReply)),
             QStringLiteral("TEXT")),
         QStringLiteral("--reject-reply needs a text"),
         [](const QString &value, Settings &settings) {
             settings.options.rejectReply = value.toLatin1();
             return true;
         }},
        {QCommandLineOption(QStringLiteral("close-without-reply"),
                            QStringLiteral("Close once the frame is in, without a reply.")),
         QString(),
         [](const QString &, Settings &settings) {
             settings.options.closeWithoutReply = true;
             return true;
         }},
        {QCommandLineOption(QStringLiteral("no-reply"), QStringLiteral("Keep the connection open and never reply.")), QString(),
         [](const QString &, Settings &settings) {
             settings.options.noReply = true;
             return true;
         }},
        {QCommandLineOption(QStringLiteral("delay-ms"),
                            QStringLiteral("Wait N ms before replying (default %1).").arg(defaults.delayMs), QStringLiteral("N")),
         QStringLiteral("--delay-ms needs a whole number of milliseconds"),
         [](const QString &value, Settings &settings) { return wholeNumber(value, 0, settings.options.delayMs); }},
        {QCommandLineOption(QStringLiteral("reply-in-pieces"), QStringLiteral("Reply one byte at a time, 20 ms apart.")),
         QString(),
         [](const QString &, Settings &settings) {
             settings.options.replyInPieces = true;
             return true;
         }},
        {QCommandLineOption(QStringLiteral("jsonl"), QStringLiteral("Print verdicts as JSON lines.")), QString(),
         [](const QString &, Settings &settings) {
             settings.options.jsonLines = true;
             return true;
         }},
        {QCommandLineOption(QStringLiteral("frame-timeout-ms"),
                            QStringLiteral("Judge a frame that stops arriving after N ms (default %1); a TLS "
                                           "handshake not done by then fails.")
                                .arg(defaults.frameTimeoutMs),
                            QStringLiteral("N")),
         QStringLiteral("--frame-timeout-ms needs a whole number of milliseconds above 0"),
         [](const QString &value, Settings &settings) { return wholeNumber(value, 1, settings.options.frameTimeoutMs); }},
        {QCommandLineOption(QStringLiteral("exit-after"), QStringLiteral("Stop after N frames (default: run until stopped)."),
                            QStringLiteral("N")),
         QStringLiteral("--exit-after needs a whole number of frames from 1 to 2147483647"),
         [](const QString &value, Settings &settings) {
             int frames = 0;
             if (!wholeNumber(value, 1, frames))
                 return false;
             settings.options.exitAfter = frames;
             return true;
         }},
        {QCommandLineOption(QStringLiteral("max-connections"),
                            QStringLiteral("Hold at most N connections at once (default %1); more wait in the listen "
                                           "queue until one closes. Those in their TLS handshake count.")
                                .arg(defaults.maxConnections),
                            QStringLiteral("N")),
         QStringLiteral("--max-connections needs a whole number of connections above 0"),
         [](const QString &value, Settings &settings) { return wholeNumber(value, 1, settings.options.maxConnections); }},
        {QCommandLineOption(QStringLiteral("threads"),
                            QStringLiteral("Serve connections on N threads at once, each accepting on the port and "
                                           "holding its share of --max-connections (default 1); verdict lines then come in "
                                           "the order the frames end."),
                            QStringLiteral("N")),
         QStringLiteral("--threads needs a whole number of threads from 1 to 256"),
         [](const QString &value, Settings &settings) {
             return wholeNumber(value, 1, settings.threads) && settings.threads <= 256;
         }},
        {QCommandLineOption(QStringLiteral("tls-cert"),
                            QStringLiteral("Serve TLS on every thread with the PEM certificate in FILE, followed by "
                                           "those that chain it to its authority if any; needs --tls-key."),
                            QStringLiteral("FILE")),
         QStringLiteral("--tls-cert needs a file"), keepFile<&Settings::tlsCertificate>},
        {QCommandLineOption(QStringLiteral("tls-key"),
                            QStringLiteral("The certificate's private key: PEM, RSA, EC or DSA, not encrypted."),
                            QStringLiteral("FILE")),
         QStringLiteral("--tls-key needs a file"), keepFile<&Settings::tlsKey>},
        {QCommandLineOption(QStringLiteral("tls-ca"),
                            QStringLiteral("Ask each client for a certificate and take only one that the PEM "
                                           "certificates in FILE sign (default: ask for none)."),
                            QStringLiteral("FILE")),
         QStringLiteral("--tls-ca needs a file"), keepFile<&Settings::tlsAuthority>},
        {QCommandLineOption(QStringLiteral("metrics"),
                            QStringLiteral("Serve the counts of connections, frames by verdict and kind of refusal, "
                                           "TLS failures and bytes at http://ADDR:PORT/metrics for Prometheus; "
                                           "PORT alone listens on 127.0.0.1, and port 0 on any free port, said on "
                                           "standard error."),
                            QStringLiteral("[ADDR:]PORT")),
         QStringLiteral("--metrics needs PORT, ADDRESS:PORT or [IPv6]:PORT, with a port from 0 to 65535"),
         [](const QString &value, Settings &settings) {
             settings.metrics = MetricsEndpoint::parse(value);
             return settings.metrics.has_value();
         }},
    };
}

// How ipnd-receiver ends, as its help says; main() makes it into the exit status.
enum class ReceiverEnd {
    Clean, // stopped by a stop signal or --exit-after, or the help or the version said
    Refused, // bad usage, a TLS file that cannot be used, or an address that cannot be listened on
    VerdictsFailed, // standard output could not be written: the verdicts are lost
    VerdictsClosed, // standard output was a pipe whose reader left
};

QString usage(const QList<QCommandLineOption> &options)
{
    return QStringLiteral("Usage: ipnd-receiver [--listen ADDRESS:PORT] [--reply TEXT]\n"
                          "                     [--reject-reply TEXT] [--close-without-reply | --no-reply]\n"
                          "                     [--delay-ms N] [--reply-in-pieces] [--jsonl]\n"
                          "                     [--frame-timeout-ms N] [--exit-after N]\n"
                          "                     [--max-connections N] [--threads N]\n"
                          "                     [--tls-cert FILE --tls-key FILE [--tls-ca FILE]]\n"
                          "                     [--metrics [ADDR:]PORT]\n"
                          "Reads one frame per connection by its header (three-digit frame code, four-digit\n"
                          "body length, then that many bytes), checks it (digits, body length, 53 fields),\n"
                          "replies and closes, and prints one verdict line per frame (\"empty connection\"\n"
                          "for a connection that brought nothing), naming the sender by peer=ADDRESS\n"
                          "peer_port=PORT. Over TLS each line ends in tls=VERSION (tls=TLSv1.3), and a\n"
                          "handshake that fails has a line of its own: tls-failed peer=ADDRESS\n"
                          "peer_port=PORT reason=\"...\".\n"
                          "\n"
                          "Options:\n")
        + CommandLineOptions::help(options)
        + QStringLiteral("An option takes its value as the next argument or after '=' (--listen=[::1]:0).\n"
                         "Stops on SIGINT or SIGTERM and prints a summary to standard error.\n"
                         "Exit status: 0 stopped cleanly, 2 bad usage, a TLS file that cannot be used,\n"
                         "an address that cannot be listened on, or verdicts that standard output cannot\n"
                         "take; 141 standard output was a pipe that closed.\n");
}

ReceiverEnd usageError(const QString &reason)
{
    std::fprintf(stderr, "ipnd-receiver: %s\nTry 'ipnd-receiver --help'.\n", reason.toLocal8Bit().constData());
    return ReceiverEnd::Refused;
}

// A verdict that cannot be written stops the receiver: no one would see the frames judged.
void printVerdict(LinePrinter &verdicts, const QString &line)
{
    // Receivers may judge frames in other threads meanwhile; the event loop ends their work.
    if (!verdicts.print(line.toUtf8()))
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

// How a receiver that served ends: cleanly, or on verdicts that could not be written, said before
// its summary; a reader that left is said by the exit status alone, as for a writer that SIGPIPE
// ended.
ReceiverEnd servedEnd(const LinePrinter &verdicts)
{
    const std::optional<StopReason> failed = verdicts.stopReason();
    if (!failed)
        return ReceiverEnd::Clean;
    if (failed->kind() == StopReason::Kind::OutputClosed)
        return ReceiverEnd::VerdictsClosed;
    std::fprintf(stderr, "ipnd-receiver: cannot write the verdicts: %s\n", verdicts.failure().toLocal8Bit().constData());
    return ReceiverEnd::VerdictsFailed;
}

void printNotice(const QString &line)
{
    std::fprintf(stderr, "ipnd-receiver: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

// The address and port as --listen takes them: an IPv6 address in brackets.
QString listenForm(const QHostAddress &address, quint16 port)
{
    const QString host = address.toString();
    return (address.protocol() == QAbstractSocket::IPv6Protocol ? u'[' + host + u']' : host) + u':' + QString::number(port);
}

void announce(const QHostAddress &address, quint16 port)
{
    printNotice(QStringLiteral("listening on ") + listenForm(address, port));
}

ReceiverEnd cannotListen(const Settings &settings, const QString &reason)
{
    std::fprintf(stderr, "ipnd-receiver: cannot listen on %s: %s\n",
                 listenForm(settings.address, settings.port).toLocal8Bit().constData(), reason.toLocal8Bit().constData());
    return ReceiverEnd::Refused;
}

// The TLS context that the files make; none, with the problem, when one of them cannot be used.
std::shared_ptr<const TlsServerContext> tlsContext(const Settings &settings, QString &problem)
{
    if (const std::optional<TlsFiles::Problem> missing = TlsFiles::backendMissing(QStringLiteral("--tls-cert"))) {
        problem = missing->message;
        return nullptr;
    }
    const auto chain = TlsFiles::certificates(QStringLiteral("--tls-cert"), settings.tlsCertificate);
    if (chain.problem) {
        problem = chain.problem->message;
        return nullptr;
    }
    const auto key = TlsFiles::privateKey(QStringLiteral("--tls-key"), settings.tlsKey);
    if (key.problem) {
        problem = key.problem->message;
        return nullptr;
    }
    if (const auto mismatch = TlsFiles::keyMismatch(QStringLiteral("--tls-key"), settings.tlsKey, key.value,
                                                    chain.value.constFirst(), settings.tlsCertificate)) {
        problem = mismatch->message;
        return nullptr;
    }
    TlsServerContext::Setup setup;
    setup.chain = chain.value;
    setup.key = key.value;
    if (!settings.tlsAuthority.isEmpty()) {
        // Those authorities alone, not the system's as well.
        const auto authorities = TlsFiles::certificates(QStringLiteral("--tls-ca"), settings.tlsAuthority);
        if (authorities.problem) {
            problem = authorities.problem->message;
            return nullptr;
        }
        setup.clientAuthorities = authorities.value;
    }
    return TlsServerContext::make(setup, problem);
}

// The --metrics endpoint, listening, if asked for; false after saying why it cannot listen.
bool openMetrics(const Settings &settings, std::unique_ptr<MetricsEndpoint> &endpoint, MetricsEndpoint::Source source)
{
    if (!settings.metrics)
        return true;
    endpoint = std::make_unique<MetricsEndpoint>(std::move(source));
    if (endpoint->listen(*settings.metrics))
        return true;
    printNotice(endpoint->error());
    return false;
}

// Said after the listening line, which tells the receiver's own port.
void announceMetrics(const Settings &settings, const std::unique_ptr<MetricsEndpoint> &endpoint)
{
    if (endpoint)
        printNotice(QStringLiteral("metrics at http://%1/metrics")
                        .arg(MetricsEndpoint::addressText(settings.metrics->host, endpoint->port())));
}

ReceiverEnd serveAlone(const Settings &settings, LinePrinter &verdicts)
{
    Receiver receiver(settings.options);
    QObject::connect(&receiver, &Receiver::verdict, [&verdicts](const QString &line) { printVerdict(verdicts, line); });
    QObject::connect(&receiver, &Receiver::notice, printNotice);
    QObject::connect(&receiver, &Receiver::done, QCoreApplication::instance(), &QCoreApplication::quit);
    if (!receiver.serve(settings.address, settings.port))
        return cannotListen(settings, receiver.errorString());
    std::unique_ptr<MetricsEndpoint> metrics;
    if (!openMetrics(settings, metrics, [&receiver] { return ReceiverMetrics::text(receiver.counts()); }))
        return ReceiverEnd::Refused;
    announce(receiver.serverAddress(), receiver.serverPort());
    announceMetrics(settings, metrics);
    QCoreApplication::exec();
    const ReceiverEnd end = servedEnd(verdicts);
    printNotice(receiver.summary());
    return end;
}

// Listening sockets on one address and port, one for each thread, among which the system spreads
// the connections that come in; empty, with the reason, when one cannot be had.
std::vector<int> sharedListeners(const QHostAddress &address, quint16 &port, int count, QString &reason)
{
    // Sockets that share a port this way would as well share it with another receiver's, without
    // a word; a port that anything else holds is refused first, as a single listener finds it.
    if (port != 0) {
        // The probe's socket closes at the end of this block, which frees the port for the bind
        // calls below. Port 0 needs no probe, as the system then picks a free port.
        QTcpServer probe;
        if (!probe.listen(address, port)) {
            reason = probe.errorString();
            return {};
        }
    }
    // Whatever is not plain IPv4 gets an IPv6 socket. That includes AnyIPProtocol, for which
    // IPV6_V6ONLY is switched off below so that the one socket takes IPv4 connections too.
    const bool v6 = address.protocol() != QAbstractSocket::IPv4Protocol;
    std::vector<int> sockets;
    for (int i = 0; i < count; ++i) {
        sockaddr_storage storage{};
        socklen_t length = 0;
        if (v6) {
            auto &where = reinterpret_cast<sockaddr_in6 &>(storage);
            where.sin6_family = AF_INET6;
            where.sin6_port = htons(port);
            const Q_IPV6ADDR bytes = address.toIPv6Address();
            // Q_IPV6ADDR holds its sixteen bytes in network order already and is copied as it is;
            // toIPv4Address() gives a number in host order, which needs htonl().
            std::memcpy(&where.sin6_addr, &bytes, sizeof where.sin6_addr);
            length = sizeof where;
        } else {
            auto &where = reinterpret_cast<sockaddr_in &>(storage);
            where.sin_family = AF_INET;
            where.sin_port = htons(port);
            where.sin_addr.s_addr = htonl(address.toIPv4Address());
            length = sizeof where;
        }
        // Non-blocking, so that an accept on a queue that turns out to be empty returns instead of
        // stalling the thread's event loop.
        const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int yes = 1;
        const int no = 0;
        // SO_REUSEPORT has to be set on each of the sockets, and before its bind, or binding the
        // next one to the same port would fail. SO_REUSEADDR lets a restarted receiver bind while
        // connections of the last run linger in TIME_WAIT. The chain stops at the first call that
        // fails, so errno is still that call's.
        if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0
            || ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes) != 0
            || (address.protocol() == QAbstractSocket::AnyIPProtocol
                && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no) != 0)
            || ::bind(fd, reinterpret_cast<sockaddr *>(&storage), length) != 0 || ::listen(fd, SOMAXCONN) != 0) {
            // Read before the close() calls, which may change errno.
            reason = QString::fromLocal8Bit(std::strerror(errno));
            // This descriptor is not in sockets yet, so it is closed on its own. The caller gets
            // all the listeners or none.
            if (fd >= 0)
                ::close(fd);
            for (const int opened : sockets)
                ::close(opened);
            return {};
        }
        // With port 0 the system gives the first socket a port, and storing it in port makes the
        // later ones bind to the same: if the first gets 41234, the second asks for 41234. The
        // caller sees the number too, as port is a reference.
        if (port == 0 && ::getsockname(fd, reinterpret_cast<sockaddr *>(&storage), &length) == 0)
            port = ntohs(v6 ? reinterpret_cast<sockaddr_in6 &>(storage).sin6_port
                            : reinterpret_cast<sockaddr_in &>(storage).sin_port);
        sockets.push_back(fd);
    }
    return sockets;
}

// One receiver for each thread, each with an event loop of its own and a listening socket of its
// own on the same port; they share the count of frames towards --exit-after.
ReceiverEnd serveOnThreads(const Settings &settings, LinePrinter &verdicts)
{
    quint16 port = settings.port;
    QString reason;
    const std::vector<int> listeners = sharedListeners(settings.address, port, settings.threads, reason);
    if (listeners.empty())
        return cannotListen(settings, reason);
    Receiver::Shared shared;
    shared.maxConnections = settings.options.maxConnections;
    std::vector<std::pair<QThread *, Receiver *>> served;
    bool serving = true;
    for (const int listener : listeners) {
        // The connections allowed are shared out as evenly as they go, summing to the limit.
        Receiver::Options each = settings.options;
        const int number = int(served.size());
        each.maxConnections = settings.options.maxConnections / settings.threads
            + (number < settings.options.maxConnections % settings.threads ? 1 : 0);
        auto *thread = new QThread;
        auto *receiver = new Receiver(each, shared);
        receiver->moveToThread(thread);
        // Lines are printed whole by whichever thread judged the frame.
        QObject::connect(
            receiver, &Receiver::verdict, receiver, [&verdicts](const QString &line) { printVerdict(verdicts, line); },
            Qt::DirectConnection);
        QObject::connect(receiver, &Receiver::notice, receiver, printNotice, Qt::DirectConnection);
        QObject::connect(receiver, &Receiver::done, QCoreApplication::instance(), &QCoreApplication::quit);
        thread->start();
        bool listening = false;
        QMetaObject::invokeMethod(
            receiver, [receiver, listener] { return receiver->serve(listener); }, Qt::BlockingQueuedConnection, &listening);
        serving = serving && listening;
        if (!listening)
            reason = receiver->errorString();
        served.emplace_back(thread, receiver);
    }
    ReceiverEnd end = ReceiverEnd::Refused;
    std::unique_ptr<MetricsEndpoint> metrics;
    // A scrape adds up what each receiver has counted, taken in its own thread.
    const auto counted = [&served] {
        Receiver::Counts total;
        for (const auto &[thread, receiver] : served)
            QMetaObject::invokeMethod(
                receiver, [receiver = receiver, &total] { total += receiver->counts(); }, Qt::BlockingQueuedConnection);
        return ReceiverMetrics::text(total);
    };
    if (!serving) {
        cannotListen(settings, reason);
    } else if (openMetrics(settings, metrics, counted)) {
        announce(settings.address, port);
        announceMetrics(settings, metrics);
        QCoreApplication::exec();
    } else {
        serving = false;
    }
    Receiver::Counts total;
    for (const auto &[thread, receiver] : served) {
        // Each receiver ends in its own thread, which then ends.
        QMetaObject::invokeMethod(
            receiver,
            [receiver = receiver, &total] {
                total += receiver->counts();
                delete receiver;
            },
            Qt::BlockingQueuedConnection);
        thread->quit();
        thread->wait();
        delete thread;
    }
    if (serving) {
        end = servedEnd(verdicts);
        printNotice(total.summary(settings.options.tls != nullptr));
    }
    return end;
}

ReceiverEnd runReceiver(int &argc, char *argv[])
{
    // Qt's own event dispatcher wakes less often than GLib's when connections come and go.
    if (qEnvironmentVariableIsEmpty("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    const QList<ReceiverOption> table = receiverOptions();
    QList<QCommandLineOption> options;
    QHash<QString, const ReceiverOption *> byName;
    for (const ReceiverOption &entry : table) {
        options.append(entry.option);
        for (const QString &name : entry.option.names())
            byName.insert(name, &entry);
    }
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions(options);
    const QStringList arguments = QCoreApplication::arguments();
    const bool parsed = parser.parse(arguments);

    // Whatever else the line holds, it asks for help or the version.
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(usage(options).toLocal8Bit().constData(), stdout);
        return ReceiverEnd::Clean;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("ipnd-receiver %s\n", IPND_VERSION_STRING);
        return ReceiverEnd::Clean;
    }
    if (!parsed) {
        const CommandLineOptions::Problem problem = CommandLineOptions::problem(parser, options, arguments);
        switch (problem.kind) {
        case CommandLineOptions::Problem::Kind::UnknownOption:
            return usageError(QStringLiteral("unknown option '%1'").arg(problem.written));
        case CommandLineOptions::Problem::Kind::ValueMissing: return usageError(byName.value(problem.name)->needs);
        case CommandLineOptions::Problem::Kind::ValueNotAllowed:
            return usageError(QStringLiteral("%1 takes no value").arg(problem.written));
        case CommandLineOptions::Problem::Kind::None: break;
        }
        return usageError(parser.errorText());
    }
    if (!parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));

    // Each value in the order given, so that the first one that cannot be used is the one named.
    Settings settings;
    QHash<QString, qsizetype> taken;
    for (const QString &name : parser.optionNames()) {
        const ReceiverOption &entry = *byName.value(name);
        const QString value = entry.option.valueName().isEmpty() ? QString() : parser.values(name).at(taken[name]++);
        if (entry.take && !entry.take(value, settings))
            return usageError(entry.needs);
    }
    if (settings.options.closeWithoutReply && settings.options.noReply)
        return usageError(QStringLiteral("--close-without-reply and --no-reply exclude each other"));
    // The connections are shared out over the threads, each holding one at least: fewer would
    // let the process hold more than asked.
    if (settings.options.maxConnections < settings.threads)
        return usageError(
            QStringLiteral("--max-connections %1 is fewer than --threads %2: each thread holds one connection at least")
                .arg(settings.options.maxConnections)
                .arg(settings.threads));
    if (settings.tlsCertificate.isEmpty() != settings.tlsKey.isEmpty())
        return usageError(QStringLiteral("--tls-cert and --tls-key go together"));
    if (!settings.tlsAuthority.isEmpty() && settings.tlsCertificate.isEmpty())
        return usageError(QStringLiteral("--tls-ca needs --tls-cert and --tls-key"));
    if (!settings.tlsCertificate.isEmpty()) {
        QString problem;
        settings.options.tls = tlsContext(settings, problem);
        if (!settings.options.tls) {
            printNotice(problem);
            return ReceiverEnd::Refused;
        }
    }

    // The stop runs in the event loop, which then prints the summary.
    const StopSignals stopSignals{SIGINT, SIGTERM};
    if (!stopSignals.isCatching())
        return ReceiverEnd::Refused;
    QObject::connect(&stopSignals, &StopSignals::arrived, &app, &QCoreApplication::quit);

    LinePrinter verdicts(LinePrinter::Flush::EachLine);
    return settings.threads == 1 ? serveAlone(settings, verdicts) : serveOnThreads(settings, verdicts);
}

} // namespace

int main(int argc, char *argv[])
{
    switch (runReceiver(argc, argv)) {
    case ReceiverEnd::Clean: return 0;
    case ReceiverEnd::Refused:
    case ReceiverEnd::VerdictsFailed: break;
    case ReceiverEnd::VerdictsClosed: return 128 + SIGPIPE;
    }
    return 2;
}
