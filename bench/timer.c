/* Times tools run by run, each on a fresh copy of the same input, and reports per tool the median,
   the spread and the peak memory of its runs.

   Usage: timer [--rounds N] [--cpu N] [--nice N] [--log FILE] FOLDER NAME MASTER EXPECTED TOOL...
   TOOL:  --tool LABEL [--stdin FILE] [--stdout FILE] [--rename FROM] [--fsync PATH]... PROGRAM [ARG...] ';'

   The timer works in FOLDER. Before every run, untimed, it puts a fresh copy of MASTER at NAME
   (the old one removed first) with MASTER's permission bits, and makes the file and FOLDER
   durable (fsync of both), so that every run starts from the same state. A run is timed from
   posix_spawn to the end of wait4 and of the steps that the tool asks for after its exit:
   --rename FROM renames FROM over NAME, and each --fsync PATH opens PATH, fsyncs it and closes it
   (in that order). PROGRAM is an absolute path: nothing searches PATH and no shell is involved.
   Standard input and output are /dev/null unless --stdin opens FILE for reading or --stdout
   creates FILE (mode 0666 less the umask, as a shell's ">" does); standard error goes to the
   --log FILE, or to /dev/null. The timer and every run are pinned to one CPU (--cpu N, else the
   highest one that this process may use), run at the niceness --nice N (default -10, so that
   other work on the machine takes less of that CPU; kept as it is where the timer may not raise
   it), and have no controlling terminal: the timer leaves its session when it has one.

   One round runs every tool once, in an order of its own: a shuffle drawn from a fixed seed, so
   that every tool follows every other about equally often and two runs of the timer use the same
   orders. A tool that always ran after the same neighbour would inherit that neighbour's cost: a
   large program before it leaves the caches and the kernel's structures cold for the next run (on a
   4 KiB conversion the run after perl -pi takes about a tenth longer than the same run after a
   small static program). An untimed round in the listed order comes first: after it each tool's
   NAME must hold exactly EXPECTED (a regular file with one link). After every run FOLDER must hold
   as many entries as it did before the first: a tool that leaves a file behind stops the timer.
   --rounds N (default 100) timed rounds follow.

   The report on standard output is tab-separated, one line per tool:
     tool LABEL RUNS MEDIAN P10 P25 P75 P90 PEAK
   with times in nanoseconds and PEAK the largest maximum resident set of the tool's runs in KiB
   (wait4's ru_maxrss), then "cpu N", "nice N" and "timer-peak KIB", the timer's own high-water
   resident set: posix_spawn execs in the timer's memory, so a run's peak never reads below what
   the timer held at the spawn, which is at most that high-water mark. Any failure stops the
   timer with a message on standard error and exit status 1; 2 is a wrong command line. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

enum { max_tools = 16 };
enum { max_fsyncs = 8 };

struct tool {
    const char* label;
    const char* input;  /* standard input, or NULL for /dev/null */
    const char* output; /* standard output, or NULL for /dev/null */
    const char* rename; /* renamed over NAME after the exit, or NULL */
    const char* fsyncs[max_fsyncs];
    int fsync_count;
    char** argv;
    posix_spawn_file_actions_t actions;
    long long* times; /* nanoseconds of the timed runs */
    long peak_kib;
};

static struct tool tools[max_tools];
static int tool_count;
static const char* name;
static const char* expected;
static int folder = -1;
static int master = -1;
static struct stat master_status;
/* The timer's own buffers are static and small: their pages count in every run's peak. */
static char buffer[16384];
static char other[16384];

static void stop(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fputs("timer: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
    exit(1);
}

static void usage(const char* why) {
    fprintf(stderr,
            "timer: %s\nusage: timer [--rounds N] [--cpu N] [--nice N] [--log FILE] FOLDER NAME MASTER EXPECTED TOOL...\n"
            "TOOL:  --tool LABEL [--stdin FILE] [--stdout FILE] [--rename FROM] [--fsync PATH]... PROGRAM [ARG...] ';'\n",
            why);
    exit(2);
}

static long number(const char* text, const char* what) {
    char* end = NULL;
    errno = 0;
    const long value = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 0) usage(what);
    return value;
}

static long long nanoseconds(const struct timespec* t) { return (long long)t->tv_sec * 1000000000LL + t->tv_nsec; }

/* A fresh copy of MASTER at NAME, durable, with MASTER's permission bits. */
static void put_input_in_place(void) {
    if (unlinkat(folder, name, 0) != 0 && errno != ENOENT) stop("removing %s: %s", name, strerror(errno));
    const int file = openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (file < 0) stop("creating %s: %s", name, strerror(errno));
    off_t from = 0;
    while (from < master_status.st_size) {
        const ssize_t copied = copy_file_range(master, &from, file, NULL, (size_t)(master_status.st_size - from), 0);
        if (copied > 0) continue;
        if (copied == 0) stop("%s is shorter than it was", "the master copy");
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) stop("copying the master: %s", strerror(errno));
        /* No copy in the kernel between these two: read and write. */
        const ssize_t got = pread(master, buffer, sizeof buffer, from);
        if (got <= 0) stop("reading the master: %s", got == 0 ? "it is shorter than it was" : strerror(errno));
        if (write(file, buffer, (size_t)got) != got) stop("writing %s: %s", name, strerror(errno));
        from += got;
    }
    if (fchmod(file, master_status.st_mode & 07777) != 0) stop("fchmod %s: %s", name, strerror(errno));
    if (fsync(file) != 0) stop("fsync %s: %s", name, strerror(errno));
    close(file);
    if (fsync(folder) != 0) stop("fsync of the folder: %s", strerror(errno));
}

static long entries_in_folder(void) {
    if (lseek(folder, 0, SEEK_SET) != 0) stop("rewinding the folder: %s", strerror(errno));
    long count = 0;
    for (;;) {
        const ssize_t got = getdents64(folder, buffer, sizeof buffer);
        if (got < 0) stop("listing the folder: %s", strerror(errno));
        if (got == 0) return count;
        for (ssize_t at = 0; at < got;) {
            const struct dirent64* entry = (const struct dirent64*)(buffer + at);
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) ++count;
            at += entry->d_reclen;
        }
    }
}

/* As much as fits in `size` bytes, short only at the end of the file. */
static ssize_t read_fully(int file, char* into, size_t size) {
    size_t got = 0;
    while (got < size) {
        const ssize_t now = read(file, into + got, size - got);
        if (now < 0) return -1;
        if (now == 0) break;
        got += (size_t)now;
    }
    return (ssize_t)got;
}

/* NAME must hold exactly EXPECTED, as one regular file with one link. */
static void check_output(const struct tool* tool) {
    const int made = openat(folder, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (made < 0) stop("%s left no %s: %s", tool->label, name, strerror(errno));
    const int wanted = open(expected, O_RDONLY | O_CLOEXEC);
    if (wanted < 0) stop("%s: %s", expected, strerror(errno));
    struct stat status;
    if (fstat(made, &status) != 0) stop("fstat %s: %s", name, strerror(errno));
    if (!S_ISREG(status.st_mode) || status.st_nlink != 1) stop("%s left %s as no regular file of one link", tool->label, name);
    for (long long at = 0;; at += (long long)sizeof buffer) {
        const ssize_t a = read_fully(made, buffer, sizeof buffer);
        const ssize_t b = read_fully(wanted, other, sizeof other);
        if (a < 0 || b < 0) stop("reading the output of %s: %s", tool->label, strerror(errno));
        if (a != b || memcmp(buffer, other, (size_t)a) != 0) {
            stop("%s wrote something else than %s holds (in the %zu bytes from byte %lld on)", tool->label, expected, sizeof buffer, at);
        }
        if (a < (ssize_t)sizeof buffer) break;
    }
    close(wanted);
    close(made);
}

static void prepare(struct tool* tool, int devnull, int log) {
    posix_spawn_file_actions_init(&tool->actions);
    if (tool->input != NULL) {
        posix_spawn_file_actions_addopen(&tool->actions, 0, tool->input, O_RDONLY, 0);
    } else {
        posix_spawn_file_actions_adddup2(&tool->actions, devnull, 0);
    }
    if (tool->output != NULL) {
        posix_spawn_file_actions_addopen(&tool->actions, 1, tool->output, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    } else {
        posix_spawn_file_actions_adddup2(&tool->actions, devnull, 1);
    }
    posix_spawn_file_actions_adddup2(&tool->actions, log, 2);
}

/* One timed run: spawn, wait, and the tool's own steps after its exit. */
static long long run(const struct tool* tool, long* peak_kib) {
    struct timespec start;
    struct timespec end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, tool->argv[0], &tool->actions, NULL, tool->argv, environ);
    if (spawned != 0) stop("%s: %s: %s", tool->label, tool->argv[0], strerror(spawned));
    int status = 0;
    struct rusage usage;
    if (wait4(child, &status, 0, &usage) != child) stop("wait4: %s", strerror(errno));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        if (WIFSIGNALED(status)) stop("%s was killed by signal %d", tool->label, WTERMSIG(status));
        stop("%s ended with exit status %d", tool->label, WEXITSTATUS(status));
    }
    if (tool->rename != NULL && renameat(folder, tool->rename, folder, name) != 0) {
        stop("%s: renaming %s to %s: %s", tool->label, tool->rename, name, strerror(errno));
    }
    for (int i = 0; i < tool->fsync_count; ++i) {
        const int file = open(tool->fsyncs[i], O_RDONLY | O_CLOEXEC);
        if (file < 0 || fsync(file) != 0) stop("%s: fsync %s: %s", tool->label, tool->fsyncs[i], strerror(errno));
        close(file);
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    *peak_kib = usage.ru_maxrss;
    return nanoseconds(&end) - nanoseconds(&start);
}

static int pin_to_one_cpu(long wanted) {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) stop("sched_getaffinity: %s", strerror(errno));
    int cpu = (int)wanted;
    if (wanted < 0) {
        for (int i = 0; i < CPU_SETSIZE; ++i) {
            if (CPU_ISSET(i, &allowed)) cpu = i;
        }
    }
    if (cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &allowed)) stop("this process may not run on CPU %ld", wanted);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) stop("sched_setaffinity: %s", strerror(errno));
    return cpu;
}

/* The runs must meet no terminal: leave the session that has one. */
static void leave_terminal(void) {
    const int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) return;
    close(terminal);
    if (setsid() < 0) stop("cannot leave the controlling terminal (setsid: %s); start the timer in a session of its own", strerror(errno));
}

static long own_peak_kib(void) {
    FILE* status = fopen("/proc/self/status", "r");
    if (status == NULL) return -1;
    long kib = -1;
    while (fgets(buffer, sizeof buffer, status) != NULL) {
        if (sscanf(buffer, "VmHWM: %ld kB", &kib) == 1) break;
    }
    fclose(status);
    return kib;
}

static int by_value(const void* a, const void* b) {
    const long long x = *(const long long*)a;
    const long long y = *(const long long*)b;
    return (x > y) - (x < y);
}

/* The nearest-rank percentile of sorted times. */
static long long percentile(const long long* sorted, long count, int p) {
    long rank = (p * count + 99) / 100;
    if (rank < 1) rank = 1;
    return sorted[rank - 1];
}

static char** parse_tool(char** at, char** end) {
    if (tool_count == max_tools) usage("too many tools");
    struct tool* tool = &tools[tool_count++];
    if (at == end) usage("--tool needs a label");
    tool->label = *at++;
    for (; at != end && strncmp(*at, "--", 2) == 0; at += 2) {
        if (at + 1 == end) usage("an option of --tool needs a value");
        if (strcmp(*at, "--stdin") == 0) {
            tool->input = at[1];
        } else if (strcmp(*at, "--stdout") == 0) {
            tool->output = at[1];
        } else if (strcmp(*at, "--rename") == 0) {
            tool->rename = at[1];
        } else if (strcmp(*at, "--fsync") == 0) {
            if (tool->fsync_count == max_fsyncs) usage("too many --fsync");
            tool->fsyncs[tool->fsync_count++] = at[1];
        } else {
            usage("unknown option of --tool");
        }
    }
    tool->argv = at;
    while (at != end && strcmp(*at, ";") != 0) ++at;
    if (at == end) usage("a tool's command must end with ';'");
    if (at == tool->argv) usage("a tool needs a program");
    if (tool->argv[0][0] != '/') usage("a tool's program must be an absolute path");
    *at = NULL; /* the end of the tool's argv */
    return at + 1;
}

/* splitmix64: small, and the same sequence on every machine. */
static uint64_t next_random(uint64_t* state) {
    uint64_t z = (*state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

static void shuffle(int* order, int count, uint64_t* state) {
    for (int i = count - 1; i > 0; --i) {
        const int j = (int)(next_random(state) % (uint64_t)(i + 1));
        const int kept = order[i];
        order[i] = order[j];
        order[j] = kept;
    }
}

int main(int argc, char** argv) {
    long rounds = 100;
    long cpu_wanted = -1;
    long nice_wanted = -10;
    const char* log_name = NULL;
    char** at = argv + 1;
    char** const end = argv + argc;
    for (; at != end && strncmp(*at, "--", 2) == 0 && strcmp(*at, "--tool") != 0; at += 2) {
        if (at + 1 == end) usage("an option needs a value");
        if (strcmp(*at, "--rounds") == 0) {
            rounds = number(at[1], "--rounds takes a count");
        } else if (strcmp(*at, "--cpu") == 0) {
            cpu_wanted = number(at[1], "--cpu takes a CPU number");
        } else if (strcmp(*at, "--nice") == 0) {
            char* end_of_number = NULL;
            nice_wanted = strtol(at[1], &end_of_number, 10);
            if (end_of_number == at[1] || *end_of_number != '\0') usage("--nice takes a niceness");
        } else if (strcmp(*at, "--log") == 0) {
            log_name = at[1];
        } else {
            usage("unknown option");
        }
    }
    if (end - at < 4) usage("FOLDER, NAME, MASTER and EXPECTED are needed");
    if (rounds < 1) usage("--rounds must be 1 or more");
    const char* folder_name = at[0];
    name = at[1];
    const char* master_name = at[2];
    expected = at[3];
    at += 4;
    while (at != end) {
        if (strcmp(*at, "--tool") != 0) usage("tools start with --tool");
        at = parse_tool(at + 1, end);
    }
    if (tool_count == 0) usage("no tool to time");
    if (strchr(name, '/') != NULL) usage("NAME is a name in FOLDER");

    const int cpu = pin_to_one_cpu(cpu_wanted);
    /* Where the timer may not raise its priority, the runs keep the niceness they were given. */
    (void)setpriority(PRIO_PROCESS, 0, (int)nice_wanted);
    errno = 0;
    const int niceness = getpriority(PRIO_PROCESS, 0);
    if (niceness == -1 && errno != 0) stop("getpriority: %s", strerror(errno));
    leave_terminal();
    master = open(master_name, O_RDONLY | O_CLOEXEC);
    if (master < 0 || fstat(master, &master_status) != 0) stop("%s: %s", master_name, strerror(errno));
    if (chdir(folder_name) != 0) stop("%s: %s", folder_name, strerror(errno));
    folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) stop("%s: %s", folder_name, strerror(errno));
    const int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devnull < 0) stop("/dev/null: %s", strerror(errno));
    const int log = log_name == NULL ? devnull : open(log_name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0) stop("%s: %s", log_name, strerror(errno));
    for (int t = 0; t < tool_count; ++t) {
        prepare(&tools[t], devnull, log);
        tools[t].times = calloc((size_t)rounds, sizeof *tools[t].times);
        if (tools[t].times == NULL) stop("out of memory");
    }

    put_input_in_place();
    const long entries = entries_in_folder();
    int order[max_tools];
    for (int t = 0; t < tool_count; ++t) order[t] = t;
    uint64_t seed = 0x6b6f7276656c696eULL;
    for (long round = -1; round < rounds; ++round) {
        if (round >= 0) shuffle(order, tool_count, &seed);
        for (int k = 0; k < tool_count; ++k) {
            struct tool* tool = &tools[order[k]];
            put_input_in_place();
            long peak_kib = 0;
            const long long took = run(tool, &peak_kib);
            if (round < 0) check_output(tool);
            const long now = entries_in_folder();
            if (now != entries) stop("after %s the folder holds %ld entries, where it held %ld", tool->label, now, entries);
            if (peak_kib > tool->peak_kib) tool->peak_kib = peak_kib;
            if (round >= 0) tool->times[round] = took;
        }
    }

    for (int t = 0; t < tool_count; ++t) {
        long long* times = tools[t].times;
        qsort(times, (size_t)rounds, sizeof *times, by_value);
        const long long median = rounds % 2 != 0 ? times[rounds / 2] : (times[rounds / 2 - 1] + times[rounds / 2]) / 2;
        printf("tool\t%s\t%ld\t%lld\t%lld\t%lld\t%lld\t%lld\t%ld\n", tools[t].label, rounds, median, percentile(times, rounds, 10),
               percentile(times, rounds, 25), percentile(times, rounds, 75), percentile(times, rounds, 90), tools[t].peak_kib);
    }
    printf("cpu\t%d\nnice\t%d\ntimer-peak\t%ld\n", cpu, niceness, own_peak_kib());
    return 0;
}
