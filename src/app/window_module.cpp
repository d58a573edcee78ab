#include "app/window_module.h"

#include <climits>
#include <cstdio>
#include <string>

#include <dlfcn.h>
#include <unistd.h>

namespace {

// The folder of the running program, with its slash.
std::string programFolder()
{
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    const std::string program(path, size_t(n));
    return program.substr(0, program.rfind('/') + 1);
}

} // namespace

void *windowModuleFunction(const char *name)
{
    // The module stays loaded: Qt's exit handlers may still run its code.
    static void *const handle = ::dlopen((programFolder() + MUROVIA_WINDOW_MODULE).c_str(), RTLD_NOW | RTLD_LOCAL);
    return handle ? ::dlsym(handle, name) : nullptr;
}

int runWindowModule(int argc, char *argv[])
{
    using Entry = int (*)(int, char **);
    const auto entry = reinterpret_cast<Entry>(windowModuleFunction(MUROVIA_WINDOW_ENTRY));
    if (!entry) {
        std::fprintf(stderr, "murovia-downloader: cannot load the window: %s\n", ::dlerror());
        return 1;
    }
    return entry(argc, argv);
}
