#include "cli/program_options.h"

#include <cstdio>
#include <cstdlib>

#include <QDir>
#include <QRegularExpression>

#include "cli/custom_ratio.h"
#include "cli/default_folder.h"
#include "common/error.h"
#include "search/filter_choices.h"
#include "cli/qt_options.h"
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
const QString Quiet = QStringLiteral("quiet");
const QString Verbose = QStringLiteral("verbose");
const QString Version = QStringLiteral("version");
const QString Wait = QStringLiteral("wait");
const QString LimitRate = QStringLiteral("limit-rate");
const QString SetWallpaper = QStringLiteral("set-wallpaper");
const QString SetWallpaperOnly = QStringLiteral("set-wallpaper-only");
const QStringList RunOptions = {Folder,       Categories, Purity, Resolution, Exactly,   Ratio,
                                SkipExisting, Archive,    Quiet,  Wait,       LimitRate, SetWallpaper};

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

[[noreturn]] void refuse(const QString &option, const QString &why)
{
    throw Error(QStringLiteral("--%1: %2").arg(option, why));
}

// The names of a comma-separated list, each one of accepted.
QStringList namesOf(const QString &option, const QString &value, const QStringList &accepted, bool noneAllowed)
{
    QStringList names;
    for (const QString &piece : value.split(u',', Qt::SkipEmptyParts)) {
        const QString name = piece.trimmed().toLower();
        if (!accepted.contains(name))
            refuse(option, QStringLiteral("\"%1\" is not one of %2").arg(piece.trimmed(), joined(accepted)));
        names.append(name);
    }
    if (names.isEmpty() && !noneAllowed)
        refuse(option, QStringLiteral("name at least one of %1").arg(joined(accepted)));
    return names;
}

QStringList withoutCustom(QStringList items)
{
    items.removeLast();
    return items;
}

} // namespace

ProgramOptions::ProgramOptions()
{
    m_parser.setApplicationDescription(Description);
    m_parser.addHelpOption();
    m_parser.addOptions({
        {{QStringLiteral("V"), Version}, QStringLiteral("Displays version information.")},
        {{QStringLiteral("n"), Number},
         QStringLiteral("Runs without a window and saves N pictures, e.g. --number 10."),
         QStringLiteral("N")},
        {{QStringLiteral("d"), Folder},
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
         QStringLiteral("The aspect ratio: %1 (any case), or W:H of whole numbers 1 or more (default: All), e.g."
                        " --ratio 16:9 or --ratio 21:9.")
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
        {Wait,
         QStringLiteral("Leaves at least SECONDS between the start of one request and the next, e.g. --wait 1.5."),
         QStringLiteral("SECONDS")},
        {LimitRate,
         QStringLiteral("Receives at most RATE bytes a second, with K, M or G for 1024, 1024² or 1024³, e.g."
                        " --limit-rate 500K."),
         QStringLiteral("RATE")},
        {SetWallpaper,
         QStringLiteral("Makes the last picture saved the desktop's wallpaper, on every monitor and workspace (GNOME,"
                        " KDE Plasma, Xfce, Cinnamon, MATE, LXQt, sway, or feh or xwallpaper on X11).")},
        {SetWallpaperOnly, QStringLiteral("Makes FILE the desktop's wallpaper, without a run."),
         QStringLiteral("FILE")},
        {{QStringLiteral("q"), Quiet},
         QStringLiteral("Prints nothing on standard error but errors, and a summary when something went wrong.")},
        {{QStringLiteral("v"), Verbose},
         QStringLiteral("Prints what each step does: every request, retry, redirect, refusal and saved file.")},
        {SiteHost,
         QStringLiteral("The wallpaper site, as HOST[:PORT] (plain http), http://HOST[:PORT] or https://HOST[:PORT]"
                        " (default: %1), e.g. --site-host https://wallpapers.example.")
             .arg(QStringLiteral(MUROVIA_SITE_HOST)),
         QStringLiteral("SITE"), QStringLiteral(MUROVIA_SITE_HOST)},
    });
}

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
    return m_error.isEmpty() ? m_parser.errorText() : m_error;
}

bool ProgramOptions::helpAsked() const
{
    return m_parser.isSet(QStringLiteral("help")) || m_parser.isSet(QStringLiteral("help-all"));
}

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
    return m_parser.isSet(SetWallpaperOnly) ? m_parser.value(SetWallpaperOnly).trimmed() : QString();
}

bool ProgramOptions::wantsHeadlessRun() const
{
    return m_parser.isSet(Number);
}

HeadlessRequest ProgramOptions::headlessRequest(const QString &defaultFolder) const
{
    HeadlessRequest request;
    TSearchSettings &s = request.settings;
    // Values as typed, less the blanks a script may leave around them.
    auto value = [this](const QString &option) { return m_parser.value(option).trimmed(); };

    request.numberText = value(Number);
    qint32 number = -1;
    try {
        number = StrToInt(request.numberText);
    } catch (const Error &) {
    }
    if (number < 0)
        refuse(Number, QStringLiteral("\"%1\" is not a number of pictures (0 or more)").arg(request.numberText));

    request.folder = m_parser.isSet(Folder) ? value(Folder) : defaultFolder;
    // Saved paths are printed; absolute ones stay true wherever they are read.
    if (!request.folder.isEmpty())
        request.folder = QDir(request.folder).absolutePath() + u'/';

    request.skipExisting = m_parser.isSet(SkipExisting);
    if (m_parser.isSet(Archive)) {
        if (value(Archive).isEmpty())
            refuse(Archive, QStringLiteral("name the archive's file"));
        request.archivePath = QDir(value(Archive)).absolutePath();
    }

    if (m_parser.isSet(Categories)) {
        const QStringList names =
            namesOf(Categories, value(Categories),
                    {QStringLiteral("general"), QStringLiteral("anime"), QStringLiteral("hires")}, false);
        s.CatGeneral = names.contains(QLatin1String("general"));
        s.CatAnime = names.contains(QLatin1String("anime"));
        s.CatHires = names.contains(QLatin1String("hires"));
    }
    if (m_parser.isSet(Purity)) {
        const QStringList names =
            namesOf(Purity, value(Purity), {QStringLiteral("clean"), QStringLiteral("sketchy")}, true);
        s.PurityClean = names.contains(QLatin1String("clean"));
        s.PuritySketchy = names.contains(QLatin1String("sketchy"));
    }

    s.SizeOperator = m_parser.isSet(Exactly) ? QStringLiteral("Exactly") : QStringLiteral("At least");
    s.Resolution = FilterChoices::resolutionItems().at(FilterChoices::DefaultResolutionItem);
    if (m_parser.isSet(Resolution)) {
        static const QRegularExpression size(QStringLiteral("^([1-9][0-9]{0,5})[xX]([1-9][0-9]{0,5})$"));
        const QRegularExpressionMatch match = size.match(value(Resolution));
        if (!match.hasMatch())
            refuse(Resolution,
                   QStringLiteral("\"%1\" is not WxH; one of %2, or any other WxH")
                       .arg(value(Resolution), joined(withoutCustom(FilterChoices::resolutionItems()))));
        s.Resolution = match.captured(1) + u'x' + match.captured(2);
    }

    s.RatioIndex = 0;
    s.RatioText = FilterChoices::ratioItems().at(0);
    if (m_parser.isSet(Ratio)) {
        const QString ratio = value(Ratio);
        const QStringList items = withoutCustom(FilterChoices::ratioItems());
        qsizetype item = items.size() - 1;
        while (item >= 0 && items.at(item).compare(ratio, Qt::CaseInsensitive) != 0)
            --item;
        if (item >= 0) {
            s.RatioIndex = qint32(item);
            s.RatioText = items.at(item);
        } else {
            // Whole numbers only: the window's boxes take no other, and a
            // zero would mean another ratio or none.
            static const QRegularExpression whole(QStringLiteral("^0*([1-9][0-9]{0,8}):0*([1-9][0-9]{0,8})$"));
            const QRegularExpressionMatch match = whole.match(ratio);
            if (!match.hasMatch())
                refuse(Ratio,
                       QStringLiteral("\"%1\" is not one of %2, or W:H of whole numbers 1 or more, such as 21:9")
                           .arg(ratio, joined(items)));
            // The same rule, and so the same text, as the window's custom ratio.
            s.RatioText = customRatioText(match.captured(1), match.captured(2));
            s.RatioIndex = FilterChoices::CustomRatioItem;
        }
    }
    request.setWallpaper = m_parser.isSet(SetWallpaper);
    request.quiet = m_parser.isSet(Quiet);
    request.verbose = m_parser.isSet(Verbose);
    if (request.quiet && request.verbose)
        refuse(Quiet, QStringLiteral("give --quiet or --verbose, not both"));
    if (m_parser.isSet(Wait)) {
        static const QRegularExpression seconds(QStringLiteral("^[0-9]{1,4}(\\.[0-9]{1,3})?$"));
        const QString text = value(Wait);
        const double wait = text.toDouble();
        if (!seconds.match(text).hasMatch() || wait > 3600)
            refuse(Wait, QStringLiteral("\"%1\" is not a number of seconds from 0 to 3600, such as 0.5").arg(text));
        request.wait = std::chrono::milliseconds(qRound64(wait * 1000));
    }
    if (m_parser.isSet(LimitRate)) {
        static const QRegularExpression rate(QStringLiteral("^([0-9]{1,10}(\\.[0-9]{1,3})?)([kKmMgG]?)$"));
        const QString text = value(LimitRate);
        const QRegularExpressionMatch match = rate.match(text);
        const QString unit = match.captured(3).toUpper();
        const double factor = unit == u'K' ? 1024.0 : unit == u'M' ? 1048576.0 : unit == u'G' ? 1073741824.0 : 1.0;
        const double bytes = match.captured(1).toDouble() * factor;
        if (!match.hasMatch() || bytes < 1 || bytes > 1e15)
            refuse(LimitRate, QStringLiteral("\"%1\" is not a rate in bytes a second, such as 500K or 2M").arg(text));
        request.limitRate = qint64(bytes);
    }
    return request;
}
