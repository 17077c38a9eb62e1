/*
 * The run-time-control framework's base: the selected modules and their
 * selection.
 */
#ifndef VELK_MCA_RTC_BASE_BASE_H
#define VELK_MCA_RTC_BASE_BASE_H

#include "velk/mca/rtc/rtc.h"

/* One selected module. The destructor runs the module's finalize. */
typedef struct {
    velk_list_item_t super;
    velk_rtc_base_module_t *module;
    const velk_mca_base_component_t *component;
    int pri;
} velk_rtc_base_selected_module_t;
VELK_CLASS_DECLARATION(velk_rtc_base_selected_module_t);

typedef struct {
    /* Highest priority first. */
    velk_list_t actives;
} velk_rtc_base_t;
extern velk_rtc_base_t velk_rtc_base;

extern velk_mca_base_framework_t velk_rtc_base_framework;

/* Constructs the base and opens the components. */
int velk_rtc_base_open(void);
/* Once per process: queries each component, runs each module's init and
 * keeps those that succeed, by priority. 0. */
int velk_rtc_base_select(void);
/* Releases the selected modules (running their finalize), destructs the
 * base and closes the components. */
int velk_rtc_base_close(void);

#endif /* VELK_MCA_RTC_BASE_BASE_H */
