/*
 * Looks up the window module's entry function and calls it with the program's arguments; a failed
 * lookup prints the loader's error and returns 1.
 */
#include "app/window_module.h"

#include <cstdio>

#include <dlfcn.h>

#include "common/program_module.h"

int runWindowModule(int argc, char *argv[])
{
    using Entry = int (*)(int, char **);
    const auto entry = reinterpret_cast<Entry>(programModuleFunction(MUROVIA_WINDOW_MODULE, MUROVIA_WINDOW_ENTRY));
    if (!entry) {
        std::fprintf(stderr, "murovia-downloader: cannot load the window: %s\n", ::dlerror());
        return 1;
    }
    return entry(argc, argv);
}
