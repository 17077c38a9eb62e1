/*
 * The syslog plog module: writes "duva.log.syslog" and "duva.log.lsys"
 * entries (and "duva.log.gsys" in a gateway process) to the system logger,
 * one line per entry naming the date, this process, the severity and the
 * process that asked.
 *
 * The logged text is always passed as an argument of "%s", never as the
 * format, so a text holding "%" conversions is logged as it is.
 */
#ifndef DUVA_MCA_PLOG_SYSLOG_PLOG_SYSLOG_H
#define DUVA_MCA_PLOG_SYSLOG_PLOG_SYSLOG_H

#include <stdbool.h>

#include "mca/mca.h"
#include "mca/plog/plog.h"

#ifdef __cplusplus
extern "C" {
#endif

extern duva_plog_module_t duva_plog_syslog_module;

/* The component's record, defined in plog_syslog_component.cc. */
DUVA_MCA_COMPONENT_EXPORT extern const duva_mca_base_component_t mca_plog_syslog_component;

/* The component's parameters after registration: level is a syslog
 * priority (0 to 7), facility a syslog facility code. console and facility
 * are kept but not used: the logger is always opened for LOG_USER. */
typedef struct {
    bool console;
    int level;
    int facility;
} duva_plog_syslog_params_t;
extern duva_plog_syslog_params_t duva_plog_syslog_params;

/* Where a finished line goes: the system logger at the priority, unless a
 * test puts its own sink here (NULL restores the logger). */
typedef void (*duva_plog_syslog_sink_fn_t)(int priority, const char *line);
void duva_plog_syslog_set_sink(duva_plog_syslog_sink_fn_t sink) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PLOG_SYSLOG_PLOG_SYSLOG_H */
