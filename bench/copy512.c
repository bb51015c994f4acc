/* The floor of one host call per 512 bytes: the same table and the same durable replace as the
   converter, with nothing else. Usage: copy512 NAME (in the folder that holds NAME). */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static unsigned char table[256];

static int fail(const char* what) {
    perror(what);
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: copy512 NAME\n");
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
