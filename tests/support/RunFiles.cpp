#include "support/RunFiles.h"

#include <QFile>
#include <QJsonDocument>
#include <QXmlStreamReader>

QJsonObject readJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

QString svgProblem(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read ") + path;
    QXmlStreamReader xml(&file);
    bool root = false;
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && !root) {
            root = true;
            if (xml.name() != QLatin1String("svg") || xml.namespaceUri() != QLatin1String("http://www.w3.org/2000/svg"))
                return QStringLiteral("the root is not an SVG element");
        }
    }
    if (xml.hasError())
        return xml.errorString();
    return root ? QString() : QStringLiteral("empty");
}

QStringList junitFailures(const QString &path, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read ") + path;
        return {};
    }
    QXmlStreamReader xml(&file);
    QStringList failures;
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("failure"))
            failures.append(xml.readElementText());
    }
    error = xml.hasError() ? xml.errorString() : QString();
    return failures;
}
