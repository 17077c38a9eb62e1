#include "mca/plog/stdfd/plog_stdfd.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

namespace
{

char stdout_channel[] = "stdout";
char stderr_channel[] = "stderr";
char *stdfd_channels[] = {stdout_channel, stderr_channel, nullptr};

duva_status_t stdfd_init(void)
{
    return DUVA_SUCCESS;
}

void stdfd_finalize(void) {}

bool write_all(int fd, const char *text, size_t len)
{
    while (len > 0) {
        ssize_t n = write(fd, text, len);
        if (n < 0 && EINTR == errno) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        text += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool is_gateway()
{
    return nullptr != duva_globals.mypeer &&
           0 != (duva_globals.mypeer->proc_type.type & DUVA_PROC_GATEWAY);
}

duva_status_t stdfd_log(const duva_proc_t *, duva_info_t data[], size_t ndata, const duva_info_t[],
                        size_t, duva_op_fn_t, void *)
{
    if (nullptr == data || 0 == ndata) {
        return DUVA_ERR_NOT_AVAILABLE;
    }
    if (!is_gateway()) {
        return DUVA_ERR_TAKE_NEXT_OPTION;
    }
    bool wrote = false;
    for (size_t n = 0; n < ndata; ++n) {
        if (0 != (data[n].flags & DUVA_PLOG_ENTRY_DONE)) {
            continue;
        }
        int fd;
        if (0 == strncmp(data[n].key, DUVA_LOG_STDERR, DUVA_MAX_KEYLEN)) {
            fd = STDERR_FILENO;
        } else if (0 == strncmp(data[n].key, DUVA_LOG_STDOUT, DUVA_MAX_KEYLEN)) {
            fd = STDOUT_FILENO;
        } else {
            continue;
        }
        if (DUVA_STRING != data[n].value.type || nullptr == data[n].value.data.string) {
            continue;
        }
        const char *text = data[n].value.data.string;
        if (write_all(fd, text, strlen(text))) {
            data[n].flags |= DUVA_PLOG_ENTRY_DONE;
            wrote = true;
        }
    }
    return wrote ? DUVA_SUCCESS : DUVA_ERR_TAKE_NEXT_OPTION;
}

} // namespace

extern "C" {

duva_plog_module_t duva_plog_stdfd_module = {"stdfd", stdfd_channels, stdfd_init, stdfd_finalize,
                                             stdfd_log};

} // extern "C"
