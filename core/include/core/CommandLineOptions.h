#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>

#include <algorithm>

// The programs' options, read by QCommandLineParser but listed and refused in the programs' own
// words: Qt's help text starts with the path the program was started by, and its errors name
// options without their dashes ("Unknown option 'count'."). The parser is to read a dash and a
// word as an option of that name (QCommandLineParser::ParseAsLongOptions), so that Qt's own
// options (-reverse) are not taken for the letters -r -e -v ...
namespace CommandLineOptions {

// An option's name as it is written on the command line: "-h", "--count".
inline QString written(const QString &name)
{
    return (name.size() == 1 ? QLatin1String("-") : QLatin1String("--")) + name;
}

// The option of that name as the line writes it, with one dash or two ("-platform", "--count").
inline QString writtenIn(const QStringList &arguments, const QString &name)
{
    for (const QString &argument : arguments) {
        if (argument == QLatin1String("--"))
            break;
        for (const QString &dashed : {QString(QLatin1String("--") + name), QString(QLatin1String("-") + name)}) {
            if (argument == dashed || argument.startsWith(dashed + u'='))
                return dashed;
        }
    }
    return written(name);
}

// The options as a help text lists them: their names and value in a column, then what each does,
// wrapped to 80 columns.
inline QString help(const QList<QCommandLineOption> &options)
{
    QStringList heads;
    qsizetype width = 0;
    for (const QCommandLineOption &option : options) {
        QStringList spellings;
        for (const QString &name : option.names())
            spellings.append(written(name));
        QString head = spellings.join(QLatin1String(", "));
        if (!option.valueName().isEmpty())
            head += u' ' + option.valueName();
        width = std::max(width, head.size());
        heads.append(head);
    }
    const qsizetype indent = 2 + width + 2;
    QString text;
    for (qsizetype i = 0; i < options.size(); ++i) {
        QString line = QLatin1String("  ") + heads.at(i).leftJustified(width + 2);
        bool lineHasWords = false;
        for (const QString &word : options.at(i).description().split(u' ', Qt::SkipEmptyParts)) {
            if (lineHasWords && line.size() + 1 + word.size() > 80) {
                text += line + u'\n';
                line = QString(indent, u' ');
                lineHasWords = false;
            }
            if (lineHasWords)
                line += u' ';
            line += word;
            lineHasWords = true;
        }
        text += line + u'\n';
    }
    return text;
}

// What QCommandLineParser::parse() refused in a line, for the program to say in its own words.
struct Problem
{
    enum class Kind { None, UnknownOption, ValueMissing, ValueNotAllowed };

    Kind kind = Kind::None;
    QString name; // as the parser knows it: "count", "platform"
    QString written; // as the line writes it: "--count", "-platform"
};

// The problem of a line that the parser, given these options, refused: an unknown option first,
// then a value missing, then a value given to an option that takes none. None when the parser
// took the line.
inline Problem problem(const QCommandLineParser &parser, const QList<QCommandLineOption> &options, const QStringList &arguments)
{
    if (!parser.unknownOptionNames().isEmpty())
        return {Problem::Kind::UnknownOption, parser.unknownOptionNames().first(),
                writtenIn(arguments, parser.unknownOptionNames().first())};
    // Each time an option with a value is written it takes one; only the line's last argument can
    // lack it.
    for (const QCommandLineOption &option : options) {
        if (option.valueName().isEmpty())
            continue;
        qsizetype times = 0;
        QString name;
        for (const QString &found : parser.optionNames()) {
            if (option.names().contains(found)) {
                ++times;
                name = found;
            }
        }
        if (times > parser.values(option).size())
            return {Problem::Kind::ValueMissing, name, writtenIn(arguments, name)};
    }
    // The parser names a value given to an option without one ("--jsonl=1") only in its error text.
    for (const QString &argument : arguments) {
        if (argument == QLatin1String("--"))
            break;
        const qsizetype equals = argument.indexOf(u'=');
        if (!argument.startsWith(u'-') || equals < 0)
            continue;
        const qsizetype dashes = argument.startsWith(QLatin1String("--")) ? 2 : 1;
        const QString name = argument.mid(dashes, equals - dashes);
        for (const QCommandLineOption &option : options) {
            if (option.valueName().isEmpty() && option.names().contains(name))
                return {Problem::Kind::ValueNotAllowed, name, argument.left(equals)};
        }
    }
    return {};
}

} // namespace CommandLineOptions
