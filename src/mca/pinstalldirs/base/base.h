/*
 * The pinstalldirs framework's base. It registers no parameters, has no
 * selection or verbosity parameter and no select: every component it finds
 * (only built-in ones) contributes the values it knows, the first component
 * to know an entry winning.
 */
#ifndef DUVA_MCA_PINSTALLDIRS_BASE_BASE_H
#define DUVA_MCA_PINSTALLDIRS_BASE_BASE_H

#include "duva_common.h"
#include "mca/base/mca_base_framework.h"
#include "mca/pinstalldirs/pinstalldirs.h"

#ifdef __cplusplus
extern "C" {
#endif

extern duva_mca_base_framework_t duva_pinstalldirs_base_framework;

/* Opens the components (the framework finds them at open). */
int duva_pinstalldirs_base_open(duva_mca_base_open_flag_t flags) DUVA_NOEXCEPT;

/* Runs each opened component's init hook with the attributes, fills every
 * still-empty entry of duva_pinstall_dirs from the first component that
 * knows it, then expands the references between the entries in record
 * order. Returns 0. */
int duva_pinstalldirs_base_init(duva_info_t *info, size_t ninfo) DUVA_NOEXCEPT;

/* Frees the entries of duva_pinstall_dirs and closes the components. */
int duva_pinstalldirs_base_close(void) DUVA_NOEXCEPT;

/* Expands "${name}" and "@{name}" references to the entries of
 * duva_pinstall_dirs in input. Returns a new text the caller frees, or NULL
 * when memory runs out or the references do not come to an end (a value
 * that refers to itself). _setup also places the result under DUVA_DESTDIR
 * when that is set, keeping the destination directory only once. */
char *duva_pinstalldirs_base_expand(const char *input) DUVA_NOEXCEPT;
char *duva_pinstalldirs_base_expand_setup(const char *input) DUVA_NOEXCEPT;

/* The installation prefix as the library's own location gives it: when
 * the shared library lies in <prefix>/<libdir> (libdir as configured), that
 * prefix, so that a moved installation finds its files; otherwise (the
 * build tree, a program with the static library linked in) the configured
 * prefix. Computed once; never NULL. */
const char *duva_pinstalldirs_base_located_prefix(void) DUVA_NOEXCEPT;

/* The package data directory (the help files) under the located prefix:
 * the default of duva_pinstall_dirs.pkgdatadir before the record is filled.
 * Computed once; never NULL. */
const char *duva_pinstalldirs_base_default_pkgdatadir(void) DUVA_NOEXCEPT;

/* The package data directories that the place of the library's code gives,
 * nearest first, so that a moved installation, a program copied out of one
 * and the build tree (which keeps a copy of the help files in the installed
 * layout at its top, beside the shared library) each find their own help
 * files: for the shared library "<its directory>/<datadir>/duva"; for a
 * program with the static library linked in "<the directory above its
 * own>/<datadir>/duva" and, for a program in <prefix>/<bindir> or among the
 * installed examples, "<prefix>/<datadir>/duva". Empty when the data
 * directory is configured absolute. Computed once; a NULL-terminated list
 * that lives as long as the process. */
const char *const *duva_pinstalldirs_base_located_pkgdatadirs(void) DUVA_NOEXCEPT;

/* Whether dir is a package data directory that the place of the code gave
 * rather than the build or a setting: one of
 * duva_pinstalldirs_base_located_pkgdatadirs, or the default package data
 * directory when its prefix was located. Such a directory may lie where
 * other users can write (beside a program copied to /tmp), so its files
 * are read only when duva_pinstalldirs_base_dir_is_trusted says so. */
bool duva_pinstalldirs_base_found_by_place(const char *dir) DUVA_NOEXCEPT;

/* Whether the open directory fd is owned by the effective user or root
 * and writable by neither its group nor others: nobody else can have put
 * or changed a file in it. */
bool duva_pinstalldirs_base_dir_is_trusted(int fd) DUVA_NOEXCEPT;

/* The prefix of a library file that lies in <prefix>/<libdir>, libdir
 * relative ("lib", "lib/x86_64-linux-gnu"); a relative file name is taken
 * from the current directory. Returns a new text the caller frees, or NULL
 * when the file does not lie in such a directory or libdir is absolute. */
char *duva_pinstalldirs_base_prefix_from_library(const char *library_file,
                                                 const char *libdir) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PINSTALLDIRS_BASE_BASE_H */
