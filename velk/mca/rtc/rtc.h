/*
 * Run-time control: per-process settings such as binding, applied by every
 * selected module in priority order.
 */
#ifndef VELK_MCA_RTC_RTC_H
#define VELK_MCA_RTC_RTC_H

#include "velk/core/mca.h"
#include "velk/core/object.h"
#include "velk/core/records.h"

/* A module's operations; init and finalize may be empty. */
typedef struct {
    int (*init)(void);
    void (*finalize)(void);
    void (*assign)(velk_job_t *job);
    void (*set)(velk_job_t *job, velk_proc_t *proc, char ***env, int write_fd);
    void (*get_available_values)(velk_list_t *resources);
} velk_rtc_base_module_t;

/* One value of a resource: its key and a text or integer. Constructed
 * empty; the destructor frees the texts. */
typedef struct {
    velk_object_t super;
    char *key;
    int type; /* VELK_ATTR_INT32 or 3 (text) */
    union {
        char *string;
        int32_t int32;
    } data;
} velk_value_t;
VELK_CLASS_DECLARATION(velk_value_t);

/* A resource a module can control: component and category texts and the
 * value, embedded. */
typedef struct {
    velk_list_item_t super;
    char *component;
    char *category;
    velk_value_t control;
} velk_rtc_resource_t;
VELK_CLASS_DECLARATION(velk_rtc_resource_t);

#endif /* VELK_MCA_RTC_RTC_H */
