#pragma once

#include "receiver/Receiver.h"

#include <QByteArray>

// The receiver's --metrics text: what its receivers have counted, in Prometheus's text
// exposition format. Frames are labelled by their verdict and, refused, by the fixed kind of
// what they broke, never by the reason's text.
namespace ReceiverMetrics {

QByteArray text(const Receiver::Counts &counts);

} // namespace ReceiverMetrics
