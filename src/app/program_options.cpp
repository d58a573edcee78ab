/*
 * Reads the command line in two stages. parse() comes first: it checks the syntax, the site
 * address and which options may stand together, and leaves its results in the parser, m_site and
 * m_error for the other methods to read. headlessRequest() then checks the value of each run
 * option and builds the request, throwing an Error that names the option at fault. Whether
 * --number was given separates a run without a window from one with it.
 */
#include "app/program_options.h"

#include <cstdio>
#include <cstdlib>

#include <QDir>
#include <QRegularExpression>

#include "app/custom_ratio.h"
#include "app/default_folder.h"
#include "common/error.h"
#include "search/filter_choices.h"
#include "app/qt_options.h"
#include "common/str_to_int.h"

namespace {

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
// Options that parse() refuses without --number. SiteHost is left out because it is accepted in
// both modes. A new option that matters to headless runs alone belongs here, or it would be
// silently accepted when the window opens.
const QStringList RunOptions = {Folder, Categories, Purity, Resolution, Exactly, Ratio, SkipExisting, Archive};

const QString Description = QStringLiteral(
    "Downloads random wallpapers from a wallpaper site into a folder.\n"
    "\n"
    "Without --number the window opens. With --number the download runs without a\n"
    "window or display: the path of each saved file is printed on standard output as\n"
    "soon as it is saved; progress and errors go to standard error.\n"
    "\n"
    "Examples:\n"
    "  murovia-downloader --number 5 --folder ~/Wallpapers\n"
    "  murovia-downloader --number 1 --ratio 16:9 --resolution 2560x1440 | xargs feh --bg-fill\n"
    "  murovia-downloader --number 3 --categories anime --purity clean --exactly --resolution 1920x1200\n"
    "  murovia-downloader --number 10 --skip-existing --archive ~/.local/share/murovia-downloader/archive\n"
    "\n"
    "Exit status:\n"
    "  0    every picture asked for was saved\n"
    "  1    the run ended with an error, some pictures could not be saved, or the\n"
    "       site had fewer wallpapers than asked\n"
    "  2    wrong usage\n"
    "  130  stopped by SIGINT (Ctrl+C); 143 stopped by SIGTERM");

QString joined(const QStringList &items)
{
    return items.join(QStringLiteral(", "));
}

// Does not return, so code after a failed check can take the value as good.
[[noreturn]] void refuse(const QString &option, const QString &why)
{
    throw Error(QStringLiteral("--%1: %2").arg(option, why));
}

// The names of a comma-separated list, each one of accepted.
QStringList namesOf(const QString &option, const QString &value, const QStringList &accepted, bool noneAllowed)
{
    QStringList names;
    // Empty pieces are dropped and case is ignored: "Anime,,general" gives anime and general. A
    // piece of blanks is not empty; it trims to "" and is refused. Repeated names stay in the
    // list, which does no harm as the callers just test for presence.
    for (const QString &piece : value.split(u',', Qt::SkipEmptyParts)) {
        const QString name = piece.trimmed().toLower();
        if (!accepted.contains(name))
            refuse(option, QStringLiteral("\"%1\" is not one of %2").arg(piece.trimmed(), joined(accepted)));
        names.append(name);
    }
    // An empty list is an error for the categories but allowed for the purity, where it switches
    // both flags off.
    if (names.isEmpty() && !noneAllowed)
        refuse(option, QStringLiteral("name at least one of %1").arg(joined(accepted)));
    return names;
}

// Relies on the window's custom entry being the last item. Dropping it leaves the indexes of the
// others unchanged, which the ratio lookup depends on.
QStringList withoutCustom(QStringList items)
{
    items.removeLast();
    return items;
}

} // namespace

// An option with a value name such as DIR takes a value; those without one, Exactly and
// SkipExisting, are plain flags. SiteHost alone has a default in the parser; the defaults of the
// others are just told in the help text and are applied elsewhere, so a change has to be made in
// both places.
ProgramOptions::ProgramOptions()
{
    m_parser.setApplicationDescription(Description);
    m_parser.addHelpOption();
    m_parser.addVersionOption();
    m_parser.addOptions({
        {Number, QStringLiteral("Runs without a window and saves N pictures, e.g. --number 10."), QStringLiteral("N")},
        {Folder,
         QStringLiteral("The folder to save into, made when missing (default: %1), e.g. --folder ~/Wallpapers.")
             .arg(defaultDestinationFolder()),
         QStringLiteral("DIR")},
        {Categories,
         QStringLiteral("Any of general, anime, hires, separated by commas (default: general,anime), e.g. --categories "
                        "general,hires."),
         QStringLiteral("LIST")},
        {Purity,
         QStringLiteral("Any of clean, sketchy, separated by commas (default: clean,sketchy), e.g. --purity clean."),
         QStringLiteral("LIST")},
        {Resolution,
         QStringLiteral(
             "The screen size, one of the window's or any WxH (default: 1920x1080), e.g. --resolution 2560x1440."),
         QStringLiteral("WxH")},
        {Exactly, QStringLiteral("Exactly that resolution, not at least it, e.g. --exactly --resolution 1920x1200.")},
        {Ratio,
         QStringLiteral(
             "The aspect ratio: %1 (any case), or any W:H (default: All), e.g. --ratio 16:9 or --ratio 21:9.")
             .arg(joined(withoutCustom(FilterChoices::ratioItems()))),
         QStringLiteral("R")},
        {SkipExisting,
         QStringLiteral("Keeps a picture the folder already has under the image's name (a regular file that is not"
                        " empty) instead of fetching it again; it does not count, and others are found in its"
                        " place.")},
        {Archive,
         QStringLiteral("Remembers the wallpapers saved in FILE, one identifier a line, and never fetches one of them"
                        " again, even once its file is gone; made with its folder when missing, e.g. --archive"
                        " ~/.local/share/murovia-downloader/archive."),
         QStringLiteral("FILE")},
        {SiteHost,
         QStringLiteral("The wallpaper site, as HOST[:PORT] (plain http), http://HOST[:PORT] or https://HOST[:PORT]"
                        " (default: %1), e.g. --site-host https://wallpapers.example.")
             .arg(QStringLiteral(MUROVIA_SITE_HOST)),
         QStringLiteral("SITE"), QStringLiteral(MUROVIA_SITE_HOST)},
    });
}

// Returns false when the arguments cannot be used, with the reason in errorText(). The parser's
// parse() is used rather than process(), which would print the error and end the program itself.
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
        // Without --site-host this reads the default given to the parser, so m_site is filled
        // either way.
        m_site = SiteAddress::fromText(m_parser.value(SiteHost));
    } catch (const Error &e) {
        m_error = QStringLiteral("--%1: %2").arg(SiteHost, e.message());
        return false;
    }
    if (!wantsHeadlessRun()) {
        // The first match in the order of RunOptions is reported: "--exactly --folder pics"
        // complains about --folder.
        for (const QString &option : RunOptions) {
            if (m_parser.isSet(option)) {
                m_error = QStringLiteral("--%1 is for a run without a window; give --number too.").arg(option);
                return false;
            }
        }
    }
    return true;
}

QString ProgramOptions::errorText() const
{
    // m_error is filled after the parser itself has accepted the arguments, so when it is empty
    // the reason is the parser's.
    return m_error.isEmpty() ? m_parser.errorText() : m_error;
}

bool ProgramOptions::helpAsked() const
{
    // addHelpOption() registers both names; help-all also asks for Qt's own options.
    return m_parser.isSet(QStringLiteral("help")) || m_parser.isSet(QStringLiteral("help-all"));
}

// Ends the process with status 0 and does not return. std::exit does not unwind the stack, so
// destructors of the callers' local objects do not run.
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
    return m_parser.isSet(QStringLiteral("version"));
}

// The presence of --number counts, not its value: "--number abc" still means a headless run, which
// headlessRequest() then refuses.
bool ProgramOptions::wantsHeadlessRun() const
{
    return m_parser.isSet(Number);
}

// Call it after a successful parse(). Categories and purity that were not given keep the defaults
// of TSearchSettings, while the size and ratio defaults are set here.
HeadlessRequest ProgramOptions::headlessRequest(const QString &defaultFolder) const
{
    HeadlessRequest request;
    TSearchSettings &s = request.settings;

    request.numberText = m_parser.value(Number);
    // Stays -1 when StrToInt throws, so the one check below refuses "abc" as well as "-3". Zero
    // passes. The request carries the text, not this number.
    qint32 number = -1;
    try {
        number = StrToInt(request.numberText);
    } catch (const Error &) {
    }
    if (number < 0)
        refuse(Number, QStringLiteral("\"%1\" is not a number of pictures (0 or more)").arg(request.numberText));

    // A relative folder is resolved against the current directory: "pics" in /tmp becomes
    // "/tmp/pics/". An empty one stays empty instead of turning into the current directory.
    request.folder = m_parser.isSet(Folder) ? m_parser.value(Folder) : defaultFolder;
    // Saved paths are printed; absolute ones stay true wherever they are read.
    if (!request.folder.isEmpty())
        request.folder = QDir(request.folder).absolutePath() + u'/';

    request.skipExisting = m_parser.isSet(SkipExisting);
    if (m_parser.isSet(Archive)) {
        // QDir takes an empty path as the current directory, so without this check the archive's
        // path would name a folder.
        if (m_parser.value(Archive).isEmpty())
            refuse(Archive, QStringLiteral("name the archive's file"));
        request.archivePath = QDir(m_parser.value(Archive)).absolutePath();
    }

    if (m_parser.isSet(Categories)) {
        // Once the option is given it sets all three flags, so "--categories hires" also switches
        // general and anime off.
        const QStringList names =
            namesOf(Categories, m_parser.value(Categories),
                    {QStringLiteral("general"), QStringLiteral("anime"), QStringLiteral("hires")}, false);
        s.CatGeneral = names.contains(QLatin1String("general"));
        s.CatAnime = names.contains(QLatin1String("anime"));
        s.CatHires = names.contains(QLatin1String("hires"));
    }
    if (m_parser.isSet(Purity)) {
        const QStringList names =
            namesOf(Purity, m_parser.value(Purity), {QStringLiteral("clean"), QStringLiteral("sketchy")}, true);
        s.PurityClean = names.contains(QLatin1String("clean"));
        s.PuritySketchy = names.contains(QLatin1String("sketchy"));
    }

    // The same two texts that the window's switch label shows.
    s.SizeOperator = m_parser.isSet(Exactly) ? QStringLiteral("Exactly") : QStringLiteral("At least");
    s.Resolution = FilterChoices::resolutionItems().at(FilterChoices::DefaultResolutionItem);
    if (m_parser.isSet(Resolution)) {
        // Each side has one to six digits and no leading zero, so "1920x0" and "01920x1080" are
        // refused.
        static const QRegularExpression size(QStringLiteral("^([1-9][0-9]{0,5})[xX]([1-9][0-9]{0,5})$"));
        const QRegularExpressionMatch match = size.match(m_parser.value(Resolution));
        if (!match.hasMatch())
            refuse(Resolution,
                   QStringLiteral("\"%1\" is not WxH; one of %2, or any other WxH")
                       .arg(m_parser.value(Resolution), joined(withoutCustom(FilterChoices::resolutionItems()))));
        // Put together again so that a capital X becomes small: "1920X1200" is stored as
        // "1920x1200".
        s.Resolution = match.captured(1) + u'x' + match.captured(2);
    }

    s.RatioIndex = 0;
    s.RatioText = FilterChoices::ratioItems().at(0);
    if (m_parser.isSet(Ratio)) {
        const QString value = m_parser.value(Ratio);
        const QStringList items = withoutCustom(FilterChoices::ratioItems());
        // Searches from the end and stops at -1 when no item matches. The index found is also
        // valid in the full ratioItems() list, since just its last entry was removed.
        qsizetype item = items.size() - 1;
        while (item >= 0 && items.at(item).compare(value, Qt::CaseInsensitive) != 0)
            --item;
        if (item >= 0) {
            s.RatioIndex = qint32(item);
            s.RatioText = items.at(item);
        } else {
            // Splits at the first colon: "21:9" gives "21" and "9". Any further colon stays in the
            // second part, for customRatioText to judge.
            const qsizetype colon = value.indexOf(u':');
            const QString accepted = QStringLiteral("one of %1, or W:H such as 21:9").arg(joined(items));
            if (colon < 0)
                refuse(Ratio, QStringLiteral("\"%1\" is not %2").arg(value, accepted));
            try {
                // The same rule, and so the same text, as the window's custom ratio.
                s.RatioText = customRatioText(value.left(colon), value.mid(colon + 1));
            } catch (const Error &e) {
                refuse(Ratio, QStringLiteral("\"%1\": %2; %3").arg(value, e.message(), accepted));
            }
            s.RatioIndex = FilterChoices::CustomRatioItem;
        }
    }
    return request;
}
