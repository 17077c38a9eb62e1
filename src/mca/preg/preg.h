/*
 * Regular expressions: the node list of a job, and the ranks on each node,
 * turned into compact texts that travel in job data, and back into lists.
 * Three modules produce and recognise three forms, told apart by their
 * first characters: "compress" (a "blob:" byte form holding a zlib block),
 * "duva" (the native "duva[...]" text) and "raw" ("raw:" and the input).
 *
 * The API table duva_preg holds base functions that try the active modules
 * from the highest priority down and fall back to plain splitting and
 * packing when no module takes the text.
 */
#ifndef DUVA_MCA_PREG_PREG_H
#define DUVA_MCA_PREG_PREG_H

#include <stddef.h>

#include "duva_common.h"

#ifdef __cplusplus
extern "C" {
#endif

struct duva_buffer_t;

/* Every operation returns a status; DUVA_ERR_TAKE_NEXT_OPTION means
 * the module does not handle the text and the next one is to be tried.
 * Outputs are new allocations the caller frees (texts with free, string
 * arrays with duva_argv_free); on failure nothing is handed back. */

/* Node names separated by "," into a regular expression. */
typedef duva_status_t (*duva_preg_base_module_generate_node_regex_fn_t)(const char *input,
                                                                        char **regex);
/* Ranks per node (nodes separated by ";", ranks and ranges N-M by ",")
 * into a regular expression. */
typedef duva_status_t (*duva_preg_base_module_generate_ppn_fn_t)(const char *input, char **ppn);
/* A node regular expression into a NULL-terminated array of node names. */
typedef duva_status_t (*duva_preg_base_module_parse_nodes_fn_t)(const char *regexp, char ***names);
/* A process regular expression into one text per node, its ranks joined
 * with ",". */
typedef duva_status_t (*duva_preg_base_module_parse_procs_fn_t)(const char *regexp, char ***procs);
/* A copy of a regular expression (which may hold zero bytes) and its length
 * in bytes. */
typedef duva_status_t (*duva_preg_base_module_copy_fn_t)(char **dest, size_t *len,
                                                         const char *input);
/* Appends the regular expression to the buffer in the module's own form. */
typedef duva_status_t (*duva_preg_base_module_pack_fn_t)(struct duva_buffer_t *buffer,
                                                         const char *input);
/* Reads one regular expression of the module's form at the buffer's unpack
 * position, never beyond its unread bytes. */
typedef duva_status_t (*duva_preg_base_module_unpack_fn_t)(struct duva_buffer_t *buffer,
                                                           char **regex);

typedef struct {
    const char *name;
    duva_preg_base_module_generate_node_regex_fn_t generate_node_regex;
    duva_preg_base_module_generate_ppn_fn_t generate_ppn;
    duva_preg_base_module_parse_nodes_fn_t parse_nodes;
    duva_preg_base_module_parse_procs_fn_t parse_procs;
    duva_preg_base_module_copy_fn_t copy;
    duva_preg_base_module_pack_fn_t pack;
    duva_preg_base_module_unpack_fn_t unpack;
} duva_preg_base_module_t;

/* The API table: the same operations without a name, each a base function. */
typedef struct {
    duva_preg_base_module_generate_node_regex_fn_t generate_node_regex;
    duva_preg_base_module_generate_ppn_fn_t generate_ppn;
    duva_preg_base_module_parse_nodes_fn_t parse_nodes;
    duva_preg_base_module_parse_procs_fn_t parse_procs;
    duva_preg_base_module_copy_fn_t copy;
    duva_preg_base_module_pack_fn_t pack;
    duva_preg_base_module_unpack_fn_t unpack;
} duva_preg_api_module_t;

extern duva_preg_api_module_t duva_preg;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PREG_PREG_H */
