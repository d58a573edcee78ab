/*
 * Turns the counts and error texts of a finished run into words for a person: one function builds
 * the desktop notification, the other the command line's closing line. Both first reduce the run's
 * folders to one phrase through savedInto and then pick their wording from the summary alone,
 * keeping no state. The notification joins whole sentences, while the closing line tests its cases
 * in a fixed order and returns at the first special one that fits.
 */
#include "summary/run_end_message.h"

#include "common/application_title.h"
#include "download/download_run.h"

namespace {

QString withoutTrailingSlash(const QString &folder)
{
    // The size check keeps the root folder "/" whole, as chopping it would leave an empty name.
    // "/a/" becomes "/a".
    return folder.size() > 1 && folder.endsWith(u'/') ? folder.chopped(1) : folder;
}

// The folders the files went to; the run's folder when none went anywhere.
QString savedInto(const RunSummary &summary, const QString &folder)
{
    if (summary.folders.isEmpty())
        return withoutTrailingSlash(folder);
    QStringList folders;
    for (const QString &f : summary.folders)
        folders.append(withoutTrailingSlash(f));
    if (folders.size() == 1)
        return folders.first();
    // Taking the last folder out before the join gives "a, b and c" for three folders and "a and
    // b" for two.
    const QString last = folders.takeLast();
    return folders.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

} // namespace

QString runEndMessage(const RunSummary &summary, const QString &runFolder)
{
    const QString folder = savedInto(summary, runFolder);
    QStringList sentences;
    if (summary.stopped)
        sentences.append(QStringLiteral("Stopped."));
    // A run that failed with nothing saved says its error without a count; one that failed after
    // two files still counts them. Without an error even a count of 0 is said.
    if (summary.error.isEmpty() || summary.filesSaved > 0) {
        sentences.append(summary.filesSaved == 1
                             ? QStringLiteral("Saved 1 wallpaper into %1.").arg(folder)
                             : QStringLiteral("Saved %1 wallpapers into %2.").arg(summary.filesSaved).arg(folder));
    }
    if (const QString report = summary.shortfallReport(); !report.isEmpty())
        sentences.append(report);
    if (const QString report = summary.notSavedReport(); !report.isEmpty())
        sentences.append(errorReportText(report));
    if (!summary.error.isEmpty())
        sentences.append(errorReportText(summary.error));
    return sentences.join(u' ');
}

QString runLastLine(const RunSummary &summary, const QString &folder)
{
    const QString where = savedInto(summary, folder);
    const int saved = summary.pages - summary.pagesNotSaved;
    // This must come before the next test, which would otherwise say "0 of 0" for a run stopped
    // while its list was being made.
    if (summary.stopped && summary.asked == 0)
        return QStringLiteral("Stopped before any wallpaper was found");
    if (summary.stopped)
        return QStringLiteral("Stopped after %1 of %2 wallpapers").arg(saved).arg(summary.asked);
    if (!summary.error.isEmpty() && saved == 0)
        return QString();
    // A dry run says what a run would have done.
    const QString saves = summary.dryRun ? QStringLiteral("Would save") : QStringLiteral("Saved");
    const QString dry = summary.dryRun ? QStringLiteral("; nothing was fetched or written (dry run)") : QString();
    QString line;
    // With a picture not saved, the run falls through to the general line below, which names the
    // first failure.
    if (summary.holdsAllTheSiteHas() && summary.pagesNotSaved == 0) {
        // A daily run with nothing left to fetch: all is well.
        const int known = summary.skipped + summary.inArchive;
        const QString place = summary.inArchive == 0 ? QStringLiteral("there already")
            : summary.skipped == 0                   ? QStringLiteral("in the archive")
                                                     : QStringLiteral("there already or in the archive");
        const QString there =
            known == 1 ? QStringLiteral("1 was %1").arg(place) : QStringLiteral("%1 were %2").arg(known).arg(place);
        if (saved == 0)
            return QStringLiteral("No new wallpapers in %1: the %2 the site has for these filters were %3")
                       .arg(where)
                       .arg(known)
                       .arg(place)
                + dry;
        return QStringLiteral("%1 %2 new %3 into %4; %5: all the site has for these filters")
                   .arg(saves)
                   .arg(saved)
                   .arg(saved == 1 ? QStringLiteral("wallpaper") : QStringLiteral("wallpapers"), where, there)
            + dry;
    }
    // Saved 6 of 6 gives the short form without "of"; 4 of 6 names both numbers, and so does any
    // run with a failed page.
    if (saved == summary.asked && summary.pagesNotSaved == 0)
        line = saved == 1 ? QStringLiteral("%1 1 wallpaper into %2").arg(saves, where)
                          : QStringLiteral("%1 %2 wallpapers into %3").arg(saves).arg(saved).arg(where);
    else
        line = QStringLiteral("%1 %2 of %3 wallpapers into %4").arg(saves).arg(saved).arg(summary.asked).arg(where);
    if (summary.skipped > 0)
        line += QStringLiteral("; %1 skipped as already in the folder").arg(summary.skipped);
    if (summary.pagesNotSaved > 0)
        line += QStringLiteral("; %1 could not be saved; the first: %2")
                    .arg(summary.pagesNotSaved)
                    .arg(summary.firstFailure);
    return line + dry;
}
