// ipnd-receiver: a reference receiver for testing senders of IPND frames.
#include "receiver/Receiver.h"
#include "Version.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

const char Usage[] =
    "Usage: ipnd-receiver [--listen ADDRESS:PORT] [--reply TEXT] [--reject-reply TEXT]\n"
    "                     [--close-without-reply | --no-reply] [--delay-ms N] [--reply-in-pieces]\n"
    "                     [--jsonl] [--frame-timeout-ms N] [--exit-after N] [--max-connections N]\n"
    "Reads one frame per connection by its header (three-digit frame code, four-digit body\n"
    "length, then that many bytes), checks it (digits, body length, 53 fields), replies and\n"
    "closes, and prints one verdict line per frame (\"empty connection\" for a connection that\n"
    "brought nothing). Listens on 127.0.0.1:50003 by default; replies \"ACK\" to an accepted\n"
    "frame and \"NAK\" to a rejected one.\n"
    "  --close-without-reply  close once the frame is in, without a reply\n"
    "  --no-reply             keep the connection open and never reply\n"
    "  --delay-ms N           wait N ms before replying\n"
    "  --reply-in-pieces      reply one byte at a time, 20 ms apart\n"
    "  --jsonl                print verdicts as JSON lines\n"
    "  --frame-timeout-ms N   judge a frame that stops arriving after N ms (default 5000)\n"
    "  --exit-after N         stop after N frames\n"
    "  --max-connections N    hold at most N connections at once (default 256); more wait\n"
    "                         in the listen queue until one closes\n"
    "Stops on SIGINT or SIGTERM and prints a summary to standard error.\n"
    "Exit status: 0 stopped cleanly, 2 bad usage or the address cannot be listened on.\n";

int usageError(const QString &reason)
{
    std::fprintf(stderr, "ipnd-receiver: %s\nTry 'ipnd-receiver --help'.\n", reason.toLocal8Bit().constData());
    return 2;
}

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

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    Receiver::Options options;
    QHostAddress address(QHostAddress::LocalHost);
    quint16 port = 50003;

    const QStringList arguments = QCoreApplication::arguments().mid(1);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString argument = arguments.at(i);
        const auto value = [&](QString &out) {
            if (i + 1 >= arguments.size())
                return false;
            out = arguments.at(++i);
            return true;
        };
        const auto number = [&](int &out) {
            QString text;
            bool ok = false;
            if (!value(text))
                return false;
            out = text.toInt(&ok);
            return ok && out >= 0;
        };
        QString text;
        int n = 0;
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            std::fputs(Usage, stdout);
            return 0;
        } else if (argument == QLatin1String("--version")) {
            std::printf("ipnd-receiver %s\n", IPND_VERSION_STRING);
            return 0;
        } else if (argument == QLatin1String("--listen")) {
            if (!value(text) || !parseListen(text, address, port))
                return usageError(QStringLiteral("--listen needs ADDRESS:PORT, such as 127.0.0.1:50003"));
        } else if (argument == QLatin1String("--reply")) {
            if (!value(text))
                return usageError(QStringLiteral("--reply needs a text"));
            options.reply = text.toLatin1();
        } else if (argument == QLatin1String("--reject-reply")) {
            if (!value(text))
                return usageError(QStringLiteral("--reject-reply needs a text"));
            options.rejectReply = text.toLatin1();
        } else if (argument == QLatin1String("--close-without-reply")) {
            options.closeWithoutReply = true;
        } else if (argument == QLatin1String("--no-reply")) {
            options.noReply = true;
        } else if (argument == QLatin1String("--reply-in-pieces")) {
            options.replyInPieces = true;
        } else if (argument == QLatin1String("--jsonl")) {
            options.jsonLines = true;
        } else if (argument == QLatin1String("--delay-ms")) {
            if (!number(options.delayMs))
                return usageError(QStringLiteral("--delay-ms needs a whole number of milliseconds"));
        } else if (argument == QLatin1String("--frame-timeout-ms")) {
            if (!number(options.frameTimeoutMs) || options.frameTimeoutMs == 0)
                return usageError(QStringLiteral("--frame-timeout-ms needs a whole number of milliseconds above 0"));
        } else if (argument == QLatin1String("--exit-after")) {
            if (!number(n) || n == 0)
                return usageError(QStringLiteral("--exit-after needs a whole number of frames above 0"));
            options.exitAfter = n;
        } else if (argument == QLatin1String("--max-connections")) {
            if (!number(options.maxConnections) || options.maxConnections == 0)
                return usageError(QStringLiteral("--max-connections needs a whole number of connections above 0"));
        } else {
            return usageError(QStringLiteral("unknown option '%1'").arg(argument));
        }
    }
    if (options.closeWithoutReply && options.noReply)
        return usageError(QStringLiteral("--close-without-reply and --no-reply exclude each other"));

    Receiver receiver(options);
    QObject::connect(&receiver, &Receiver::verdict, [](const QString &line) {
        std::fprintf(stdout, "%s\n", line.toUtf8().constData());
        std::fflush(stdout);
    });
    QObject::connect(&receiver, &Receiver::notice, [](const QString &line) {
        std::fprintf(stderr, "ipnd-receiver: %s\n", line.toLocal8Bit().constData());
        std::fflush(stderr);
    });
    if (!receiver.listen(address, port)) {
        std::fprintf(stderr, "ipnd-receiver: cannot listen on %s:%u: %s\n", address.toString().toLocal8Bit().constData(),
                     port, receiver.errorString().toLocal8Bit().constData());
        return 2;
    }

    // Signals arrive through a pipe, so that the stop runs in the event loop.
    if (::pipe(signalPipe) != 0)
        return 2;
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    QObject::connect(&receiver, &Receiver::done, &app, &QCoreApplication::quit);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);

    std::fprintf(stderr, "ipnd-receiver: listening on %s:%u\n", receiver.serverAddress().toString().toLocal8Bit().constData(),
                 receiver.serverPort());
    std::fflush(stderr);
    const int status = app.exec();
    std::fprintf(stderr, "ipnd-receiver: %s\n", receiver.summary().toLocal8Bit().constData());
    return status;
}
