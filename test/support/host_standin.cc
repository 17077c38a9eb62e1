#include "duva_attributes.h"
#include "support/host_standin.h"

#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <functional>

#include "server/core/server_host.h"
#include "server/core/server_records.h"

namespace duva_test
{

namespace
{
// Set by the constructor and cleared by the destructor. The static callbacks use it without a null
// check, so the object must outlive every call the server makes.
HostStandin *current = nullptr;

// Text form of a value for the records: a null string reads as empty, and a type not listed here
// gives "?" rather than an error.
std::string value_text(const duva_value_t &v)
{
    switch (v.type) {
    case DUVA_STRING:
        return nullptr == v.data.string ? "" : v.data.string;
    case DUVA_UINT32:
        return std::to_string(v.data.uint32);
    case DUVA_PROC_RANK:
        return std::to_string(v.data.rank);
    case DUVA_INT32:
        return std::to_string(v.data.int32);
    case DUVA_STATUS:
        return std::to_string(v.data.status);
    case DUVA_BOOL:
        return v.data.flag ? "true" : "false";
    default:
        return "?";
    }
}
} // namespace

const char *host_mode_name(HostMode mode)
{
    return duva_host::ops_mode_name(mode);
}

HostStandin::HostStandin(HostMode mode, duva_status_t refusal) : mode_(mode), refusal_(refusal)
{
    current = this;
    snprintf(tool_id_.nspace, sizeof(tool_id_.nspace), "%s", "tool-ns");
    tool_id_.rank = 0;
    // In absent mode no callback is filled in, yet the table is installed all the same.
    if (HostMode::absent != mode) {
        table_.fence_nb = fence_nb;
        table_.direct_modex = direct_modex;
        table_.abort = abort;
        table_.connect = connect;
        table_.disconnect = disconnect;
        table_.client_connected = client_connected;
        table_.client_connected2 = client_connected2;
        table_.tool_connected = tool_connected;
    }
    install();
}

HostStandin::~HostStandin()
{
    // The gate opens first, so that a task waiting in it can end before the completer is stopped.
    // The table is withdrawn before current is cleared, because its callbacks go through current.
    release();
    completer_.stop();
    duva_server_host_install(nullptr);
    current = nullptr;
}

// Returns once a task posted here has run. It must not be called from a completer task, which
// would wait for work queued behind itself.
void HostStandin::drain()
{
    std::mutex mu;
    std::condition_variable cv;
    bool ran = false;
    completer_.post([&] {
        std::lock_guard<std::mutex> g(mu);
        ran = true;
        // Notified under the lock: the waiter cannot return, and so destroy mu and cv, until this
        // task lets go of the mutex.
        cv.notify_one();
    });
    std::unique_lock<std::mutex> lk(mu);
    cv.wait(lk, [&] { return ran; });
}

void HostStandin::hold()
{
    {
        // The flag is set before the task is posted; otherwise the task could find the gate open
        // and pass straight through.
        std::lock_guard<std::mutex> g(gate_mu_);
        held_ = true;
    }
    completer_.post([this] {
        std::unique_lock<std::mutex> lk(gate_mu_);
        // The condition is tested before sleeping, so a release() that came before this task ran
        // lets it through at once.
        gate_cv_.wait(lk, [this] { return !held_; });
    });
}

void HostStandin::release()
{
    std::lock_guard<std::mutex> g(gate_mu_);
    held_ = false;
    gate_cv_.notify_all();
}

void HostStandin::install()
{
    duva_server_host_install(&table_);
}

void HostStandin::without_client_connected2()
{
    // Leaves client_connected as the one connection callback for clients in the table, then
    // installs the table again.
    table_.client_connected2 = nullptr;
    install();
}

void HostStandin::with_event_ops()
{
    // An absent host stays without callbacks here too; the table is installed again in either
    // case.
    if (HostMode::absent != mode_) {
        table_.register_events = register_events;
        table_.notify_event = notify_event;
    }
    install();
}

void HostStandin::with_iof_ops()
{
    if (HostMode::absent != mode_) {
        table_.iof_pull = iof_pull;
        table_.push_stdin = push_stdin;
    }
    install();
}

duva_status_t HostStandin::iof_pull(const duva_proc_t[], size_t nprocs,
                                    const duva_info_t directives[], size_t ndirs,
                                    duva_iof_channel_t channels, duva_op_cbfunc_t cbfunc,
                                    void *cbdata)
{
    HostCall call{"iof_pull", nprocs, {}, 0, {}, {}, {}};
    // Entries set before answer() share the map with the directives, so a directive whose key is
    // also "channels" would replace this one.
    call.info["channels"] = std::to_string(channels);
    return current->answer(std::move(call), directives, ndirs,
                           [cbfunc, cbdata] { cbfunc(DUVA_SUCCESS, cbdata); });
}

duva_status_t HostStandin::push_stdin(const duva_proc_t *source, const duva_proc_t[],
                                      size_t ntargets, const duva_info_t directives[], size_t ndirs,
                                      const duva_byte_object_t *bo, duva_op_cbfunc_t cbfunc,
                                      void *cbdata)
{
    HostCall call{"push_stdin", ntargets, {}, 0, *source, {}, {}};
    // A null bo is recorded as "none", while a bo with null bytes leaves data empty and adds no
    // entry, so a test can tell the two apart. The explicit size keeps zero bytes inside the
    // input.
    if (nullptr == bo) {
        call.info["data"] = "none";
    } else if (nullptr != bo->bytes) {
        call.data.assign(bo->bytes, bo->size);
    }
    return current->answer(std::move(call), directives, ndirs,
                           [cbfunc, cbdata] { cbfunc(DUVA_SUCCESS, cbdata); });
}

duva_status_t HostStandin::register_events(duva_status_t *codes, size_t ncodes,
                                           const duva_info_t info[], size_t ninfo,
                                           duva_op_cbfunc_t cbfunc, void *cbdata)
{
    HostCall call{"register_events", 0, {}, 0, {}, {}, {}};
    std::string list;
    for (size_t n = 0; n < ncodes; ++n) {
        // The codes are joined in the order given: -1 and -5 become "-1,-5", and no codes give an
        // empty string.
        list += (0 == n ? "" : ",") + std::to_string(codes[n]);
    }
    call.info["codes"] = list;
    return current->answer(std::move(call), info, ninfo,
                           [cbfunc, cbdata] { cbfunc(DUVA_SUCCESS, cbdata); });
}

duva_status_t HostStandin::notify_event(duva_status_t code, const duva_proc_t *source,
                                        duva_data_range_t range, duva_info_t info[], size_t ninfo,
                                        duva_op_cbfunc_t cbfunc, void *cbdata)
{
    HostCall call{"notify_event", 0, {}, 0, {}, {}, {}};
    // Without a source the recorded process stays zeroed.
    if (nullptr != source) {
        call.proc = *source;
    }
    call.info["code"] = std::to_string(code);
    call.info["range"] = std::to_string(range);
    return current->answer(std::move(call), info, ninfo, [cbfunc, cbdata] {
        // The caller may pass no completion function; the answer is then recorded and given
        // without a callback.
        if (nullptr != cbfunc) {
            cbfunc(DUVA_SUCCESS, cbdata);
        }
    });
}

void HostStandin::tool_identity(const char *nspace, duva_rank_t rank)
{
    // Locked because tool_connected reads the identity under the same mutex, possibly on another
    // thread. A connection already being answered keeps the copy it took.
    std::lock_guard<std::mutex> g(mu_);
    snprintf(tool_id_.nspace, sizeof(tool_id_.nspace), "%s", nspace);
    tool_id_.rank = rank;
}

// Sets what later fences return: with echo on, data "ab" and extra "x" come back as "abx"; with
// echo off, as "x".
void HostStandin::fence_reply(bool echo, std::string extra)
{
    std::lock_guard<std::mutex> g(mu_);
    fence_echo_ = echo;
    fence_extra_ = std::move(extra);
}

void HostStandin::dmodex_data(std::string bytes)
{
    std::lock_guard<std::mutex> g(mu_);
    dmodex_data_ = std::move(bytes);
}

namespace
{
// Hands bytes to a completion that releases them through the release
// function, as a host does.
void complete_with(duva_modex_cbfunc_t cbfunc, void *cbdata, const std::string &bytes)
{
    // Nothing to hand over means null data and no release function, so the receiver has nothing to
    // free.
    if (bytes.empty()) {
        cbfunc(DUVA_SUCCESS, nullptr, 0, cbdata, nullptr, nullptr);
        return;
    }
    // The string lives on the heap because the receiver may use the bytes after this returns. It
    // is freed when the receiver calls the release function with held, and leaks if that call is
    // not made.
    auto *held = new std::string(bytes);
    cbfunc(
        DUVA_SUCCESS, held->data(), held->size(), cbdata,
        [](void *p) { delete static_cast<std::string *>(p); }, held);
}
} // namespace

std::vector<HostCall> HostStandin::calls()
{
    // Returns a copy, so the caller can go through it while further calls are being recorded.
    std::lock_guard<std::mutex> g(mu_);
    return calls_;
}

std::vector<HostCall> HostStandin::calls(const std::string &op)
{
    std::vector<HostCall> out;
    for (HostCall &c : calls()) {
        if (c.op == op) {
            out.push_back(c);
        }
    }
    return out;
}

duva_status_t HostStandin::answer(HostCall call, const duva_info_t info[], size_t ninfo,
                                  std::function<void()> callback)
{
    // Common end of the callbacks: completes the record and passes the reply on. local_status
    // stays 0 unless the attribute is present, and the thread is the one the server called on.
    call.local_status = 0;
    call.thread = std::this_thread::get_id();
    for (size_t n = 0; n < ninfo; ++n) {
        if (0 == strcmp(info[n].key, DUVA_LOCAL_COLLECTIVE_STATUS)) {
            call.local_status = info[n].value.data.status;
        }
        // A key given twice keeps its last value.
        call.info[info[n].key] = value_text(info[n].value);
    }
    {
        // Recorded before the reply starts, so a test woken by the completion already finds the
        // call. The lock is dropped before ops_answer, so a completion can take it again.
        std::lock_guard<std::mutex> g(mu_);
        calls_.push_back(std::move(call));
    }
    return duva_host::ops_answer(mode_, refusal_, DUVA_OPERATION_SUCCEEDED, completer_,
                                 std::move(callback));
}

duva_status_t HostStandin::fence_nb(const duva_proc_t[], size_t nprocs, const duva_info_t info[],
                                    size_t ninfo, char *data, size_t ndata,
                                    duva_modex_cbfunc_t cbfunc, void *cbdata)
{
    // The bytes are the host's now.
    std::string bytes = (nullptr == data) ? std::string() : std::string(data, ndata);
    free(data);
    std::string back;
    {
        std::lock_guard<std::mutex> g(current->mu_);
        // The reply is fixed here, at the time of the call; changing fence_reply afterwards
        // affects later fences only.
        back = (current->fence_echo_ ? bytes : std::string()) + current->fence_extra_;
    }
    return current->answer({"fence_nb", nprocs, bytes, 0, {}, {}, {}}, info, ninfo,
                           [cbfunc, cbdata, back] { complete_with(cbfunc, cbdata, back); });
}

duva_status_t HostStandin::direct_modex(const duva_proc_t *proc, const duva_info_t info[],
                                        size_t ninfo, duva_modex_cbfunc_t cbfunc, void *cbdata)
{
    std::string back;
    {
        std::lock_guard<std::mutex> g(current->mu_);
        // Copied under the lock and captured by value, so dmodex_data() can change the setting
        // while this reply is pending.
        back = current->dmodex_data_;
    }
    return current->answer({"direct_modex", 1, {}, 0, *proc, {}, {}}, info, ninfo,
                           [cbfunc, cbdata, back] { complete_with(cbfunc, cbdata, back); });
}

duva_status_t HostStandin::abort(const duva_proc_t *proc, void *, int status, const char msg[],
                                 duva_proc_t[], size_t nprocs, duva_op_cbfunc_t cbfunc,
                                 void *cbdata)
{
    // The message is kept as the call's data, empty when null. The processes to abort are recorded
    // by number only.
    HostCall call{"abort", nprocs, (nullptr == msg) ? "" : msg, 0, *proc, {}, {}};
    call.info["status"] = std::to_string(status);
    return current->answer(call, nullptr, 0, [cbfunc, cbdata] { cbfunc(DUVA_SUCCESS, cbdata); });
}

duva_status_t HostStandin::connect(const duva_proc_t[], size_t nprocs, const duva_info_t info[],
                                   size_t ninfo, duva_op_cbfunc_t cbfunc, void *cbdata)
{
    return current->answer({"connect", nprocs, {}, 0, {}, {}, {}}, info, ninfo,
                           [cbfunc, cbdata] { cbfunc(DUVA_SUCCESS, cbdata); });
}

duva_status_t HostStandin::disconnect(const duva_proc_t[], size_t nprocs, const duva_info_t info[],
                                      size_t ninfo, duva_op_cbfunc_t cbfunc, void *cbdata)
{
    return current->answer({"disconnect", nprocs, {}, 0, {}, {}, {}}, info, ninfo,
                           [cbfunc, cbdata] { cbfunc(DUVA_SUCCESS, cbdata); });
}

duva_status_t HostStandin::client_connected(const duva_proc_t *proc, void *,
                                            duva_op_cbfunc_t cbfunc, void *cbdata)
{
    return current->answer({"client_connected", 1, {}, 0, *proc, {}, {}}, nullptr, 0,
                           [cbfunc, cbdata] {
                               // The server may connect a client without asking for a completion.
                               if (nullptr != cbfunc) {
                                   cbfunc(DUVA_SUCCESS, cbdata);
                               }
                           });
}

duva_status_t HostStandin::client_connected2(const duva_proc_t *proc, void *, duva_info_t info[],
                                             size_t ninfo, duva_op_cbfunc_t cbfunc, void *cbdata)
{
    return current->answer({"client_connected2", 1, {}, 0, *proc, {}, {}}, info, ninfo,
                           [cbfunc, cbdata] {
                               if (nullptr != cbfunc) {
                                   cbfunc(DUVA_SUCCESS, cbdata);
                               }
                           });
}

void HostStandin::tool_connected(duva_info_t *info, size_t ninfo,
                                 duva_tool_connection_cbfunc_t cbfunc, void *cbdata)
{
    HostStandin *self = current;
    // A tool that declared its identity keeps it; others get the set one.
    duva_proc_t id;
    {
        std::lock_guard<std::mutex> g(self->mu_);
        id = self->tool_id_;
    }
    for (size_t n = 0; n < ninfo; ++n) {
        // Starting from the set identity, each declared part replaces its own field: with
        // "tool-ns" rank 0 set, a tool that declares only rank 3 becomes "tool-ns" rank 3.
        if (0 == strcmp(info[n].key, "duva.nspace") && DUVA_STRING == info[n].value.type) {
            snprintf(id.nspace, sizeof(id.nspace), "%s", info[n].value.data.string);
        } else if (0 == strcmp(info[n].key, "duva.rank")) {
            id.rank = info[n].value.data.rank;
        }
    }
    // The identity is held inside the lambda, so the pointer given to cbfunc is good only during
    // that call. The lambda is mutable because cbfunc takes a non-const pointer.
    auto done = [cbfunc, cbdata, id]() mutable { cbfunc(DUVA_SUCCESS, &id, cbdata); };
    duva_status_t rc = self->answer({"tool_connected", 0, {}, 0, {}, {}, {}}, info, ninfo, done);
    // This callback returns nothing, so a status that answer() hands back must reach the server
    // through cbfunc: an operation already done is completed here, a refusal is passed on with no
    // identity, and DUVA_SUCCESS leaves the completion to the callback given to answer().
    if (DUVA_OPERATION_SUCCEEDED == rc) {
        done();
    } else if (DUVA_SUCCESS != rc) {
        cbfunc(rc, nullptr, cbdata);
    }
}

} // namespace duva_test
