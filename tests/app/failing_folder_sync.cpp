// Preloaded into the program to play a disk that fails: every fsync of a
// folder reports an I/O error, as a failing disk or a lost network share
// does. Files and whole file systems still sync.
#include <cerrno>

#include <dlfcn.h>
#include <sys/stat.h>

extern "C" int fsync(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EIO;
        return -1;
    }
    using Fsync = int (*)(int);
    static const auto real = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
    return real(fd);
}
