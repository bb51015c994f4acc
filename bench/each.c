/* Runs one process per regular file of a folder, the way a script converts a folder file by file,
   with as little of its own cost as a shell loop would add.
   Usage: each [-r] FOLDER COMMAND [ARG...]
   The command runs in FOLDER; an argument "{}" becomes the file's name. With -r the file is the
   command's standard input, NAME.new its standard output, renamed to NAME afterwards. */
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

static int by_name(const void* a, const void* b) { return strcmp(*(char* const*)a, *(char* const*)b); }

int main(int argc, char** argv) {
    int redirect = 0;
    int first = 1;
    if (argc > 1 && strcmp(argv[1], "-r") == 0) {
        redirect = 1;
        first = 2;
    }
    if (argc - first < 2) {
        fprintf(stderr, "usage: each [-r] FOLDER COMMAND [ARG...]\n");
        return 2;
    }
    if (chdir(argv[first]) != 0) {
        perror(argv[first]);
        return 2;
    }
    DIR* folder = opendir(".");
    if (folder == NULL) {
        perror(argv[first]);
        return 2;
    }
    size_t count = 0, room = 64;
    char** names = malloc(room * sizeof *names);
    for (struct dirent* entry; (entry = readdir(folder)) != NULL;) {
        struct stat status;
        if (lstat(entry->d_name, &status) != 0 || !S_ISREG(status.st_mode)) continue;
        if (count == room) names = realloc(names, (room *= 2) * sizeof *names);
        names[count++] = strdup(entry->d_name);
    }
    closedir(folder);
    qsort(names, count, sizeof *names, by_name);

    const int command = first + 1;
    const int command_args = argc - command;
    char** args = calloc((size_t)command_args + 1, sizeof *args);
    int failures = 0;
    for (size_t i = 0; i < count; ++i) {
        for (int a = 0; a < command_args; ++a) {
            args[a] = strcmp(argv[command + a], "{}") == 0 ? names[i] : argv[command + a];
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        char output[4096];
        if (redirect) {
            snprintf(output, sizeof output, "%s.new", names[i]);
            posix_spawn_file_actions_addopen(&actions, 0, names[i], O_RDONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
        pid_t child;
        if (posix_spawnp(&child, args[0], &actions, NULL, args, environ) != 0) {
            perror(args[0]);
            return 2;
        }
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
        if (redirect && rename(output, names[i]) != 0) ++failures;
    }
    if (failures != 0) fprintf(stderr, "each: %d of %zu runs failed\n", failures, count);
    return failures != 0;
}
