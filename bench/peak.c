// The peak memory of one run, read by a spawner smaller than the run itself.
//
// Usage: peak PROGRAM [ARGUMENT...]
//
// A process that execs keeps the high-water mark of the memory it ran in before, and a child that
// vfork or posix_spawn makes runs in its parent's memory until its exec: the peak that wait4 gives
// for a run is never below its spawner's own resident set. This spawner is static, touches a few
// pages and allocates nothing, so that its own mark lies below any run's. It starts the program
// with standard input and output on /dev/null, waits for it and prints two numbers on standard
// output: the run's maximum resident set in KiB, and the high-water mark of the spawner's own
// memory as the run started (VmHWM; its ru_maxrss would carry its own spawner's). Exit status: the
// program's, or 125 when it cannot be started.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

static long own_high_water_mark(void) {
    char text[4096];
    const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return -1;
    text[n] = '\0';
    const char* line = strstr(text, "VmHWM:");
    return line == NULL ? -1 : strtol(line + 6, NULL, 10);
}

int main(int argc, char** argv) {
    if (argc < 2) return 125;
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return 125;
    const long own = own_high_water_mark();
    const pid_t child = vfork();
    if (child == 0) {
        dup2(null, 0);
        dup2(null, 1);
        execve(argv[1], argv + 1, environ);
        _exit(125);
    }
    if (child < 0) return 125;
    int status = 0;
    struct rusage usage;
    if (wait4(child, &status, 0, &usage) != child) return 125;
    printf("%ld %ld\n", usage.ru_maxrss, own);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 125;
}
