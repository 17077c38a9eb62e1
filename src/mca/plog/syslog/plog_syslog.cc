/*
 * Turns log entries addressed to the system logger into formatted reports and sends them through a
 * replaceable sink. syslog_log reads priority and time stamp from the directives, picks the
 * entries by key and has write_entry compose and emit each report. An entry is marked done after
 * its report was emitted, so a failed one stays open for later modules. syslog_init must run
 * first: it installs the channel names and opens the logger.
 */
#include "mca/plog/syslog/plog_syslog.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <time.h>

#include <atomic>
#include <new>
#include <string>

#include "mca/bfrops/base/bfrops_base_print.h"
#include "mca/bfrops/bfrops.h"
#include "mca/plog/base/base.h"
#include "util/output.h"

namespace
{

char ch_lsys[] = "lsys";
char ch_gsys[] = "gsys";
char ch_syslog[] = "syslog";
char ch_local[] = "local_syslog";
char ch_global[] = "global_syslog";
// channel_list looks for these as substrings of an entry's key, which merely decides whether the
// module is offered the request; syslog_log then compares whole keys.
char *syslog_channels[] = {ch_lsys, ch_gsys, ch_syslog, ch_local, ch_global, nullptr};

void to_system_logger(int priority, const char *line)
{
    syslog(priority, "%s", line);
}

// Atomic, so the sink can be replaced while another thread is writing a report.
std::atomic<duva_plog_syslog_sink_fn_t> sink{to_system_logger};

duva_status_t syslog_init(void)
{
    // The module table starts with null channels, which the base reads as taking every entry, so
    // the names have to be in place before requests are offered.
    duva_plog_syslog_module.channels = syslog_channels;
    // openlog may keep the pointer to its first argument, so that text must outlive the call, as a
    // literal does. LOG_CONS sends a message to the console when the logger cannot be reached.
    openlog("DUVa Log Report:", LOG_PID | LOG_CONS, LOG_USER);
    return DUVA_SUCCESS;
}

void syslog_finalize(void)
{
    closelog();
    duva_plog_syslog_module.channels = nullptr;
}

const char *severity_name(int priority)
{
    static const char *const names[] = {"EMERGENCY", "ALERT",  "CRITICAL", "ERROR",
                                        "WARNING",   "NOTICE", "INFO",     "DEBUG"};
    // A directive can supply any integer, so the index is checked: 3 gives "ERROR", 9 gives
    // "UNKNOWN SEVERITY".
    return (priority >= 0 && priority <= 7) ? names[priority] : "UNKNOWN SEVERITY";
}

// The text form of one info through this process's own encoding module.
duva_status_t print_info(char **out, const duva_info_t *info)
{
    // Falls back to the base printer when the peer, its namespace record, the encoding module or
    // that module's print function is null.
    const duva_bfrops_module_t *own =
        (nullptr != duva_globals.mypeer && nullptr != duva_globals.mypeer->nptr)
            ? duva_globals.mypeer->nptr->bfrops
            : nullptr;
    if (nullptr != own && nullptr != own->print) {
        return own->print(out, "\t", info, DUVA_INFO);
    }
    return duva_bfrops_base_print_info(out, "\t", info, DUVA_INFO);
}

// The function-level try turns a failed string allocation into a status, as the other failures
// here are reported.
duva_status_t write_entry(const duva_proc_t *source, time_t stamp, int priority, const char *text,
                          const duva_info_t data[], size_t ndata)
try {
    duva_output_verbose(5, duva_plog_base_framework.framework_output,
                        "plog:syslog:mylog function called with severity %d", priority);
    std::string date = "N/A";
    // A stamp of 0 means no time directive was given, and the report then shows "N/A".
    if (stamp > 0) {
        char buf[64];
        if (nullptr != ctime_r(&stamp, buf)) {
            date = buf;
            // ctime_r ends its text with a newline, which would split the report's header.
            if (!date.empty() && '\n' == date.back()) {
                date.pop_back();
            }
        }
    }
    std::string message;
    if (nullptr == data) {
        message = (nullptr == text) ? "<N/A>" : text;
    } else {
        // With data given, the report holds the text followed by the printed form of all the
        // request's entries, not just the one being written.
        message = (nullptr == text) ? "\n" : text;
        for (size_t n = 0; n < ndata; ++n) {
            char *printed = nullptr;
            duva_status_t rc = print_info(&printed, &data[n]);
            if (DUVA_SUCCESS != rc) {
                return rc;
            }
            message += "\n";
            message += (nullptr == printed) ? "" : printed;
            free(printed);
        }
    }
    char *line = nullptr;
    // For source app:3, no stamp and priority 6, the report starts "N/A [", then this process's
    // name and rank, then "]INFO PROC app:3 REPORTS: ". A null source shows an empty name and rank
    // -1.
    if (0 > asprintf(&line, "%s [%s:%d]%s PROC %s:%d REPORTS: %s", date.c_str(),
                     duva_globals.myid.nspace, static_cast<int>(duva_globals.myid.rank),
                     severity_name(priority), (nullptr == source) ? "" : source->nspace,
                     (nullptr == source) ? -1 : static_cast<int>(source->rank), message.c_str())) {
        // After a failed asprintf the content of line is undefined, so it is not freed.
        return DUVA_ERR_NOMEM;
    }
    sink.load()(priority, line);
    free(line);
    return DUVA_SUCCESS;
} catch (const std::bad_alloc &) {
    return DUVA_ERR_NOMEM;
}

bool is_gateway()
{
    return nullptr != duva_globals.mypeer &&
           0 != (duva_globals.mypeer->proc_type.type & DUVA_PROC_GATEWAY);
}

duva_status_t syslog_log(const duva_proc_t *source, duva_info_t data[], size_t ndata,
                         const duva_info_t directives[], size_t ndirs, duva_op_fn_t, void *)
{
    if (nullptr == data || 0 == ndata) {
        return DUVA_ERR_NOT_AVAILABLE;
    }
    // The registered level is the default; a priority directive of integer type replaces it, and
    // the last one wins.
    int priority = duva_plog_syslog_params.level;
    time_t stamp = 0;
    for (size_t n = 0; n < ndirs && nullptr != directives; ++n) {
        if (0 == strncmp(directives[n].key, DUVA_LOG_SYSLOG_PRI, DUVA_MAX_KEYLEN) &&
            DUVA_INT == directives[n].value.type) {
            priority = directives[n].value.data.integer;
        } else if (0 == strncmp(directives[n].key, DUVA_LOG_TIMESTAMP, DUVA_MAX_KEYLEN) &&
                   DUVA_TIME == directives[n].value.type) {
            stamp = directives[n].value.data.time;
        }
    }
    bool wrote = false;
    for (size_t n = 0; n < ndata; ++n) {
        if (0 != (data[n].flags & DUVA_PLOG_ENTRY_DONE)) {
            continue;
        }
        const char *key = data[n].key;
        if (0 != strncmp(key, DUVA_LOG_SYSLOG, DUVA_MAX_KEYLEN) &&
            0 != strncmp(key, DUVA_LOG_LOCAL_SYSLOG, DUVA_MAX_KEYLEN) &&
            !(is_gateway() && 0 == strncmp(key, DUVA_LOG_GLOBAL_SYSLOG, DUVA_MAX_KEYLEN))) {
            continue;
        }
        // A value that is not a string gives a null text; its content still appears through the
        // printed entries.
        const char *text =
            (DUVA_STRING == data[n].value.type) ? data[n].value.data.string : nullptr;
        if (DUVA_SUCCESS == write_entry(source, stamp, priority, text, data, ndata)) {
            data[n].flags |= DUVA_PLOG_ENTRY_DONE;
            wrote = true;
        }
    }
    // Only a request this module wrote counts as taken.
    return wrote ? DUVA_SUCCESS : DUVA_ERR_TAKE_NEXT_OPTION;
}

} // namespace

extern "C" {

duva_plog_module_t duva_plog_syslog_module = {"syslog", nullptr, syslog_init, syslog_finalize,
                                              syslog_log};

duva_plog_syslog_params_t duva_plog_syslog_params = {false, LOG_INFO, LOG_USER};

void duva_plog_syslog_set_sink(duva_plog_syslog_sink_fn_t fn) noexcept
{
    // A report that has already loaded the earlier sink still goes there.
    sink.store(nullptr == fn ? to_system_logger : fn);
}

} // extern "C"
