#include "host_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "duva_attributes.h"
#include "duva_events.h"

namespace duva_host
{

namespace
{
HostTable *current = nullptr;

void free_data(void *data)
{
    free(data);
}

constexpr const char *kRequestKey = "duva_host.request";

// The request an event carries to the host; empty when none.
std::string request_of(const duva_info_t info[], size_t ninfo)
{
    for (size_t n = 0; n < ninfo && nullptr != info; ++n) {
        if (0 == strncmp(info[n].key, kRequestKey, DUVA_MAX_KEYLEN) &&
            DUVA_STRING == info[n].value.type && nullptr != info[n].value.data.string) {
            return info[n].value.data.string;
        }
    }
    return {};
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
        table_.register_events = register_events;
        table_.notify_event = notify_event;
        table_.publish = publish;
        table_.lookup = lookup;
        table_.unpublish = unpublish;
        table_.connect = connect;
        table_.disconnect = disconnect;
    }
}

HostTable::~HostTable()
{
    current = nullptr;
    if (0 <= record_fd_) {
        close(record_fd_);
    }
}

void HostTable::set_record(const std::string &path)
{
    std::lock_guard<std::mutex> g(record_mu_);
    if (0 <= record_fd_) {
        close(record_fd_);
        record_fd_ = -1;
    }
    if (!path.empty()) {
        record_fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
}

void HostTable::set_job(const std::string &nspace, unsigned nprocs)
{
    std::lock_guard<std::mutex> g(record_mu_);
    nspace_ = nspace;
    nprocs_ = nprocs;
}

void HostTable::record(const std::string &line)
{
    std::lock_guard<std::mutex> g(record_mu_);
    if (0 <= record_fd_) {
        const std::string text = line + "\n";
        (void) !write(record_fd_, text.data(), text.size());
    }
}

// Runs on the actions thread, never on the server's progress thread: the
// calls below wait for that thread.
void HostTable::carry_out(const std::string &request)
{
    std::string nspace;
    unsigned nprocs;
    {
        std::lock_guard<std::mutex> g(record_mu_);
        nspace = nspace_;
        nprocs = nprocs_;
    }
    const size_t space = request.find(' ');
    const std::string verb = request.substr(0, space);
    const std::string arg =
        (std::string::npos == space) ? std::string() : request.substr(space + 1);
    duva_status_t rc = DUVA_ERR_BAD_PARAM;
    if ("define-pset" == verb && !arg.empty()) {
        std::vector<duva_proc_t> members(nprocs);
        for (unsigned r = 0; r < nprocs; ++r) {
            memset(&members[r], 0, sizeof(members[r]));
            snprintf(members[r].nspace, sizeof(members[r].nspace), "%s", nspace.c_str());
            members[r].rank = r;
        }
        rc = DUVa_server_define_process_set(members.data(), members.size(), arg.c_str());
    } else if ("delete-pset" == verb && !arg.empty()) {
        rc = DUVa_server_delete_process_set(arg.c_str());
    } else if ("notify" == verb && !arg.empty()) {
        duva_proc_t all;
        memset(&all, 0, sizeof(all));
        snprintf(all.nspace, sizeof(all.nspace), "%s", nspace.c_str());
        all.rank = DUVA_RANK_WILDCARD;
        duva_info_t target;
        memset(&target, 0, sizeof(target));
        snprintf(target.key, sizeof(target.key), "%s", DUVA_EVENT_CUSTOM_RANGE);
        target.value.type = DUVA_PROC;
        target.value.data.proc = &all;
        const auto code = static_cast<duva_status_t>(strtol(arg.c_str(), nullptr, 10));
        rc = DUVa_Notify_event(code, nullptr, DUVA_RANGE_CUSTOM, &target, 1, nullptr, nullptr);
    }
    record("request " + request + " " + std::to_string(rc));
}

duva_status_t HostTable::register_events(duva_status_t *codes, size_t ncodes, const duva_info_t[],
                                         size_t, duva_op_cbfunc_t cbfunc, void *cbdata)
{
    std::string line = "register_events";
    for (size_t n = 0; n < ncodes && nullptr != codes; ++n) {
        line += " " + std::to_string(codes[n]);
    }
    current->record(line);
    return op_done(cbfunc, cbdata);
}

duva_status_t HostTable::notify_event(duva_status_t code, const duva_proc_t *source,
                                      duva_data_range_t range, duva_info_t info[], size_t ninfo,
                                      duva_op_cbfunc_t cbfunc, void *cbdata)
{
    current->record("notify_event " + std::to_string(code) + " " +
                    (nullptr == source
                         ? std::string("?")
                         : std::string(source->nspace) + ":" + std::to_string(source->rank)) +
                    " " + std::to_string(range));
    const std::string request = request_of(info, ninfo);
    if (!request.empty()) {
        HostTable *self = current;
        self->actions_.post([self, request] { self->carry_out(request); });
    }
    return op_done(cbfunc, cbdata);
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

duva_status_t HostTable::status_done(duva_status_t status, duva_op_cbfunc_t cbfunc, void *cbdata)
{
    if (OpsMode::inline_done == current->mode_ && DUVA_SUCCESS != status) {
        return status;
    }
    return ops_answer(current->mode_, kRefusal, DUVA_OPERATION_SUCCEEDED, current->completer_,
                      [status, cbfunc, cbdata] {
                          if (nullptr != cbfunc) {
                              cbfunc(status, cbdata);
                          }
                      });
}

void HostTable::run_answers(std::vector<PublishStore::Answer> due)
{
    for (PublishStore::Answer &a : due) {
        if (OpsMode::later == mode_) {
            completer_.post(std::move(a));
        } else {
            a();
        }
    }
}

duva_status_t HostTable::publish(const duva_proc_t *proc, const duva_info_t info[], size_t ninfo,
                                 duva_op_cbfunc_t cbfunc, void *cbdata)
{
    if (OpsMode::refuse == current->mode_) {
        return kRefusal;
    }
    std::string line = "publish";
    std::string euid = "?";
    for (size_t n = 0; n < ninfo && nullptr != info; ++n) {
        if (0 == strncmp(info[n].key, DUVA_USERID, DUVA_MAX_KEYLEN) &&
            DUVA_UINT32 == info[n].value.type) {
            euid = std::to_string(info[n].value.data.uint32);
        } else if (0 != strncmp(info[n].key, "duva.", 5)) {
            line += " " + std::string(info[n].key, strnlen(info[n].key, DUVA_MAX_KEYLEN));
        }
    }
    current->record(line + " euid=" + euid);
    std::vector<PublishStore::Answer> due;
    const duva_status_t rc = current->store_.publish(*proc, info, ninfo, &due);
    current->run_answers(std::move(due));
    return status_done(rc, cbfunc, cbdata);
}

duva_status_t HostTable::lookup(const duva_proc_t *proc, char **keys, const duva_info_t info[],
                                size_t ninfo, duva_lookup_cbfunc_t cbfunc, void *cbdata)
{
    if (OpsMode::refuse == current->mode_) {
        return kRefusal;
    }
    // Answered through cbfunc in every mode: inline at once, before the
    // slot returns, later from the completer's thread.
    std::vector<PublishStore::Answer> due;
    current->store_.lookup(*proc, keys, info, ninfo, cbfunc, cbdata, &due);
    current->run_answers(std::move(due));
    return DUVA_SUCCESS;
}

duva_status_t HostTable::unpublish(const duva_proc_t *proc, char **keys, const duva_info_t[],
                                   size_t, duva_op_cbfunc_t cbfunc, void *cbdata)
{
    if (OpsMode::refuse == current->mode_) {
        return kRefusal;
    }
    return status_done(current->store_.unpublish(*proc, keys), cbfunc, cbdata);
}

namespace
{
std::string procs_text(const duva_proc_t procs[], size_t nprocs)
{
    std::string text;
    for (size_t n = 0; n < nprocs && nullptr != procs; ++n) {
        text += " " + std::string(procs[n].nspace) + ":" + std::to_string(procs[n].rank);
    }
    return text;
}
} // namespace

duva_status_t HostTable::connect(const duva_proc_t procs[], size_t nprocs, const duva_info_t[],
                                 size_t, duva_op_cbfunc_t cbfunc, void *cbdata)
{
    current->record("connect" + procs_text(procs, nprocs));
    return op_done(cbfunc, cbdata);
}

duva_status_t HostTable::disconnect(const duva_proc_t procs[], size_t nprocs, const duva_info_t[],
                                    size_t, duva_op_cbfunc_t cbfunc, void *cbdata)
{
    current->record("disconnect" + procs_text(procs, nprocs));
    return op_done(cbfunc, cbdata);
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
