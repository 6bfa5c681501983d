/* The program that the launch tests start: it writes what it inherited, before it opens
 * anything itself, to the file its first argument names (through a temporary name, so that the
 * file appears whole):
 *
 *   descriptors: 0 1 2
 *   ignored: 13
 *   blocked: 10 15
 *
 * one line each for the open descriptors, the signals set to be ignored and the blocked ones. */
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

enum { kMaxSignal = 64 };

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    static char text[65536];
    size_t used = 0;
    struct rlimit limit;
    long highest = 65536;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < (rlim_t)highest) highest = (long)limit.rlim_cur;
    used += (size_t)snprintf(text + used, sizeof text - used, "descriptors:");
    for (long fd = 0; fd < highest && used < sizeof text - 32; ++fd)
        if (fcntl((int)fd, F_GETFD) != -1) used += (size_t)snprintf(text + used, sizeof text - used, " %ld", fd);
    used += (size_t)snprintf(text + used, sizeof text - used, "\nignored:");
    for (int signal = 1; signal <= kMaxSignal; ++signal) {
        struct sigaction action;
        if (sigaction(signal, NULL, &action) == 0 && action.sa_handler == SIG_IGN)
            used += (size_t)snprintf(text + used, sizeof text - used, " %d", signal);
    }
    used += (size_t)snprintf(text + used, sizeof text - used, "\nblocked:");
    sigset_t blocked;
    sigemptyset(&blocked);
    sigprocmask(SIG_BLOCK, NULL, &blocked);
    for (int signal = 1; signal <= kMaxSignal; ++signal)
        if (sigismember(&blocked, signal) == 1) used += (size_t)snprintf(text + used, sizeof text - used, " %d", signal);
    used += (size_t)snprintf(text + used, sizeof text - used, "\n");

    char temporary[4096];
    if ((size_t)snprintf(temporary, sizeof temporary, "%s.part", argv[1]) >= sizeof temporary) return 3;
    const int out = open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) return 4;
    if (write(out, text, used) != (ssize_t)used) return 5;
    close(out);
    return rename(temporary, argv[1]) == 0 ? 0 : 6;
}
