// The demo wallpaper site as a program, for trying Murovia Downloader
// offline and for the benchmarks.
#include <cstdio>

#include <QCommandLineParser>
#include <QCoreApplication>

#include "demo_site.h"
#include "hostile_pages.h"

// Options turn into settings and fault rules on one DemoSite, and only then does it start to
// listen. The program ends in one of two ways: --write-static writes files and returns at once,
// otherwise the event loop runs. A folder that cannot be written or a port that cannot be opened
// gives exit status 1.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("murovia-demo-site"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A small wallpaper site on 127.0.0.1 for Murovia Downloader."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on (0: any free port)."),
                                        QStringLiteral("PORT"), QStringLiteral("0"));
    const QCommandLineOption imageOption(QStringLiteral("image-bytes"),
                                         QStringLiteral("Approximate size of each wallpaper image."),
                                         QStringLiteral("BYTES"), QStringLiteral("400000"));
    const QCommandLineOption listingOption(QStringLiteral("listing-size"),
                                           QStringLiteral("Wallpapers per listing page."), QStringLiteral("N"),
                                           QStringLiteral("24"));
    const QCommandLineOption hangOption(QStringLiteral("never-answer"),
                                        QStringLiteral("Never answer requests whose path starts with PREFIX."),
                                        QStringLiteral("PREFIX"));
    const QCommandLineOption logOption(QStringLiteral("log-requests"),
                                       QStringLiteral("Print \"METHOD PATH\" for every request."));
    const QCommandLineOption staticOption(
        QStringLiteral("write-static"),
        QStringLiteral(
            "Write the site as files into DIR for a static web server and exit (see --static-host, --wallpapers)."),
        QStringLiteral("DIR"));
    const QCommandLineOption staticHostOption(
        QStringLiteral("static-host"),
        QStringLiteral("HOST[:PORT] (plain http) or https://HOST[:PORT] the static site will be served at."),
        QStringLiteral("SITE"));
    const QCommandLineOption wallpapersOption(QStringLiteral("wallpapers"),
                                              QStringLiteral("Wallpapers in the static site."), QStringLiteral("N"),
                                              QStringLiteral("50"));
    const QCommandLineOption hostileOption(
        QStringLiteral("hostile"),
        QStringLiteral("Also serve hostile pages: /wallpaper/endless (never ends), and /wallpaper/NAME "
                       "for each page built to make a parser slow or large (nested, large, many-images, "
                       "at-the-bounds, noscript, open-comment, ...; see hostile_pages.cpp)."));
    const QCommandLineOption tooManyOption(
        QStringLiteral("too-many"),
        QStringLiteral(
            "Answer the first two requests whose path starts with PREFIX with 429 Too Many Requests, Retry-After: 2."),
        QStringLiteral("PREFIX"));
    const QCommandLineOption unavailableOption(
        QStringLiteral("unavailable"),
        QStringLiteral("Answer the first request whose path starts with PREFIX with 503, no Retry-After."),
        QStringLiteral("PREFIX"));
    const QCommandLineOption dropOption(
        QStringLiteral("drop"),
        QStringLiteral("Reset the connection of the first request whose path starts with PREFIX."),
        QStringLiteral("PREFIX"));
    const QCommandLineOption repeatOption(
        QStringLiteral("repeat-listings"),
        QStringLiteral("Listings name earlier wallpapers again, half of each answer."));
    const QCommandLineOption poolOption(
        QStringLiteral("pool"),
        QStringLiteral("Listings name only N wallpapers, over and over, as a narrow filter does."),
        QStringLiteral("N"));
    const QCommandLineOption cookieFloodOption(
        QStringLiteral("cookie-flood"),
        QStringLiteral("Set N new cookies of 4 KB with every answer, as a hostile site may."), QStringLiteral("N"));
    parser.addOptions({cookieFloodOption, portOption, imageOption, listingOption, hangOption, logOption, staticOption,
                       staticHostOption, wallpapersOption, hostileOption, tooManyOption, unavailableOption, dropOption,
                       repeatOption, poolOption});
    // process() ends the program itself for --help and for an option it does not know, so the code
    // below only sees a command line that parsed.
    parser.process(app);

    // Declared after app, so it is destroyed first, while the application object its sockets rely
    // on still exists.
    DemoSite site;
    // The option's default applies here, so a plain run uses 400000 bytes and not the 16 KiB the
    // class starts with. Text that is not a number reads as 0, with no message.
    site.setImageBytes(parser.value(imageOption).toLongLong());
    site.setListingSize(parser.value(listingOption).toInt());
    // This branch returns before faults, the pool, hostile pages and the port are looked at, so
    // those options have no effect together with --write-static.
    if (parser.isSet(staticOption)) {
        const int wallpapers = parser.value(wallpapersOption).toInt();
        // One answer lists more wallpapers than there are to ask for.
        const int listing = parser.isSet(listingOption) ? parser.value(listingOption).toInt() : wallpapers;
        if (!site.writeStatic(parser.value(staticOption), parser.value(staticHostOption), wallpapers, listing)) {
            std::fprintf(stderr, "murovia-demo-site: cannot write %s\n", qPrintable(parser.value(staticOption)));
            return 1;
        }
        return 0;
    }
    // values() returns one entry for each time the option was given, so a prefix option can be
    // repeated. The order of these loops matters, as faults match in the order they were added:
    // this rule has no limit on its uses and stands ahead of the counted ones below.
    for (const QString &prefix : parser.values(hangOption)) {
        DemoFault hang;
        hang.neverAnswer = true;
        site.addFault(prefix, hang);
    }
    // The last argument limits the rule to two requests per prefix, counted over all paths under
    // it. A client that waits and tries again can therefore succeed on its third request.
    for (const QString &prefix : parser.values(tooManyOption))
        site.addFault(prefix, DemoFault::answer(429, "Too Many Requests", "2"), 2);
    for (const QString &prefix : parser.values(unavailableOption))
        site.addFault(prefix, DemoFault::answer(503, "Service Unavailable"), 1);
    for (const QString &prefix : parser.values(dropOption))
        site.addFault(prefix, DemoFault::dropped(), 1);
    // Every path that starts with a slash matches, and the rule has no limit. Only the cookie
    // count is set, so the other fields of the fault keep their defaults.
    if (parser.isSet(cookieFloodOption)) {
        DemoFault flood;
        flood.cookieFlood = parser.value(cookieFloodOption).toInt();
        site.addFault(QStringLiteral("/"), flood);
    }
    site.setRepeatingListings(parser.isSet(repeatOption));
    // An option that was not given reads as 0 through toInt(), while the site takes -1 to mean
    // fresh wallpapers. The call is skipped then, which leaves the class's own default in place.
    if (parser.isSet(poolOption))
        site.setPool(parser.value(poolOption).toInt());
    // The endless page has to be a fault, as a body without an end cannot be stored with
    // setPage(). The others are finite and are built here, so their generation delays the start of
    // listening.
    if (parser.isSet(hostileOption)) {
        DemoFault endless;
        endless.endlessBody = true;
        site.addFault(QStringLiteral("/wallpaper/endless"), endless);
        // hostilePageHtml() returns an empty body for a name it has no branch for, so a page added
        // to the list needs a branch there too.
        for (const HostilePage &page : hostilePages())
            site.setPage(QStringLiteral("/wallpaper/") + page.name, hostilePageHtml(page.name));
    }
    // Connected before listen(), so the first request is printed as well. Each line is flushed
    // because stdout is buffered in blocks when it goes to a pipe or a file, and a reader there
    // would otherwise see it late.
    if (parser.isSet(logOption)) {
        QObject::connect(&site, &DemoSite::requestReceived, [](const DemoRequest &request) {
            std::printf("%s %s\n", request.method.constData(), request.path.toUtf8().constData());
            std::fflush(stdout);
        });
    }
    // Listening comes after all the setup, so no request meets a site with only some of its rules.
    if (!site.listen(quint16(parser.value(portOption).toUInt()))) {
        std::fprintf(stderr, "murovia-demo-site: cannot listen on 127.0.0.1:%s\n",
                     qPrintable(parser.value(portOption)));
        return 1;
    }
    // With --port 0 the system picks the port, and this line is how a caller learns it. It is
    // flushed because exec() keeps running and would leave it in the buffer.
    std::printf("Listening on %s\n", qPrintable(site.host()));
    std::fflush(stdout);
    return app.exec();
}
