/*
 * Turns the command line into a checked request for a run without a window. One table of rows
 * serves twice: the constructor registers each row with Qt's parser, and headlessRequest() later
 * lets each row given on the command line write its value into the request. In between, parse()
 * settles the site and which options may stand together. Refusals take two ways: parse() returns
 * false and leaves its text to errorText(), while a row that refuses its value throws Error out of
 * headlessRequest(). parse() has to run first, since the queries read what the parser found.
 */
#include "cli/program_options.h"

#include <cstdio>
#include <cstdlib>
#include <functional>

#include <QDir>
#include <QRegularExpression>

#include "cli/custom_ratio.h"
#include "cli/default_folder.h"
#include "common/error.h"
#include "search/filter_choices.h"
#include "cli/qt_options.h"
#include "common/str_to_int.h"

namespace {

// Option names without their dashes. The same constant registers an option, looks it up and names
// it in messages, because the parser answers a lookup of an unregistered name with a warning and
// "not set".
const QString Number = QStringLiteral("number");
const QString Folder = QStringLiteral("folder");
const QString Categories = QStringLiteral("categories");
const QString Purity = QStringLiteral("purity");
const QString Resolution = QStringLiteral("resolution");
const QString Exactly = QStringLiteral("exactly");
const QString Ratio = QStringLiteral("ratio");
const QString SiteHost = QStringLiteral("site-host");
const QString SkipExisting = QStringLiteral("skip-existing");
const QString Archive = QStringLiteral("archive");
const QString Quiet = QStringLiteral("quiet");
const QString Verbose = QStringLiteral("verbose");
const QString Version = QStringLiteral("version");
const QString Wait = QStringLiteral("wait");
const QString LimitRate = QStringLiteral("limit-rate");
const QString SetWallpaper = QStringLiteral("set-wallpaper");
const QString SetWallpaperOnly = QStringLiteral("set-wallpaper-only");

// Printed by --help above the options. The signal codes are 128 plus the signal's number: 2 for
// SIGINT gives 130, 13 for SIGPIPE 141, 15 for SIGTERM 143. A change to the exit codes has to be
// made here too.
const QString Description = QStringLiteral(
    "Downloads random wallpapers from a wallpaper site into a folder.\n"
    "\n"
    "Without --number the window opens. With --number the download runs without a\n"
    "window or display: the path of each saved file is printed on standard output as\n"
    "soon as it is saved; progress and errors go to standard error.\n"
    "\n"
    "Examples:\n"
    "  murovia-downloader --number 5 --folder ~/Wallpapers\n"
    "  murovia-downloader --number 1 --ratio 16:9 --resolution 2560x1440 --set-wallpaper\n"
    "  murovia-downloader --number 3 --categories anime --purity clean --exactly --resolution 1920x1200\n"
    "  murovia-downloader --number 10 --skip-existing --archive ~/.local/share/murovia-downloader/archive\n"
    "\n"
    "Exit status:\n"
    "  0    every picture asked for was saved\n"
    "  1    the run ended with an error, some pictures could not be saved, the\n"
    "       site had fewer wallpapers than asked, or standard output could not be\n"
    "       written\n"
    "  2    wrong usage\n"
    "  130  stopped by SIGINT (Ctrl+C); 143 stopped by SIGTERM\n"
    "  141  standard output was closed (the reader of the pipe went away)");

QString joined(const QStringList &items)
{
    return items.join(QStringLiteral(", "));
}

// Does not return, so a row goes on after its check as if the value were good, with no else
// branch. The Error leaves headlessRequest() with the option already named, as in "--ratio: ...".
[[noreturn]] void refuse(const QString &option, const QString &why)
{
    throw Error(QStringLiteral("--%1: %2").arg(option, why));
}

// The names of a comma-separated list, each one of accepted.
QStringList namesOf(const QString &option, const QString &value, const QStringList &accepted, bool noneAllowed)
{
    QStringList names;
    // Empty pieces are dropped before the blanks are trimmed, so "general,,anime" gives two names,
    // while "general, ,anime" leaves an empty name that is refused. Names are compared in lower
    // case, which accepted must therefore be written in. Duplicates stay in the list; the callers
    // only ask whether a name is in it.
    for (const QString &piece : value.split(u',', Qt::SkipEmptyParts)) {
        const QString name = piece.trimmed().toLower();
        if (!accepted.contains(name))
            refuse(option, QStringLiteral("\"%1\" is not one of %2").arg(piece.trimmed(), joined(accepted)));
        names.append(name);
    }
    // A value such as "," comes this far with no names at all; noneAllowed decides whether that is
    // an answer or a mistake.
    if (names.isEmpty() && !noneAllowed)
        refuse(option, QStringLiteral("name at least one of %1").arg(joined(accepted)));
    return names;
}

// Relies on the custom entry being the last one and on the list not being empty. As only the end
// is cut off, an index into the result is also right for the full list. The list is a copy, so the
// caller's stays whole.
QStringList withoutCustom(QStringList items)
{
    items.removeLast();
    return items;
}

// Every option is one row: its names, its value, its help, whether it is
// for a run without a window, and how its value goes into the request.
// --help, and through it the man page's check, come from these rows.
struct OptionRow
{
    QString name;
    QString shortName;
    QString valueName; // empty for a switch
    QString help;
    bool forRun = false; // only with --number
    // Gets the trimmed value, or an empty one for a switch, and may throw through refuse(). Null
    // for an option that is read straight from the parser instead.
    std::function<void(HeadlessRequest &request, const QString &value)> apply;
    // What the parser's value() answers when the option is not given; isSet() stays false then, so
    // apply is not called for a default.
    QString defaultValue;
};

// Lets a row leave out its last fields: without apply nothing goes into the request, and without
// forRun the option is also accepted when no run is asked for.
OptionRow row(const QString &name, const QString &shortName, const QString &valueName, const QString &help,
              bool forRun = false, std::function<void(HeadlessRequest &, const QString &)> apply = nullptr,
              const QString &defaultValue = QString())
{
    OptionRow r;
    r.name = name;
    r.shortName = shortName;
    r.valueName = valueName;
    r.help = help;
    r.forRun = forRun;
    r.apply = std::move(apply);
    r.defaultValue = defaultValue;
    return r;
}

const QList<OptionRow> &optionRows()
{
    // Built on the first call and kept until the process ends, so references to the rows stay
    // good. The help texts are filled in at that moment, including the default folder. The order
    // of the rows is both the order of registration and the order in which values are applied.
    static const QList<OptionRow> rows = [] {
        QList<OptionRow> r;
        r.append(row(Version, QStringLiteral("V"), QString(), QStringLiteral("Displays version information.")));
        r.append(row(Number, QStringLiteral("n"), QStringLiteral("N"),
                     QStringLiteral("Runs without a window and saves N pictures, e.g. --number 10."), false,
                     [](HeadlessRequest &request, const QString &value) {
                         // The request carries the text itself; the conversion below only checks
                         // it.
                         request.numberText = value;
                         // One test covers both kinds of bad number: a text StrToInt throws on
                         // leaves the -1 in place, and a negative number is below zero by itself.
                         // 0 passes.
                         qint32 number = -1;
                         try {
                             number = StrToInt(value);
                         } catch (const Error &) {
                         }
                         if (number < 0)
                             refuse(Number,
                                    QStringLiteral("\"%1\" is not a number of pictures (0 or more)").arg(value));
                     }));
        // The help names defaultDestinationFolder(), but the folder used without this option is
        // the one handed to headlessRequest(), so the help holds only while the caller passes the
        // same.
        r.append(
            row(Folder, QStringLiteral("d"), QStringLiteral("DIR"),
                QStringLiteral("The folder to save into, made when missing (default: %1), e.g. --folder ~/Wallpapers.")
                    .arg(defaultDestinationFolder()),
                true, [](HeadlessRequest &request, const QString &value) { request.folder = value; }));
        r.append(row(Categories, QString(), QStringLiteral("LIST"),
                     QStringLiteral("Any of general, anime, hires, separated by commas (default: general,anime), e.g. "
                                    "--categories general,hires."),
                     true, [](HeadlessRequest &request, const QString &value) {
                         // Giving the option replaces the whole choice: "--categories hires"
                         // switches general and anime off. Left out, the flags keep the values
                         // TSearchSettings starts with, which the help's default has to match.
                         const QStringList names = namesOf(
                             Categories, value,
                             {QStringLiteral("general"), QStringLiteral("anime"), QStringLiteral("hires")}, false);
                         request.settings.CatGeneral = names.contains(QLatin1String("general"));
                         request.settings.CatAnime = names.contains(QLatin1String("anime"));
                         request.settings.CatHires = names.contains(QLatin1String("hires"));
                     }));
        r.append(
            row(Purity, QString(), QStringLiteral("LIST"),
                QStringLiteral("Any of clean, sketchy, separated by commas (default: clean,sketchy), e.g. --purity "
                               "clean."),
                true, [](HeadlessRequest &request, const QString &value) {
                    // Unlike the categories, an empty choice is taken here: "--purity ," switches
                    // both flags off.
                    const QStringList names =
                        namesOf(Purity, value, {QStringLiteral("clean"), QStringLiteral("sketchy")}, true);
                    request.settings.PurityClean = names.contains(QLatin1String("clean"));
                    request.settings.PuritySketchy = names.contains(QLatin1String("sketchy"));
                }));
        r.append(row(Resolution, QString(), QStringLiteral("WxH"),
                     QStringLiteral("The screen size, one of the window's or any WxH (default: 1920x1080), e.g. "
                                    "--resolution 2560x1440."),
                     true, [](HeadlessRequest &request, const QString &value) {
                         // One to six digits a side and no leading zero, so "0x1080" and
                         // "01920x1080" are refused.
                         static const QRegularExpression size(
                             QStringLiteral("^([1-9][0-9]{0,5})[xX]([1-9][0-9]{0,5})$"));
                         const QRegularExpressionMatch match = size.match(value);
                         if (!match.hasMatch())
                             refuse(Resolution,
                                    QStringLiteral("\"%1\" is not WxH; one of %2, or any other WxH")
                                        .arg(value, joined(withoutCustom(FilterChoices::resolutionItems()))));
                         // Put together again from the two numbers so that the separator is a
                         // small x: "2560X1440" is stored as "2560x1440".
                         request.settings.Resolution = match.captured(1) + u'x' + match.captured(2);
                     }));
        r.append(row(Exactly, QString(), QString(),
                     QStringLiteral("Exactly that resolution, not at least it, e.g. --exactly --resolution 1920x1200."),
                     true, [](HeadlessRequest &request, const QString &) {
                         // Replaces the "At least" that headlessRequest() puts in first; without
                         // --resolution it applies to the default resolution.
                         request.settings.SizeOperator = QStringLiteral("Exactly");
                     }));
        r.append(row(
            Ratio, QString(), QStringLiteral("R"),
            QStringLiteral("The aspect ratio: %1 (any case), or W:H of whole numbers 1 or more (default: All), "
                           "e.g. --ratio 16:9 or --ratio 21:9.")
                .arg(joined(withoutCustom(FilterChoices::ratioItems()))),
            true, [](HeadlessRequest &request, const QString &ratio) {
                TSearchSettings &s = request.settings;
                const QStringList items = withoutCustom(FilterChoices::ratioItems());
                // Searches from the end, so item is -1 when nothing matches. The listed ratios are
                // tried before the W:H form, so one that is in the list gets its own index and not
                // the custom one.
                qsizetype item = items.size() - 1;
                while (item >= 0 && items.at(item).compare(ratio, Qt::CaseInsensitive) != 0)
                    --item;
                if (item >= 0) {
                    s.RatioIndex = qint32(item);
                    // The list's spelling, not the typed one, since the comparison ignored case.
                    s.RatioText = items.at(item);
                    return;
                }
                // Whole numbers only: the window's boxes take no other,
                // and a zero would mean another ratio or none.
                static const QRegularExpression whole(QStringLiteral("^0*([1-9][0-9]{0,8}):0*([1-9][0-9]{0,8})$"));
                // Leading zeros stay outside the captures: "021:09" gives 21 and 9, while "0:9"
                // does not match. Nine digits at most keep each number below the limit of a
                // qint32.
                const QRegularExpressionMatch match = whole.match(ratio);
                if (!match.hasMatch())
                    refuse(Ratio,
                           QStringLiteral("\"%1\" is not one of %2, or W:H of whole numbers 1 or more, such as 21:9")
                               .arg(ratio, joined(items)));
                // The same rule, and so the same text, as the window's custom ratio.
                s.RatioText = customRatioText(match.captured(1), match.captured(2));
                s.RatioIndex = FilterChoices::CustomRatioItem;
            }));
        r.append(
            row(SkipExisting, QString(), QString(),
                QStringLiteral("Keeps a picture the folder already has under the image's name (a regular file that "
                               "is not empty) instead of fetching it again; it does not count, and others are found "
                               "in its place."),
                true, [](HeadlessRequest &request, const QString &) { request.skipExisting = true; }));
        r.append(
            row(Archive, QString(), QStringLiteral("FILE"),
                QStringLiteral("Remembers the wallpapers saved in FILE, one identifier a line, and never fetches one "
                               "of them again, even once its file is gone; made with its folder when missing, e.g. "
                               "--archive ~/.local/share/murovia-downloader/archive."),
                true, [](HeadlessRequest &request, const QString &value) {
                    // Has to come before QDir, which takes an empty path for the working directory
                    // and would make that the archive's path.
                    if (value.isEmpty())
                        refuse(Archive, QStringLiteral("name the archive's file"));
                    request.archivePath = QDir(value).absolutePath();
                }));
        r.append(row(
            Wait, QString(), QStringLiteral("SECONDS"),
            QStringLiteral("Leaves at least SECONDS between the start of one request and the next, e.g. --wait "
                           "1.5."),
            true, [](HeadlessRequest &request, const QString &text) {
                static const QRegularExpression seconds(QStringLiteral("^[0-9]{1,4}(\\.[0-9]{1,3})?$"));
                const double wait = text.toDouble();
                if (!seconds.match(text).hasMatch() || wait > 3600)
                    refuse(Wait,
                           QStringLiteral("\"%1\" is not a number of seconds from 0 to 3600, such as 0.5").arg(text));
                // Rounded, not cut off: 1.005 * 1000 comes out just below 1005 in floating point
                // and would lose a millisecond.
                request.wait = std::chrono::milliseconds(qRound64(wait * 1000));
            }));
        r.append(
            row(LimitRate, QString(), QStringLiteral("RATE"),
                QStringLiteral("Receives at most RATE bytes a second, with K, M or G for 1024, 1024² or 1024³, e.g. "
                               "--limit-rate 500K."),
                true, [](HeadlessRequest &request, const QString &text) {
                    static const QRegularExpression rate(QStringLiteral("^([0-9]{1,10}(\\.[0-9]{1,3})?)([kKmMgG]?)$"));
                    const QRegularExpressionMatch match = rate.match(text);
                    // Without a match the captures are empty, so this and the next steps work out
                    // to 0 bytes, and the test below refuses the text.
                    const QString unit = match.captured(3).toUpper();
                    const double factor = unit == u'K' ? 1024.0
                        : unit == u'M'                 ? 1048576.0
                        : unit == u'G'                 ? 1073741824.0
                                                       : 1.0;
                    // "1.5M" is 1.5 * 1048576 = 1572864 bytes a second.
                    const double bytes = match.captured(1).toDouble() * factor;
                    // The lower limit is on the product, so "0.5" is refused but "0.5K", 512
                    // bytes, is taken. The upper one keeps the conversion to qint64 in range: ten
                    // digits with G could reach about 1e19, more than a qint64 holds.
                    if (!match.hasMatch() || bytes < 1 || bytes > 1e15)
                        refuse(LimitRate,
                               QStringLiteral("\"%1\" is not a rate in bytes a second, such as 500K or 2M").arg(text));
                    request.limitRate = qint64(bytes);
                }));
        r.append(
            row(SetWallpaper, QString(), QString(),
                QStringLiteral("Makes the last picture saved the desktop's wallpaper, on every monitor and workspace "
                               "(GNOME, KDE Plasma, Xfce, Cinnamon, MATE, LXQt, sway, or feh or xwallpaper on X11)."),
                true, [](HeadlessRequest &request, const QString &) { request.setWallpaper = true; }));
        // No apply and not forRun: wallpaperOnly() reads it, and parse() refuses it together with
        // --number.
        r.append(row(SetWallpaperOnly, QString(), QStringLiteral("FILE"),
                     QStringLiteral("Makes FILE the desktop's wallpaper, without a run.")));
        r.append(row(Quiet, QStringLiteral("q"), QString(),
                     QStringLiteral("Prints nothing on standard error but errors, and a summary when something went "
                                    "wrong."),
                     true, [](HeadlessRequest &request, const QString &) { request.quiet = true; }));
        // Not forRun, so it is accepted with the window too, where verboseAsked() tells of it.
        r.append(
            row(Verbose, QStringLiteral("v"), QString(),
                QStringLiteral("Prints what each step does: every request, retry, redirect, refusal and saved file."),
                false, [](HeadlessRequest &request, const QString &) { request.verbose = true; }));
        // No apply, as parse() turns the value into m_site. Thanks to the default, value() has a
        // text to give there even when the option is left out.
        r.append(row(SiteHost, QString(), QStringLiteral("SITE"),
                     QStringLiteral("The wallpaper site, as HOST[:PORT] (plain http), http://HOST[:PORT] or "
                                    "https://HOST[:PORT] (default: %1), e.g. --site-host https://wallpapers.example.")
                         .arg(QStringLiteral(MUROVIA_SITE_HOST)),
                     false, nullptr, QStringLiteral(MUROVIA_SITE_HOST)));
        return r;
    }();
    return rows;
}

} // namespace

ProgramOptions::ProgramOptions()
{
    m_parser.setApplicationDescription(Description);
    m_parser.addHelpOption();
    for (const OptionRow &row : optionRows()) {
        QStringList names {row.name};
        // The short name goes first so that the help lists it first, as in "-n, --number".
        if (!row.shortName.isEmpty())
            names.prepend(row.shortName);
        // An empty valueName makes the option a switch that takes no value. Names must be unique
        // over all rows and the help options, as addOption() turns down one that is already taken.
        QCommandLineOption option(names, row.help, row.valueName, row.defaultValue);
        m_parser.addOption(option);
    }
}

// Uses the parser's parse(), not process(), so a mistake comes back as false and the caller
// decides how to end. True means only that the options fit together: "--number abc" passes here
// and is refused in headlessRequest().
bool ProgramOptions::parse(const QStringList &arguments)
{
    // Qt's own options are QApplication's to read.
    if (!m_parser.parse(QtOptions::withoutQtOptions(arguments)))
        return false;
    if (!m_parser.positionalArguments().isEmpty()) {
        m_error = QStringLiteral("Unexpected argument '%1'.").arg(m_parser.positionalArguments().constFirst());
        return false;
    }
    try {
        // Done with or without a run, so m_site is set for the window as well. The Error is caught
        // here so that a bad site is reported like parse()'s other refusals.
        m_site = SiteAddress::fromText(m_parser.value(SiteHost).trimmed());
    } catch (const Error &e) {
        m_error = QStringLiteral("--%1: %2").arg(SiteHost, e.message());
        return false;
    }
    if (m_parser.isSet(SetWallpaperOnly) && (wantsHeadlessRun() || m_parser.value(SetWallpaperOnly).isEmpty())) {
        m_error = QStringLiteral("--%1 takes a picture's file and no run; leave out --number.").arg(SetWallpaperOnly);
        return false;
    }
    if (!wantsHeadlessRun()) {
        // Without this, an option for a run would be ignored in silence as the window opens. The
        // first such row in the table is named, whatever the order typed.
        for (const OptionRow &row : optionRows()) {
            if (row.forRun && m_parser.isSet(row.name)) {
                m_error = QStringLiteral("--%1 is for a run without a window; give --number too.").arg(row.name);
                return false;
            }
        }
    }
    return true;
}

QString ProgramOptions::errorText() const
{
    // m_error is set only after the parser itself has succeeded; while it is empty, the parser's
    // own text tells what was wrong, such as an unknown option.
    return m_error.isEmpty() ? m_parser.errorText() : m_error;
}

bool ProgramOptions::helpAsked() const
{
    // Both names come from addHelpOption(), not from a row, so they have no constant above.
    return m_parser.isSet(QStringLiteral("help")) || m_parser.isSet(QStringLiteral("help-all"));
}

// Does not return: exit() flushes standard output and ends the process with 0.
void ProgramOptions::showHelp()
{
    QString text = m_parser.helpText();
    if (m_parser.isSet(QStringLiteral("help-all")))
        text += QtOptions::helpText();
    std::fputs(qPrintable(text), stdout);
    std::exit(0);
}

bool ProgramOptions::versionAsked() const
{
    return m_parser.isSet(Version);
}

bool ProgramOptions::verboseAsked() const
{
    return m_parser.isSet(Verbose);
}

QString ProgramOptions::wallpaperOnly() const
{
    // A null string when the option was not given. The path is left as typed and not made
    // absolute.
    return m_parser.isSet(SetWallpaperOnly) ? m_parser.value(SetWallpaperOnly).trimmed() : QString();
}

bool ProgramOptions::wantsHeadlessRun() const
{
    // Being given is enough, whatever the value: a mistyped number then ends in an error message
    // and not in an open window.
    return m_parser.isSet(Number);
}

// Fills in the defaults, lets the rows given overwrite them, then does what needs all of them in
// place. Throws Error at the first value refused, so call it after parse() has returned true and
// be ready to catch.
HeadlessRequest ProgramOptions::headlessRequest(const QString &defaultFolder) const
{
    HeadlessRequest request;
    TSearchSettings &s = request.settings;
    // Categories and purity are not set here; their defaults are those of TSearchSettings.
    s.SizeOperator = QStringLiteral("At least");
    s.Resolution = FilterChoices::resolutionItems().at(FilterChoices::DefaultResolutionItem);
    s.RatioIndex = 0;
    s.RatioText = FilterChoices::ratioItems().at(0);
    // Goes through the same step as a typed folder further down: in /home/me, "pics" becomes
    // "/home/me/pics/". An empty one stays empty and does not turn into the working directory.
    request.folder = defaultFolder;
    // Values as typed, less the blanks a script may leave around them, in
    // the table's order, so the first refusal is always the same one.
    for (const OptionRow &row : optionRows()) {
        // Asks isSet(), not whether there is a value, so that a default is not applied as if
        // typed. For an option given twice value() returns the last one, and the earlier one is
        // not checked.
        if (row.apply && m_parser.isSet(row.name))
            row.apply(request, m_parser.value(row.name).trimmed());
    }
    // Saved paths are printed; absolute ones stay true wherever they are read.
    if (!request.folder.isEmpty())
        request.folder = QDir(request.folder).absolutePath() + u'/';
    // Checked after the rows because it takes both flags; a bad value in any row is therefore
    // reported ahead of this.
    if (request.quiet && request.verbose)
        refuse(Quiet, QStringLiteral("give --quiet or --verbose, not both"));
    return request;
}
