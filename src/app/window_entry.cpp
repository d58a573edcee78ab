/*
 * Exports runDownloader() from a module under an unmangled C name.
 */
#include "gui/startup.h"
#include "app/window_module.h"

extern "C" __attribute__((visibility("default"))) int murovia_run_window(int argc, char *argv[])
{
    return runDownloader(argc, argv);
}
