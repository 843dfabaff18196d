#pragma once

#include <QString>
#include <QStringView>

#include <memory>
#include <optional>

// The pattern that --expect gives, which the whole reply must match. It is compiled as the user
// wrote it and anchored at both ends by the engine's own options, not by wrapping it in more
// pattern text: a pattern with comments ("(?x) ACK # ...") or a quote to its end ("\QACK") means
// what it says. A reply that the engine gives up on (its match limit) is not judged, and says why.
class ReplyPattern
{
public:
    enum class Outcome { Match, NoMatch, NotJudged };
    struct Judgement
    {
        Outcome outcome = Outcome::NoMatch;
        QString reason; // for NotJudged: the engine's reason
    };

    // The pattern, or none with error set to why it is not a regular expression.
    static std::optional<ReplyPattern> compile(const QString &pattern, QString &error);

    QString text() const { return m_text; }
    // May be called from any thread at once.
    Judgement judge(QStringView reply) const;

private:
    struct Code;
    ReplyPattern() = default;

    QString m_text;
    std::shared_ptr<const Code> m_code;
};
