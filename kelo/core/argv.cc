/*
 * Counts, grows and frees malloc-allocated string lists that store no length and end in a null
 * pointer, with a null list taken as empty.
 */
#include "kelo/core/argv.h"

#include <cstdlib>
#include <cstring>

extern "C" {

int kelo_argv_count(char **argv) noexcept
{
    int n = 0;
    while (nullptr != argv && nullptr != argv[n]) {
        ++n;
    }
    return n;
}

int kelo_argv_append_nosize(char ***argv, const char *arg) noexcept
{
    if (nullptr == argv || nullptr == arg) {
        return -1;
    }
    // Copied before the list grows, so a failure of either allocation leaves *argv as it was.
    char *copy = strdup(arg);
    if (nullptr == copy) {
        return -1;
    }
    int n = kelo_argv_count(*argv);
    // Two extra slots hold the new text and the terminator: a list of 3 needs 5 pointers.
    auto *grown =
        static_cast<char **>(realloc(*argv, sizeof(char *) * (static_cast<size_t>(n) + 2)));
    if (nullptr == grown) {
        free(copy);
        return -1;
    }
    grown[n] = copy;
    grown[n + 1] = nullptr;
    *argv = grown;
    return 0;
}

void kelo_argv_free(char **argv) noexcept
{
    for (int i = 0; nullptr != argv && nullptr != argv[i]; ++i) {
        free(argv[i]);
    }
    free(argv);
}

} // extern "C"
