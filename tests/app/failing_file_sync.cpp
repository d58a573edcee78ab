// Preloaded into the program to play a disk that fails under the data of
// files: every fdatasync of a regular file reports an I/O error. Folders
// still sync.
#include <cerrno>

#include <dlfcn.h>
#include <sys/stat.h>

extern "C" int fdatasync(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        errno = EIO;
        return -1;
    }
    using Fdatasync = int (*)(int);
    static const auto real = reinterpret_cast<Fdatasync>(::dlsym(RTLD_NEXT, "fdatasync"));
    return real(fd);
}
