#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

// The files a run writes, read back: a --summary file's object (empty if it cannot be read),
// whether a --plot file is an SVG picture, and the failures of a --junit report.
QJsonObject readJson(const QString &path);

// The SVG's root, or why it is not one.
QString svgProblem(const QString &path);

// The texts of a JUnit report's <failure> elements, in file order; error says why the file
// could not be read to its end, and is empty when it could.
QStringList junitFailures(const QString &path, QString &error);
