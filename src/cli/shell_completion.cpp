/*
 * Builds completion scripts as text from a list of options: bash(), zsh() and fish() each walk the
 * list once and return the whole script. The value an option takes decides what is offered for it:
 * folders, files, a fixed set of choices, or nothing where the user makes up the value.
 * takesFolder() and takesFile() are tested before the choices in all three, so the value's name
 * wins over them.
 */
#include "cli/shell_completion.h"

#include <QRegularExpression>
#include <QStringList>

namespace ShellCompletion {

namespace {

bool takesFolder(const OptionDescription &option)
{
    return option.valueName == QLatin1String("DIR");
}

// A file, or a folder (PATH): a shell's file completion offers both.
bool takesFile(const OptionDescription &option)
{
    return option.valueName == QLatin1String("FILE") || option.valueName == QLatin1String("PATH");
}

// The text inside a pair of single quotes of sh and zsh.
QString singleQuoted(QString text)
{
    // A quote cannot be escaped inside single quotes, so it closes them, adds an escaped one and
    // opens them again: it's becomes it'\''s. The caller writes the outer pair.
    return text.replace(u'\'', QStringLiteral("'\\''"));
}

// The program's name made fit for a shell function: "my-tool" becomes "_my_tool".
QString functionName(const QString &program)
{
    QString name = program;
    static const QRegularExpression notWord(QStringLiteral("[^A-Za-z0-9_]"));
    return u'_' + name.replace(notWord, QStringLiteral("_"));
}

QString header(const QString &shell, const QString &program)
{
    return QStringLiteral("# %1 completion for %2, made from its option table when it was built.\n")
        .arg(shell, program);
}

} // namespace

// simplified() comes first, so a line break in the help counts as the blank that some separators
// hold. Each pass cuts what the one before left: "Speed: slow (default)." becomes "Speed: slow",
// then "Speed".
QString shortHelp(const QString &help)
{
    QString text = help.simplified();
    // The first clause: up to a bracket, an example, a semicolon or a colon.
    for (const QString &end : {QStringLiteral(" ("), QStringLiteral(", e.g."), QStringLiteral(";"),
                               QStringLiteral(": "), QStringLiteral(". ")}) {
        const qsizetype at = text.indexOf(end);
        // A separator at the very start does not cut, as nothing would be left.
        if (at > 0)
            text.truncate(at);
    }
    // A full stop at the very end has no blank after it, so the loop does not find it.
    if (text.endsWith(u'.'))
        text.chop(1);
    return text;
}

// Sorts the options by the kind of value they take, then writes the branches of a case on the word
// before the one being typed. A switch goes into words alone, so after it the script falls through
// to completing option names.
QString bash(const QString &program, const QList<OptionDescription> &options)
{
    QStringList folders, files, free, choiceCases, words;
    for (const OptionDescription &option : options) {
        // Joined with "|", the spellings form one case pattern, such as -o|--output.
        const QString names = spelledNames(option).join(u'|');
        words += spelledNames(option);
        if (option.valueName.isEmpty())
            continue;
        if (takesFolder(option))
            folders.append(names);
        else if (takesFile(option))
            files.append(names);
        else if (!option.choices.isEmpty())
            choiceCases.append(QStringLiteral("        %1) values='%2'; list=%3 ;;\n")
                                   .arg(names, singleQuoted(option.choices.join(u' ')),
                                        option.commaList ? QStringLiteral("1") : QString()));
        else
            free.append(names);
    }
    QString script = header(QStringLiteral("bash"), program);
    script += QStringLiteral("%1()\n"
                             "{\n"
                             "    # The word as typed, colons and all: bash splits words at colons.\n"
                             "    local line=${COMP_LINE:0:COMP_POINT}\n"
                             "    local word=${line##*[[:space:]]}\n"
                             "    local before=${line%\"$word\"}\n"
                             "    before=${before%\"${before##*[![:space:]]}\"}\n"
                             "    local prev=${before##*[[:space:]]}\n"
                             "    local cur=${COMP_WORDS[COMP_CWORD]}\n"
                             "    local values='' list=''\n"
                             "    COMPREPLY=()\n"
                             "    case $prev in\n")
                  .arg(functionName(program));
    // Folders (compgen -d) or any file (-f), quoted as file names.
    for (const auto &[names, kind] : {std::pair {folders, 'd'}, std::pair {files, 'f'}}) {
        // An empty group must write no branch: a ")" without a pattern is a syntax error in bash.
        if (!names.isEmpty())
            script += QStringLiteral("        %1)\n"
                                     "            compopt -o filenames 2>/dev/null\n"
                                     "            mapfile -t COMPREPLY < <(compgen -%2 -- \"$cur\")\n"
                                     "            return ;;\n")
                          .arg(names.join(u'|'), QString(QLatin1Char(kind)));
    }
    script += choiceCases.join(QString());
    if (!free.isEmpty())
        script += QStringLiteral("        %1) return ;; # a value of the user's own\n").arg(free.join(u'|'));
    // Choices are matched against word, not cur, which bash cuts at colons. In a comma list
    // "red,bl" gives the prefix "red,", "bl" is matched, and -P puts the prefix back: "red,blue".
    // For "16:" and the choice "16:9" the match is "16:9", but bash replaces just what follows the
    // colon, so "16:" is taken off and "9" is offered.
    script += QStringLiteral(
                  "    esac\n"
                  "    if [ -n \"$values\" ]; then\n"
                  "        local prefix=''\n"
                  "        if [ -n \"$list\" ] && [[ $word == *,* ]]; then\n"
                  "            prefix=${word%,*},\n"
                  "        fi\n"
                  "        mapfile -t COMPREPLY < <(compgen -P \"$prefix\" -W \"$values\" -- \"${word#\"$prefix\"}\")\n"
                  "        # What bash replaces starts after the word's last colon.\n"
                  "        if [[ $word == *:* ]]; then\n"
                  "            local colon=${word%\"${word##*:}\"}\n"
                  "            COMPREPLY=(\"${COMPREPLY[@]#\"$colon\"}\")\n"
                  "        fi\n"
                  "        return\n"
                  "    fi\n"
                  "    if [[ $cur == -* ]]; then\n"
                  "        mapfile -t COMPREPLY < <(compgen -W '%1' -- \"$cur\")\n"
                  "    fi\n"
                  "}\n"
                  "complete -F %2 %3\n")
                  .arg(singleQuoted(words.join(u' ')), functionName(program), program);
    return script;
}

// Writes one _arguments call with a spec for each spelling of an option, in the form '(-o
// --output)--output=[text]:DIR:_files -/'.
QString zsh(const QString &program, const QList<OptionDescription> &options)
{
    // Inside the [...] of an _arguments line, and inside its single quotes.
    auto description = [](const OptionDescription &option) {
        QString text = shortHelp(option.help);
        // Backslashes are doubled first, or the ones added for brackets and colons would be
        // doubled too.
        text.replace(u'\\', QStringLiteral("\\\\"))
            .replace(u'[', QStringLiteral("\\["))
            .replace(u']', QStringLiteral("\\]"))
            .replace(u':', QStringLiteral("\\:"));
        return singleQuoted(text);
    };
    // #compdef has to be the first line, where zsh's compinit looks for it, so the header follows.
    QString script = QStringLiteral("#compdef %1\n").arg(program) + header(QStringLiteral("zsh"), program);
    script += QStringLiteral("_arguments -s -S \\\n");
    QStringList specs;
    for (const OptionDescription &option : options) {
        const QStringList names = spelledNames(option);
        QString value;
        if (!option.valueName.isEmpty()) {
            // A single blank tells _arguments that a value is needed but cannot be suggested.
            QString action = QStringLiteral(" ");
            if (takesFolder(option)) {
                action = QStringLiteral("_files -/");
            } else if (takesFile(option)) {
                action = QStringLiteral("_files");
            } else if (!option.choices.isEmpty()) {
                QStringList items;
                // A bare colon would end the field of the spec: "16:9" is written 16\:9.
                for (QString item : option.choices)
                    items.append(singleQuoted(item.replace(u':', QStringLiteral("\\:"))));
                action = option.commaList ? QStringLiteral("_sequence compadd - ") + items.join(u' ')
                                          : u'(' + items.join(u' ') + u')';
            }
            value = QStringLiteral(":%1:%2").arg(option.valueName, action);
        }
        // Each name excludes the others: they are one option. A long one
        // takes its value as the next word or after "=".
        const QString exclusion = names.size() > 1 ? u'(' + names.join(u' ') + u')' : QString();
        for (const QString &name : names) {
            const QString form = !value.isEmpty() && name.startsWith(QLatin1String("--")) ? name + u'=' : name;
            specs.append(QStringLiteral("    '%1%2[%3]%4'").arg(exclusion, form, description(option), value));
        }
    }
    script += specs.join(QStringLiteral(" \\\n")) + u'\n';
    return script;
}

// Writes one complete command for each option, with its spellings together. -r with -F turns file
// names back on for that option, against the -f given for the whole program; -x asks for a value
// and keeps them off.
QString fish(const QString &program, const QList<OptionDescription> &options)
{
    // The backslash is doubled before the quote is escaped, or the quote's own backslash would be
    // doubled too.
    auto quoted = [](QString text) {
        return u'\'' + text.replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("\\'")) + u'\'';
    };
    QString script = header(QStringLiteral("fish"), program);
    // No file names where no option asks for one.
    script += QStringLiteral("complete -c %1 -f\n").arg(program);
    for (const OptionDescription &option : options) {
        QString line = QStringLiteral("complete -c ") + program;
        if (!option.shortName.isEmpty())
            line += QStringLiteral(" -s ") + option.shortName;
        line += QStringLiteral(" -l ") + option.name;
        if (!option.alias.isEmpty())
            line += QStringLiteral(" -l ") + option.alias;
        // The last test would also hold for folders and files, so it comes after them. An option
        // without a value gets no flag here and stays a switch.
        if (takesFolder(option))
            line += QStringLiteral(" -x -a '(__fish_complete_directories)'");
        else if (takesFile(option))
            line += QStringLiteral(" -r -F");
        else if (!option.choices.isEmpty() && option.commaList)
            line += QStringLiteral(" -x -a %1")
                        .arg(quoted(QStringLiteral("(__fish_complete_list , \"string split , %1\")")
                                        .arg(option.choices.join(u',')))); // no item holds a comma or a blank
        else if (!option.choices.isEmpty())
            line += QStringLiteral(" -x -a ") + quoted(option.choices.join(u' '));
        else if (!option.valueName.isEmpty())
            line += QStringLiteral(" -x");
        line += QStringLiteral(" -d ") + quoted(shortHelp(option.help));
        script += line + u'\n';
    }
    return script;
}

} // namespace ShellCompletion
