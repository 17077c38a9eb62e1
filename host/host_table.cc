/*
 * Answers the requests a DUVa server passes up to its host, through a table of static functions
 * that reach the live object by a file-level pointer. Many slots write a line to the record and
 * hand their answer to ops_answer, where the mode chooses between refusal, an inline result and a
 * later callback from the completer. Process starts go to the spawner, and published data goes to
 * the store or to the first node. Host requests and the debugger release run on the actions
 * thread. Job settings and client sets share record_mu_, which is not recursive, so helpers that
 * lock it, such as record and is_host_job, need it released.
 */
#include "host_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include <csignal>

#include "duva_attributes.h"
#include "duva_events.h"
#include "host_output.h"
#include "host_payload.h"

namespace duva_host
{

// Starts from a zeroed struct, so the flags and the unused value bytes are zero. snprintf cuts a
// key that is too long for the field and still terminates it. No heap memory is attached, unlike
// in string_entry.
duva_info_t uint32_entry(const char *key, uint32_t v)
{
    duva_info_t i;
    memset(&i, 0, sizeof(i));
    snprintf(i.key, sizeof(i.key), "%s", key);
    i.value.type = DUVA_UINT32;
    i.value.data.uint32 = v;
    return i;
}

namespace
{
// The slots are plain function pointers without an object argument, so they find their table here.
// The constructor sets it and the destructor clears it: one HostTable can serve at a time, and it
// has to outlive the server's calls, since the slots use the pointer without a null test.
HostTable *current = nullptr;

// Release callback that fence_nb passes along with the fence data, which the host owns by then.
void free_data(void *data)
{
    free(data);
}

constexpr const char *kRequestKey = "duva_host.request";

// The request an event carries to the host; empty when none.
std::string request_of(const duva_info_t info[], size_t ninfo)
{
    // The first entry with the key and a non-null string wins; one with the key but another value
    // type is passed over. A null array reads as empty whatever ninfo says.
    for (size_t n = 0; n < ninfo && nullptr != info; ++n) {
        if (0 == strncmp(info[n].key, kRequestKey, DUVA_MAX_KEYLEN) &&
            DUVA_STRING == info[n].value.type && nullptr != info[n].value.data.string) {
            return info[n].value.data.string;
        }
    }
    return {};
}

// A namespace as the server hands it: at most DUVA_MAX_NSLEN characters.
std::string nspace_text(const char *nspace)
{
    return std::string(nspace, strnlen(nspace, DUVA_MAX_NSLEN));
}

// Gives "job1:3" for rank 3 of job1 and "?" for null. The text is also the key in unfinalized_ and
// running_clients_, and take_unfinalized and process_ended build the same key by hand, so a change
// of format has to reach them too.
std::string name_of(const duva_proc_t *p)
{
    return nullptr == p ? std::string("?") : std::string(p->nspace) + ":" + std::to_string(p->rank);
}

// An entry as the record shows it: its key, with the keys of a nested
// array of entries in brackets.
std::string entry_text(const duva_info_t &i)
{
    // Recursion covers arrays within arrays. An array "a" that holds a string entry b with the
    // value x and a number entry c comes out as "a[b=x,c]": string values are shown, other types
    // give their key alone.
    std::string t = i.key;
    if (DUVA_DATA_ARRAY == i.value.type && nullptr != i.value.data.darray &&
        DUVA_INFO == i.value.data.darray->type) {
        const auto *inner = static_cast<const duva_info_t *>(i.value.data.darray->array);
        t += "[";
        for (size_t n = 0; n < i.value.data.darray->size && nullptr != inner; ++n) {
            t += (0 == n ? "" : ",") + entry_text(inner[n]);
        }
        t += "]";
    } else if (DUVA_STRING == i.value.type && nullptr != i.value.data.string) {
        t += "=" + std::string(i.value.data.string);
    }
    return t;
}

std::string entries_text(const duva_info_t info[], size_t ninfo)
{
    std::string t;
    for (size_t n = 0; n < ninfo && nullptr != info; ++n) {
        t += (0 == n ? "" : " ") + entry_text(info[n]);
    }
    // A dash stands for no entries, so the field stays visible in a record line.
    return t.empty() ? std::string("-") : t;
}

// The string is duplicated, so the entry owns heap memory. For entries that go into info_done,
// free_answer releases it; any other holder has to destruct the value itself.
duva_info_t string_entry(const char *key, const std::string &v)
{
    duva_info_t i;
    memset(&i, 0, sizeof(i));
    snprintf(i.key, sizeof(i.key), "%s", key);
    i.value.type = DUVA_STRING;
    i.value.data.string = strdup(v.c_str());
    return i;
}

// The namespaces the host knows as the nested arrays of
// "duva.qry.nsinfo": one entry per namespace, each an array of its
// attributes (its name).
duva_info_t nsinfo_entry(const char *key, const std::vector<std::string> &nspaces)
{
    duva_info_t i;
    memset(&i, 0, sizeof(i));
    snprintf(i.key, sizeof(i.key), "%s", key);
    // For the one namespace job1 the value is an array with one row, and that row holds an array
    // with the single entry DUVA_NSPACE = job1. The parts come from calloc and strdup because
    // free_answer later gives the whole tree to duva_value_destruct.
    auto *outer = static_cast<duva_data_array_t *>(calloc(1, sizeof(duva_data_array_t)));
    auto *rows = static_cast<duva_info_t *>(calloc(nspaces.size(), sizeof(duva_info_t)));
    // If either block is missing both are freed, which is harmless for the null one, and the entry
    // goes back with its key and a zeroed value.
    if (nullptr == outer || nullptr == rows) {
        free(outer);
        free(rows);
        return i;
    }
    outer->type = DUVA_INFO;
    outer->size = nspaces.size();
    outer->array = rows;
    for (size_t n = 0; n < nspaces.size(); ++n) {
        snprintf(rows[n].key, sizeof(rows[n].key), "%s", DUVA_QUERY_NAMESPACE_INFO);
        auto *inner = static_cast<duva_data_array_t *>(calloc(1, sizeof(duva_data_array_t)));
        auto *attrs = static_cast<duva_info_t *>(calloc(1, sizeof(duva_info_t)));
        // A row that cannot be filled keeps its key and a zeroed value. The outer size still
        // counts it, so the other rows keep their places.
        if (nullptr == inner || nullptr == attrs) {
            free(inner);
            free(attrs);
            continue;
        }
        attrs[0] = string_entry(DUVA_NSPACE, nspaces[n]);
        inner->type = DUVA_INFO;
        inner->size = 1;
        inner->array = attrs;
        rows[n].value.type = DUVA_DATA_ARRAY;
        rows[n].value.data.darray = inner;
    }
    i.value.type = DUVA_DATA_ARRAY;
    i.value.data.darray = outer;
    return i;
}

// Holds the entries of one info_done answer until they are released. The array is a calloc block
// that owns its values, and it stays null while ninfo is 0.
struct Answer {
    duva_info_t *info = nullptr;
    size_t ninfo = 0;
};

// Serves as the library's release callback for a delivered answer, and is called directly by
// info_done when the callback will not run. The values are destructed first, since they lie inside
// the array that is freed next.
void free_answer(void *cbdata)
{
    auto *a = static_cast<Answer *>(cbdata);
    for (size_t n = 0; n < a->ninfo; ++n) {
        duva_value_destruct(&a->info[n].value);
    }
    free(a->info);
    delete a;
}

// The modifiers count as well as the registrations: a directive list with nothing but
// DUVA_CLEANUP_RECURSIVE is a clean-up too and makes job_control check permission.
bool is_cleanup(const char *key)
{
    for (const char *k : {DUVA_REGISTER_CLEANUP, DUVA_REGISTER_CLEANUP_DIR, DUVA_CLEANUP_RECURSIVE,
                          DUVA_CLEANUP_IGNORE, DUVA_CLEANUP_LEAVE_TOPDIR}) {
        if (0 == strncmp(key, k, DUVA_MAX_KEYLEN)) {
            return true;
        }
    }
    return false;
}

// Zero means that the directive asks for no signal, so an explicit DUVA_JOB_CTRL_SIGNAL of 0 reads
// the same as none. A signal entry whose value is not a DUVA_INT is passed over too.
int signal_of(const duva_info_t &d)
{
    if (0 == strncmp(d.key, DUVA_JOB_CTRL_KILL, DUVA_MAX_KEYLEN)) {
        return SIGKILL;
    }
    if (0 == strncmp(d.key, DUVA_JOB_CTRL_TERMINATE, DUVA_MAX_KEYLEN)) {
        return SIGTERM;
    }
    if (0 == strncmp(d.key, DUVA_JOB_CTRL_SIGNAL, DUVA_MAX_KEYLEN) && DUVA_INT == d.value.type) {
        return d.value.data.integer;
    }
    return 0;
}
} // namespace

// Makes this object the current one and fills the slots, except in the absent mode, where table_
// stays as it was initialised. The two spawner hooks are installed in each mode and capture this,
// so they must not be called once the object is gone.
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
        table_.spawn = spawn;
        table_.notify_event = notify_event;
        table_.fabric = fabric;
        table_.tool_connected = tool_connected;
        table_.get_credential = get_credential;
        table_.validate_credential = validate_credential;
        table_.query = query;
        table_.allocate = allocate;
        table_.job_control = job_control;
        table_.monitor = monitor;
        table_.log = log;
        table_.publish = publish;
        table_.lookup = lookup;
        table_.unpublish = unpublish;
        table_.connect = connect;
        table_.disconnect = disconnect;
        table_.iof_pull = iof_pull;
        table_.push_stdin = push_stdin;
        table_.group = group;
    }
    // A spawned process that exits without finalizing fails its job too.
    spawner_.set_unfinalized([this](const std::string &nspace, unsigned rank) {
        return take_unfinalized(nspace, rank);
    });
    // Nor does the server wait for a spawned process that ended before it
    // connected.
    spawner_.set_ended(
        [this](const std::string &nspace, unsigned rank) { process_ended(nspace, rank); });
}

// From here on no slot may be called. The record is closed without taking record_mu_, so other
// threads must have stopped recording by then.
HostTable::~HostTable()
{
    current = nullptr;
    if (0 <= record_fd_) {
        close(record_fd_);
    }
}

// Swaps files under the lock that record uses, so no line goes to a descriptor that is being
// closed. An empty path switches recording off, and a failed open leaves a negative descriptor,
// which record also takes as off.
void HostTable::set_record(const std::string &path)
{
    std::lock_guard<std::mutex> g(record_mu_);
    if (0 <= record_fd_) {
        close(record_fd_);
        // Without the reset an empty path would leave the number of a closed descriptor behind,
        // for record to write to and the destructor to close again.
        record_fd_ = -1;
    }
    if (!path.empty()) {
        // O_APPEND adds to an existing record instead of overwriting it, and O_CLOEXEC keeps the
        // descriptor out of programs the host executes.
        record_fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
}

void HostTable::set_server_uri(const std::string &uri)
{
    std::lock_guard<std::mutex> g(record_mu_);
    server_uri_ = uri;
}

// Names the host's own job, whose ranks run from 0 to nprocs - 1. is_host_job compares with this
// namespace, while query, push_stdin, signal_targets and carry_out take their size or rank range
// from the count.
void HostTable::set_job(const std::string &nspace, unsigned nprocs)
{
    std::lock_guard<std::mutex> g(record_mu_);
    nspace_ = nspace;
    nprocs_ = nprocs;
}

// push_stdin copies the sink and calls it unlocked, so a call already under way may still use the
// former sink after this returns.
void HostTable::set_stdin(StdinSink sink)
{
    std::lock_guard<std::mutex> g(record_mu_);
    stdin_ = std::move(sink);
}

// Sources, directives and channels are ignored: a pull gets the plain success answer, shaped by
// the mode alone.
duva_status_t HostTable::iof_pull(const duva_proc_t[], size_t, const duva_info_t[], size_t,
                                  duva_iof_channel_t, duva_op_cbfunc_t cbfunc, void *cbdata)
{
    return op_done(cbfunc, cbdata);
}

// Passes input to ranks of the host's own job. DUVA_ERR_NOT_FOUND means that no sink call accepted
// it, which covers a missing sink, an empty target list and ranks outside the job. Refusal is
// tested first, so a refused call delivers nothing.
duva_status_t HostTable::push_stdin(const duva_proc_t *, const duva_proc_t targets[],
                                    size_t ntargets, const duva_info_t[], size_t,
                                    const duva_byte_object_t *bo, duva_op_cbfunc_t cbfunc,
                                    void *cbdata)
{
    HostTable *self = current;
    if (OpsMode::refuse == self->mode_) {
        return kRefusal;
    }
    StdinSink sink;
    unsigned nprocs;
    {
        // Copied out here and used after the lock is gone: is_host_job, called in the loop below,
        // locks record_mu_ itself and would deadlock otherwise.
        std::lock_guard<std::mutex> g(self->record_mu_);
        sink = self->stdin_;
        nprocs = self->nprocs_;
    }
    // The data is copied before the call returns; the library may free it
    // then.
    const bool end = nullptr == bo || 0 == bo->size || nullptr == bo->bytes;
    // Built with an explicit length, so the input may contain zero bytes. A null or empty object
    // becomes the end mark with no data.
    const std::string data = end ? std::string() : std::string(bo->bytes, bo->size);
    bool taken = false;
    for (size_t n = 0; sink && nullptr != targets && n < ntargets; ++n) {
        // Only the host's own job reads input from the host; a target of
        // any other namespace takes none.
        if (!self->is_host_job(targets[n].nspace)) {
            continue;
        }
        const duva_rank_t r = targets[n].rank;
        for (unsigned rank = 0; rank < nprocs; ++rank) {
            if (DUVA_RANK_WILDCARD == r || rank == r) {
                // The sink call stands first in the expression: with taken on the left, one
                // acceptance would skip the call for the ranks after it. A wildcard target with
                // nprocs at 3 reaches ranks 0, 1 and 2.
                taken = sink(rank, data, end) || taken;
            }
        }
    }
    if (!taken) {
        return DUVA_ERR_NOT_FOUND;
    }
    return op_done(cbfunc, cbdata);
}

void HostTable::set_signaller(Signaller signaller)
{
    std::lock_guard<std::mutex> g(record_mu_);
    signaller_ = std::move(signaller);
}

// Zero turns the release off. connected compares the count for equality, so the number has to be
// set before that many processes have connected.
void HostTable::set_debugger_release(unsigned nprocs)
{
    std::lock_guard<std::mutex> g(record_mu_);
    release_after_ = nprocs;
}

// Counts one connected process; the last one the release waits for posts
// it to the actions thread (the server's progress thread calls this).
bool HostTable::take_unfinalized(const std::string &nspace, duva_rank_t rank)
{
    // Answers whether the process has connected without finalizing, and forgets it in the same
    // step, so asking a second time gives false.
    std::lock_guard<std::mutex> g(record_mu_);
    return 0 < unfinalized_.erase(nspace + ":" + std::to_string(rank));
}

// Reached through the hook set in the constructor. A process known as a running client needs
// nothing more while the table is filled; any other is deregistered, so that the server stops
// counting on it.
void HostTable::process_ended(const std::string &nspace, duva_rank_t rank)
{
    {
        std::lock_guard<std::mutex> g(record_mu_);
        // The erase stands on the left so that the entry is dropped in each mode, even when the
        // mode test then fails and the process is deregistered as well.
        if (0 < running_clients_.erase(nspace + ":" + std::to_string(rank)) &&
            OpsMode::absent != mode_) {
            return;
        }
    }
    // The server would otherwise wait for it to connect: in the
    // collectives that name it, and with the requests for its data.
    duva_proc_t proc;
    // The block above has ended, so record_mu_ is free while the server is called.
    memset(&proc, 0, sizeof(proc));
    snprintf(proc.nspace, sizeof(proc.nspace), "%s", nspace.c_str());
    proc.rank = rank;
    DUVa_server_deregister_client(
        &proc, [](duva_status_t, void *) {}, nullptr);
}

// Both connect slots come here. The process is entered by name for the later finalize and exit
// checks, and the connection that completes the awaited number starts the debugger release. That
// is posted, not run here, because it calls back into the server whose thread is making this call.
void HostTable::connected(const duva_proc_t *proc)
{
    bool release = false;
    {
        std::lock_guard<std::mutex> g(record_mu_);
        // A refused connection makes no client.
        if (nullptr != proc && OpsMode::refuse != mode_) {
            unfinalized_.insert(name_of(proc));
            running_clients_.insert(name_of(proc));
        }
        // Counts a null process and a refused connection too. With release_after_ at 4 the fourth
        // connection gives equality and the fifth does not, so the release is posted once.
        ++connected_;
        release = 0 < release_after_ && connected_ == release_after_;
    }
    if (release) {
        actions_.post([this] { release_for_debugger(); });
    }
}

// Sends DUVA_ERR_DEBUGGER_RELEASE to the host's whole job, addressed by a custom range with one
// wildcard process. The return code goes to the record, the one place where a failure shows.
void HostTable::release_for_debugger()
{
    std::string nspace;
    {
        std::lock_guard<std::mutex> g(record_mu_);
        nspace = nspace_;
    }
    // While the job's processes print: never inside one of their lines.
    report("debugger release");
    duva_proc_t all;
    memset(&all, 0, sizeof(all));
    snprintf(all.nspace, sizeof(all.nspace), "%s", nspace.c_str());
    all.rank = DUVA_RANK_WILDCARD;
    duva_info_t target;
    memset(&target, 0, sizeof(target));
    snprintf(target.key, sizeof(target.key), "%s", DUVA_EVENT_CUSTOM_RANGE);
    target.value.type = DUVA_PROC;
    // The entry borrows the local, so both have to stay in scope until the notify call returns.
    target.value.data.proc = &all;
    const duva_status_t rc = DUVa_Notify_event(DUVA_ERR_DEBUGGER_RELEASE, nullptr,
                                               DUVA_RANGE_CUSTOM, &target, 1, nullptr, nullptr);
    record("release " + std::to_string(rc));
}

// Appends one line, or does nothing while recording is off. It takes record_mu_, so a caller that
// already holds it would deadlock. Text and newline go out in a single write to keep the line in
// one piece, and a failed write is ignored.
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
    // The job's identity is copied so that the lock is free during the server calls and when
    // record takes it at the end.
    std::string nspace;
    unsigned nprocs;
    {
        std::lock_guard<std::mutex> g(record_mu_);
        nspace = nspace_;
        nprocs = nprocs_;
    }
    // Splits at the first space only: "define-pset my set" gives the verb define-pset and the
    // argument "my set". Without a space the whole text is the verb and the argument is empty,
    // which no branch below accepts.
    const size_t space = request.find(' ');
    const std::string verb = request.substr(0, space);
    const std::string arg =
        (std::string::npos == space) ? std::string() : request.substr(space + 1);
    // Remains the result for an unknown verb or a missing argument, and is then what the record
    // shows.
    duva_status_t rc = DUVA_ERR_BAD_PARAM;
    if ("define-pset" == verb && !arg.empty()) {
        // The set covers the host's whole job: with nprocs at 4 it lists ranks 0 to 3.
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
        // "notify -1400" sends status -1400 to the ranks of the host's job. Text that does not
        // start with a number reads as 0.
        const auto code = static_cast<duva_status_t>(strtol(arg.c_str(), nullptr, 10));
        rc = DUVa_Notify_event(code, nullptr, DUVA_RANGE_CUSTOM, &target, 1, nullptr, nullptr);
    }
    // Written after the call has returned, so the line tells both that the request is finished and
    // how it ended.
    record("request " + request + " " + std::to_string(rc));
}

// Records the codes in the order given and accepts them. No list of them is kept here, so
// registering changes nothing in how notify_event treats an event.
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

// Records the event, passes it to event_to_nodes and looks for a host request among its entries.
// Such a request is only queued, so the answer to the event does not wait for it or tell its
// outcome; that goes to the record.
duva_status_t HostTable::notify_event(duva_status_t code, const duva_proc_t *source,
                                      duva_data_range_t range, duva_info_t info[], size_t ninfo,
                                      duva_op_cbfunc_t cbfunc, void *cbdata)
{
    current->record("notify_event " + std::to_string(code) + " " +
                    (nullptr == source
                         ? std::string("?")
                         : std::string(source->nspace) + ":" + std::to_string(source->rank)) +
                    " " + std::to_string(range));
    current->event_to_nodes(code, source, range, info, ninfo);
    const std::string request = request_of(info, ninfo);
    if (!request.empty()) {
        HostTable *self = current;
        // Captures a copy of the text, since the entries belong to the caller and may be gone when
        // the actions thread gets to the request.
        self->actions_.post([self, request] { self->carry_out(request); });
    }
    return op_done(cbfunc, cbdata);
}

// Hands the job to the spawner after the refusal test, so a refused request starts nothing. An
// immediate failure of the spawner becomes the slot's own result, in the inline mode as well.
duva_status_t HostTable::spawn(const duva_proc_t *proc, const duva_info_t job_info[], size_t ninfo,
                               const duva_app_t apps[], size_t napps, duva_spawn_cbfunc_t cbfunc,
                               void *cbdata)
{
    HostTable *self = current;
    if (OpsMode::refuse == self->mode_) {
        return kRefusal;
    }
    duva_proc_t requester;
    // A null requester is passed on as an empty namespace with rank 0.
    memset(&requester, 0, sizeof(requester));
    if (nullptr != proc) {
        requester = *proc;
    }
    // Inline: done at once as far as the server knows; the job starts all
    // the same.
    const bool inline_done = OpsMode::inline_done == self->mode_;
    Spawner::Done done;
    // Left empty in the inline mode: the return value already answers the request there, and a
    // callback would answer it a second time.
    if (!inline_done && nullptr != cbfunc) {
        done = [cbfunc, cbdata](duva_status_t status, const std::string &nspace) {
            // The callback takes a writable pointer, hence the copy, which lasts only for the
            // call. An empty namespace is reported as null, not as an empty string.
            std::string copy = nspace;
            cbfunc(status, copy.empty() ? nullptr : copy.data(), cbdata);
        };
    }
    const duva_status_t rc =
        self->spawner_.spawn(requester, job_info, ninfo, apps, napps, std::move(done));
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    return inline_done ? DUVA_OPERATION_SUCCEEDED : DUVA_SUCCESS;
}

// Settles the tool's identity, from its own entries or made up here, and gives it back through the
// callback. A refusal also travels that way, since the slot has no return value.
void HostTable::tool_connected(duva_info_t *info, size_t ninfo,
                               duva_tool_connection_cbfunc_t cbfunc, void *cbdata)
{
    duva_proc_t id;
    memset(&id, 0, sizeof(id));
    bool named = false;
    for (size_t n = 0; n < ninfo && nullptr != info; ++n) {
        if (0 == strncmp(info[n].key, DUVA_NSPACE, DUVA_MAX_KEYLEN) &&
            DUVA_STRING == info[n].value.type && nullptr != info[n].value.data.string) {
            snprintf(id.nspace, sizeof(id.nspace), "%s", info[n].value.data.string);
            named = true;
        } else if (0 == strncmp(info[n].key, DUVA_RANK, DUVA_MAX_KEYLEN) &&
                   DUVA_PROC_RANK == info[n].value.type) {
            // Kept only if a namespace is found too; without one the rank goes back to 0 below. A
            // namespace without a rank entry has rank 0 from the memset.
            id.rank = info[n].value.data.rank;
        }
    }
    if (!named) {
        // The counter is shared, so it advances under the lock. In process 4711 with the counter
        // at 2 the name is tool-4711-2, and the next unnamed tool gets tool-4711-3. The lock ends
        // with this block, before record needs it.
        std::lock_guard<std::mutex> g(current->record_mu_);
        snprintf(id.nspace, sizeof(id.nspace), "tool-%d-%u", static_cast<int>(getpid()),
                 current->ntools_++);
        id.rank = 0;
    }
    current->record("tool_connected " + std::string(id.nspace) + ":" + std::to_string(id.rank));
    // The slot returns nothing: the answer always comes through the
    // callback, at once unless the table answers later.
    if (OpsMode::later == current->mode_) {
        // The identity is copied into the closure because the local is gone when the completer
        // runs it. The closure is mutable since the callback gets a non-const pointer to that
        // copy.
        current->completer_.post(
            [cbfunc, cbdata, id]() mutable { cbfunc(DUVA_SUCCESS, &id, cbdata); });
    } else {
        cbfunc(OpsMode::refuse == current->mode_ ? kRefusal : DUVA_SUCCESS, &id, cbdata);
    }
}

namespace
{
constexpr const char *kCredPrefix = "duva_host:";

// Allocates an array of one entry, marked as its own last element. It returns null when memory is
// short, and callers then pass a count of 0. free_cred_type releases both the string and the
// entry.
duva_info_t *cred_type_entry()
{
    auto *info = static_cast<duva_info_t *>(calloc(1, sizeof(duva_info_t)));
    if (nullptr != info) {
        snprintf(info->key, sizeof(info->key), "%s", DUVA_CRED_TYPE);
        info->value.type = DUVA_STRING;
        info->value.data.string = strdup("duva_host");
        info->flags = DUVA_INFO_ARRAY_END;
    }
    return info;
}

void free_cred_type(duva_info_t *info)
{
    if (nullptr != info) {
        free(info->value.data.string);
        free(info);
    }
}

std::string proc_text(const duva_proc_t *proc)
{
    return (nullptr == proc) ? std::string("?")
                             : std::string(proc->nspace) + ":" + std::to_string(proc->rank);
}
} // namespace

duva_status_t HostTable::get_credential(const duva_proc_t *proc, const duva_info_t[], size_t,
                                        duva_credential_cbfunc_t cbfunc, void *cbdata)
{
    current->record("get_credential " + proc_text(proc));
    // Rank 3 of job1 gets "duva_host:job1.3"; a null process gets the bare prefix.
    std::string text = kCredPrefix;
    if (nullptr != proc) {
        text += std::string(proc->nspace) + "." + std::to_string(proc->rank);
    }
    if (OpsMode::later == current->mode_) {
        // Validation accepts what was handed out, and nothing else.
        std::lock_guard<std::mutex> g(current->record_mu_);
        // Entered before the answer is queued, so a validation that follows the callback finds the
        // text.
        current->issued_.insert(text);
    }
    return ops_answer(current->mode_, kRefusal, DUVA_ERR_NOT_SUPPORTED, current->completer_,
                      [cbfunc, cbdata, text] {
                          duva_byte_object_t cred;
                          // Points into the text held by the closure, so the bytes are valid only
                          // while the callback runs. The cast is needed because the captured copy
                          // is const here.
                          cred.bytes = const_cast<char *>(text.data());
                          cred.size = text.size();
                          duva_info_t *type = cred_type_entry();
                          cbfunc(DUVA_SUCCESS, &cred, type, nullptr == type ? 0 : 1, cbdata);
                          free_cred_type(type);
                      });
}

// Looks the bytes up, at their full length, among the texts get_credential has entered. This
// happens before the answer is queued and only the verdict is captured, so the caller's bytes are
// not needed later. A null or empty credential counts as invalid without a lookup.
duva_status_t HostTable::validate_credential(const duva_proc_t *proc,
                                             const duva_byte_object_t *cred, const duva_info_t[],
                                             size_t, duva_validation_cbfunc_t cbfunc, void *cbdata)
{
    const size_t size = (nullptr == cred) ? 0 : cred->size;
    current->record("validate_credential " + proc_text(proc) + " " + std::to_string(size));
    bool good = false;
    if (nullptr != cred && nullptr != cred->bytes && 0 < size) {
        std::lock_guard<std::mutex> g(current->record_mu_);
        good = 0 < current->issued_.count(std::string(cred->bytes, size));
    }
    return ops_answer(current->mode_, kRefusal, DUVA_ERR_NOT_SUPPORTED, current->completer_,
                      [cbfunc, cbdata, good] {
                          duva_info_t *type = cred_type_entry();
                          cbfunc(good ? DUVA_SUCCESS : DUVA_ERR_INVALID_CRED, type,
                                 nullptr == type ? 0 : 1, cbdata);
                          free_cred_type(type);
                      });
}

// Takes over the heap memory inside the entries and answers with them; an empty list becomes a
// null array with count 0. A result other than DUVA_SUCCESS means that the callback will not run,
// so nobody else would release the answer and it is freed here. After DUVA_SUCCESS it must not be
// touched any more.
duva_status_t HostTable::info_done(duva_status_t status, std::vector<duva_info_t> answer,
                                   duva_info_cbfunc_t cbfunc, void *cbdata)
{
    auto *a = new Answer;
    if (!answer.empty()) {
        a->info = static_cast<duva_info_t *>(calloc(answer.size(), sizeof(duva_info_t)));
        // A shallow copy: the string and array pointers move to the new block. The vector releases
        // only its own storage, so each value still has a single owner.
        memcpy(a->info, answer.data(), answer.size() * sizeof(duva_info_t));
        a->ninfo = answer.size();
        // The end mark belongs on the last element alone; with three entries that is index 2.
        a->info[a->ninfo - 1].flags |= DUVA_INFO_ARRAY_END;
    }
    const duva_status_t rc = ops_answer(
        current->mode_, kRefusal, DUVA_OPERATION_SUCCEEDED, current->completer_,
        [status, a, cbfunc, cbdata] { cbfunc(status, a->info, a->ninfo, cbdata, free_answer, a); });
    if (DUVA_SUCCESS != rc) {
        free_answer(a);
    }
    return rc;
}

// Answers the keys it knows from a snapshot of the job's settings and skips the others. One known
// key is enough for DUVA_SUCCESS; DUVA_ERR_NOT_FOUND is given when none was answered. A key asked
// twice is answered twice.
duva_status_t HostTable::query(duva_proc_t *proct, duva_query_t *queries, size_t nqueries,
                               duva_info_cbfunc_t cbfunc, void *cbdata)
{
    std::string nspace;
    unsigned nprocs;
    std::string server_uri;
    {
        std::lock_guard<std::mutex> g(current->record_mu_);
        nspace = current->nspace_;
        nprocs = current->nprocs_;
        server_uri = current->server_uri_;
    }
    std::string keys;
    std::vector<duva_info_t> answer;
    for (size_t q = 0; q < nqueries && nullptr != queries; ++q) {
        // A key list ends with a null pointer. The keys of all queries feed one flat answer, in
        // the order asked.
        for (char **k = queries[q].keys; nullptr != k && nullptr != *k; ++k) {
            keys += (keys.empty() ? "" : ",") + std::string(*k);
            const std::string_view key(*k);
            // The three sizes get the same number, the process count of the host's own job.
            if (DUVA_JOB_SIZE == key || DUVA_UNIV_SIZE == key || DUVA_LOCAL_SIZE == key) {
                answer.push_back(uint32_entry(*k, nprocs));
            } else if (DUVA_NSPACE == key) {
                answer.push_back(string_entry(*k, nspace));
            } else if (DUVA_QUERY_NAMESPACE_INFO == key) {
                // The list names the host's own job alone; jobs started through the spawner are
                // not in it.
                answer.push_back(nsinfo_entry(*k, {nspace}));
            } else if (DUVA_SERVER_URI == key && !server_uri.empty()) {
                // With no URI set this branch is not taken, and the key stays unanswered like an
                // unknown one.
                answer.push_back(string_entry(*k, server_uri));
            }
        }
    }
    current->record("query " + name_of(proct) + " " + (keys.empty() ? "-" : keys));
    if (answer.empty()) {
        return info_done(DUVA_ERR_NOT_FOUND, {}, cbfunc, cbdata);
    }
    return info_done(DUVA_SUCCESS, std::move(answer), cbfunc, cbdata);
}

// Without grant_ the request is turned down before the mode is looked at. With it, each request
// gets the same fixed identifier, and nothing is reserved.
duva_status_t HostTable::allocate(const duva_proc_t *client, duva_alloc_directive_t directive,
                                  const duva_info_t data[], size_t ndata, duva_info_cbfunc_t cbfunc,
                                  void *cbdata)
{
    current->record("allocate " + name_of(client) + " " + std::to_string(directive) + " " +
                    entries_text(data, ndata));
    if (!current->grant_) {
        return DUVA_ERR_NOT_SUPPORTED;
    }
    return info_done(DUVA_SUCCESS, {string_entry(DUVA_ALLOC_NETWORK_ID, "grant-1")}, cbfunc,
                     cbdata);
}

// Reduces the directives to three facts, whether there is a clean-up, a cancel and a signal, then
// checks permission, sends the signal and withdraws lookups in that order. Each step can end the
// request before the next one acts.
duva_status_t HostTable::job_control(const duva_proc_t *requestor, const duva_proc_t targets[],
                                     size_t ntargets, const duva_info_t directives[], size_t ndirs,
                                     duva_info_cbfunc_t cbfunc, void *cbdata)
{
    std::string tnames;
    for (size_t n = 0; n < ntargets && nullptr != targets; ++n) {
        tnames += (0 == n ? "" : ",") + name_of(&targets[n]);
    }
    current->record("job_control " + name_of(requestor) + " " + (tnames.empty() ? "-" : tnames) +
                    " " + entries_text(directives, ndirs));
    bool cleanup = false;
    bool cancel = false;
    int sig = 0;
    for (size_t n = 0; n < ndirs && nullptr != directives; ++n) {
        cleanup = cleanup || is_cleanup(directives[n].key);
        cancel = cancel || 0 == strncmp(directives[n].key, DUVA_JOB_CTRL_CANCEL, DUVA_MAX_KEYLEN);
        if (0 != signal_of(directives[n])) {
            // The last directive that names a signal decides: a terminate followed by a kill gives
            // SIGKILL.
            sig = signal_of(directives[n]);
        }
    }
    // Clean-up and signals act on the requester's own job and the jobs it
    // spawned; a tool's only where the host grants it.
    const std::string mine =
        (nullptr == requestor) ? std::string() : nspace_text(requestor->nspace);
    // The whole target list is checked before the first signal goes out, so one forbidden target
    // stops the request with nothing sent. A request with neither clean-up nor signal passes
    // unchecked.
    for (size_t n = 0; n < ntargets && nullptr != targets; ++n) {
        if ((cleanup || 0 != sig) && !current->may_control(mine, nspace_text(targets[n].nspace))) {
            return DUVA_ERR_NO_PERMISSIONS;
        }
    }
    if (0 != sig && !current->signal_targets(targets, ntargets, sig)) {
        return DUVA_ERR_NOT_AVAILABLE;
    }
    // A withdrawal acts on the requester's own requests only: the lookups
    // it left held end (the server asks so for a requester it lost).
    if (cancel && nullptr != requestor) {
        current->withdraw_lookups(*requestor);
    }
    // A clean-up directive leads to no action here beyond the permission check; the answer is a
    // success without entries.
    return info_done(DUVA_SUCCESS, {}, cbfunc, cbdata);
}

// An empty name does not match even while no job is set, so a null process is not taken for the
// host's job. The function locks record_mu_, so it must be called with the lock released.
bool HostTable::is_host_job(const std::string &nspace)
{
    std::lock_guard<std::mutex> g(record_mu_);
    return !nspace.empty() && nspace == nspace_;
}

// If job A spawned job B, A may act on itself and on B, while B may act on itself but not on A. A
// requester that is neither the host's job nor a running spawned one needs grant_, and its target
// must then be the host's job or a running one.
bool HostTable::may_control(const std::string &requester, const std::string &target)
{
    if (is_host_job(requester) || spawner_.running(requester)) {
        return target == requester || spawner_.descends_from(target, requester);
    }
    return grant_ && (is_host_job(target) || spawner_.running(target));
}

// Uses the signaller for the host's own job and the spawner for other namespaces. The results of
// single sends are dropped: false means that a target lies in the host's job while no signaller is
// set.
bool HostTable::signal_targets(const duva_proc_t targets[], size_t ntargets, int sig)
{
    unsigned nprocs;
    Signaller signaller;
    {
        // Copied so that the signaller runs unlocked and is_host_job can take the lock in the
        // loop.
        std::lock_guard<std::mutex> g(record_mu_);
        nprocs = nprocs_;
        signaller = signaller_;
    }
    for (size_t n = 0; n < ntargets && nullptr != targets; ++n) {
        const std::string nspace = nspace_text(targets[n].nspace);
        if (!is_host_job(nspace)) {
            (void) spawner_.signal(nspace, targets[n].rank, sig);
            continue;
        }
        if (!signaller) {
            return false;
        }
        for (unsigned r = 0; r < nprocs; ++r) {
            // A rank outside 0 to nprocs - 1 matches nothing and is passed over without an error.
            if (DUVA_RANK_WILDCARD == targets[n].rank || r == targets[n].rank) {
                (void) signaller(r, sig);
            }
        }
    }
    return true;
}

duva_status_t HostTable::monitor(const duva_proc_t *requestor, const duva_info_t *monitor,
                                 duva_status_t error, const duva_info_t directives[], size_t ndirs,
                                 duva_info_cbfunc_t cbfunc, void *cbdata)
{
    current->record("monitor " + name_of(requestor) + " " +
                    (nullptr == monitor ? std::string("-") : entry_text(*monitor)) + " " +
                    std::to_string(error) + " " + entries_text(directives, ndirs));
    // The host keeps no monitors of its own: a cancel finds nothing to end.
    if (nullptr != monitor && 0 == strncmp(monitor->key, DUVA_MONITOR_CANCEL, DUVA_MAX_KEYLEN)) {
        return DUVA_ERR_NOT_FOUND;
    }
    // Success says only that the request was recorded; nothing is watched afterwards.
    return info_done(DUVA_SUCCESS, {}, cbfunc, cbdata);
}

void HostTable::log(const duva_proc_t *client, const duva_info_t data[], size_t ndata,
                    const duva_info_t directives[], size_t ndirs, duva_op_cbfunc_t cbfunc,
                    void *cbdata)
{
    // The record line is the one place the logged data goes to, with numbers showing up by key
    // alone.
    current->record("log " + name_of(client) + " " + entries_text(data, ndata) + " " +
                    entries_text(directives, ndirs));
    // The operation returns nothing: the answer always comes through the
    // callback, at once unless the table answers later.
    if (OpsMode::later == current->mode_) {
        current->completer_.post([cbfunc, cbdata] {
            if (nullptr != cbfunc) {
                cbfunc(DUVA_SUCCESS, cbdata);
            }
        });
    } else if (nullptr != cbfunc) {
        cbfunc(OpsMode::refuse == current->mode_ ? kRefusal : DUVA_SUCCESS, cbdata);
    }
}

// The description of the host's one fabric, released by free_fabric.
struct FabricDescription {
    duva_info_t info[3];
};

// Frees the three duplicated strings and then the struct. The array is a member of the struct, so
// it must not be freed by itself.
void free_fabric(void *data)
{
    auto *d = static_cast<FabricDescription *>(data);
    for (duva_info_t &i : d->info) {
        free(i.value.data.string);
    }
    delete d;
}

// Gives the same three entries whatever the operation or the directives. The description is built
// inside the closure, so nothing is allocated unless the answer is delivered.
duva_status_t HostTable::fabric(const duva_proc_t *, duva_fabric_operation_t op,
                                const duva_info_t directives[], size_t ndirs,
                                duva_info_cbfunc_t cbfunc, void *cbdata)
{
    std::string line = "fabric " + std::to_string(op);
    for (size_t n = 0; n < ndirs && nullptr != directives; ++n) {
        line += " " + std::string(directives[n].key);
    }
    current->record(line);
    return ops_answer(
        current->mode_, kRefusal, DUVA_OPERATION_SUCCEEDED, current->completer_, [cbfunc, cbdata] {
            auto *d = new FabricDescription{};
            const char *entries[3][2] = {{DUVA_FABRIC_IDENTIFIER, "duva_host.loopback"},
                                         {DUVA_FABRIC_VENDOR, "duva_host"},
                                         {DUVA_FABRIC_PLANE, "lo"}};
            for (size_t n = 0; n < 3; ++n) {
                snprintf(d->info[n].key, sizeof(d->info[n].key), "%s", entries[n][0]);
                d->info[n].value.type = DUVA_STRING;
                d->info[n].value.data.string = strdup(entries[n][1]);
            }
            d->info[2].flags |= DUVA_INFO_ARRAY_END;
            // Ownership passes with free_fabric and d as its argument: the library decides when
            // the description ends, so the closure must not free it.
            cbfunc(DUVA_SUCCESS, d->info, 3, cbdata, free_fabric, d);
        });
}

duva_status_t HostTable::op_done(duva_op_cbfunc_t cbfunc, void *cbdata)
{
    return answer_with(DUVA_SUCCESS, cbfunc, cbdata);
}

// Carries the status to the caller through the callback. A null callback is allowed; the closure
// tests for it when it runs.
duva_status_t HostTable::answer_with(duva_status_t status, duva_op_cbfunc_t cbfunc, void *cbdata)
{
    return ops_answer(current->mode_, kRefusal, DUVA_OPERATION_SUCCEEDED, current->completer_,
                      [status, cbfunc, cbdata] {
                          if (nullptr != cbfunc) {
                              cbfunc(status, cbdata);
                          }
                      });
}

// Differs from answer_with in the inline mode: a failed status is returned as the slot's own
// result, because the inline code given to ops_answer is fixed at DUVA_OPERATION_SUCCEEDED.
// publish and unpublish use it to report what the store said.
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

// Delivers answers the store has made ready, after the store's own call has returned. In the later
// mode they go to the completer; otherwise they run on the calling thread, before this returns.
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
    // Tested first here, in lookup and in unpublish, so that a refused call neither touches the
    // store nor asks the first node.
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
            // Keys that start with "duva." are left out of the line, and the others are named
            // without their values: data under "color" from user 1000 is recorded as "publish
            // color euid=1000".
            line += " " + std::string(info[n].key, strnlen(info[n].key, DUVA_MAX_KEYLEN));
        }
    }
    current->record(line + " euid=" + euid);
    if (current->asks_first_node()) {
        return current->publish_on_first(proc, info, ninfo, cbfunc, cbdata);
    }
    // Collects the answers that the new data makes ready. They are delivered before the publisher
    // gets its own answer below.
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
    if (current->asks_first_node()) {
        return current->lookup_on_first(proc, keys, info, ninfo, cbfunc, cbdata);
    }
    // Answered through cbfunc in every mode: inline at once, before the
    // slot returns, later from the completer's thread.
    current->store_lookup(*proc, keys, info, ninfo, cbfunc, cbdata);
    return DUVA_SUCCESS;
}

// Answers that are ready come back in due and are delivered at once. A returned time is a deadline
// still to be watched, so expiry_ is set to it, as expire_lookups does for the next one.
void HostTable::store_lookup(const duva_proc_t &proc, char **keys, const duva_info_t info[],
                             size_t ninfo, duva_lookup_cbfunc_t cbfunc, void *cbdata)
{
    std::vector<PublishStore::Answer> due;
    const auto expiry =
        store_.lookup(proc, keys, info, ninfo, cbfunc, cbdata, PublishStore::Clock::now(), &due);
    run_answers(std::move(due));
    if (expiry.has_value()) {
        expiry_.set(*expiry);
    }
}

// Takes the lookups whose time has run out from the store, answers them and sets expiry_ to the
// next deadline, which keeps the lookups still held covered. The record gets a line only if at
// least one had expired.
void HostTable::expire_lookups()
{
    std::vector<PublishStore::Answer> due = store_.expire(PublishStore::Clock::now());
    if (!due.empty()) {
        record("lookup timeout " + std::to_string(due.size()));
    }
    run_answers(std::move(due));
    if (const auto next = store_.next_expiry(); next.has_value()) {
        expiry_.set(*next);
    }
}

// When a first node is asked, the cancel is passed on to it and the reply is ignored, leaving this
// table's own store alone. Otherwise the requester's held lookups are taken out of the store and
// answered.
void HostTable::withdraw_lookups(const duva_proc_t &proc)
{
    if (asks_first_node()) {
        ask_first(kCancelRequest, &proc, nullptr, nullptr, 0,
                  [](duva_status_t, const std::string &, uint32_t) {});
        return;
    }
    std::vector<PublishStore::Answer> due = store_.withdraw(proc);
    record("lookup withdrawn " + name_of(&proc) + " " + std::to_string(due.size()));
    run_answers(std::move(due));
}

duva_status_t HostTable::unpublish(const duva_proc_t *proc, char **keys, const duva_info_t[],
                                   size_t, duva_op_cbfunc_t cbfunc, void *cbdata)
{
    if (OpsMode::refuse == current->mode_) {
        return kRefusal;
    }
    if (current->asks_first_node()) {
        return current->unpublish_on_first(proc, keys, cbfunc, cbdata);
    }
    return status_done(current->store_.unpublish(*proc, keys), cbfunc, cbdata);
}

namespace
{
// A space goes before each name, so the text can follow a verb directly, as in "connect job1:0
// job1:1". No processes give an empty text.
std::string procs_text(const duva_proc_t procs[], size_t nprocs)
{
    std::string text;
    for (size_t n = 0; n < nprocs && nullptr != procs; ++n) {
        text += " " + std::string(procs[n].nspace) + ":" + std::to_string(procs[n].rank);
    }
    return text;
}
} // namespace

// Keeps no list of connected processes: without other nodes the answer is just the status that
// part_status reads from the entries. connect_across serves both directions, with true as its
// first argument here and false from disconnect.
duva_status_t HostTable::connect(const duva_proc_t procs[], size_t nprocs, const duva_info_t info[],
                                 size_t ninfo, duva_op_cbfunc_t cbfunc, void *cbdata)
{
    current->record("connect" + procs_text(procs, nprocs));
    if (current->across_nodes()) {
        return current->connect_across(true, procs, nprocs, info, ninfo, cbfunc, cbdata);
    }
    return answer_with(part_status(info, ninfo), cbfunc, cbdata);
}

duva_status_t HostTable::disconnect(const duva_proc_t procs[], size_t nprocs,
                                    const duva_info_t info[], size_t ninfo, duva_op_cbfunc_t cbfunc,
                                    void *cbdata)
{
    current->record("disconnect" + procs_text(procs, nprocs));
    if (current->across_nodes()) {
        return current->connect_across(false, procs, nprocs, info, ninfo, cbfunc, cbdata);
    }
    return answer_with(part_status(info, ninfo), cbfunc, cbdata);
}

// Without other nodes the answer is made from the directives alone. A destruct skips the loop that
// fills it and goes back with a status and no entries.
duva_status_t HostTable::group(duva_group_operation_t op, char grp[], const duva_proc_t procs[],
                               size_t nprocs, const duva_info_t directives[], size_t ndirs,
                               duva_info_cbfunc_t cbfunc, void *cbdata)
{
    const bool construct = DUVA_GROUP_CONSTRUCT == op;
    bool endpoints = false;
    for (size_t n = 0; n < ndirs && nullptr != directives; ++n) {
        endpoints =
            endpoints || 0 == strncmp(directives[n].key, DUVA_GROUP_ENDPT_DATA, DUVA_MAX_KEYLEN);
    }
    // Gives lines such as "group construct g1 job1:0 job1:1 endpt".
    current->record(std::string("group ") + (construct ? "construct " : "destruct ") +
                    (nullptr == grp ? "" : grp) + procs_text(procs, nprocs) +
                    (endpoints ? " endpt" : ""));
    if (current->across_nodes()) {
        return current->group_across(op, grp, procs, nprocs, directives, ndirs, cbfunc, cbdata);
    }
    // What goes back: a new context identifier when one is asked for, and
    // the endpoint data handed over.
    struct Answer {
        std::vector<duva_info_t> info;
        // The byte blocks in the entries are owned by this struct. It is shared by pointer and
        // must not be copied, since two copies would release the same blocks twice.
        ~Answer()
        {
            for (duva_info_t &i : info) {
                duva_value_destruct(&i.value);
            }
        }
    };
    auto answer = std::make_shared<Answer>();
    for (size_t n = 0; construct && n < ndirs && nullptr != directives; ++n) {
        const duva_info_t &d = directives[n];
        duva_info_t out;
        memset(&out, 0, sizeof(out));
        if (0 == strncmp(d.key, DUVA_GROUP_ASSIGN_CONTEXT_ID, DUVA_MAX_KEYLEN) &&
            (DUVA_UNDEF == d.value.type || (DUVA_BOOL == d.value.type && d.value.data.flag))) {
            // The directive counts as a request when it has no value or a true flag; with a false
            // flag no identifier is given.
            snprintf(out.key, sizeof(out.key), "%s", DUVA_GROUP_CONTEXT_ID);
            // As a 32-bit number: the server takes any width.
            out.value.type = DUVA_UINT32;
            // Each request uses up a number: with the counter at 7, two such directives get 7 and
            // 8.
            out.value.data.uint32 = static_cast<uint32_t>(current->next_ctxid_++);
            answer->info.push_back(out);
        } else if (0 == strncmp(d.key, DUVA_GROUP_ENDPT_DATA, DUVA_MAX_KEYLEN) &&
                   DUVA_BYTE_OBJECT == d.value.type && 0 < d.value.data.bo.size) {
            snprintf(out.key, sizeof(out.key), "%s", DUVA_GROUP_ENDPT_DATA);
            out.value.type = DUVA_BYTE_OBJECT;
            // Copied because the directives belong to the caller, and the answer may be delivered
            // after this slot has returned.
            out.value.data.bo.bytes = static_cast<char *>(malloc(d.value.data.bo.size));
            if (nullptr == out.value.data.bo.bytes) {
                // Short of memory, this one piece is left out and the rest still goes back.
                continue;
            }
            memcpy(out.value.data.bo.bytes, d.value.data.bo.bytes, d.value.data.bo.size);
            out.value.data.bo.size = d.value.data.bo.size;
            answer->info.push_back(out);
        }
    }
    const duva_status_t status = part_status(directives, ndirs);
    return ops_answer(
        current->mode_, kRefusal, DUVA_OPERATION_SUCCEEDED, current->completer_,
        [status, answer, cbfunc, cbdata] {
            // A further owner on the heap, deleted by the release callback, keeps the entries
            // alive for as long as the library reads them, even after the closure is gone. If the
            // closure is not run, the last shared_ptr frees the answer.
            auto *held = new std::shared_ptr<Answer>(answer);
            cbfunc(
                status, answer->info.empty() ? nullptr : answer->info.data(), answer->info.size(),
                cbdata, [](void *p) { delete static_cast<std::shared_ptr<Answer> *>(p); }, held);
        });
}

duva_status_t HostTable::client_connected(const duva_proc_t *proc, void *, duva_op_cbfunc_t cbfunc,
                                          void *cbdata)
{
    current->connected(proc);
    return op_done(cbfunc, cbdata);
}

duva_status_t HostTable::client_connected2(const duva_proc_t *proc, void *, duva_info_t[], size_t,
                                           duva_op_cbfunc_t cbfunc, void *cbdata)
{
    current->connected(proc);
    return op_done(cbfunc, cbdata);
}

// Dropping the name means that the process's exit is no longer reported by take_unfinalized. The
// lock covers the erase alone and is free again when client_left and the answer run.
duva_status_t HostTable::client_finalized(const duva_proc_t *proc, void *, duva_op_cbfunc_t cbfunc,
                                          void *cbdata)
{
    if (nullptr != proc) {
        std::lock_guard<std::mutex> g(current->record_mu_);
        current->unfinalized_.erase(name_of(proc));
    }
    current->client_left(proc);
    return op_done(cbfunc, cbdata);
}

duva_status_t HostTable::abort(const duva_proc_t *proc, void *, int status, const char msg[],
                               duva_proc_t[], size_t, duva_op_cbfunc_t cbfunc, void *cbdata)
{
    HostTable *self = current;
    self->record("abort " + name_of(proc) + " " + std::to_string(status));
    if (OpsMode::refuse == self->mode_) {
        // A refused abort is not carried out.
        return kRefusal;
    }
    // An abort ends the aborting process's own job, and nothing else: a
    // process of a spawned job ends that job, one of no job the host runs
    // (a tool) ends none and is refused.
    const std::string nspace = (nullptr == proc) ? std::string() : nspace_text(proc->nspace);
    const std::string text = nullptr == msg ? std::string() : std::string(msg);
    if (self->is_host_job(nspace)) {
        // Answered before the handler runs, so the reply is given or queued by the time the host
        // acts on the abort. proc is not null in this branch: a null one gives an empty namespace,
        // which is_host_job rejects.
        const duva_status_t rc = op_done(cbfunc, cbdata);
        if (self->on_abort_) {
            self->on_abort_(proc->rank, status, text);
        }
        return rc;
    }
    if (!self->spawner_.running(nspace)) {
        return DUVA_ERR_NO_PERMISSIONS;
    }
    // Reads, for example, "job2 rank 1 aborted its job with status 7: out of memory"; without a
    // message the line ends after the number.
    report(nspace + " rank " + std::to_string(proc->rank) + " aborted its job with status " +
           std::to_string(status) + (text.empty() ? "" : ": ") + text);
    (void) self->spawner_.end_job(nspace, abort_exit_status(status));
    return op_done(cbfunc, cbdata);
}

duva_status_t HostTable::fence_nb(const duva_proc_t procs[], size_t nprocs,
                                  const duva_info_t info[], size_t ninfo, char *data, size_t ndata,
                                  duva_modex_cbfunc_t cbfunc, void *cbdata)
{
    if (current->across_nodes()) {
        return current->fence_across(procs, nprocs, info, ninfo, data, ndata, cbfunc, cbdata);
    }
    // The data is the host's now. Every participant lives on this node, so
    // the node's contribution is all there is: it goes back as the result
    // and is freed when the library releases it, with the status the
    // server gave it.
    const duva_status_t status = part_status(info, ninfo);
    duva_status_t rc = ops_answer(current->mode_, kRefusal, DUVA_OPERATION_SUCCEEDED,
                                  current->completer_, [status, cbfunc, cbdata, data, ndata] {
                                      cbfunc(status, data, ndata, cbdata, free_data, data);
                                  });
    // Any other result means that the callback will not pass data on to free_data, so it is freed
    // here. After DUVA_SUCCESS it must not be touched, because the library may already have
    // released it.
    if (DUVA_SUCCESS != rc) {
        free(data);
    }
    return rc;
}

duva_status_t HostTable::direct_modex(const duva_proc_t *proc, const duva_info_t info[],
                                      size_t ninfo, duva_modex_cbfunc_t cbfunc, void *cbdata)
{
    // The relay is used in the later mode only; in the other modes the answer below is given even
    // when there is a relay.
    if (nullptr != current->relay_ && OpsMode::later == current->mode_) {
        return current->relay_->dmodex.direct_modex(proc, info, ninfo, cbfunc, cbdata);
    }
    // No other node holds data: answered "not found", at once or later.
    return ops_answer(
        current->mode_, kRefusal, DUVA_ERR_NOT_FOUND, current->completer_,
        [cbfunc, cbdata] { cbfunc(DUVA_ERR_NOT_FOUND, nullptr, 0, cbdata, nullptr, nullptr); });
}

} // namespace duva_host
