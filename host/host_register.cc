#include "host_register.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>

#include "duva_attributes.h"

extern char **environ;

namespace duva_host
{

// The launch data the library prepared for an application; it stays the
// library's until release.
class LaunchData
{
  public:
    LaunchData() = default;
    LaunchData(const LaunchData &) = delete;
    LaunchData &operator=(const LaunchData &) = delete;
    ~LaunchData()
    {
        if (nullptr != release_fn_) {
            release_fn_(release_cbdata_);
        }
    }

    // Asks for the set-up of application nspace and waits for it.
    duva_status_t setup(const std::string &nspace, std::vector<duva_info_t> &request)
    {
        duva_status_t rc = DUVa_server_setup_application(nspace.c_str(), request.data(),
                                                         request.size(), ready, this);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
        std::unique_lock<std::mutex> hold(lock_);
        done_cv_.wait(hold, [this] { return done_; });
        return status_;
    }

    const duva_info_t *begin() const { return info_; }
    const duva_info_t *end() const { return info_ + ninfo_; }

  private:
    static void ready(duva_status_t status, duva_info_t info[], size_t ninfo, void *cbdata,
                      duva_release_cbfunc_t release_fn, void *release_cbdata)
    {
        auto *self = static_cast<LaunchData *>(cbdata);
        std::lock_guard<std::mutex> hold(self->lock_);
        self->status_ = status;
        self->info_ = info;
        self->ninfo_ = (nullptr == info) ? 0 : ninfo;
        self->release_fn_ = release_fn;
        self->release_cbdata_ = release_cbdata;
        self->done_ = true;
        self->done_cv_.notify_one();
    }

    std::mutex lock_;
    std::condition_variable done_cv_;
    bool done_ = false;
    duva_status_t status_ = DUVA_SUCCESS;
    duva_info_t *info_ = nullptr;
    size_t ninfo_ = 0;
    duva_release_cbfunc_t release_fn_ = nullptr;
    void *release_cbdata_ = nullptr;
};

namespace
{

bool registered(duva_status_t rc)
{
    return DUVA_SUCCESS == rc || DUVA_OPERATION_SUCCEEDED == rc;
}

// The attributes of a registration. Texts, process names and nested arrays
// live in the list itself until the registration has returned. The items of
// every nested array share one block, so that a job's per-process data is
// one allocation however many processes it has, and goes back whole once
// the registration returned instead of leaving a hole per process.
class InfoList
{
  public:
    InfoList() = default;
    InfoList(const InfoList &) = delete;
    InfoList &operator=(const InfoList &) = delete;

    // Room for n entries and for nitems items of nested arrays in all; only
    // the allocations depend on it.
    void reserve(size_t n, size_t nitems)
    {
        items_.reserve(n);
        pool_.reserve(nitems);
    }

    duva_info_t &add(const char *key, duva_data_type_t type)
    {
        return fill(items_.emplace_back(), key, type);
    }
    void add_uint32(const char *key, uint32_t v) { add(key, DUVA_UINT32).value.data.uint32 = v; }
    void add_rank(const char *key, duva_rank_t v) { add(key, DUVA_PROC_RANK).value.data.rank = v; }
    void add_flag(const char *key) { add(key, DUVA_BOOL).value.data.flag = true; }
    void add_string(const char *key, std::string v)
    {
        add(key, DUVA_STRING).value.data.string = texts_.emplace_back(std::move(v)).data();
    }
    void add_proc(const char *key, const duva_proc_t &p)
    {
        add(key, DUVA_PROC).value.data.proc = &procs_.emplace_back(p);
    }

    // An entry whose value is an array of info, filled by the calls on the
    // Nested handed back until the next nested array begins.
    class Nested
    {
      public:
        void add_uint32(const char *key, uint32_t v)
        {
            add(key, DUVA_UINT32).value.data.uint32 = v;
        }
        void add_uint16(const char *key, uint16_t v)
        {
            add(key, DUVA_UINT16).value.data.uint16 = v;
        }
        void add_rank(const char *key, duva_rank_t v)
        {
            add(key, DUVA_PROC_RANK).value.data.rank = v;
        }
        void add_string(const char *key, std::string v)
        {
            add(key, DUVA_STRING).value.data.string =
                list_->texts_.emplace_back(std::move(v)).data();
        }

      private:
        friend class InfoList;
        explicit Nested(InfoList *list) : list_(list) {}
        duva_info_t &add(const char *key, duva_data_type_t type)
        {
            ++list_->nested_.back().size;
            return fill(list_->pool_.emplace_back(), key, type);
        }
        InfoList *list_;
    };
    Nested add_nested(const char *key)
    {
        duva_data_array_t &arr = nested_.emplace_back();
        arr.type = DUVA_INFO;
        arr.size = 0;
        // The offset of its first item in the pool until data() places it.
        arr.array = reinterpret_cast<void *>(pool_.size());
        add(key, DUVA_DATA_ARRAY).value.data.darray = &arr;
        return Nested(this);
    }

    void append(const duva_info_t *from, const duva_info_t *to)
    {
        items_.insert(items_.end(), from, to);
    }

    // The entries, their nested arrays pointing into the pool: called once
    // the list is complete.
    duva_info_t *data()
    {
        for (; placed_ < nested_.size(); ++placed_) {
            duva_data_array_t &arr = nested_[placed_];
            arr.array = pool_.data() + reinterpret_cast<size_t>(arr.array);
        }
        return items_.data();
    }
    size_t size() const { return items_.size(); }

  private:
    static duva_info_t &fill(duva_info_t &info, const char *key, duva_data_type_t type)
    {
        memset(&info, 0, sizeof(info));
        snprintf(info.key, sizeof(info.key), "%s", key);
        info.value.type = type;
        return info;
    }

    std::vector<duva_info_t> items_;
    std::vector<duva_info_t> pool_;
    // Lists keep their addresses as they grow.
    std::list<std::string> texts_;
    std::list<duva_proc_t> procs_;
    std::deque<duva_data_array_t> nested_;
    size_t placed_ = 0;
};

std::string joined(const std::vector<std::string> &words, char sep)
{
    std::string out;
    for (const std::string &w : words) {
        out += (out.empty() ? "" : std::string(1, sep)) + w;
    }
    return out;
}

// The ranks of node i, "2,3".
std::string node_ranks(const JobPlan &plan, unsigned total, size_t i)
{
    const unsigned from = plan.node_first[i];
    const unsigned to = (i + 1 < plan.node_first.size()) ? plan.node_first[i + 1] : total;
    std::string ranks;
    for (unsigned r = from; r < to; ++r) {
        ranks += (r == from ? "" : ",") + std::to_string(r);
    }
    return ranks;
}

// The node that runs rank r.
size_t node_of(const JobPlan &plan, unsigned r)
{
    size_t i = 0;
    while (i + 1 < plan.node_first.size() && plan.node_first[i + 1] <= r) {
        ++i;
    }
    return i;
}

// The number of job-level entries job_data makes at most beside one per
// application and one per process.
constexpr size_t kJobEntries = 16;
// The items of an application's array and of a process's, at most.
constexpr size_t kAppItems = 5;
constexpr size_t kProcItems = 5;

// The job data of plan: the job, its applications and its processes, with
// room for nmore entries after them.
void job_data(const JobPlan &plan, unsigned total, size_t nmore, InfoList *job)
{
    job->reserve(kJobEntries + plan.apps.size() + total + nmore,
                 kAppItems * plan.apps.size() + kProcItems * total);
    std::string pmap;
    for (size_t i = 0; i < plan.node_first.size(); ++i) {
        pmap += (0 == i ? "" : ";") + node_ranks(plan, total, i);
    }
    const unsigned first = plan.node_first[plan.node];
    const unsigned last =
        (plan.node + 1 < plan.node_first.size()) ? plan.node_first[plan.node + 1] : total;
    job->add_string(DUVA_JOBID, plan.nspace);
    job->add_uint32(DUVA_JOB_SIZE, total);
    job->add_uint32(DUVA_UNIV_SIZE, total);
    job->add_uint32(DUVA_MAX_PROCS, total);
    job->add_uint32(DUVA_NUM_NODES, static_cast<uint32_t>(plan.node_names.size()));
    job->add_string(DUVA_NODE_MAP, "raw:" + joined(plan.node_names, ','));
    job->add_string(DUVA_PROC_MAP, "raw:" + pmap);
    job->add_string(DUVA_LOCAL_PEERS, node_ranks(plan, total, plan.node));
    job->add_uint32(DUVA_LOCAL_SIZE, last - first);
    job->add_uint32(DUVA_JOB_NUM_APPS, static_cast<uint32_t>(plan.apps.size()));
    if (!plan.model.empty()) {
        job->add_string(DUVA_PROGRAMMING_MODEL, plan.model);
    }
    if (plan.debugger) {
        job->add_flag(DUVA_DEBUG_WAIT_FOR_NOTIFY);
    }
    if (plan.parent) {
        job->add_proc(DUVA_PARENT_ID, *plan.parent);
    }
    if (plan.output_printed) {
        job->add(DUVA_IOF_LOCAL_OUTPUT, DUVA_BOOL).value.data.flag = false;
    }
    unsigned rank = 0;
    for (size_t a = 0; a < plan.apps.size(); ++a) {
        const JobPlan::App &app = plan.apps[a];
        const auto appnum = static_cast<uint32_t>(a);
        InfoList::Nested info = job->add_nested(DUVA_APP_INFO_ARRAY);
        info.add_uint32(DUVA_APPNUM, appnum);
        info.add_uint32(DUVA_APP_SIZE, app.nprocs);
        info.add_rank(DUVA_APPLDR, rank);
        if (!app.cwd.empty()) {
            info.add_string(DUVA_WDIR, app.cwd);
        }
        info.add_string(DUVA_APP_ARGV, joined(app.argv, ' '));
        // Each process's place: its application, its rank there, and its
        // rank among the processes of its node.
        for (unsigned p = 0; p < app.nprocs; ++p, ++rank) {
            const auto on_node = static_cast<uint16_t>(rank - plan.node_first[node_of(plan, rank)]);
            InfoList::Nested pdata = job->add_nested(DUVA_PROC_DATA);
            pdata.add_rank(DUVA_RANK, rank);
            pdata.add_uint32(DUVA_APPNUM, appnum);
            pdata.add_uint32(DUVA_APP_RANK, p);
            pdata.add_uint16(DUVA_LOCAL_RANK, on_node);
            pdata.add_uint16(DUVA_NODE_RANK, on_node);
        }
    }
}

} // namespace

JobRegistration::JobRegistration() = default;

JobRegistration::~JobRegistration()
{
    release();
}

duva_status_t JobRegistration::register_job(const JobPlan &plan, std::string *what)
{
    release();
    unsigned total = 0;
    for (const JobPlan::App &app : plan.apps) {
        total += app.nprocs;
    }
    if (0 == total || plan.node_first.empty() || plan.node_names.size() != plan.node_first.size() ||
        plan.node_first.size() <= plan.node || total < plan.node_first.back()) {
        *what = "an empty or misshapen job " + plan.nspace;
        return DUVA_ERR_BAD_PARAM;
    }
    nspace_ = plan.nspace;
    size_ = total;
    const unsigned first = plan.node_first[plan.node];
    const unsigned last =
        (plan.node + 1 < plan.node_first.size()) ? plan.node_first[plan.node + 1] : total;
    procs_.nspace_ = plan.nspace;
    procs_.first_ = first;
    procs_.count_ = last - first;
    // The application's set-up: its environment and the fabric components'
    // launch data, which joins the job data and prepares this node.
    InfoList request;
    request.add_flag(DUVA_SETUP_APP_ENVARS);
    request.add_flag(DUVA_SETUP_APP_ALL);
    if (!plan.model.empty()) {
        request.add_string(DUVA_PROGRAMMING_MODEL, plan.model);
    }
    launch_ = std::make_unique<LaunchData>();
    std::vector<duva_info_t> req(request.data(), request.data() + request.size());
    duva_status_t rc = launch_->setup(plan.nspace, req);
    if (DUVA_SUCCESS != rc) {
        *what = "cannot set up the application " + plan.nspace;
        launch_.reset();
        return rc;
    }
    InfoList job;
    job_data(plan, total, static_cast<size_t>(launch_->end() - launch_->begin()), &job);
    const size_t njob = job.size();
    job.append(launch_->begin(), launch_->end());
    rc = DUVa_server_register_nspace(plan.nspace.c_str(), static_cast<int>(procs_.size()),
                                     job.data(), job.size(), nullptr, nullptr);
    if (!registered(rc)) {
        *what = "cannot register the job " + plan.nspace;
        launch_.reset();
        return rc;
    }
    registered_ = true;
    rc = DUVa_server_setup_local_support(plan.nspace.c_str(), job.data() + njob, job.size() - njob,
                                         nullptr, nullptr);
    if (!registered(rc)) {
        *what = "cannot set up local support for the job " + plan.nspace;
        release();
        return rc;
    }
    for (; nregistered_ < procs_.size(); ++nregistered_) {
        const duva_proc_t proc = procs_[nregistered_];
        rc = DUVa_server_register_client(&proc, getuid(), getgid(), nullptr, nullptr, nullptr);
        if (!registered(rc)) {
            *what = "cannot register rank " + std::to_string(proc.rank);
            release();
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

void JobRegistration::release()
{
    for (size_t i = 0; i < nregistered_; ++i) {
        const duva_proc_t proc = procs_[i];
        DUVa_server_deregister_client(&proc, nullptr, nullptr);
    }
    nregistered_ = 0;
    if (registered_) {
        DUVa_server_deregister_nspace(nspace_.c_str(), nullptr, nullptr);
        registered_ = false;
    }
    launch_.reset();
}

JobEnv::JobEnv(const std::vector<std::string> &extra)
{
    for (char **e = environ; nullptr != *e; ++e) {
        base_.emplace_back(*e);
    }
    for (const std::string &entry : extra) {
        const size_t eq = entry.find('=');
        const std::string prefix = entry.substr(0, eq == std::string::npos ? entry.size() : eq + 1);
        bool replaced = false;
        for (std::string &e : base_) {
            if (0 == e.compare(0, prefix.size(), prefix)) {
                e = entry;
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            base_.push_back(entry);
        }
    }
    // The first of two entries of one name is the one the set-up replaces.
    for (size_t i = 0; i < base_.size(); ++i) {
        const size_t eq = base_[i].find('=');
        if (std::string::npos != eq) {
            where_.emplace(std::string_view(base_[i]).substr(0, eq), i);
        }
    }
}

namespace
{

// Frees an environment array the server's set-up made.
void free_env(char **env)
{
    for (char **e = env; nullptr != e && nullptr != *e; ++e) {
        free(*e);
    }
    free(env);
}

} // namespace

JobEnv::~JobEnv()
{
    free_env(own_);
}

duva_status_t JobEnv::fill(const duva_proc_t &proc, std::vector<char *> *envp)
{
    // Starting from no array at all: the set-up makes one as it sets, and
    // it is kept as made until the next process's.
    free_env(own_);
    own_ = nullptr;
    char **env = nullptr;
    const duva_status_t rc = DUVa_server_setup_fork(&proc, &env);
    if (DUVA_SUCCESS != rc) {
        free_env(env);
        return rc;
    }
    own_ = env;
    envp->clear();
    for (std::string &e : base_) {
        envp->push_back(e.data());
    }
    for (char **e = own_; nullptr != e && nullptr != *e; ++e) {
        const char *eq = strchr(*e, '=');
        const auto at = (nullptr == eq)
                            ? where_.end()
                            : where_.find(std::string_view(*e, static_cast<size_t>(eq - *e)));
        if (where_.end() != at) {
            (*envp)[at->second] = *e;
        } else {
            envp->push_back(*e);
        }
    }
    envp->push_back(nullptr);
    return DUVA_SUCCESS;
}

duva_status_t process_env(const duva_proc_t &proc, const std::vector<std::string> &extra,
                          std::vector<std::string> *out)
{
    JobEnv env(extra);
    std::vector<char *> envp;
    const duva_status_t rc = env.fill(proc, &envp);
    if (DUVA_SUCCESS == rc) {
        for (char **e = envp.data(); nullptr != *e; ++e) {
            out->emplace_back(*e);
        }
    }
    return rc;
}

std::string env_value(const std::vector<std::string> &env, const char *name)
{
    const std::string prefix = std::string(name) + "=";
    for (const std::string &e : env) {
        if (0 == e.compare(0, prefix.size(), prefix)) {
            return e.substr(prefix.size());
        }
    }
    return {};
}

void deliver_output(const std::string &nspace, unsigned rank, int channel, std::string_view text)
{
    duva_proc_t src;
    memset(&src, 0, sizeof(src));
    snprintf(src.nspace, sizeof(src.nspace), "%s", nspace.c_str());
    src.rank = rank;
    duva_byte_object_t bo{const_cast<char *>(text.data()), text.size()};
    (void) DUVa_server_IOF_deliver(&src, static_cast<duva_iof_channel_t>(channel), &bo, nullptr, 0,
                                   nullptr, nullptr);
}

std::function<void(unsigned rank, int channel, std::string_view text)>
output_to_server(const std::string &nspace)
{
    return [nspace](unsigned rank, int channel, std::string_view text) {
        deliver_output(nspace, rank, channel, text);
    };
}

} // namespace duva_host
