/*
 * Byte-level buffer access for the regular-expression modules, whose forms
 * travel without type codes or length prefixes.
 */
#ifndef DUVA_MCA_PREG_BASE_PREG_BASE_BUFFER_H
#define DUVA_MCA_PREG_BASE_PREG_BASE_BUFFER_H

#include <cstddef>

#include "duva_common.h"
#include "include/duva_status.h"
#include "mca/bfrops/bfrops_types.h"

namespace duva::preg
{

// Appends n bytes to the buffer. 0, or DUVA_ERR_NOMEM when the buffer cannot grow.
DUVA_NODISCARD duva_status_t append_bytes(duva_buffer_t *buffer, const void *bytes, size_t n);

// When the unread bytes start with `mark`, hands out a copy of the
// NUL-terminated text there and moves past it. The text's NUL must lie
// within the unread bytes, else the text is not taken.
// 0, DUVA_ERR_TAKE_NEXT_OPTION (not this form, or no NUL in the unread bytes), DUVA_ERR_NOMEM.
DUVA_NODISCARD duva_status_t take_text(duva_buffer_t *buffer, const char *mark, size_t marklen,
                                       char **out);

} // namespace duva::preg

#endif
