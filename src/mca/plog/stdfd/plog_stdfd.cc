#include "mca/plog/stdfd/plog_stdfd.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "include/duva_runtime_params.h"

namespace
{

// The output channels of forwarded output.
constexpr duva_iof_channel_t kStdoutChannel = 0x2;
constexpr duva_iof_channel_t kStderrChannel = 0x4;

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

// Hands one entry's text to the output-forwarding writer as output of the
// source process, so the output-format attributes (tags, time stamps, XML,
// per-rank files) apply to it as to the process's own output. Without the
// writer (a process without the event layer) the text goes out as it is.
bool write_entry(const duva_proc_t *source, duva_iof_channel_t channel, const char *text)
{
    const size_t len = strlen(text);
    if (nullptr == duva_runtime_services.iof_write) {
        return write_all(kStderrChannel == channel ? STDERR_FILENO : STDOUT_FILENO, text, len);
    }
    duva_byte_object_t bo;
    bo.bytes = const_cast<char *>(text);
    bo.size = len;
    return 0 <= duva_runtime_services.iof_write(source, channel, &bo);
}

duva_status_t stdfd_log(const duva_proc_t *source, duva_info_t data[], size_t ndata,
                        const duva_info_t[], size_t, duva_op_fn_t, void *)
{
    if (nullptr == data || 0 == ndata) {
        return DUVA_ERR_NOT_AVAILABLE;
    }
    if (!is_gateway()) {
        return DUVA_ERR_TAKE_NEXT_OPTION;
    }
    // A request the process makes of itself names no source.
    if (nullptr == source) {
        source = &duva_globals.myid;
    }
    bool wrote = false;
    for (size_t n = 0; n < ndata; ++n) {
        if (0 != (data[n].flags & DUVA_PLOG_ENTRY_DONE)) {
            continue;
        }
        duva_iof_channel_t channel;
        if (0 == strncmp(data[n].key, DUVA_LOG_STDERR, DUVA_MAX_KEYLEN)) {
            channel = kStderrChannel;
        } else if (0 == strncmp(data[n].key, DUVA_LOG_STDOUT, DUVA_MAX_KEYLEN)) {
            channel = kStdoutChannel;
        } else {
            continue;
        }
        if (DUVA_STRING != data[n].value.type || nullptr == data[n].value.data.string) {
            continue;
        }
        if (write_entry(source, channel, data[n].value.data.string)) {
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
