/*
 * The stdfd plog module: in a gateway process (a server started with
 * "duva.srv.gway"), writes the texts of "duva.log.stdout" and
 * "duva.log.stderr" entries as standard output and error of the process
 * that logged them, through the output-forwarding writer: the output
 * format asked for that process's namespace (or the process-wide one)
 * applies. Runs on the progress thread, where log requests arrive.
 */
#ifndef DUVA_MCA_PLOG_STDFD_PLOG_STDFD_H
#define DUVA_MCA_PLOG_STDFD_PLOG_STDFD_H

#include "mca/mca.h"
#include "mca/plog/plog.h"

#ifdef __cplusplus
extern "C" {
#endif

extern duva_plog_module_t duva_plog_stdfd_module;

/* The component's record, defined in plog_stdfd_component.cc. */
DUVA_MCA_COMPONENT_EXPORT extern const duva_mca_base_component_t mca_plog_stdfd_component;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PLOG_STDFD_PLOG_STDFD_H */
