/*
 * Looks up functions in modules found beside the running program, loading a module on its first
 * use and keeping its handle in a map that one mutex guards.
 */
#include "common/program_module.h"

#include <climits>
#include <map>
#include <mutex>
#include <string>

#include <dlfcn.h>
#include <unistd.h>

namespace {

// The folder of the running program, with its slash.
std::string programFolder()
{
    char path[PATH_MAX];
    // readlink() writes no closing zero, so the string below is built from the count it returns.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    const std::string program(path, size_t(n));
    return program.substr(0, program.rfind('/') + 1);
}

} // namespace

void *programModuleFunction(const char *modulePath, const char *name)
{
    static std::mutex lock;
    static std::map<std::string, void *> handles;
    const std::lock_guard guard(lock);
    void *&handle = handles[modulePath];
    // A failed load leaves the entry null, so the next call for that module tries again.
    if (!handle)
        handle = ::dlopen((programFolder() + modulePath).c_str(), RTLD_NOW | RTLD_LOCAL);
    return handle ? ::dlsym(handle, name) : nullptr;
}
