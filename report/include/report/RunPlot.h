#pragma once

#include "report/RunSeconds.h"
#include "report/Threshold.h"

#include <QList>
#include <QString>

class LatencyHistogram;
class QIODevice;

// Writes the picture of a run as SVG, 800x500: round trip over time above the histogram.
// Written with Qt Core alone, so that the program without a window can draw it. Readers other
// than a browser find the data by class: the polylines "p50" and "p99" (one point a second
// answered, broken where a second had no answer), the rects "failure" (one a second with
// failures), "bar" (each with its count first in its <title>) and "threshold" (a dashed line at
// each round-trip threshold's bound, over time, labelled with its expression).
void writeRunPlot(QIODevice &device, const QString &title, const LatencyHistogram &roundTrips, const RunSeconds &seconds,
                  const QList<Threshold> &thresholds = {});
