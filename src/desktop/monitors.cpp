/*
 * Finds the session's monitors and turns one into search filters. The backend decides whether
 * swaymsg, Plasma's shell or xrandr is asked; a parser for that answer makes the list, and done()
 * emits it or an error from the event loop. The parsers keep no results between calls and need no
 * desktop, only the text. fitToMonitor() stands apart and writes the size and ratio settings for
 * one monitor.
 */
#include "desktop/monitors.h"

#include <cmath>

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimer>

#include "search/custom_ratio.h"
#include "desktop/desktop_tool.h"
#include "common/error.h"
#include "search/filter_choices.h"

QString Monitor::description() const
{
    return QStringLiteral("%1 (%2x%3)").arg(name).arg(rect.width()).arg(rect.height());
}

QList<Monitor> monitorsFromXrandr(const QString &listing)
{
    // "Monitors: 2", then " 0: +*DP-1 1920/527x1080/296+0+0  DP-1" for each
    // in order. A name may hold blanks, and a newline that would make a
    // line of its own: so the entries must be exactly those the count
    // says, numbered from 0, or nothing of it is believed.
    const QStringList lines = listing.split(u'\n', Qt::SkipEmptyParts);
    static const QRegularExpression header(QStringLiteral("^Monitors: (\\d+)$"));
    // An empty listing leaves a match without a result, so it throws as a wrong count does;
    // runTool() turns the throw into an error.
    const QRegularExpressionMatch count = lines.isEmpty() ? QRegularExpressionMatch() : header.match(lines.first());
    auto unreadable = [] { return Error(QStringLiteral("xrandr listed monitors that cannot be read")); };
    if (!count.hasMatch() || count.captured(1).toLongLong() != lines.size() - 1)
        throw unreadable();
    // The geometry is the last one on the line, whatever the name holds.
    static const QRegularExpression line(
        QStringLiteral("^ (\\d+): \\+?\\*?(.+) (\\d+)/\\d+x(\\d+)/\\d+\\+(-?\\d+)\\+(-?\\d+) .*$"));
    QList<Monitor> all;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QRegularExpressionMatch m = line.match(lines.at(i));
        if (!m.hasMatch() || m.captured(1).toLongLong() != i - 1)
            throw unreadable();
        // QRect takes the position first, so captures 5 and 6 come before 3 and 4:
        // 1920/527x1080/296+0+0 gives 0, 0, 1920, 1080. The millimetres are dropped.
        const QRect rect(m.captured(5).toInt(), m.captured(6).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
        // Two names for one rectangle are one monitor.
        if (std::none_of(all.cbegin(), all.cend(), [&rect](const Monitor &known) { return known.rect == rect; }))
            all.append({m.captured(2), rect});
    }
    // A monitor that holds others whole is the screen they share, not one
    // of its own (an X server's default monitor beside those set on it).
    QList<Monitor> monitors;
    // A rectangle contains itself, so the entry skips itself by address. Equal rectangles are
    // merged above, or two of them would drop each other. Of a 3840x1080 screen and its two
    // 1920x1080 halves, the halves stay.
    for (const Monitor &monitor : all) {
        const bool holdsAnother = std::any_of(all.begin(), all.end(), [&](const Monitor &other) {
            return &other != &monitor && monitor.rect.contains(other.rect);
        });
        if (!holdsAnother && monitor.rect.isValid())
            monitors.append(monitor);
    }
    return monitors;
}

// Text that is not a JSON array gives an empty list, which done() reports as an error.
QList<Monitor> monitorsFromSway(const QByteArray &json)
{
    QList<Monitor> monitors;
    for (const auto &value : QJsonDocument::fromJson(json).array()) {
        const QJsonObject output = value.toObject();
        if (!output.value(QLatin1String("active")).toBool(true))
            continue;
        const QJsonObject rect = output.value(QLatin1String("rect")).toObject();
        const QJsonObject mode = output.value(QLatin1String("current_mode")).toObject();
        // The mode counts the panel's pixels, while sway's rect is scaled: a 3840x2160 panel at
        // scale 2 has a rect of 1920x1080.
        int width = mode.value(QLatin1String("width")).toInt();
        int height = mode.value(QLatin1String("height")).toInt();
        // The mode is the panel's; a turned output shows it the other way.
        const QString transform = output.value(QLatin1String("transform")).toString();
        if (transform.endsWith(QLatin1String("90")) || transform.endsWith(QLatin1String("270")))
            std::swap(width, height);
        // Missing mode fields read as 0. The rect is already turned, so it is taken after the
        // swap.
        if (width <= 0 || height <= 0) {
            width = rect.value(QLatin1String("width")).toInt();
            height = rect.value(QLatin1String("height")).toInt();
        }
        monitors.append(
            {output.value(QLatin1String("name")).toString(),
             QRect(rect.value(QLatin1String("x")).toInt(), rect.value(QLatin1String("y")).toInt(), width, height)});
    }
    return monitors;
}

// The order and blanks must match the pattern in monitorsFromPlasma(). The screen's number becomes
// the monitor's name.
QString plasmaScreensScript()
{
    return QStringLiteral("for (var i = 0; i < screenCount; i++) {\n"
                          "    var g = screenGeometry(i);\n"
                          "    print(i + \" \" + g.x + \" \" + g.y + \" \" + g.width + \" \" + g.height + \"\\n\");\n"
                          "}\n");
}

QList<Monitor> monitorsFromPlasma(const QString &printed)
{
    // The multiline option lets ^ and $ match at each line; printed lines of another form are
    // passed over.
    static const QRegularExpression line(QStringLiteral("^(\\d+) (-?\\d+) (-?\\d+) (\\d+) (\\d+)$"),
                                         QRegularExpression::MultilineOption);
    QList<Monitor> monitors;
    for (auto match = line.globalMatch(printed); match.hasNext();) {
        const QRegularExpressionMatch m = match.next();
        monitors.append(
            {m.captured(1),
             QRect(m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt(), m.captured(5).toInt())});
    }
    return monitors;
}

void fitToMonitor(TSearchSettings &settings, const Monitor &monitor)
{
    const int width = monitor.rect.width();
    const int height = monitor.rect.height();
    settings.SizeOperator = QStringLiteral("At least");
    settings.Resolution = QStringLiteral("%1x%2").arg(width).arg(height);
    const QStringList items = FilterChoices::ratioItems();
    // Index and text are set together from one list so that they agree. The item must be in that
    // list, as at() takes no -1.
    auto choose = [&](qsizetype item) {
        settings.RatioIndex = qint32(item);
        settings.RatioText = items.at(item);
    };
    if (monitor.isPortrait())
        return choose(items.indexOf(QLatin1String("Portrait")));
    // The named ratios, by their exact fractions or the site's values.
    const double ratio = double(width) / double(height);
    const struct
    {
        const char *item;
        double value;
    } named[] = {{"4:3", 4.0 / 3},  {"5:4", 5.0 / 4}, {"16:9", 16.0 / 9}, {"16:10", 16.0 / 10},
                 {"Netbook", 1.70}, {"Dual", 2.50},   {"Dualwide", 3.20}};
    // The tolerance is 0.5 percent, for panels that only come near a ratio: 1366x768 is 1.7786
    // against 1.7778 and counts as 16:9. The named values lie further apart, so at most one
    // matches. 2560x1080, at 2.37, matches none and gets a custom ratio.
    for (const auto &candidate : named) {
        if (std::abs(ratio / candidate.value - 1.0) < 0.005)
            return choose(items.indexOf(QLatin1String(candidate.item)));
    }
    settings.RatioIndex = FilterChoices::CustomRatioItem;
    settings.RatioText = customRatioText(QString::number(width), QString::number(height));
}

MonitorDiscovery::MonitorDiscovery(QObject *parent)
    : QObject(parent)
{
}

void MonitorDiscovery::done(const QList<Monitor> &monitors, const QString &error)
{
    // The zero timer holds the signal back until the event loop runs, so finished does not come
    // inside start() even when it fails at once. With this as context, nothing is emitted after
    // the object is gone.
    QTimer::singleShot(0, this, [this, monitors, error] {
        if (error.isEmpty() && monitors.isEmpty())
            return emit finished({}, QStringLiteral("the desktop named no monitor"));
        emit finished(monitors, error);
    });
}

void MonitorDiscovery::runTool(const QString &program, const QStringList &arguments,
                               const std::function<QList<Monitor>(const QByteArray &)> &read)
{
    DesktopTool::run(this, program, arguments, [this, read](const DesktopTool::Result &result) {
        if (!result.error.isEmpty())
            return done({}, result.error);
        // An Error from the parser must end here as a result, or finished would not come.
        try {
            done(read(result.output), QString());
        } catch (const Error &e) {
            done({}, e.message());
        }
    });
}

void MonitorDiscovery::start(WallpaperBackend backend)
{
    switch (backend) {
    case WallpaperBackend::Sway:
        return runTool(QStringLiteral("swaymsg"),
                       {QStringLiteral("-t"), QStringLiteral("get_outputs"), QStringLiteral("-r")},
                       [](const QByteArray &out) { return monitorsFromSway(out); });
    case WallpaperBackend::Plasma: {
        // As a child of this object the watcher goes with it if no reply has come. After a reply
        // it is deleted later, since it is still emitting.
        auto *watcher = new QDBusPendingCallWatcher(evaluatePlasmaScript(plasmaScreensScript()), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
            watcher->deleteLater();
            const QDBusPendingReply<QString> reply = *watcher;
            if (reply.isError())
                return done({}, plasmaFailure(reply.error()));
            done(monitorsFromPlasma(reply.value()), QString());
        });
        return;
    }
    // Backends without a case above, None included, are asked through X. Testing DISPLAY first
    // gives a plain reason before xrandr is started.
    default:
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            return done({}, QStringLiteral("no X display to ask for its monitors (DISPLAY is not set)"));
        return runTool(QStringLiteral("xrandr"), {QStringLiteral("--listmonitors")},
                       [](const QByteArray &out) { return monitorsFromXrandr(QString::fromLocal8Bit(out)); });
    }
}
