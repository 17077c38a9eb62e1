/*
 * Prints help through two replaceable function pointers and manages the output stream and
 * directory list behind them. Init opens a standard-error stream and appends the package data
 * directory; later calls render from the listed directories, and finalize closes the stream and
 * frees the list.
 */
#include "kelo/util/show_help.h"

#include <cstdlib>

#include "kelo/core/argv.h"
#include "kelo/core/install_dirs.h"
#include "kelo/core/output.h"
#include "kelo/core/show_help_render.h"

namespace
{

// Holds -1 while no stream is open; kelo_output ignores that number.
int help_output = -1;

int default_show_vhelp(const char *filename, const char *topic, int want_error_header, va_list ap)
{
    char *text = kelo_show_help_vstring(filename, topic, want_error_header & 1, ap);
    if (nullptr == text) {
        return -1;
    }
    // The text goes in as an argument, not as the format, so percent signs left in it are not
    // interpreted again.
    kelo_output(help_output, "%s", text);
    free(text);
    return 0;
}

int default_show_help(const char *filename, const char *topic, int want_error_header, ...)
{
    va_list ap;
    va_start(ap, want_error_header);
    // Calls through the pointer, so replacing kelo_show_vhelp alone redirects this function too.
    int rc = kelo_show_vhelp(filename, topic, want_error_header, ap);
    va_end(ap);
    return rc;
}

} // namespace

extern "C" {

kelo_show_help_fn_t kelo_show_help = default_show_help;
kelo_show_vhelp_fn_t kelo_show_vhelp = default_show_vhelp;

int kelo_show_help_init(void) noexcept
{
    kelo_output_stream_t lds;
    KELO_CONSTRUCT(&lds, kelo_output_stream_t);
    lds.lds_want_stderr = true;
    help_output = kelo_output_open(&lds);
    KELO_DESTRUCT(&lds);
    (void) kelo_argv_append_nosize(&kelo_show_help_search_dirs, kelo_install_dirs.pkgdatadir);
    return 0;
}

int kelo_show_help_finalize(void) noexcept
{
    kelo_output_close(help_output);
    help_output = -1;
    kelo_argv_free(kelo_show_help_search_dirs);
    // Without this reset a later init would append to the freed array.
    kelo_show_help_search_dirs = nullptr;
    return 0;
}

int kelo_show_help_add_dir(const char *directory) noexcept
{
    if (nullptr == directory) {
        return -1;
    }
    return kelo_argv_append_nosize(&kelo_show_help_search_dirs, directory);
}

char *kelo_show_help_string(const char *filename, const char *topic, int want_error_header,
                            ...) noexcept
{
    va_list ap;
    va_start(ap, want_error_header);
    char *text = kelo_show_help_vstring(filename, topic, want_error_header, ap);
    va_end(ap);
    return text;
}

} // extern "C"
