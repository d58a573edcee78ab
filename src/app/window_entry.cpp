#include "gui/startup.h"
#include "app/window_module.h"
#include "gui/spanned_picture.h"

extern "C" __attribute__((visibility("default"))) int murovia_run_window(int argc, char *argv[])
{
    return runDownloader(argc, argv);
}

extern "C" __attribute__((visibility("default"))) void murovia_compose_spanned(const QList<SpannedPart> *parts,
                                                                               const QString *target, QString *error)
{
    *error = composeSpannedPicture(*parts, *target);
}
