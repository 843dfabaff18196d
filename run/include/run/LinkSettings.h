#pragma once

#include "link/ReplyEnd.h"

#include <QHostAddress>
#include <QString>

#include <memory>

class TlsClientContext;

// Where and how the links of a run reach the receiver, as plain values: the TLS files are
// loaded before the run, so that one that cannot be used is refused before any frame.
struct LinkSettings
{
    QString address;
    QString port;
    int replyTimeoutMs = 10000;
    int connectTimeoutMs = 10000;
    ReplyEnd replyEnd; // none set: the first read is the reply
    QHostAddress bindAddress; // null: the system's choice
    // Null for plain TCP; else the run's one TLS context, which every link on every thread shares.
    std::shared_ptr<const TlsClientContext> tls;
    QString tlsName; // the name the receiver's certificate must hold; empty: the address
};
