/* An atomic, durable replace as a careful program writes it, with korvelin's substitution table:
   reads FILE 64 KiB at a time, translates, writes a new file beside it (mkostemp, in FILE's
   folder), gives it FILE's permission bits, makes it durable (fsync), renames it over FILE and
   makes the folder durable. Linked as programs usually are (dynamically).
   Usage: atomic FILE. A failure is one line on standard error, exit status 1, the new file removed. */
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "letter_table.h"

static char temporary[PATH_MAX];

static int fail(const char* what) {
    perror(what);
    if (temporary[0] != '\0') unlink(temporary);
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: atomic FILE\n");
        return 2;
    }
    const char* const file = argv[1];
    unsigned char table[256];
    make_letter_table(table);

    /* The folder of FILE: what comes before its last '/', or the working folder. */
    char folder_name[PATH_MAX];
    const char* const slash = strrchr(file, '/');
    if (slash == NULL) {
        strcpy(folder_name, ".");
    } else if (slash == file) {
        strcpy(folder_name, "/");
    } else {
        snprintf(folder_name, sizeof folder_name, "%.*s", (int)(slash - file), file);
    }

    const int in = open(file, O_RDONLY | O_CLOEXEC);
    if (in < 0) return fail(file);
    struct stat status;
    if (fstat(in, &status) != 0) return fail(file);
    char pattern[PATH_MAX];
    if (snprintf(pattern, sizeof pattern, "%s.XXXXXX", file) >= (int)sizeof pattern) {
        fprintf(stderr, "atomic: %s: name too long\n", file);
        return 1;
    }
    const int out = mkostemp(pattern, O_CLOEXEC);
    if (out < 0) return fail(pattern);
    strcpy(temporary, pattern);
    static unsigned char block[65536];
    for (;;) {
        const ssize_t got = read(in, block, sizeof block);
        if (got < 0) return fail(file);
        if (got == 0) break;
        for (ssize_t i = 0; i < got; ++i) block[i] = table[block[i]];
        for (ssize_t done = 0; done < got;) {
            const ssize_t wrote = write(out, block + done, (size_t)(got - done));
            if (wrote < 0) return fail(temporary);
            done += wrote;
        }
    }
    close(in);
    if (fchmod(out, status.st_mode & 07777) != 0) return fail(temporary);
    if (fsync(out) != 0) return fail(temporary);
    if (close(out) != 0) return fail(temporary);
    if (rename(temporary, file) != 0) return fail(file);
    temporary[0] = '\0';
    const int folder = open(folder_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return fail(folder_name);
    if (fsync(folder) != 0) return fail(folder_name);
    close(folder);
    return 0;
}
