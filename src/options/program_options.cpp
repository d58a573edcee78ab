/*
 * Turns the command line, one environment variable and the settings file into a download request,
 * starting choices for the window, or an error text. One table of rows feeds the parser, the help,
 * the check of the settings file and the filling of the request. parse() has to succeed first: it
 * reads the arguments, loads and checks the settings file and picks the site. headlessRequest()
 * then starts from defaults and lets the rows write their values, the command line's taking
 * precedence over the file's. The rows' own checks of typed values run only at that point, and a
 * bad one throws Error there.
 */
#include "options/program_options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include "search/custom_ratio.h"
#include "desktop/default_folder.h"
#include "common/error.h"
#include "search/filter_choices.h"
#include "options/qt_options.h"
#include "options/settings_file.h"
#include "common/shown_text.h"
#include "common/str_to_int.h"

namespace {

// These names serve as the rows' names, as the keys for asking the parser and as the keys of the
// settings file, so changing one changes both the command line and the file.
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
const QString Parallel = QStringLiteral("parallel");
const QString SetWallpaper = QStringLiteral("set-wallpaper");
const QString SetWallpaperOnly = QStringLiteral("set-wallpaper-only");
const QString Config = QStringLiteral("config");
const QString NoConfig = QStringLiteral("no-config");
const QString DryRun = QStringLiteral("dry-run");
const QString EachMonitor = QStringLiteral("each-monitor");
const QString Keep = QStringLiteral("keep");
const QString Proxy = QStringLiteral("proxy");
const QString Retries = QStringLiteral("retries");
const QString Timeout = QStringLiteral("timeout");

const QString Description =
    QStringLiteral("Downloads random wallpapers from a wallpaper site into a folder.\n"
                   "\n"
                   "Without --number the window opens. With --number the download runs without a\n"
                   "window or display: the path of each saved file is printed on standard output as\n"
                   "soon as it is saved; progress and errors go to standard error.");

// After the options, as curl's and wget's help have them.
const QString Epilogue = QStringLiteral(
    "\n"
    "Examples:\n"
    "  murovia-downloader --number 5 --folder ~/Wallpapers\n"
    "  murovia-downloader --number 1 --ratio 16:9 --resolution 2560x1440 --set-wallpaper\n"
    "  murovia-downloader --number 3 --categories anime --purity clean --exactly --resolution 1920x1200\n"
    "  murovia-downloader --number 10 --skip-existing --archive ~/.local/state/murovia-downloader/archive\n"
    "  murovia-downloader --number 5 --ratio portrait --dry-run\n"
    "\n"
    "Exit status:\n"
    "  0    every picture asked for was saved\n"
    "  1    the run ended with an error, some pictures could not be saved, the\n"
    "       site had fewer wallpapers than asked, or standard output could not be\n"
    "       written\n"
    "  2    wrong usage\n"
    "  130  stopped by SIGINT (Ctrl+C); 143 stopped by SIGTERM\n"
    "  141  standard output was closed (the reader of the pipe went away)\n");

QString joined(const QStringList &items)
{
    return items.join(QStringLiteral(", "));
}

// The text begins with "--option: ", a form readSettings() relies on: it cuts exactly that prefix
// off when the value came from a file.
[[noreturn]] void refuse(const QString &option, const QString &why)
{
    throw Error(QStringLiteral("--%1: %2").arg(option, why));
}

// The names of a comma-separated list, each one of accepted.
QStringList namesOf(const QString &option, const QString &value, const QStringList &accepted, bool noneAllowed)
{
    // Empty pieces are dropped, so "general,,anime" gives two names. A piece of blanks alone is
    // not empty here; it is trimmed to nothing below and refused as an unknown name.
    QStringList names;
    for (const QString &piece : value.split(u',', Qt::SkipEmptyParts)) {
        const QString name = piece.trimmed().toLower();
        if (!accepted.contains(name))
            refuse(option, QStringLiteral("\"%1\" is not one of %2").arg(piece.trimmed(), joined(accepted)));
        // A name given twice is kept twice, which does no harm because the callers only ask
        // whether the list contains a name.
        names.append(name);
    }
    if (names.isEmpty() && !noneAllowed)
        refuse(option, QStringLiteral("name at least one of %1").arg(joined(accepted)));
    return names;
}

// Relies on the custom entry being the last item and on the list not being empty. The items before
// it keep their positions, so an index into the result is also one into the full list.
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
    // Checks the value and writes it into the request, throwing Error when it is bad. It may touch
    // nothing but the request, since a file's value is applied twice: once to a scratch request as
    // a check, then for real. Null where ProgramOptions reads the option itself.
    std::function<void(HeadlessRequest &request, const QString &value)> apply;
    // Handed to the parser, whose value() answers with it when the option is not given.
    QString defaultValue;
    QString alias;       // another long name, as other tools call it
    // A help to completion, not a limit: apply decides what is accepted, so --resolution takes
    // sizes that are not in its list.
    QStringList choices; // for completions: the values it takes, when few
    bool commaList = false;
};

// Builds a row from what rows commonly need. The alias, the choices and the comma flag are set
// afterwards through r.last(), which therefore has to follow directly on the append of its row.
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

// Declared ahead because the lookups below search the table. The table's own construction must not
// call them, as that would enter the initialisation of its static list again.
const QList<OptionRow> &optionRows();

// What a settings file may set: what a run takes, the site, and a picture
// for each monitor. Never a dry run: a file that silently turned every run
// into one would be a trap.
bool inSettingsFile(const OptionRow &row)
{
    // A run's options are let in by their flag; the three named ones are not marked as a run's and
    // need naming. Number, Config, NoConfig, SetWallpaperOnly and Version thus stay the command
    // line's alone.
    return (row.forRun && row.name != DryRun) || row.name == SiteHost || row.name == Verbose || row.name == EachMonitor;
}

// Finds a row by its name or alias, matching case exactly. The pointer leads into the static table
// and stays good while the program runs; null means no such option.
const OptionRow *rowNamed(const QString &name)
{
    for (const OptionRow &row : optionRows()) {
        if (row.name == name || (!row.alias.isEmpty() && row.alias == name))
            return &row;
    }
    return nullptr;
}

// The nearest of the file's keys to one that is none, for "did you
// mean": the same but for case and "_", or a few letters off.
QString nearestSetting(const QString &key)
{
    // Brings the key to the form of the option names first, so "Skip_Existing" is at distance 0
    // from "skip-existing".
    const QString wanted = key.toLower().replace(u'_', u'-');
    // Counts the single-letter insertions, removals and replacements that turn a into b, keeping
    // one row of the usual table. Two swapped letters count as 2.
    auto distance = [](const QString &a, const QString &b) {
        // After pass i, row[j] is the distance between the first i letters of a and the first j of
        // b. It starts as 0, 1, 2 and so on: the cost of building b from nothing.
        std::vector<int> row(size_t(b.size()) + 1);
        for (qsizetype j = 0; j <= b.size(); ++j)
            row[size_t(j)] = int(j);
        for (qsizetype i = 1; i <= a.size(); ++i) {
            // Holds the previous pass's value for j - 1, which the row itself has already
            // overwritten by the time it is needed.
            int diagonal = row[0];
            row[0] = int(i);
            for (qsizetype j = 1; j <= b.size(); ++j) {
                const int above = row[size_t(j)];
                // The cheapest of removing a letter of a, inserting one of b, or replacing one by
                // the other, where equal letters cost nothing.
                row[size_t(j)] =
                    std::min({above + 1, row[size_t(j - 1)] + 1, diagonal + (a.at(i - 1) == b.at(j - 1) ? 0 : 1)});
                diagonal = above;
            }
        }
        return row[size_t(b.size())];
    };
    // The limit below starts one above the edits allowed, because only a smaller distance wins.
    // "foldr" has 5 letters and allows 1 edit, enough to reach "folder"; "resoluton" has 9 and
    // allows 2. With nothing near enough the result stays empty.
    QString best;
    // A slip of a letter or two in a long name; more is another word.
    int bestDistance = int(std::max<qsizetype>(1, wanted.size() / 4)) + 1;
    for (const OptionRow &row : optionRows()) {
        // An option the file may not set is not suggested, as following the advice would only lead
        // to the next refusal.
        if (!inSettingsFile(row))
            continue;
        for (const QString &name : {row.name, row.alias}) {
            if (name.isEmpty())
                continue;
            const int d = distance(wanted, name);
            // On a tie the earlier row of the table stays.
            if (d < bestDistance) {
                // The row's main name is suggested even when its alias was the nearer one:
                // "download-archiv" leads to "archive".
                best = row.name;
                bestDistance = d;
            }
        }
    }
    return best;
}

// A switch in the settings file: true or false, in the words people use.
std::optional<bool> switchValue(const QString &value)
{
    // A key without a value counts as switched on, like a bare switch on the command line. A word
    // that is neither yes nor no gives nullopt, which readSettings() turns into an error.
    const QString v = value.toLower();
    if (v.isEmpty() || v == QLatin1String("true") || v == QLatin1String("yes") || v == QLatin1String("on")
        || v == QLatin1String("1"))
        return true;
    if (v == QLatin1String("false") || v == QLatin1String("no") || v == QLatin1String("off") || v == QLatin1String("0"))
        return false;
    return std::nullopt;
}

const QList<OptionRow> &optionRows()
{
    // Built once, at the first call, and constant from then on, so references and pointers into it
    // stay valid. The order of the rows matters: it is the order of the help, the order in which
    // values are applied, and so decides which of several bad values is reported.
    static const QList<OptionRow> rows = [] {
        QList<OptionRow> r;
        r.append(row(Version, QStringLiteral("V"), QString(), QStringLiteral("Displays version information.")));
        // Not marked as a run's option because it is what starts a run, and for the same reason
        // the settings file cannot set it.
        r.append(row(Number, QStringLiteral("n"), QStringLiteral("N"),
                     QStringLiteral("Runs without a window and saves N pictures, e.g. --number 10."), false,
                     [](HeadlessRequest &request, const QString &value) {
                         // The request carries the text as typed; the number parsed below serves
                         // only to check it.
                         request.numberText = value;
                         // With -1 to start from, a text StrToInt throws on and a negative number
                         // end in the same refusal. Zero passes.
                         qint32 number = -1;
                         try {
                             // StrToInt's own error is swallowed so that the message below, with
                             // the option's name and range, is the one shown.
                             number = StrToInt(value);
                         } catch (const Error &) {
                         }
                         if (number < 0)
                             refuse(Number,
                                    QStringLiteral("\"%1\" is not a number of pictures (0 to %2)")
                                        .arg(value)
                                        .arg(std::numeric_limits<qint32>::max()));
                     }));
        r.append(
            row(Folder, QStringLiteral("d"), QStringLiteral("DIR"),
                QStringLiteral("The folder to save into, made when missing (default: %1), e.g. --folder ~/Wallpapers.")
                    .arg(defaultDestinationFolder()),
                true, [](HeadlessRequest &request, const QString &value) { request.folder = value; }));
        r.append(row(Categories, QString(), QStringLiteral("LIST"),
                     QStringLiteral("Any of general, anime, hires, separated by commas (default: general,anime), e.g. "
                                    "--categories general,hires."),
                     true, [](HeadlessRequest &request, const QString &value) {
                         // An empty list is refused here, as a search needs at least one category.
                         const QStringList names = namesOf(
                             Categories, value,
                             {QStringLiteral("general"), QStringLiteral("anime"), QStringLiteral("hires")}, false);
                         // All three flags are written, the false ones too, so the list replaces
                         // the earlier choice instead of adding to it: "anime" alone switches
                         // general and hires off.
                         request.settings.CatGeneral = names.contains(QLatin1String("general"));
                         request.settings.CatAnime = names.contains(QLatin1String("anime"));
                         request.settings.CatHires = names.contains(QLatin1String("hires"));
                     }));
        r.last().choices = {QStringLiteral("general"), QStringLiteral("anime"), QStringLiteral("hires")};
        r.last().commaList = true;
        r.append(
            row(Purity, QString(), QStringLiteral("LIST"),
                QStringLiteral("Any of clean, sketchy, separated by commas (default: clean,sketchy), e.g. --purity "
                               "clean."),
                true, [](HeadlessRequest &request, const QString &value) {
                    // Unlike the categories, an empty list is allowed and switches both flags off.
                    const QStringList names =
                        namesOf(Purity, value, {QStringLiteral("clean"), QStringLiteral("sketchy")}, true);
                    request.settings.PurityClean = names.contains(QLatin1String("clean"));
                    request.settings.PuritySketchy = names.contains(QLatin1String("sketchy"));
                }));
        r.last().choices = {QStringLiteral("clean"), QStringLiteral("sketchy")};
        r.last().commaList = true;
        r.append(row(Resolution, QString(), QStringLiteral("WxH"),
                     QStringLiteral("The screen size, one of the window's or any WxH (default: 1920x1080), e.g. "
                                    "--resolution 2560x1440."),
                     true, [](HeadlessRequest &request, const QString &value) {
                         // One to six digits a side without a leading zero, so neither side can be
                         // 0 and "01920x1080" is refused.
                         static const QRegularExpression size(
                             QStringLiteral("^([1-9][0-9]{0,5})[xX]([1-9][0-9]{0,5})$"));
                         const QRegularExpressionMatch match = size.match(value);
                         if (!match.hasMatch())
                             refuse(Resolution,
                                    QStringLiteral("\"%1\" is not WxH; one of %2, or any other WxH")
                                        .arg(value, joined(withoutCustom(FilterChoices::resolutionItems()))));
                         // Put together anew from the two numbers so that the separator is a small
                         // x however it was typed: "2560X1440" becomes "2560x1440".
                         request.settings.Resolution = match.captured(1) + u'x' + match.captured(2);
                     }));
        r.last().choices = withoutCustom(FilterChoices::resolutionItems());
        r.append(row(Exactly, QString(), QString(),
                     QStringLiteral("Exactly that resolution, not at least it, e.g. --exactly --resolution 1920x1200."),
                     true, [](HeadlessRequest &request, const QString &) {
                         // Replaces the "At least" that headlessRequest() sets before the rows are
                         // applied.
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
                // Searches from the end down, so item is -1 when nothing matched. The list lacks
                // only its last entry, which makes a found position valid as RatioIndex too.
                qsizetype item = items.size() - 1;
                while (item >= 0 && items.at(item).compare(ratio, Qt::CaseInsensitive) != 0)
                    --item;
                if (item >= 0) {
                    s.RatioIndex = qint32(item);
                    // Takes the list's own spelling, not the typed one, since the comparison
                    // ignored case.
                    s.RatioText = items.at(item);
                    return;
                }
                // Whole numbers only: the window's boxes take no other,
                // and a zero would mean another ratio or none.
                static const QRegularExpression whole(QStringLiteral("^0*([1-9][0-9]{0,8}):0*([1-9][0-9]{0,8})$"));
                // Leading zeros lie outside the captures, so "021:09" yields 21 and 9, while "0:9"
                // does not match. Nine digits at most keep each number within an int.
                const QRegularExpressionMatch match = whole.match(ratio);
                if (!match.hasMatch())
                    refuse(Ratio,
                           QStringLiteral("\"%1\" is not one of %2, or W:H of whole numbers 1 or more, such as 21:9")
                               .arg(ratio, joined(items)));
                // The same rule, and so the same text, as the window's custom ratio.
                s.RatioText = customRatioText(match.captured(1), match.captured(2));
                // Marks the ratio as a custom one, whose meaning is in RatioText and not in a
                // place on the list.
                s.RatioIndex = FilterChoices::CustomRatioItem;
            }));
        r.last().choices = withoutCustom(FilterChoices::ratioItems());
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
                               "--archive ~/.local/state/murovia-downloader/archive."),
                true, [](HeadlessRequest &request, const QString &value) {
                    // QDir takes an empty path for the current folder, so without this test a
                    // folder's path would be stored as the archive's file.
                    if (value.isEmpty())
                        refuse(Archive, QStringLiteral("name the archive's file"));
                    // Made absolute at once, so that a later change of the working directory
                    // cannot move the archive.
                    request.archivePath = QDir(value).absolutePath();
                }));
        r.last().alias = QStringLiteral("download-archive"); // gallery-dl's and yt-dlp's name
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
                // Three decimals at most make whole milliseconds: "1.5" becomes 1500. It rounds
                // because the product of a binary fraction can land just below the whole number.
                request.wait = std::chrono::milliseconds(qRound64(wait * 1000));
            }));
        r.append(
            row(LimitRate, QString(), QStringLiteral("RATE"),
                QStringLiteral("Receives at most RATE bytes a second, with K, M or G for 1024, 1024² or 1024³, e.g. "
                               "--limit-rate 500K."),
                true, [](HeadlessRequest &request, const QString &text) {
                    // Three captures: the number, its decimals and the unit letter. A bare number
                    // has an empty unit and falls through to the factor 1.
                    static const QRegularExpression rate(QStringLiteral("^([0-9]{1,10}(\\.[0-9]{1,3})?)([kKmMgG]?)$"));
                    const QRegularExpressionMatch match = rate.match(text);
                    const QString unit = match.captured(3).toUpper();
                    const double factor = unit == u'K' ? 1024.0
                        : unit == u'M'                 ? 1048576.0
                        : unit == u'G'                 ? 1073741824.0
                                                       : 1.0;
                    // When the pattern did not match, the captures are empty and this is 0; the
                    // test below refuses either way, so the order is harmless. "500K" gives 500 *
                    // 1024 = 512000.
                    const double bytes = match.captured(1).toDouble() * factor;
                    // The lower bound refuses 0 and fractions such as "0.5", which would be cut to
                    // 0. The upper one keeps the cast in range: ten digits with G can exceed what
                    // a qint64 holds.
                    if (!match.hasMatch() || bytes < 1 || bytes > 1e15)
                        refuse(LimitRate,
                               QStringLiteral("\"%1\" is not a rate in bytes a second, such as 500K or 2M").arg(text));
                    // Cuts a fraction of a byte off: "1.5" is 1, while "1.5K" is exactly 1536.
                    request.limitRate = qint64(bytes);
                }));
        r.append(row(Parallel, QString(), QStringLiteral("K"),
                     QStringLiteral("Fetches up to K wallpapers at once, 1 to %1 (default: %2), over one HTTP/2 "
                                    "connection where the site offers it; still reports and saves them in order. "
                                    "One request at a time with --wait or once the site asks us to slow down, e.g. "
                                    "--parallel 2.")
                         .arg(RunRequest::MaxParallel)
                         .arg(RunRequest::DefaultParallel),
                     true, [](HeadlessRequest &request, const QString &text) {
                         // Digits only, because toInt() would also take a sign, as in "+2".
                         static const QRegularExpression digits(QStringLiteral("^[0-9]{1,2}$"));
                         const int k = text.toInt();
                         if (!digits.match(text).hasMatch() || k < 1 || k > RunRequest::MaxParallel)
                             refuse(Parallel,
                                    QStringLiteral("\"%1\" is not a whole number from 1 to %2")
                                        .arg(text)
                                        .arg(RunRequest::MaxParallel));
                         request.parallel = k;
                     }));
        r.append(row(Proxy, QStringLiteral("x"), QStringLiteral("URL"),
                     QStringLiteral("Sends every request through the proxy URL, [SCHEME://][USER:PASSWORD@]HOST[:PORT] "
                                    "as curl's -x takes it (http, https, socks4, socks4a, socks5, socks5h; http when "
                                    "none), in place of the environment's; its password is never shown."),
                     true, [](HeadlessRequest &request, const QString &text) {
                         // Captures the scheme, the host and the port; the user and password are
                         // matched but not captured. They may hold no "/", "@" or blank, so such a
                         // character in a password has to be percent-encoded. An IPv6 host needs
                         // its square brackets.
                         static const QRegularExpression proxy(
                             QStringLiteral("^(?:(http|https|socks4|socks4a|socks5|socks5h)://)?(?:[^@/\\s]*@)?"
                                            "(\\[[0-9A-Fa-f:.]+\\]|[A-Za-z0-9._~%-]+)(?::([0-9]{1,5}))?/?$"),
                             QRegularExpression::CaseInsensitiveOption);
                         const QRegularExpressionMatch match = proxy.match(text);
                         // The pattern lets through five digits, so the port's range is tested
                         // here: 99999 and 0 are refused. Asking hasCaptured() first matters, as a
                         // missing port would read as 0 and be refused too.
                         if (!match.hasMatch() || (match.hasCaptured(3) && match.captured(3).toInt() > 65535)
                             || (match.hasCaptured(3) && match.captured(3).toInt() == 0))
                             refuse(Proxy,
                                    QStringLiteral("\"%1\" is no proxy such as http://proxy.example:3128 or "
                                                   "socks5h://127.0.0.1:1080")
                                        .arg(withoutUserInfo(text)));
                         // Kept as typed, password included; a missing scheme is not filled in
                         // here.
                         request.proxy = text;
                     }));
        r.append(row(Retries, QString(), QStringLiteral("N"),
                     QStringLiteral("Asks again at most N times, 0 to 10, after a lost connection and after a busy "
                                    "site's 429 or 503 each (default: once and 3 times)."),
                     true, [](HeadlessRequest &request, const QString &text) {
                         // toInt() answers 0 for text that is no number, and 0 is a valid count
                         // here, so only this pattern keeps "abc" from meaning no retries.
                         static const QRegularExpression digits(QStringLiteral("^[0-9]{1,2}$"));
                         const int n = text.toInt();
                         if (!digits.match(text).hasMatch() || n > 10)
                             refuse(Retries, QStringLiteral("\"%1\" is not a whole number from 0 to 10").arg(text));
                         request.retries = n;
                     }));
        r.append(row(Timeout, QString(), QStringLiteral("SECONDS"),
                     QStringLiteral("Gives up on a request that stays silent for SECONDS, 1 to 3600 (default: 30 for "
                                    "the listing and pages, 60 for images)."),
                     true, [](HeadlessRequest &request, const QString &text) {
                         // The same form as for --wait, but with a lower bound of 1: a silence of
                         // 0 seconds is refused.
                         static const QRegularExpression number(QStringLiteral("^[0-9]{1,4}(\\.[0-9]{1,3})?$"));
                         const double seconds = text.toDouble();
                         if (!number.match(text).hasMatch() || seconds < 1 || seconds > 3600)
                             refuse(Timeout,
                                    QStringLiteral("\"%1\" is not a number of seconds from 1 to 3600").arg(text));
                         request.silence = std::chrono::milliseconds(qRound64(seconds * 1000));
                     }));
        r.append(row(Keep, QString(), QStringLiteral("N"),
                     QStringLiteral("After the run, keeps the N newest of the pictures this program saved into the "
                                    "folder and removes the older ones; never a file it did not save, one changed "
                                    "since, or the picture the desktop shows. With --dry-run, lists what would go."),
                     true, [](HeadlessRequest &request, const QString &text) {
                         static const QRegularExpression digits(QStringLiteral("^[0-9]{1,10}$"));
                         // Read as 64 bits because ten digits can pass what an int holds:
                         // 3000000000 is read correctly, then refused by the bound, and the cast
                         // below loses nothing.
                         const qint64 n = text.toLongLong();
                         if (!digits.match(text).hasMatch() || n < 1 || n > 2147483647)
                             refuse(Keep,
                                    QStringLiteral("\"%1\" is not a whole number from 1 to 2147483647").arg(text));
                         request.keep = int(n);
                     }));
        r.append(
            row(SetWallpaper, QString(), QString(),
                QStringLiteral("Makes the last picture saved the desktop's wallpaper, on every monitor and workspace "
                               "(GNOME, KDE Plasma, Xfce, Cinnamon, MATE, LXQt, LXDE, sway, or feh or xwallpaper on "
                               "X11), and reads back that the desktop took it."),
                true, [](HeadlessRequest &request, const QString &) { request.setWallpaper = true; }));
        // Marked as a run's option and yet kept out of the settings file, by name, in
        // inSettingsFile().
        r.append(row(DryRun, QString(), QString(),
                     QStringLiteral("Reads the listing and the pages as a run does and prints each image that would "
                                    "be saved, its address and the file it would get, separated by a tab; fetches "
                                    "no image and writes nothing (no folder, no file, no archive line)."),
                     true, [](HeadlessRequest &request, const QString &) { request.dryRun = true; }));
        r.last().alias = QStringLiteral("simulate"); // yt-dlp's and gallery-dl's name
        // Has no apply: wantsHeadlessRun(), eachMonitorAsked() and headlessRequest() ask for it by
        // name. It is not marked as a run's option because it can start a run itself or go with
        // --set-wallpaper-only.
        r.append(row(EachMonitor, QString(), QString(),
                     QStringLiteral("Runs without a window and downloads one wallpaper for each monitor, at least its "
                                    "size and of its ratio (Portrait when it stands upright), then sets each on its "
                                    "own monitor (sway, KDE Plasma, Xfce, or feh or xwallpaper on X11; on GNOME one "
                                    "picture of them all, spanned); needs no --number.")));
        // Takes a value but has no apply, as it never becomes part of a request; wallpaperOnly()
        // hands its value out.
        r.append(row(SetWallpaperOnly, QString(), QStringLiteral("PATH"),
                     QStringLiteral("Makes PATH the desktop's wallpaper, without a run; PATH a picture, or a folder "
                                    "to take one from at random, never the one shown now (with --each-monitor, "
                                    "each monitor the one that fits it best).")));
        // Marked as a run's option, with an exception in parse() for --set-wallpaper-only.
        r.append(row(Quiet, QStringLiteral("q"), QString(),
                     QStringLiteral("Prints nothing on standard error but errors, and a summary when something went "
                                    "wrong."),
                     true, [](HeadlessRequest &request, const QString &) { request.quiet = true; }));
        // Not marked as a run's option, so parse() accepts it with the window as well.
        r.append(
            row(Verbose, QStringLiteral("v"), QString(),
                QStringLiteral("Prints what each step does: every request, retry, redirect, refusal and saved file."),
                false, [](HeadlessRequest &request, const QString &) { request.verbose = true; }));
        // Has no apply because the site may also come from the environment; parse() weighs the
        // sources. The built-in address is the parser's default and so the last resort.
        r.append(row(SiteHost, QString(), QStringLiteral("SITE"),
                     QStringLiteral("The wallpaper site, as HOST[:PORT] (plain http), http://HOST[:PORT] or "
                                    "https://HOST[:PORT] (default: %1), e.g. --site-host https://wallpapers.example.")
                         .arg(QStringLiteral(MUROVIA_SITE_HOST)),
                     false, nullptr, QStringLiteral(MUROVIA_SITE_HOST)));
        r.append(row(Config, QString(), QStringLiteral("FILE"),
                     QStringLiteral("Reads the settings from FILE instead of %1 and the system's file.")
                         .arg(SettingsFile::userPath())));
        r.append(row(NoConfig, QString(), QString(), QStringLiteral("Reads no settings file.")));
        return r;
    }();
    return rows;
}

} // namespace

// Registers every row with the parser. All spellings of a row go into one option, so asking
// isSet() for the main name also covers the short name and the alias. An empty value name makes
// the option a switch that takes no value.
ProgramOptions::ProgramOptions()
{
    m_parser.setApplicationDescription(Description);
    m_parser.addHelpOption();
    for (const OptionRow &row : optionRows()) {
        QStringList names {row.name};
        if (!row.shortName.isEmpty())
            names.prepend(row.shortName);
        if (!row.alias.isEmpty())
            names.append(row.alias);
        QCommandLineOption option(names, row.help, row.valueName, row.defaultValue);
        m_parser.addOption(option);
    }
}

// Returns false at the first fault, with errorText() telling it. The file is read before the site
// is chosen, as it may name the site, and the checks on combinations come last. m_settingsFailed
// tells a fault in the settings from one in the typed options.
bool ProgramOptions::parse(const QStringList &arguments)
{
    // Qt's own options are QApplication's to read.
    if (!m_parser.parse(QtOptions::withoutQtOptions(arguments)))
        return false;
    // A value typed without its option ends up here, as the program takes no positional arguments.
    if (!m_parser.positionalArguments().isEmpty()) {
        m_error = QStringLiteral("Unexpected argument '%1'.").arg(m_parser.positionalArguments().constFirst());
        return false;
    }
    try {
        readSettings();
    } catch (const Error &e) {
        m_error = e.message();
        m_settingsFailed = true;
        return false;
    }
    // The command line, then the environment, then the settings file, then
    // the build's own.
    const QString fromEnvironment = qEnvironmentVariable("MUROVIA_SITE_HOST").trimmed();
    // Follows the choice of the source below, so that an error names the place where the bad
    // address stands.
    QString where = QStringLiteral("--") + SiteHost;
    // Without the option this is the built-in default, which stays in force when neither the
    // environment nor the file names a site.
    QString site = m_parser.value(SiteHost).trimmed();
    // A variable that is empty or holds only blanks counts as not set, so the file's address still
    // has its turn.
    if (!m_parser.isSet(SiteHost) && !fromEnvironment.isEmpty()) {
        where = QStringLiteral("MUROVIA_SITE_HOST");
        site = fromEnvironment;
    } else if (!m_parser.isSet(SiteHost) && m_settings.contains(SiteHost)) {
        where = m_settings.value(SiteHost).where(SiteHost);
        site = m_settings.value(SiteHost).value;
    }
    try {
        m_site = SiteAddress::fromText(site);
    } catch (const Error &e) {
        m_error = QStringLiteral("%1: %2").arg(where, e.message());
        // An address from anywhere but the command line counts as a failure of the settings.
        m_settingsFailed = !m_parser.isSet(SiteHost);
        return false;
    }
    // Only the command line is tested in this block. The same options in the settings file pass
    // here, and headlessRequest() deals with them.
    if (m_parser.isSet(EachMonitor)) {
        if (m_parser.isSet(Number)) {
            m_error =
                QStringLiteral("--%1 downloads one wallpaper for each monitor; leave out --number.").arg(EachMonitor);
            return false;
        }
        for (const QString &own : {Resolution, Ratio, Exactly}) {
            if (m_parser.isSet(own)) {
                m_error = QStringLiteral("--%1 takes each monitor's own resolution and ratio; leave out --%2.")
                              .arg(EachMonitor, own);
                return false;
            }
        }
    }
    // With this option set, wantsHeadlessRun() comes down to whether --number was given, as
    // --each-monitor alone then starts no run.
    if (m_parser.isSet(SetWallpaperOnly) && (wantsHeadlessRun() || m_parser.value(SetWallpaperOnly).isEmpty())) {
        m_error = QStringLiteral("--%1 takes a picture's file and no run; leave out --number.").arg(SetWallpaperOnly);
        return false;
    }
    // One picture cannot fit several monitors, so a path to a file, or to nothing, is refused.
    if (m_parser.isSet(SetWallpaperOnly) && m_parser.isSet(EachMonitor)
        && !QFileInfo(m_parser.value(SetWallpaperOnly).trimmed()).isDir()) {
        m_error = QStringLiteral("--%1 with --%2 takes a folder of pictures, one for each monitor.")
                      .arg(SetWallpaperOnly, EachMonitor);
        return false;
    }
    // Refuses a run's options when no run was asked for, instead of opening the window and
    // ignoring them: "--folder X" alone ends here. Settings from the file are not looked at, so a
    // file with a folder in it does not keep the window from opening.
    if (!wantsHeadlessRun()) {
        for (const OptionRow &row : optionRows()) {
            // Quiet makes sense wherever there is output.
            if (row.name == Quiet && m_parser.isSet(SetWallpaperOnly))
                continue;
            if (row.forRun && m_parser.isSet(row.name)) {
                m_error = QStringLiteral("--%1 is for a run without a window; give --number too.").arg(row.name);
                return false;
            }
        }
    }
    return true;
}

// Fills m_settings and leaves it holding checked values only: keys are main names, paths are
// resolved, and switches that are off are gone. The other methods count on that. Throws Error at
// the first bad entry, naming its file and line.
void ProgramOptions::readSettings()
{
    if (m_parser.isSet(Config) && m_parser.isSet(NoConfig))
        throw Error(QStringLiteral("give --%1 or --%2, not both").arg(Config, NoConfig));
    // Help and the version are told whatever the files hold.
    if (helpAsked() || versionAsked())
        return;
    // A setting's other name is the setting, as on the command line.
    const SettingsFile::KeyName keyName = [](const QString &key) {
        // An unknown key is passed on unchanged, so that the loop below can refuse it as it was
        // written.
        const OptionRow *row = rowNamed(key);
        return row ? row->name : key;
    };
    // A named file takes the place of the default ones. With --no-config neither branch runs and
    // m_settings stays empty.
    if (m_parser.isSet(Config))
        m_settings = SettingsFile::read(m_parser.value(Config).trimmed(), keyName);
    else if (!m_parser.isSet(NoConfig))
        m_settings = SettingsFile::readDefaults(keyName);
    // Every value is checked now, before any request, by the options' own rules.
    for (auto entry = m_settings.begin(); entry != m_settings.end();) {
        // Refers into the map's entry, so it must not be used once that entry has been erased.
        const QString &key = entry.key();
        const OptionRow *row = rowNamed(key);
        // An option that exists but may not stand in the file is refused like an unknown one:
        // "dry-run" gets "no such setting".
        if (!row || !inSettingsFile(*row)) {
            const QString where = QStringLiteral("%1:%2").arg(entry->file).arg(entry->line);
            const QString nearest = nearestSetting(key);
            throw Error(nearest.isEmpty() || nearest == key
                            ? QStringLiteral("%1: no such setting '%2'").arg(where, shownText(key))
                            : QStringLiteral("%1: no such setting '%2'; did you mean '%3'?")
                                  .arg(where, shownText(key), nearest));
        }
        // The path is replaced in the map itself, before its check, so that the window and a run
        // later read the same one.
        if (key == Folder || key == Archive)
            entry->value = SettingsFile::pathValue(*entry, key);
        // A switch's apply ignores its value and always switches on. Off is therefore expressed by
        // removing the entry, and from here on a switch found in m_settings is on: "quiet = no"
        // leaves no trace.
        if (row->valueName.isEmpty()) {
            const std::optional<bool> on = switchValue(entry->value);
            if (!on)
                throw Error(QStringLiteral("%1: \"%2\" is neither true nor false")
                                .arg(entry->where(key), shownText(entry->value)));
            if (!*on) {
                // erase() returns the entry that follows, so the loop goes on without the step at
                // its end, which would skip one.
                entry = m_settings.erase(entry);
                continue;
            }
        } else if (row->apply) {
            // Receives the value only to provoke the option's refusal, then is thrown away;
            // headlessRequest() applies the value again.
            HeadlessRequest scratch;
            try {
                row->apply(scratch, entry->value);
            } catch (const Error &e) {
                // "--ratio: why" as "FILE:LINE: ratio: why".
                QString why = e.message();
                // The key is the main name here, even if the file used the alias, so it matches
                // the prefix refuse() wrote.
                const QString prefix = QStringLiteral("--%1: ").arg(key);
                if (why.startsWith(prefix))
                    why = why.mid(prefix.size());
                // The file's bytes are shown escaped, as a site's are.
                throw Error(QStringLiteral("%1: %2").arg(entry->where(key), shownText(why)));
            }
        } else if (key == SiteHost) {
            // SiteHost has no apply, so its address is tried here and the result dropped. A bad
            // address in the file is thus an error even when the command line or the environment
            // names another site.
            try {
                SiteAddress::fromText(entry->value);
            } catch (const Error &e) {
                throw Error(QStringLiteral("%1: %2").arg(entry->where(key), shownText(e.message())));
            }
        }
        ++entry;
    }
}

// m_error is empty when the parser itself refused the arguments, and then its own text is the
// reason.
QString ProgramOptions::errorText() const
{
    return m_error.isEmpty() ? m_parser.errorText() : m_error;
}

bool ProgramOptions::helpAsked() const
{
    return m_parser.isSet(QStringLiteral("help")) || m_parser.isSet(QStringLiteral("help-all"));
}

// In the order the help shows them: short name, long name, alias. The folder gives "-d" and
// "--folder", the archive "--archive" and "--download-archive".
QStringList spelledNames(const OptionDescription &option)
{
    QStringList names;
    if (!option.shortName.isEmpty())
        names.append(u'-' + option.shortName);
    names.append(QStringLiteral("--") + option.name);
    if (!option.alias.isEmpty())
        names.append(QStringLiteral("--") + option.alias);
    return names;
}

namespace {

// The options as Qt's help lays them out, but wrapped between words only:
// a path or an address too long for the column goes on a line of its own,
// whole, so it can be copied from the screen.
QString optionsText(const QList<OptionDescription> &options)
{
    constexpr qsizetype Width = 79;
    // Gathered in a first pass because the column's width depends on the longest of them; the
    // second pass finds them again by the same index.
    QStringList names;
    qsizetype column = 0;
    for (const OptionDescription &option : options) {
        QString text = QStringLiteral("  ") + spelledNames(option).join(QStringLiteral(", "));
        if (!option.valueName.isEmpty())
            text += QStringLiteral(" <%1>").arg(option.valueName);
        // Leaves two blanks between the longest names and their help.
        column = std::max(column, text.size() + 2);
        names.append(text);
    }
    // Capped so that one long entry cannot squeeze the help: at least 39 of the 79 characters stay
    // for it.
    column = std::min<qsizetype>(column, 40);
    QString out;
    for (qsizetype i = 0; i < options.size(); ++i) {
        QString line = names.at(i);
        // The names need at least one blank after them. With the column at 40, a text of 39
        // characters still shares its line with the help, and one of 40 gets a line to itself.
        if (line.size() + 1 > column) {
            out += line + u'\n';
            line.clear();
        }
        line = line.leftJustified(column);
        // True while the current line has no word of help yet, which also means that no blank is
        // due before the next one.
        bool empty = true;
        for (const QString &word : options.at(i).help.split(u' ', Qt::SkipEmptyParts)) {
            // The test for a line that is not empty keeps an overlong word from being wrapped
            // again: it is put down whole, past the width if need be.
            if (!empty && line.size() + 1 + word.size() > Width) {
                out += line + u'\n';
                line = QString(column, u' ');
                empty = true;
            }
            line += (empty ? QString() : QStringLiteral(" ")) + word;
            empty = false;
        }
        out += line + u'\n';
    }
    return out;
}

} // namespace

// Prints to standard output and ends the process, so it does not return to its caller. parse() has
// to come first, as it decides whether the Qt options are added.
void ProgramOptions::showHelp()
{
    // Qt's usage line and description; the options our own way.
    QString text = m_parser.helpText();
    // Cuts Qt's text at its heading and writes the options anew. Should the heading not be found,
    // Qt's own list stays in place.
    if (const qsizetype options = text.indexOf(QLatin1String("\nOptions:\n")); options >= 0)
        text = text.left(options) + QStringLiteral("\nOptions:\n") + optionsText(descriptions());
    if (m_parser.isSet(QStringLiteral("help-all")))
        text += QtOptions::helpText();
    text += Epilogue;
    std::fputs(qPrintable(text), stdout);
    std::exit(0);
}

bool ProgramOptions::versionAsked() const
{
    return m_parser.isSet(Version);
}

// --quiet on the command line decides at once, and --verbose there cancels a quiet from the file.
// Finding the key in the settings is enough, as readSettings() removes switches that are off.
bool ProgramOptions::quietAsked() const
{
    return m_parser.isSet(Quiet) || (!m_parser.isSet(Verbose) && m_settings.contains(Quiet));
}

bool ProgramOptions::verboseAsked() const
{
    // Either option on the command line silences the file's, so a typed --quiet overrules a
    // "verbose = yes".
    if (m_parser.isSet(Quiet) || m_parser.isSet(Verbose))
        return m_parser.isSet(Verbose);
    return m_settings.contains(Verbose);
}

// An empty text when the option is not given.
QString ProgramOptions::wallpaperOnly() const
{
    return m_parser.isSet(SetWallpaperOnly) ? m_parser.value(SetWallpaperOnly).trimmed() : QString();
}

// Looks at the command line only. An "each-monitor" in the settings file does not start a run by
// itself; it takes effect once --number asks for one.
bool ProgramOptions::wantsHeadlessRun() const
{
    return m_parser.isSet(Number) || (m_parser.isSet(EachMonitor) && !m_parser.isSet(SetWallpaperOnly));
}

// The command line's switch alone, unlike the request's eachMonitor, which also heeds the settings
// file.
bool ProgramOptions::eachMonitorAsked() const
{
    return m_parser.isSet(EachMonitor);
}

// Needs a successful parse() before it. Throws Error when a typed value is bad, as parse() does
// not run the rows' checks on the command line.
HeadlessRequest ProgramOptions::headlessRequest(const QString &defaultFolder) const
{
    HeadlessRequest request;
    TSearchSettings &s = request.settings;
    // The defaults are set before the rows are applied, so an option that is given simply
    // overwrites them.
    s.SizeOperator = QStringLiteral("At least");
    s.Resolution = FilterChoices::resolutionItems().at(FilterChoices::DefaultResolutionItem);
    s.RatioIndex = 0;
    s.RatioText = FilterChoices::ratioItems().at(0);
    request.folder = defaultFolder;
    // How much to say is the command line's, when it says.
    const bool talkGiven = m_parser.isSet(Quiet) || m_parser.isSet(Verbose);
    // Values as typed, less the blanks a script may leave around them, in
    // the table's order, so the first refusal is always the same one; the
    // settings file's where the command line says nothing.
    for (const OptionRow &row : optionRows()) {
        // Skips the options this class reads by name, such as the site and --each-monitor.
        if (!row.apply)
            continue;
        // A typed value hides the file's for the same option. They are not merged: "--categories
        // anime" drops a "general" from the file.
        if (m_parser.isSet(row.name))
            row.apply(request, m_parser.value(row.name).trimmed());
        else if (m_settings.contains(row.name) && !(talkGiven && (row.name == Quiet || row.name == Verbose)))
            row.apply(request, m_settings.value(row.name).value);
    }
    // In the settings file it makes every run without a window, the
    // timer's too, one for each monitor: a --number there counts for none.
    request.eachMonitor = m_parser.isSet(EachMonitor) || m_settings.contains(EachMonitor);
    if (request.eachMonitor) {
        // Each monitor's own, whatever the settings file says.
        s.SizeOperator = QStringLiteral("At least");
        // Set after the rows have run, so it overrides any number they stored.
        request.numberText = QStringLiteral("1");
    }
    // Saved paths are printed; absolute ones stay true wherever they are read.
    if (!request.folder.isEmpty())
        request.folder = QDir(request.folder).absolutePath() + u'/';
    // Tested once both sources are merged. It catches a pair typed together and a pair in the
    // file; one of each cannot meet here, because a typed one shuts out both of the file's.
    if (request.quiet && request.verbose)
        refuse(Quiet, QStringLiteral("give --quiet or --verbose, not both"));
    return request;
}

// Hands on only the file's values that have a counterpart in the window. They were checked by
// readSettings(), and Exactly is among them only when it is on.
WindowChoices ProgramOptions::windowChoices() const
{
    WindowChoices choices;
    for (const QString &key : {Folder, Categories, Purity, Resolution, Exactly, Ratio}) {
        if (m_settings.contains(key))
            choices.values.append({key, m_settings.value(key).value});
    }
    return choices;
}

// The rows can write only into a request, so one is borrowed to carry the settings and the folder
// in and out. What the file does not name keeps the caller's value.
void WindowChoices::applyTo(TSearchSettings &settings, QString &folder) const
{
    HeadlessRequest request;
    request.settings = settings;
    request.folder = folder;
    // In the table's order, as a run applies them.
    for (const OptionRow &row : optionRows()) {
        for (const auto &[key, value] : values) {
            if (key == row.name && row.apply)
                row.apply(request, value);
        }
    }
    // Copied back only at the end: if a row throws, the caller's settings and folder are left as
    // they were.
    settings = request.settings;
    folder = request.folder;
}

// Lists the help options, which have no row, followed by every row. showHelp() prints its options
// from this list, so an option added to the table appears there by itself.
QList<OptionDescription> ProgramOptions::descriptions()
{
    // QCommandLineParser's own, as addHelpOption() makes them.
    QList<OptionDescription> all {
        {QStringLiteral("help"),
         QStringLiteral("h"),
         QString(),
         QString(),
         QStringLiteral("Displays help on commandline options."),
         {},
         false},
        {QStringLiteral("help-all"),
         QString(),
         QString(),
         QString(),
         QStringLiteral("Displays help including Qt specific options."),
         {},
         false},
    };
    for (const OptionRow &row : optionRows())
        all.append({row.name, row.shortName, row.alias, row.valueName, row.help, row.choices, row.commaList});
    return all;
}

QString ProgramOptions::noSiteText()
{
    return QStringLiteral("No wallpaper site is set. Name one with --site-host https://wallpapers.example, in the "
                          "environment variable MUROVIA_SITE_HOST, or as a line \"site-host = "
                          "https://wallpapers.example\" in %1")
        .arg(SettingsFile::userPath());
}

// Compares the host alone and ignores its case, so the scheme and port make no difference.
bool isPlaceholderSite(const SiteAddress &site)
{
    // The address the program is built with unless told another: it
    // resolves nowhere.
    return site.host().compare(QLatin1String("murovia.example"), Qt::CaseInsensitive) == 0;
}
