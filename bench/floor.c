/* The least that a program keeping korvelin's file rules can do to convert NAME, linked
   statically as korvelin is. Usage: floor NAME (in the folder that holds NAME; NAME holds no '/').

   It lists every folder from the root down to the working folder once, looking at each entry as
   a name lookup must that has to find exactly one match (letter case aside), creates TMP (O_EXCL,
   mode 0600) and locks it (flock, LOCK_EX | LOCK_NB), checks that NAME is a regular file of this
   user with one link, copies it 512 bytes at a time through the substitution table, makes TMP
   durable, gives it NAME's permission bits and makes it durable again, exchanges the two names
   (renameat2, RENAME_EXCHANGE), checks both names against the two open files, moves the old text
   aside to a hidden name, makes the folder durable and removes the old text. It writes nothing to
   standard output or the screen; a failure is one line on standard error and exit status 1. */
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "letter_table.h"

static int fail(const char* what) {
    perror(what);
    return 1;
}

/* Opens the folder `path` names in `parent` and reads every entry of it, counting those that
   match `wanted`. Returns the open folder, or -1. */
static int list_folder(int parent, const char* path, const char* wanted, int* matches) {
    const int folder = openat(parent, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        perror(path);
        return -1;
    }
    char entries[32768];
    *matches = 0;
    for (;;) {
        const ssize_t got = getdents64(folder, entries, sizeof entries);
        if (got < 0) {
            perror(path);
            close(folder);
            return -1;
        }
        if (got == 0) return folder;
        for (ssize_t at = 0; at < got;) {
            const struct dirent64* entry = (const struct dirent64*)(entries + at);
            if (strcasecmp(entry->d_name, wanted) == 0) ++*matches;
            at += entry->d_reclen;
        }
    }
}

/* The working folder, open, after every folder from the root down to it was listed and each
   name on the way, NAME last, matched exactly one entry; -1 on a failure. */
static int list_the_way(const char* name) {
    static char path[PATH_MAX];
    if (getcwd(path, sizeof path) == NULL) {
        perror("getcwd");
        return -1;
    }
    const char* names[PATH_MAX / 2 + 1];
    int count = 0;
    char* state = NULL;
    for (char* part = strtok_r(path, "/", &state); part != NULL; part = strtok_r(NULL, "/", &state)) names[count++] = part;
    names[count++] = name;
    int matches = 0;
    int folder = list_folder(AT_FDCWD, "/", names[0], &matches);
    for (int i = 0; folder >= 0; ++i) {
        if (matches != 1) {
            fprintf(stderr, "floor: %s: %d entries match\n", names[i], matches);
            close(folder);
            return -1;
        }
        if (i == count - 1) return folder;
        const int inner = list_folder(folder, names[i], names[i + 1], &matches);
        close(folder);
        folder = inner;
    }
    return -1;
}

int main(int argc, char** argv) {
    if (argc != 2 || strchr(argv[1], '/') != NULL) {
        fprintf(stderr, "usage: floor NAME (a name in the working folder)\n");
        return 2;
    }
    const char* const name = argv[1];
    unsigned char table[256];
    make_letter_table(table);

    const int folder = list_the_way(name);
    if (folder < 0) return 1;
    const int out = openat(folder, "TMP", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) return fail("TMP");
    if (flock(out, LOCK_EX | LOCK_NB) != 0) return fail("flock TMP");
    const int in = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return fail(name);
    struct stat input;
    if (fstat(in, &input) != 0) return fail(name);
    if (!S_ISREG(input.st_mode) || input.st_uid != geteuid() || input.st_nlink != 1) {
        fprintf(stderr, "floor: %s is no regular file of this user with one link\n", name);
        return 1;
    }
    unsigned char block[512];
    for (;;) {
        const ssize_t got = read(in, block, sizeof block);
        if (got < 0) return fail("read");
        if (got == 0) break;
        for (ssize_t i = 0; i < got; ++i) block[i] = table[block[i]];
        if (write(out, block, (size_t)got) != got) return fail("write");
    }
    if (fsync(out) != 0) return fail("fsync TMP");
    if (fchmod(out, input.st_mode & 0777) != 0) return fail("fchmod TMP");
    if (fsync(out) != 0) return fail("fsync TMP");
    struct stat converted;
    if (fstat(out, &converted) != 0) return fail("TMP");

    if (renameat2(folder, "TMP", folder, name, RENAME_EXCHANGE) != 0) return fail("renameat2");
    struct stat now_name;
    struct stat now_tmp;
    if (fstatat(folder, name, &now_name, AT_SYMLINK_NOFOLLOW) != 0) return fail(name);
    if (fstatat(folder, "TMP", &now_tmp, AT_SYMLINK_NOFOLLOW) != 0) return fail("TMP");
    if (now_name.st_ino != converted.st_ino || now_name.st_dev != converted.st_dev || now_tmp.st_ino != input.st_ino ||
        now_tmp.st_dev != input.st_dev) {
        fprintf(stderr, "floor: another program moved %s or TMP\n", name);
        return 1;
    }
    char aside[32];
    snprintf(aside, sizeof aside, ".floor-%ld", (long)getpid());
    if (renameat2(folder, "TMP", folder, aside, RENAME_NOREPLACE) != 0) return fail("renameat2");
    if (fsync(folder) != 0) return fail("fsync .");
    if (unlinkat(folder, aside, 0) != 0) return fail(aside);
    close(in);
    close(out);
    close(folder);
    return 0;
}
