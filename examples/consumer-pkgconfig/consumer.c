/*
 * A C program built against an installed procmgmt through pkg-config:
 *
 *     export PKG_CONFIG_PATH=<prefix>/lib/pkgconfig
 *     cc consumer.c $(pkg-config --cflags --libs procmgmt) \
 *        -Wl,-rpath,$(pkg-config --variable=libdir procmgmt) -o consumer
 *     ./consumer
 *
 * It prints the text of a status code, and the help text the library shows
 * when it cannot create a directory, rendered from the help files of the
 * installation the library was loaded from.
 */
#include <stdio.h>
#include <stdlib.h>

#include <duva.h>

/* The library's help renderer. It is exported for plug-ins and declared in
 * no public header: a program declares it itself. Returns a text the caller
 * frees, or NULL when memory runs out. */
char *duva_show_help_string(const char *filename, const char *topic, int want_error_header, ...);

int main(void)
{
    printf("status %d is %s\n", DUVA_ERR_NOT_FOUND, DUVa_Error_string(DUVA_ERR_NOT_FOUND));

    char *text = duva_show_help_string("help-duva-util.txt", "mkdir-failed", 1, "/no/such/dir",
                                       "Permission denied");
    if (NULL == text) {
        fprintf(stderr, "consumer: out of memory\n");
        return 1;
    }
    fputs(text, stdout);
    free(text);
    return 0;
}
