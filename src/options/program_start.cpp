/*
 * Gives Qt the program's name and version, turns on debug logging when asked, and turns a window's
 * raw arguments into a WindowStart. readWindowStart goes through these in order: name, parse,
 * logging, then the site and the choices.
 */
#include "options/program_start.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QStringList>

void nameTheProgram()
{
    QCoreApplication::setApplicationName(QStringLiteral("murovia-downloader"));
    QCoreApplication::setApplicationVersion(QStringLiteral(MUROVIA_VERSION));
}

void logWhatIsAsked(const ProgramOptions &options)
{
    // curl's own account stays off unless asked for by name; the
    // environment's QT_LOGGING_RULES come after these and win.
    if (options.verboseAsked())
        QLoggingCategory::setFilterRules(QStringLiteral("murovia.*.debug=true\nmurovia.net.curl.debug=false"));
}

WindowStart readWindowStart(int argc, char *argv[])
{
    nameTheProgram();
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    ProgramOptions options;
    WindowStart start;
    // A failed parse fills just one of the two error texts, chosen by settingsFailed(), and leaves
    // site and choices at their defaults.
    if (!options.parse(arguments)) {
        (options.settingsFailed() ? start.settingsError : start.usageError) = options.errorText();
        return start;
    }
    logWhatIsAsked(options);
    start.site = options.site();
    start.choices = options.windowChoices();
    return start;
}
