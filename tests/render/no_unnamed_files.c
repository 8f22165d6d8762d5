/* Loaded into quenvale-render by the tests (LD_PRELOAD) to stand for a
 * file system without unnamed files: open() with O_TMPFILE fails as it
 * does there, so the renderer's fallback to hidden names is run for real. */
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>

typedef int (*OpenCall)(const char*, int, ...);

int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(arguments, mode_t) : 0;
    va_end(arguments);
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    const OpenCall next = (OpenCall)dlsym(RTLD_NEXT, "open");
    return next(path, flags, mode);
}

/* The same call under its large-file name. */
int open64(const char* path, int flags, ...) __attribute__((alias("open")));
