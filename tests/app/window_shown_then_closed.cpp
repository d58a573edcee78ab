// The program as started by a user who closes the window as soon as it
// shows; prints the style, the layout direction and the platform the
// window got, then what its controls hold.
#include <QApplication>
#include <QGroupBox>
#include <QProxyStyle>
#include <QStyle>
#include <QTimer>
#include <QWidget>

#include <cstdio>

#include "gui/main_window.h"
#include "gui/startup.h"

int main(int argc, char *argv[])
{
    return runDownloader(argc, argv, [](QWidget &window) {
        QTimer::singleShot(0, &window, [&window] {
            QStyle *style = QApplication::style();
            if (auto *proxy = qobject_cast<QProxyStyle *>(style))
                style = proxy->baseStyle(); // the program draws its own group box frames
            std::printf("%s %s %s\n", qPrintable(style->name()),
                        window.layoutDirection() == Qt::RightToLeft ? "right-to-left" : "left-to-right",
                        qPrintable(QGuiApplication::platformName()));
            if (auto *form = qobject_cast<TForm1 *>(&window)) {
                const TSearchSettings s = form->ReadSearchSettings();
                std::printf("folder %s\ncategories %d%d%d\npurity %d%d%d\n%s %s\nratio %d %s\ncaption %s\n",
                            qPrintable(form->folderText()), s.CatGeneral, s.CatAnime, s.CatHires, s.PurityClean,
                            s.PuritySketchy, s.PurityNsfw, qPrintable(s.SizeOperator), qPrintable(s.Resolution),
                            s.RatioIndex, qPrintable(s.RatioText),
                            qPrintable(form->findChild<QGroupBox *>(QStringLiteral("gbResolution"))->title()));
            }
            window.close();
        });
    });
}
