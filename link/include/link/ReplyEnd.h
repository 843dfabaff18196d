#pragma once

#include <QString>

// When a reply is whole, for a link that does not take the first read for the reply: what came
// so far ends with a text, has reached a number of bytes, or has been followed by a time without
// a byte (or by the receiver's close). The first rule that holds ends the reply; a value with no
// rule set leaves the link as the window has it, the first read being the reply.
struct ReplyEnd
{
    QString until; // the reply ends once what came so far ends with this text; empty: no such rule
    qsizetype bytes = 0; // the reply ends at this many bytes; 0: no such rule
    int idleMs = 0; // the reply ends once no byte has come for this long, or at a close; 0: no such rule

    bool isSet() const { return !until.isEmpty() || bytes > 0 || idleMs > 0; }
    // Where the reply ends in what came so far, of which the first `looked` characters were
    // there before and held no end: its length, or -1 while it goes on. Only the text and the
    // byte count end it here; the time without a byte is the link's timer.
    qsizetype endIn(const QString &reply, qsizetype looked) const;
};
