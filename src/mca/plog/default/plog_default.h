/*
 * The default plog module: hands every entry not yet written to the host's
 * own log operation. It is active only where the host provides one.
 *
 * The host's answer decides: 0 means the host will call back (exactly
 * once) with the outcome, DUVA_OPERATION_SUCCEEDED that it logged at once, anything else that
 * it refused; a refusal is passed back at once, so the request never waits
 * for a callback that will not come.
 */
#ifndef DUVA_MCA_PLOG_DEFAULT_PLOG_DEFAULT_H
#define DUVA_MCA_PLOG_DEFAULT_PLOG_DEFAULT_H

#include "mca/mca.h"
#include "mca/plog/plog.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The host's log operation: the copies of the entries stay the library's
 * until cbfunc is called (or until the operation returns something other
 * than 0). */
typedef duva_status_t (*duva_plog_host_log_fn_t)(const duva_proc_t *source,
                                                 const duva_info_t data[], size_t ndata,
                                                 const duva_info_t directives[], size_t ndirs,
                                                 duva_op_fn_t cbfunc, void *cbdata);

/* Where the default module finds the host's log operation. The server
 * library's start-up fills it from the host's operations table; NULL
 * (no host, or one without a log operation) leaves the module inactive. */
extern duva_plog_host_log_fn_t duva_plog_default_host_log;

extern duva_plog_module_t duva_plog_default_module;

/* The component's record, defined in plog_default_component.cc. */
DUVA_MCA_COMPONENT_EXPORT extern const duva_mca_base_component_t mca_plog_default_component;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PLOG_DEFAULT_PLOG_DEFAULT_H */
