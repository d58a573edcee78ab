/*
 * Turns an executable's path into a title, and a message into the text of an error box.
 */
#include "common/application_title.h"

#include "common/shown_text.h"

QString applicationTitle(const QString &executablePath)
{
    QString name = executablePath.mid(executablePath.lastIndexOf(u'/') + 1);
    // The first dot counts, not the last: "/opt/Tool.x86.bin" gives "Tool", and a name that starts
    // with a dot gives an empty title.
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    if (name.isEmpty())
        return name;
    return name.left(1) + name.mid(1).toLower();
}

QString errorReportText(const QString &message)
{
    QString text = shownText(message);
    // A site can make a message as long as it likes; a box stays readable.
    if (text.size() > MaxReportCharacters) {
        // One place goes to the ellipsis: a limit of 10 would keep the first 4 characters, the
        // ellipsis and the last 5.
        const qsizetype keep = (MaxReportCharacters - 1) / 2;
        text = text.left(keep) + QChar(0x2026) + text.right(MaxReportCharacters - 1 - keep);
    }
    if (!text.isEmpty() && text.back().unicode() > u'.')
        text += u'.';
    return text;
}
