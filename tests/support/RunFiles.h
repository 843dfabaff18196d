#pragma once

#include <QJsonObject>
#include <QString>

// The files a run writes, read back: a --summary file's object (empty if it cannot be read), and
// whether a --plot file is an SVG picture.
QJsonObject readJson(const QString &path);

// The SVG's root, or why it is not one.
QString svgProblem(const QString &path);
