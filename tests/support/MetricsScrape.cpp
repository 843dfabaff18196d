#include "MetricsScrape.h"

#include <QList>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>

#include <cmath>
#include <limits>

namespace MetricsScrape {

Response request(quint16 port, const QByteArray &requestLine, int timeoutMs)
{
    QTcpSocket socket;
    QSignalSpy readable(&socket, &QTcpSocket::readyRead);
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(timeoutMs))
        return {};
    socket.write(requestLine + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // Read until the body has its Content-Length: the endpoint keeps the connection for more.
    static const QRegularExpression length(QStringLiteral("\r\ncontent-length: *([0-9]+)\r\n"),
                                           QRegularExpression::CaseInsensitiveOption);
    QByteArray answer;
    for (;;) {
        answer += socket.readAll();
        const bool closed = socket.state() == QAbstractSocket::UnconnectedState;
        const qsizetype headerEnd = answer.indexOf("\r\n\r\n");
        if (headerEnd >= 0) {
            const QRegularExpressionMatch match = length.match(QString::fromLatin1(answer.left(headerEnd + 2)));
            // Without a length the body ends where the server closes.
            const qsizetype bodyLength = match.hasMatch() ? match.captured(1).toLongLong() : answer.size() - headerEnd - 4;
            if (match.hasMatch() ? answer.size() >= headerEnd + 4 + bodyLength : closed)
                return {answer.left(answer.indexOf("\r\n")), answer.mid(headerEnd + 4, bodyLength)};
        }
        readable.clear();
        if (closed || !readable.wait(timeoutMs))
            return {};
    }
}

Samples parse(const QByteArray &text, const QByteArray &prefix)
{
    static const QRegularExpression help(QStringLiteral("^# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*) \\S.*$"));
    static const QRegularExpression type(QStringLiteral("^# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge|histogram)$"));
    static const QRegularExpression sample(QStringLiteral(
        "^([a-zA-Z_:][a-zA-Z0-9_:]*)(\\{[a-zA-Z_][a-zA-Z0-9_]*=\"[^\"\\\\]*\"(?:,[a-zA-Z_][a-zA-Z0-9_]*=\"[^\"\\\\]*\")*\\})? "
        "(\\S+)$"));
    static const QRegularExpression leLabel(QStringLiteral("^\\{le=\"([^\"]+)\"\\}$"));
    Samples samples;
    const auto fail = [&samples](int number, const QString &why) {
        samples.error = QStringLiteral("line %1: %2").arg(number).arg(why);
        return samples;
    };
    if (!text.endsWith('\n'))
        return fail(0, QStringLiteral("the text does not end with a line feed"));
    const QList<QByteArray> lines = text.chopped(1).split('\n');
    QByteArray family;
    QByteArray familyType;
    QByteArray helped;
    double lastLe = -1;
    double lastBucket = 0;
    bool infSeen = false;
    for (int index = 0; index < lines.size(); ++index) {
        const int number = index + 1;
        const QString line = QString::fromUtf8(lines[index]);
        if (const QRegularExpressionMatch match = help.match(line); match.hasMatch()) {
            helped = match.captured(1).toUtf8();
            if (!helped.startsWith(prefix))
                return fail(number, QStringLiteral("a name without the prefix"));
            continue;
        }
        if (const QRegularExpressionMatch match = type.match(line); match.hasMatch()) {
            if (match.captured(1).toUtf8() != helped)
                return fail(number, QStringLiteral("TYPE without its HELP just before"));
            if (family.size() && familyType == "histogram" && !infSeen)
                return fail(number, QStringLiteral("the histogram before has no +Inf bucket"));
            family = helped;
            familyType = match.captured(2).toUtf8();
            if (samples.types.contains(family))
                return fail(number, QStringLiteral("a family given twice"));
            samples.types.insert(family, familyType);
            if (familyType == "counter" && !family.endsWith("_total"))
                return fail(number, QStringLiteral("a counter not named _total"));
            lastLe = -1;
            lastBucket = 0;
            infSeen = false;
            continue;
        }
        const QRegularExpressionMatch match = sample.match(line);
        if (!match.hasMatch())
            return fail(number, QStringLiteral("neither HELP, TYPE nor a sample: ") + line);
        const QByteArray name = match.captured(1).toUtf8();
        const QString labels = match.captured(2);
        bool ok = false;
        const double value = match.captured(3).toDouble(&ok);
        if (!ok || !(value >= 0))
            return fail(number, QStringLiteral("a value that is no count: ") + line);
        if (familyType == "histogram") {
            if (name == family + "_bucket") {
                const QRegularExpressionMatch le = leLabel.match(labels);
                if (!le.hasMatch() || infSeen)
                    return fail(number, QStringLiteral("a bucket without le, or past +Inf"));
                const double bound = le.captured(1) == QLatin1String("+Inf") ? std::numeric_limits<double>::infinity()
                                                                             : le.captured(1).toDouble(&ok);
                if (!(bound > lastLe) || value < lastBucket)
                    return fail(number, QStringLiteral("buckets not in rising le, or not cumulative"));
                infSeen = std::isinf(bound);
                lastLe = bound;
                lastBucket = value;
            } else if (name == family + "_count") {
                if (!infSeen || value != lastBucket)
                    return fail(number, QStringLiteral("a _count that is not the +Inf bucket"));
            } else if (name != family + "_sum") {
                return fail(number, QStringLiteral("a sample of another family"));
            }
        } else if (name != family) {
            return fail(number, QStringLiteral("a sample of another family"));
        }
        samples.values.insert(name + labels.toUtf8(), value);
    }
    if (familyType == "histogram" && !infSeen)
        return fail(int(lines.size()), QStringLiteral("the histogram has no +Inf bucket"));
    return samples;
}

Samples scrape(quint16 port, const QByteArray &prefix)
{
    const Response response = request(port, "GET /metrics");
    if (response.statusLine != "HTTP/1.1 200 OK") {
        Samples failed;
        failed.error = QStringLiteral("GET /metrics answered: ") + QString::fromUtf8(response.statusLine);
        return failed;
    }
    return parse(response.body, prefix);
}

} // namespace MetricsScrape
