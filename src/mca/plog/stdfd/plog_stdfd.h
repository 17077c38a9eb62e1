/*
 * The stdfd plog module: in a gateway process (a server started with
 * "duva.srv.gway"), writes the texts of "duva.log.stdout" and
 * "duva.log.stderr" entries to this process's standard output and error.
 */
#ifndef DUVA_MCA_PLOG_STDFD_PLOG_STDFD_H
#define DUVA_MCA_PLOG_STDFD_PLOG_STDFD_H

#include "mca/plog/plog.h"

#ifdef __cplusplus
extern "C" {
#endif

DUVA_EXPORT extern duva_plog_module_t duva_plog_stdfd_module;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PLOG_STDFD_PLOG_STDFD_H */
