/* Preloaded into the launcher by the end-to-end tests, for what a real file system does
 * only now and then. WL_SYNC_FAULT names a fault and the end of the file's path:
 *   fail-fsync:SUFFIX   fsync fails with EIO, as network, quota-bound and copy-on-write
 *   fail-close:SUFFIX   file systems report a write they could not keep (close still
 *                       closes the descriptor, as Linux does);
 *   hold-fsync:SUFFIX   fsync waits until the file WL_SYNC_RELEASE exists (at most a
 *                       minute): a launcher stopped between writing and moving its file;
 *   step-rename:SUFFIX  each rename to a name ending in SUFFIX (or to any name, with an
 *                       empty SUFFIX) waits for its turn: the Nth (from 1) writes
 *                       "OLD\nNEW\n" to WL_SYNC_STEPS/N.at, then waits until
 *                       WL_SYNC_STEPS/N.go exists (at most a minute) and renames: a
 *                       program stopped before each of its moves, and the order of them. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int chosen(int fd, const char* fault) {
    const char* spec = getenv("WL_SYNC_FAULT");
    size_t n = strlen(fault);
    if (!spec || strncmp(spec, fault, n) != 0 || spec[n] != ':') return 0;
    const char* suffix = spec + n + 1;
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t len = readlink(link, path, sizeof path - 1);
    if (len < 0) return 0;
    path[len] = '\0';
    size_t s = strlen(suffix);
    return (size_t)len >= s && strcmp(path + len - s, suffix) == 0;
}

int fsync(int fd) {
    static int (*real)(int);
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    if (chosen(fd, "fail-fsync")) {
        errno = EIO;
        return -1;
    }
    if (chosen(fd, "hold-fsync")) {
        const char* release = getenv("WL_SYNC_RELEASE");
        const struct timespec tick = {0, 10 * 1000 * 1000};
        for (int i = 0; release && i < 6000 && access(release, F_OK) != 0; ++i) nanosleep(&tick, NULL);
    }
    return real(fd);
}

int close(int fd) {
    static int (*real)(int);
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "close");
    int fail = chosen(fd, "fail-close");
    int r = real(fd);
    if (fail && r == 0) {
        errno = EIO;
        return -1;
    }
    return r;
}

int rename(const char* from, const char* to) {
    static int (*real)(const char*, const char*);
    static int step;
    if (!real) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    const char* fault = getenv("WL_SYNC_FAULT");
    const char* steps = getenv("WL_SYNC_STEPS");
    static const char kFault[] = "step-rename:";
    if (!fault || !steps || strncmp(fault, kFault, sizeof kFault - 1) != 0) return real(from, to);
    const char* suffix = fault + sizeof kFault - 1;
    size_t n = strlen(to), s = strlen(suffix);
    if (n < s || strcmp(to + n - s, suffix) != 0) return real(from, to);
    char at[4096], tmp[4096], go[4096];
    ++step;
    snprintf(at, sizeof at, "%s/%d.at", steps, step);
    snprintf(tmp, sizeof tmp, "%s/%d.at.tmp", steps, step);
    snprintf(go, sizeof go, "%s/%d.go", steps, step);
    FILE* f = fopen(tmp, "w");
    if (f) {
        fprintf(f, "%s\n%s\n", from, to);
        fclose(f);
        real(tmp, at);
    }
    const struct timespec tick = {0, 5 * 1000 * 1000};
    for (int i = 0; i < 12000 && access(go, F_OK) != 0; ++i) nanosleep(&tick, NULL);
    return real(from, to);
}
