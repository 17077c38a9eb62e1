/*
 * What `duva_host --version` and `duva_host --info` print: the version of
 * the host and of the library, and for --info the components built in and
 * found as plug-ins and every parameter with its value, where the value
 * came from and its description, as the parameter system describes them.
 */
#ifndef DUVA_HOST_HOST_INFO_H
#define DUVA_HOST_HOST_INFO_H

#include <cstdio>

namespace duva_host
{

// Writes the version lines to out: the host's version, then the library's
// with the revision of the tree they were built from.
void print_version(FILE *out);

// Starts the library's runtime (no server), registers every framework and
// writes the listing to out; stops the runtime again. The exit status: 0,
// or 1 (with the reason on standard error) when the runtime cannot start.
int print_info(FILE *out);

} // namespace duva_host

#endif /* DUVA_HOST_HOST_INFO_H */
