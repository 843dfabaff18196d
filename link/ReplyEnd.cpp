#include "link/ReplyEnd.h"

#include <algorithm>

qsizetype ReplyEnd::endIn(const QString &reply, qsizetype looked) const
{
    qsizetype end = -1;
    if (!until.isEmpty()) {
        // The text may have begun in what came before, and no end lies wholly there.
        const qsizetype from = std::max<qsizetype>(0, looked - until.size() + 1);
        const qsizetype at = reply.indexOf(until, from);
        if (at >= 0)
            end = at + until.size();
    }
    if (bytes > 0 && reply.size() >= bytes && (end < 0 || bytes < end))
        end = bytes;
    return end;
}
