/*
 * Recognises the options that Qt reads itself, from one table that serves two purposes.
 * withoutQtOptions passes each argument to qtOption and drops the matches together with their
 * values, while helpText prints the same rows. A new option therefore needs only a row, but its
 * value and equals fields must be right, as they decide which arguments are dropped.
 */
#include "options/qt_options.h"

namespace {

struct QtOption
{
    const char *name;
    const char *value; // nullptr: a flag, or a value only after "="
    const char *help;
    bool equals = false; // Qt also takes -name=value
};

// Qt accepts each with one dash or two.
const QtOption Options[] = {
    {"style", "style", "The widget style, such as fusion or windows (also -style=style).", true},
    {"stylesheet", "file", "A style sheet applied to the whole program (also -stylesheet=file).", true},
    {"platform", "name[:options]", "The platform plugin, such as xcb, wayland or offscreen."},
    {"platformpluginpath", "path", "Where platform plugins are loaded from."},
    {"platformtheme", "name", "The platform theme."},
    {"plugin", "plugin", "Loads an extra plugin, such as an input device."},
    {"qwindowgeometry", "geometry", "The geometry of the first window, as WxH+X+Y."},
    {"qwindowicon", "icon", "The icon of the windows."},
    {"qwindowtitle", "title", "The title of the first window."},
    {"session", "session", "Restores the session of that name."},
    {"display", "display", "The X display to use, instead of $DISPLAY."},
    {"geometry", "geometry", "Like -qwindowgeometry."},
    {"name", "name", "The X resource name."},
    {"title", "title", "Like -qwindowtitle."},
    {"visual", "visual", "Forces an X visual."},
    {"qmljsdebugger", nullptr, "Enables the QML debugger: -qmljsdebugger=port:N.", true},
    {"fontengine", nullptr, "The font engine: -fontengine=freetype.", true},
    {"reverse", nullptr, "Lays the windows out from right to left."},
    {"widgetcount", nullptr, "Prints how many widgets were left at exit."},
    {"nograb", nullptr, "Never grabs the mouse or the keyboard."},
    {"dograb", nullptr, "Grabs even when running under a debugger."},
    {"sync", nullptr, "Runs the X connection synchronously, for debugging."},
};

// valueAttached is written only once the argument looks like an option, so the caller sets it
// beforehand.
const QtOption *qtOption(const QString &argument, bool &valueAttached)
{
    if (!argument.startsWith(u'-') || argument == QLatin1String("-") || argument == QLatin1String("--"))
        return nullptr;
    QString name = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
    const qsizetype equals = name.indexOf(u'=');
    valueAttached = equals >= 0;
    if (valueAttached)
        name.truncate(equals);
    for (const QtOption &option : Options) {
        // "-style=fusion" is cut to "style" and matches. "-platform=xcb" finds its row too, but
        // that row does not take "=", so nullptr comes back and the argument stays in the list.
        if (name == QLatin1String(option.name))
            return valueAttached && !option.equals ? nullptr : &option;
    }
    return nullptr;
}

} // namespace

namespace QtOptions {

QStringList withoutQtOptions(const QStringList &arguments)
{
    QStringList rest;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        // The program's own name is kept unexamined. From "--" on, that argument included, the
        // rest is copied as it stands, because nothing after it is an option.
        if (i == 0 || arguments.at(i) == QLatin1String("--")) {
            rest.append(arguments.mid(i, i == 0 ? 1 : -1));
            if (i > 0)
                break;
            continue;
        }
        bool valueAttached = false;
        const QtOption *option = qtOption(arguments.at(i), valueAttached);
        if (!option) {
            rest.append(arguments.at(i));
            continue;
        }
        // "-platform xcb -n 5" leaves "-n 5". If the value is missing at the end, i merely passes
        // the size and the loop ends.
        if (option->value && !valueAttached)
            ++i; // its value
    }
    return rest;
}

QString helpText()
{
    QString text = QStringLiteral("\nQt options (one dash or two):\n");
    for (const QtOption &option : Options) {
        QString synopsis = QStringLiteral("  -") + QLatin1String(option.name);
        if (option.value)
            synopsis += QStringLiteral(" <") + QLatin1String(option.value) + u'>';
        // The longest synopsis, that of -qwindowgeometry, is exactly 29 characters, so the help
        // texts line up. A longer one would not be cut but would push its help to the right.
        text += synopsis.leftJustified(29) + u' ' + QLatin1String(option.help) + u'\n';
    }
    return text;
}

} // namespace QtOptions
