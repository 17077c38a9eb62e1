/*
 * The version of the library and of the standard it implements, for tests
 * at compile time (DUVa_Get_version gives the library's text at run time).
 * The build takes the library's version from this file, so the installed
 * headers, the library's file names and the package files always agree.
 *
 * Plain C; usable from C and C++.
 */
#ifndef DUVA_VERSION_H
#define DUVA_VERSION_H

#define DUVA_VERSION_MAJOR 5
#define DUVA_VERSION_MINOR 1
#define DUVA_VERSION_RELEASE 0

/* The three numbers as one that grows with every version: 0xMMmmrr, so
 * that `#if DUVA_NUMERIC_VERSION >= 0x050100` tests for 5.1.0 or later. */
#define DUVA_NUMERIC_VERSION                                                                       \
    ((DUVA_VERSION_MAJOR << 16) | (DUVA_VERSION_MINOR << 8) | DUVA_VERSION_RELEASE)

/* The version of the DUVa standard the library implements. */
#define DUVA_STD_VERSION_MAJOR 4
#define DUVA_STD_VERSION_MINOR 1

#endif /* DUVA_VERSION_H */
