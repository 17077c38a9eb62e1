#include "mca/prm/default/prm_default.h"

namespace
{

duva_status_t default_notify(duva_status_t status, const duva_proc_t *source,
                             duva_data_range_t range, const duva_info_t info[], size_t ninfo,
                             duva_op_cbfunc_t cbfunc, void *cbdata)
{
    duva_server_notify_event_fn_t host = duva_prm_host_notify_event;
    if (nullptr == host) {
        return DUVA_ERR_NOT_SUPPORTED;
    }
    // The host reads the entries only (the operation's type predates const).
    return host(status, source, range, const_cast<duva_info_t *>(info), ninfo, cbfunc, cbdata);
}

} // namespace

extern "C" {

duva_prm_module_t duva_prm_default_module = {"default", nullptr, nullptr, default_notify, nullptr};

} // extern "C"
