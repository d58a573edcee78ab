// The window on a real X server (Xvfb, the xcb platform), as a user sees
// it: the titles the server holds and captions that fit. Run at the scale
// QT_SCALE_FACTOR gives, at the dpi X's Xft.dpi gives (XFT_DPI), which Qt
// makes a scale of its own, and with a desktop font of LARGE_DESKTOP_FONT
// points (KDE's setting, which Qt reads itself).
#include <functional>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStyleOption>
#include <QTemporaryDir>
#include <QTimer>
#include <QFile>
#include <cmath>

#include "common/application_title.h"
#include "support/form_fixture.h"
#include "gui/program_style.h"
#include "gui/qt_dialogs.h"
#include "x_server.h"

namespace {

// A window's title as the X server holds it: _NET_WM_NAME and WM_NAME.
QStringList titlesOnTheServer(const QWidget *window)
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {"-id", QString::number(window->winId()), "_NET_WM_NAME", "WM_NAME"});
    if (!xprop.waitForFinished(10000))
        return {};
    QStringList titles;
    for (const QString &line : QString::fromUtf8(xprop.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts)) {
        const qsizetype open = line.indexOf(u'"');
        titles.append(open < 0 ? line : line.mid(open + 1, line.lastIndexOf(u'"') - open - 1));
    }
    return titles;
}

// Runs open, which shows a modal dialog and waits in it; returns the
// dialog's titles on the server and closes it. centre: where it stood.
QStringList titlesOfModal(const std::function<void()> &open, QPoint *centre = nullptr)
{
    QStringList titles;
    QTimer poll;
    int tries = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) {
            if (++tries > 500)
                poll.stop(); // the test fails on the missing titles
            return;
        }
        poll.stop();
        titles = titlesOnTheServer(dialog);
        if (centre)
            *centre = dialog->geometry().center();
        dialog->reject();
    });
    poll.start(20);
    open();
    return titles;
}

} // namespace

class TestWindowOnX : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        const QByteArray scale = qgetenv("QT_SCALE_FACTOR");
        const QByteArray dpi = qgetenv("XFT_DPI");
        QCOMPARE(qApp->devicePixelRatio(),
                 (scale.isEmpty() ? 1.0 : scale.toDouble()) * (dpi.isEmpty() ? 1.0 : dpi.toDouble() / 96.0));
    }

    void titlesAreExactlyTheirText()
    {
        FormFixture f;
        f.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
        QCOMPARE(titlesOnTheServer(f.form.get()), (QStringList {"Murovia Downloader 0.1", "Murovia Downloader 0.1"}));

        QtDialogs dialogs;
        dialogs.setParentWidget(f.form.get());
        const QString caption = applicationTitle(QCoreApplication::applicationFilePath());
        QCOMPARE(caption, QStringLiteral("tst_window_on_x"));
        QCOMPARE(titlesOfModal([&] { dialogs.showError(caption, "HTTP/1.1 404 Not Found."); }),
                 (QStringList {caption, caption}));
        QCOMPARE(titlesOfModal([&] { dialogs.showMessage("Please select categories."); }),
                 (QStringList {caption, caption}));
        // The site's address is asked in a box of the application's title.
        QCOMPARE(titlesOfModal([&] { dialogs.askSite("The site's address:", "https://wallpapers.example"); }),
                 (QStringList {caption, caption}));
        // The input box and the folder dialog stand in the middle of the screen.
        f.form->move(10, 10);
        const QPoint middle = f.form->screen()->geometry().center();
        QPoint centre;
        QCOMPARE(
            titlesOfModal([&] { dialogs.inputBox("Murovia downloader", "Enter custom width:", QString()); }, &centre),
            (QStringList {"Murovia downloader", "Murovia downloader"}));
        QVERIFY2((centre - middle).manhattanLength() <= 4,
                 qPrintable(QStringLiteral("%1,%2").arg(centre.x()).arg(centre.y())));
        QString folder;
        QCOMPARE(titlesOfModal([&] { dialogs.selectDirectory("Choose destination directory:", folder); }, &centre),
                 (QStringList {"Browse for Folder", "Browse for Folder"}));
        QVERIFY2((centre - middle).manhattanLength() <= 4,
                 qPrintable(QStringLiteral("%1,%2").arg(centre.x()).arg(centre.y())));
    }

    // Every text of the window is drawn whole in the room the style gives it.
    void captionsFit()
    {
        FormFixture f;
        f.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
        QStyle *style = f.form->style();
        for (QCheckBox *box : f.form->findChildren<QCheckBox *>()) {
            QStyleOptionButton option;
            option.initFrom(box);
            option.text = box->text();
            const QRect room = style->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
            QVERIFY2(box->fontMetrics().horizontalAdvance(box->text()) <= room.width() && room.right() < box->width(),
                     qPrintable(QStringLiteral("%1: %2 px of text in %3 px")
                                    .arg(box->objectName())
                                    .arg(box->fontMetrics().horizontalAdvance(box->text()))
                                    .arg(room.width())));
        }
        for (QPushButton *button : f.form->findChildren<QPushButton *>()) {
            QStyleOptionButton option;
            option.initFrom(button);
            const QRect room = style->subElementRect(QStyle::SE_PushButtonContents, &option, button);
            QVERIFY2(button->fontMetrics().horizontalAdvance(button->text()) <= room.width(),
                     qPrintable(button->objectName()));
        }
        for (QLabel *label : f.form->findChildren<QLabel *>()) {
            QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width(),
                     qPrintable(label->objectName()));
            QVERIFY2(label->fontMetrics().height() <= label->height() + 1, qPrintable(label->objectName()));
        }
        for (QGroupBox *group : f.form->findChildren<QGroupBox *>()) {
            QStyleOptionGroupBox option;
            option.initFrom(group);
            option.text = group->title();
            option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
            const QRect room = style->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
            QVERIFY2(group->fontMetrics().horizontalAdvance(group->title()) <= room.width()
                         && group->rect().contains(room),
                     qPrintable(group->objectName()));
        }
        for (QComboBox *combo : f.form->findChildren<QComboBox *>()) {
            QStyleOptionComboBox option;
            option.initFrom(combo);
            const QRect room = style->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
            for (int i = 0; i < combo->count(); ++i)
                QVERIFY2(combo->fontMetrics().horizontalAdvance(combo->itemText(i)) <= room.width(),
                         qPrintable(combo->objectName() + ": " + combo->itemText(i)));
        }
    }

    // The fixed layout, larger as a whole when the desktop's text is, and
    // never twice: a dpi that Qt already turns into a scale adds nothing.
    void fixedClientSize()
    {
        const QByteArray points = qgetenv("LARGE_DESKTOP_FONT");
        const double factor = points.isEmpty() ? 1.0 : std::round(points.toDouble() / 11.0 * 100.0) / 100.0;
        if (!points.isEmpty())
            QCOMPARE(QApplication::font().pointSize(), points.toInt()); // the desktop's setting arrived
        FormFixture f;
        f.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
        QCOMPARE(f.form->size(), QSize(qRound(361 * factor), qRound(279 * factor)));
        QCOMPARE(f.form->minimumSize(), f.form->maximumSize());
        QCOMPARE(f.form->font().pixelSize(), int(11 * factor));
        // Every control grew with it: the Stop button still ends where it
        // was drawn to, in proportion.
        const auto *stop = f.form->findChild<QPushButton *>("btStop");
        QVERIFY(stop);
        QCOMPARE(stop->geometry().right() + 1, qRound((241 + 112) * factor));
    }
};

int main(int argc, char *argv[])
{
    XServer x;
    if (!x.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(x.error()));
        return 1;
    }
    qputenv("DISPLAY", x.display().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    if (const QByteArray dpi = qgetenv("XFT_DPI"); !dpi.isEmpty()) {
        // Read by Qt from the server's resources when it connects.
        QProcess xprop;
        xprop.start(QStringLiteral("xprop"),
                    {"-root", "-format", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER",
                     "Xft.dpi:\t" + QString::fromLatin1(dpi) + "\n"});
        if (!xprop.waitForFinished(10000) || xprop.exitCode() != 0) {
            std::fprintf(stderr, "xprop could not set Xft.dpi: %s\n", xprop.readAllStandardError().constData());
            return 1;
        }
    }
    QTemporaryDir kdeSettings;
    if (const QByteArray points = qgetenv("LARGE_DESKTOP_FONT"); !points.isEmpty()) {
        // A KDE session whose font the user raised in System Settings.
        QFile globals(kdeSettings.filePath("kdeglobals"));
        if (!globals.open(QIODevice::WriteOnly)
            || globals.write("[General]\nfont=Noto Sans," + points + ",-1,5,50,0,0,0,0,0\n") < 0) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(globals.fileName()));
            return 1;
        }
        globals.close();
        qputenv("XDG_CONFIG_HOME", kdeSettings.path().toLocal8Bit());
        qputenv("XDG_CURRENT_DESKTOP", "KDE");
        qputenv("KDE_SESSION_VERSION", "5");
        qputenv("KDE_FULL_SESSION", "true");
    }
    QApplication app(argc, argv);
    useProgramStyle();
    TestWindowOnX test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window_on_x.moc"
