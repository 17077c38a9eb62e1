/*
 * For the clients linked with the static library as a user links it
 * (bundle_client.c, bundle_client_cxx.cc): makes the library take a path
 * that throws and catches inside itself. The program's malloc refuses large
 * blocks during one call of the library's help renderer, so the text of a
 * topic that large cannot be built: the C++ runtime the library carries
 * throws std::bad_alloc from its operator new and the renderer's catch turns
 * it into NULL, instead of the process ending. The same call afterwards
 * returns the text.
 *
 * Builds with a sanitizer have their runtime's malloc, which a program may
 * not replace; there the check is left out.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The library's help renderer: exported for plug-ins, declared in no
 * public header. */
char *duva_show_help_string(const char *filename, const char *topic, int want_error_header, ...);

int bundle_library_catches_its_own_exception(void);

#ifdef DUVA_TEST_REFUSE_LARGE_ALLOCATIONS
static int report(const char *what)
{
    fprintf(stderr, "bundle client: %s\n", what);
    return 1;
}

extern void *__libc_malloc(size_t size);
static volatile int refuse_large;
enum { kLarge = 8 << 20 };

void *malloc(size_t size)
{
    if (refuse_large && size >= kLarge) {
        return NULL;
    }
    return __libc_malloc(size);
}

int bundle_library_catches_its_own_exception(void)
{
    char *topic = malloc(kLarge + 1);
    if (NULL == topic) {
        return report("cannot allocate the topic");
    }
    memset(topic, 't', kLarge);
    topic[kLarge] = '\0';
    refuse_large = 1;
    char *text = duva_show_help_string("help-no-such-file.txt", topic, 0);
    refuse_large = 0;
    if (NULL != text) {
        free(topic);
        free(text);
        return report("the help text was built without memory");
    }
    text = duva_show_help_string("help-no-such-file.txt", topic, 0);
    const int ok = NULL != text && NULL != strstr(text, topic);
    free(text);
    free(topic);
    return ok ? 0 : report("no help text once memory came back");
}
#else
int bundle_library_catches_its_own_exception(void)
{
    return 0;
}
#endif
