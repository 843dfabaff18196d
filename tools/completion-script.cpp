// Writes the bash completion of ipnd-testgen: its commands, each command's options, the frame
// names of send and file names where an argument or an option's value is a file. It is written
// at build time from the program's own table of options, so that it cannot name an option the
// program does not take, and installed where bash-completion looks for it (dist/CMakeLists.txt).
// completion-script OUTPUT
#include "cli/CommandLine.h"
#include "testframes/TestFrames.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <cstdio>

namespace {

// The options that the command takes, separated by spaces; those with a value are added to the
// options whose value is a file or to the others, whose values have no completion.
QString optionWords(const QString &command, QStringList &takesFile, QStringList &takesValue)
{
    QStringList words;
    for (const CommandLine::OptionNames &option : CommandLine::optionNames(command)) {
        for (const QString &name : option.names) {
            words.append(name);
            if (option.valueName == QLatin1String("FILE"))
                takesFile.append(name);
            else if (!option.valueName.isEmpty())
                takesValue.append(name);
        }
    }
    return words.join(u' ');
}

QString script()
{
    QStringList takesFile;
    QStringList takesValue;
    const QStringList commands = CommandLine::commandNames();
    QString optionCases;
    for (const QString &command : commands)
        optionCases += QStringLiteral("        %1) options='%2' ;;\n").arg(command, optionWords(command, takesFile, takesValue));
    optionCases += QStringLiteral("        *) options='%1' ;;\n").arg(optionWords(QString(), takesFile, takesValue));
    takesFile.removeDuplicates();
    takesValue.removeDuplicates();
    const QString frames = (TestFrames::names() + TestFrames::negativeNames()).join(u' ');

    return QStringLiteral("# The completion of ipnd-testgen in bash: its commands, each command's options, the\n"
                          "# frame names of send and file names for a FILE. Written when the program is built,\n"
                          "# from its own table of options.\n"
                          "\n"
                          "_ipnd_testgen_files()\n"
                          "{\n"
                          "    if declare -F _filedir >/dev/null; then\n"
                          "        _filedir\n"
                          "    else\n"
                          "        compopt -o filenames 2>/dev/null\n"
                          "        local IFS=$'\\n'\n"
                          "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
                          "    fi\n"
                          "}\n"
                          "\n"
                          "_ipnd_testgen()\n"
                          "{\n"
                          "    COMPREPLY=()\n"
                          "    local cur=${COMP_WORDS[COMP_CWORD]} prev=\n"
                          "    # bash splits --option=VALUE at the '=': the value is completed as if it were the\n"
                          "    # next argument.\n"
                          "    if [[ $cur == = ]]; then\n"
                          "        cur=\n"
                          "        prev=${COMP_WORDS[COMP_CWORD - 1]}\n"
                          "    elif ((COMP_CWORD >= 2)) && [[ ${COMP_WORDS[COMP_CWORD - 1]} == = ]]; then\n"
                          "        prev=${COMP_WORDS[COMP_CWORD - 2]}\n"
                          "    elif ((COMP_CWORD >= 1)); then\n"
                          "        prev=${COMP_WORDS[COMP_CWORD - 1]}\n"
                          "    fi\n"
                          "    case $prev in\n"
                          "    %1) _ipnd_testgen_files; return ;;\n"
                          "    %2) return ;;\n"
                          "    esac\n"
                          "\n"
                          "    # The command is the first argument; a line without one opens the window.\n"
                          "    local command=\n"
                          "    if ((COMP_CWORD == 1)) && [[ $cur != -* ]]; then\n"
                          "        COMPREPLY=($(compgen -W '%3' -- \"$cur\"))\n"
                          "        return\n"
                          "    fi\n"
                          "    ((COMP_CWORD > 1)) && command=${COMP_WORDS[1]}\n"
                          "\n"
                          "    # '--' ends the options.\n"
                          "    local at ended=\n"
                          "    for ((at = 1; at < COMP_CWORD; at++)); do\n"
                          "        [[ ${COMP_WORDS[at]} == -- ]] && ended=1\n"
                          "    done\n"
                          "    if [[ -z $ended && $cur == -* ]]; then\n"
                          "        local options\n"
                          "        case $command in\n"
                          "%4"
                          "        esac\n"
                          "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
                          "        return\n"
                          "    fi\n"
                          "    case $command in\n"
                          "    send) COMPREPLY=($(compgen -W '%5' -- \"$cur\")) ;;\n"
                          "    replay | check | merge) _ipnd_testgen_files ;;\n"
                          "    esac\n"
                          "}\n"
                          "\n"
                          "complete -F _ipnd_testgen ipnd-testgen\n")
        .arg(takesFile.join(u'|'), takesValue.join(u'|'), commands.join(u' '), optionCases, frames);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fputs("usage: completion-script OUTPUT\n", stderr);
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(script().toUtf8()) < 0 || !file.flush()) {
        std::fprintf(stderr, "completion-script: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
