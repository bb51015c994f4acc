/* The floor of one host call per 512 bytes: the same table and the same durable replace as the
   converter, with nothing else. Usage: copy512 [-l] NAME (in the folder that holds NAME).
   With -l it first lists every folder from the root down to the working folder once, the least
   that the name rules ask (a name must match exactly one entry of each folder on its path). */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static unsigned char table[256];

static int fail(const char* what) {
    perror(what);
    return 1;
}

static int list_folder(const char* path) {
    const int folder = open(path, O_RDONLY | O_DIRECTORY);
    if (folder < 0) return fail(path);
    char entries[32768];
    for (;;) {
        const ssize_t got = getdents64(folder, entries, sizeof entries);
        if (got < 0) return fail("getdents64");
        if (got == 0) break;
    }
    close(folder);
    return 0;
}

static int list_the_way(void) {
    char path[PATH_MAX];
    if (getcwd(path, sizeof path) == NULL) return fail("getcwd");
    if (list_folder("/") != 0) return 1;
    for (char* at = strchr(path + 1, '/');; at = strchr(at + 1, '/')) {
        if (at != NULL) *at = '\0';
        if (path[1] != '\0' && list_folder(path) != 0) return 1;
        if (at == NULL) return 0;
        *at = '/';
    }
}

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "-l") == 0) {
        if (list_the_way() != 0) return 1;
        argv[1] = argv[2];
        argc = 2;
    }
    if (argc != 2) {
        fprintf(stderr, "usage: copy512 [-l] NAME\n");
        return 2;
    }
    static const char letters[] = "eECcBbLlFfJjAaSsOoYy";
    static const unsigned char replacements[] = {238, 228, 155, 155, 225, 225, 156, 156, 159, 159,
                                                 245, 245, 146, 146, 36, 36, 48, 48, 157, 157};
    for (int i = 0; i < 256; ++i) table[i] = (unsigned char)i;
    for (int i = 0; i < 20; ++i) table[(unsigned char)letters[i]] = replacements[i];

    const int in = open(argv[1], O_RDONLY);
    if (in < 0) return fail(argv[1]);
    const int out = open("TMP", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0) return fail("TMP");
    unsigned char block[512];
    for (;;) {
        const ssize_t got = read(in, block, sizeof block);
        if (got < 0) return fail("read");
        if (got == 0) break;
        for (ssize_t i = 0; i < got; ++i) block[i] = table[block[i]];
        if (write(out, block, (size_t)got) != got) return fail("write");
    }
    if (fsync(out) != 0) return fail("fsync");
    close(out);
    close(in);
    const int folder = open(".", O_RDONLY | O_DIRECTORY);
    if (folder < 0) return fail(".");
    if (fsync(folder) != 0) return fail("fsync .");
    if (unlink(argv[1]) != 0) return fail("unlink");
    if (rename("TMP", argv[1]) != 0) return fail("rename");
    if (fsync(folder) != 0) return fail("fsync .");
    close(folder);
    return 0;
}
