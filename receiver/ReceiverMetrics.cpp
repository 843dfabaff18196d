#include "receiver/ReceiverMetrics.h"

#include "metrics/MetricsText.h"

namespace ReceiverMetrics {

QByteArray text(const Receiver::Counts &counts)
{
    MetricsText text;
    text.counter("ipnd_receiver_connections_total", "Connections accepted, over TLS from the start of the handshake.",
                 counts.connections);
    std::vector<std::pair<MetricsText::Labels, qint64>> frames{{{{"verdict", "accepted"}}, counts.accepted}};
    // Every kind, also those not seen yet, so that a rate over them starts from 0.
    for (int kind = int(FrameCheck::Refusal::Header); kind < FrameCheck::RefusalKinds; ++kind) {
        const QByteArray reason = QByteArray(FrameCheck::refusalName(FrameCheck::Refusal(kind)).data());
        frames.push_back({{{"verdict", "rejected"}, {"reason", reason}}, counts.refused[size_t(kind)]});
    }
    text.counters("ipnd_receiver_frames_total", "Frames judged, by verdict and, rejected, by the kind of what they broke.",
                  frames);
    text.counter("ipnd_receiver_empty_connections_total", "Connections that ended before their first byte.", counts.empty);
    text.counter("ipnd_receiver_tls_failures_total", "TLS handshakes that failed.", counts.tlsFailed);
    text.counter("ipnd_receiver_received_bytes_total", "Bytes received on every connection.", counts.bytes);
    return text.text();
}

} // namespace ReceiverMetrics
