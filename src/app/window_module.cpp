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

int runWindowModule(int argc, char *argv[])
{
    const std::string module = programFolder() + MUROVIA_WINDOW_MODULE;
    void *handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    using Entry = int (*)(int, char **);
    const auto entry = handle ? reinterpret_cast<Entry>(::dlsym(handle, MUROVIA_WINDOW_ENTRY)) : nullptr;
    if (!entry) {
        std::fprintf(stderr, "murovia-downloader: cannot load the window: %s\n", ::dlerror());
        return 1;
    }
    // The module stays loaded: Qt's exit handlers may still run its code.
    return entry(argc, argv);
}
