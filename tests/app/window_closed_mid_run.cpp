// The program as started by a user, with a user who starts a run in the
// folder MUROVIA_TEST_FOLDER and closes the window as soon as the first
// wallpaper is saved.
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "gui/main_window.h"
#include "gui/startup.h"

int main(int argc, char *argv[])
{
    return runDownloader(argc, argv, [](QWidget &window) {
        auto &form = static_cast<TForm1 &>(window);
        form.findChild<QLineEdit *>(QStringLiteral("leDestFolder"))
            ->setText(qEnvironmentVariable("MUROVIA_TEST_FOLDER"));
        form.findChild<QLineEdit *>(QStringLiteral("leNumber"))->setText(QStringLiteral("3"));
        QObject::connect(&form.run(), &DownloadRun::fileSaved, &form, [&form] { form.close(); });
        QTimer::singleShot(0, &form, [&form] { form.findChild<QPushButton *>(QStringLiteral("BtDownload"))->click(); });
    });
}
