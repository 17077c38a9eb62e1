/*
 * The messaging framework's base: reading a contact text.
 */
#ifndef VELK_MCA_RML_BASE_BASE_H
#define VELK_MCA_RML_BASE_BASE_H

#include "velk/core/constants.h"

/* Reads a contact text "NAME;ADDRESS[;ADDRESS...]": the name before the
 * first ";" into *peer, and, when uris is given, the addresses after it
 * into a new NULL-terminated array the caller frees with velk_argv_free.
 * 0; -5 (logged) when there is no ";"; the name conversion's failure
 * (logged unless -43). Nothing is given back on failure. */
int velk_rml_base_parse_uris(const char *uri, velk_process_name_t *peer, char ***uris);

#endif /* VELK_MCA_RML_BASE_BASE_H */
