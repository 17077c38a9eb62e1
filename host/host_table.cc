#include "host_table.h"

#include <cstdlib>
#include <utility>

namespace duva_host
{

namespace
{
HostTable *current = nullptr;

void free_data(void *data)
{
    free(data);
}
} // namespace

HostTable::HostTable(OpsMode mode, AbortHandler on_abort)
    : mode_(mode), on_abort_(std::move(on_abort))
{
    current = this;
    if (OpsMode::absent != mode) {
        table_.client_connected = client_connected;
        table_.client_connected2 = client_connected2;
        table_.client_finalized = client_finalized;
        table_.abort = abort;
        table_.fence_nb = fence_nb;
        table_.direct_modex = direct_modex;
    }
}

HostTable::~HostTable()
{
    current = nullptr;
}

duva_status_t HostTable::op_done(duva_op_cbfunc_t cbfunc, void *cbdata)
{
    return ops_answer(current->mode_, kRefusal, DUVA_OPERATION_SUCCEEDED, current->completer_,
                      [cbfunc, cbdata] {
                          if (nullptr != cbfunc) {
                              cbfunc(DUVA_SUCCESS, cbdata);
                          }
                      });
}

duva_status_t HostTable::client_connected(const duva_proc_t *, void *, duva_op_cbfunc_t cbfunc,
                                          void *cbdata)
{
    return op_done(cbfunc, cbdata);
}

duva_status_t HostTable::client_connected2(const duva_proc_t *, void *, duva_info_t[], size_t,
                                           duva_op_cbfunc_t cbfunc, void *cbdata)
{
    return op_done(cbfunc, cbdata);
}

duva_status_t HostTable::client_finalized(const duva_proc_t *, void *, duva_op_cbfunc_t cbfunc,
                                          void *cbdata)
{
    return op_done(cbfunc, cbdata);
}

duva_status_t HostTable::abort(const duva_proc_t *proc, void *, int status, const char msg[],
                               duva_proc_t[], size_t, duva_op_cbfunc_t cbfunc, void *cbdata)
{
    duva_status_t rc = op_done(cbfunc, cbdata);
    // A refused abort is not carried out; every accepted one ends the job.
    if ((DUVA_SUCCESS == rc || DUVA_OPERATION_SUCCEEDED == rc) && current->on_abort_) {
        current->on_abort_(nullptr == proc ? DUVA_RANK_UNDEF : proc->rank, status,
                           nullptr == msg ? std::string() : std::string(msg));
    }
    return rc;
}

duva_status_t HostTable::fence_nb(const duva_proc_t procs[], size_t nprocs, const duva_info_t[],
                                  size_t, char *data, size_t ndata, duva_modex_cbfunc_t cbfunc,
                                  void *cbdata)
{
    if (nullptr != current->relay_ && OpsMode::later == current->mode_) {
        return current->relay_->fence(procs, nprocs, data, ndata, cbfunc, cbdata);
    }
    // The data is the host's now. Every participant lives on this node, so
    // the node's contribution is all there is: it goes back as the result
    // and is freed when the library releases it.
    duva_status_t rc = ops_answer(current->mode_, kRefusal, DUVA_OPERATION_SUCCEEDED,
                                  current->completer_, [cbfunc, cbdata, data, ndata] {
                                      cbfunc(DUVA_SUCCESS, data, ndata, cbdata, free_data, data);
                                  });
    if (DUVA_SUCCESS != rc) {
        free(data);
    }
    return rc;
}

duva_status_t HostTable::direct_modex(const duva_proc_t *proc, const duva_info_t[], size_t,
                                      duva_modex_cbfunc_t cbfunc, void *cbdata)
{
    if (nullptr != current->relay_ && OpsMode::later == current->mode_) {
        return current->relay_->direct_modex(proc, cbfunc, cbdata);
    }
    // No other node holds data: answered "not found", at once or later.
    return ops_answer(
        current->mode_, kRefusal, DUVA_ERR_NOT_FOUND, current->completer_,
        [cbfunc, cbdata] { cbfunc(DUVA_ERR_NOT_FOUND, nullptr, 0, cbdata, nullptr, nullptr); });
}

} // namespace duva_host
