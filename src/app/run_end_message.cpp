/*
 * Builds one line of text from a run's summary: the sentences that apply are collected in a fixed
 * order and joined with spaces.
 */
#include "app/run_end_message.h"

#include "common/application_title.h"
#include "download/download_run.h"

QString runEndMessage(const RunSummary &summary, const QString &folder)
{
    QStringList sentences;
    if (summary.stopped)
        sentences.append(QStringLiteral("Stopped."));
    // A run that failed before saving a file skips this sentence; one without an error says it
    // even for zero files.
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
