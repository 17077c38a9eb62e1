/*
 * Implements the behaviour that programming-model modules share, driven by a duva_pmdl_model_t
 * that holds the model's name, matching rules and options. Harvesting or namespace setup
 * recognises the model in the caller's data and notes a job for the namespace; registration then
 * fetches that job's sizes from the data store, and fork setup turns them into environment
 * variables for one process. Calls for namespaces without a noted job are declined with
 * DUVA_ERR_TAKE_NEXT_OPTION. The jobs live in a State created by init and deleted by finalize, and
 * its lock is held only for short lookups and updates, not while the data store is asked.
 */
#include "duva_attributes.h"
#include "mca/pmdl/base/pmdl_base_model.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "mca/base/mca_base_var.h"
#include "mca/bfrops/bfrops_types.h"
#include "mca/gds/gds.h"
#include "mca/pmdl/base/base.h"
#include "util/argv.h"
#include "util/environ.h"
#include "util/harvest.h"
#include "util/output.h"

namespace
{

// Marks a value that has not been fetched. A real count of 4294967295 could not be told apart from
// it.
constexpr uint32_t kUnknown = UINT32_MAX;

// One job of the model. Values start unknown and are fetched once.
struct Job {
    std::string nspace;
    uint32_t univ_size = kUnknown;
    uint32_t job_size = kUnknown;
    uint32_t local_size = kUnknown;
    uint32_t num_apps = kUnknown;
    // Set once num_apps has been fetched on the DUVA_PMDL_SIZES_APPS_ONLY path; the other paths
    // compare each value with kUnknown instead.
    bool collected = false;
};

// Hangs off model->state from init to finalize. The lock guards the list and the fields of its
// jobs, and a Job pointer is good only while the lock is held, because deregistering may erase the
// element; callers therefore copy the job before they let go.
struct State {
    std::mutex lock;
    std::list<Job> jobs;
};

State *state_of(duva_pmdl_model_t *model)
{
    return static_cast<State *>(model->state);
}

int out()
{
    return duva_pmdl_base_framework.framework_output;
}

// Either name empty, or equal over the length a namespace may have.
bool same_nspace(const std::string &a, const char *b)
{
    // With "job1" stored, both "job1" and an empty b match, so for an empty name the order of the
    // list decides which job is found.
    return a.empty() || '\0' == *b || 0 == strncmp(a.c_str(), b, DUVA_MAX_NSLEN);
}

// The caller must hold s->lock, also for as long as it uses the result. The first match in order
// of insertion wins.
Job *find_job(State *s, const char *nspace)
{
    for (Job &j : s->jobs) {
        if (same_nspace(j.nspace, nspace)) {
            return &j;
        }
    }
    return nullptr;
}

// Searching and appending under one lock keeps two threads from both adding the same namespace. A
// job that is already listed keeps the values fetched for it.
void add_job(duva_pmdl_model_t *model, const char *nspace)
{
    State *s = state_of(model);
    std::lock_guard<std::mutex> guard(s->lock);
    if (nullptr != find_job(s, nspace)) {
        return;
    }
    Job j;
    // strnlen bounds the copy to the length that same_nspace compares.
    j.nspace.assign(nspace, strnlen(nspace, DUVA_MAX_NSLEN));
    s->jobs.push_back(std::move(j));
}

bool is_model_key(const char *key)
{
    return 0 == strcmp(key, DUVA_PROGRAMMING_MODEL) || 0 == strcmp(key, DUVA_PERSONALITY);
}

// Splits at commas and keeps empty elements: "a,,b" gives "a", "" and "b", and an empty text gives
// one empty element. The loop condition uses <= so that a trailing comma still yields its empty
// last element; from then moves past the size and ends the loop.
std::vector<std::string> elements(const char *text)
{
    std::vector<std::string> out;
    std::string s(text);
    size_t from = 0;
    while (from <= s.size()) {
        size_t to = s.find(',', from);
        if (std::string::npos == to) {
            to = s.size();
        }
        out.push_back(s.substr(from, to - from));
        from = to + 1;
    }
    return out;
}

// The type is checked before the string is read, because value.data holds a string only for
// DUVA_STRING.
bool info_names_model(const duva_pmdl_model_t *model, const duva_info_t &info)
{
    if (!is_model_key(info.key) || DUVA_STRING != info.value.type ||
        nullptr == info.value.data.string) {
        return false;
    }
    // This test accepts the name anywhere in the text, so "zena5" names a model called "zena"; the
    // element test below needs "zena" to stand alone between commas.
    if (DUVA_PMDL_INFO_CONTAINS == model->info_test) {
        return nullptr != strstr(info.value.data.string, model->name);
    }
    for (const std::string &e : elements(info.value.data.string)) {
        if (e == model->name) {
            return true;
        }
    }
    return false;
}

// Applies the model's kv_test to a comma-separated value. With DUVA_PMDL_KV_ELEMENT some element
// must equal the name; otherwise an element that begins with the name decides, and what follows
// the name is read as a release number.
bool kv_names_model(const duva_pmdl_model_t *model, const duva_kval_t *kv)
{
    if (nullptr == kv || nullptr == kv->key || !is_model_key(kv->key) || nullptr == kv->value ||
        DUVA_STRING != kv->value->type || nullptr == kv->value->data.string) {
        return false;
    }
    const std::string name(model->name);
    for (const std::string &e : elements(kv->value->data.string)) {
        if (DUVA_PMDL_KV_ELEMENT == model->kv_test) {
            if (e == name) {
                return true;
            }
            continue;
        }
        // An element shorter than the name, such as "ze" for "zena", differs here as well and is
        // passed over.
        if (0 != e.compare(0, name.size(), name)) {
            continue;
        }
        // The first element naming the model decides: the model itself, or
        // one of its releases from 5 on.
        if (e.size() == name.size()) {
            return true;
        }
        // For the name "zena", "zena5" reads 5 and matches, while "zena4" reads 4 and does not.
        // "zena4,zena5" is refused too, since the later element is not reached. A suffix that does
        // not start with a number reads as 0 and is refused.
        return 5 <= strtoul(e.c_str() + name.size(), nullptr, 10);
    }
    return false;
}

// Whether the model was served already in this call; otherwise notes it.
bool already_served(const duva_pmdl_model_t *model, char ***priors)
{
    // Only the length of this model's name is compared, so an earlier entry "zena5" counts as
    // serving "zena", but an earlier "zena" does not count for "zena5".
    const size_t n = strlen(model->name);
    for (char **p = *priors; nullptr != p && nullptr != *p; ++p) {
        if (0 == strncmp(*p, model->name, n)) {
            return true;
        }
    }
    (void) duva_argv_append_nosize(priors, model->name);
    return false;
}

// Appends a "duva.envar.set" entry; DUVA_ERR_OUT_OF_RESOURCE without memory.
duva_status_t add_envar(duva_list_t *ilist, const char *name, const char *value)
{
    const duva_status_t rc = duva_util_append_envar(ilist, name, value);
    return (DUVA_ERR_NOMEM == rc) ? DUVA_ERR_OUT_OF_RESOURCE : rc;
}

// Every entry of a parameter file as a variable of the model's library,
// then the marker that the file was looked for.
duva_status_t add_param_file(duva_list_t *ilist, const std::string &path, const char *marker)
{
    duva_list_t params;
    DUVA_CONSTRUCT(&params, duva_list_t);
    (void) duva_mca_base_parse_paramfile(path.c_str(), &params);
    // The parser's result is not used, so a file that could not be read does not by itself keep
    // the marker from being added.
    duva_status_t rc = DUVA_SUCCESS;
    duva_mca_base_var_file_value_t *fv;
    DUVA_LIST_FOREACH(fv, &params, duva_mca_base_var_file_value_t)
    {
        if (nullptr == fv->mbvfv_var) {
            continue;
        }
        // An entry foo with the value 1 is passed on as ZENA_MCA_foo with the value 1; an entry
        // without a value gets an empty string.
        const std::string name = std::string("ZENA_MCA_") + fv->mbvfv_var;
        rc = add_envar(ilist, name.c_str(), nullptr == fv->mbvfv_value ? "" : fv->mbvfv_value);
        if (DUVA_SUCCESS != rc) {
            break;
        }
    }
    // Released before rc is examined, so that the failure path frees the entries too. After a
    // failure the marker is not added.
    duva_list_release_and_destruct(&params);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    return add_envar(ilist, marker, "1");
}

// The user whose files count: the first "duva.euid" entry (any number
// type), or this process's effective user when it is missing or -1.
duva_status_t user_of(const duva_info_t info[], size_t ninfo, uid_t *uid)
{
    *uid = geteuid();
    for (size_t n = 0; n < ninfo; ++n) {
        if (0 != strcmp(info[n].key, DUVA_USERID)) {
            continue;
        }
        const duva_value_t &v = info[n].value;
        // The test relies on the number types lying between DUVA_SIZE and DUVA_DOUBLE in the type
        // numbering. It has to come before the switch, whose default branch reads the value as a
        // double.
        if (v.type < DUVA_SIZE || DUVA_DOUBLE < v.type) {
            return DUVA_ERR_BAD_PARAM;
        }
        long long id = 0;
        switch (v.type) {
        case DUVA_SIZE:
            id = static_cast<long long>(v.data.size);
            break;
        case DUVA_PID:
            id = v.data.pid;
            break;
        case DUVA_INT:
            id = v.data.integer;
            break;
        case DUVA_INT8:
            id = v.data.int8;
            break;
        case DUVA_INT16:
            id = v.data.int16;
            break;
        case DUVA_INT32:
            id = v.data.int32;
            break;
        case DUVA_INT64:
            id = v.data.int64;
            break;
        case DUVA_UINT:
            id = v.data.uint;
            break;
        case DUVA_UINT8:
            id = v.data.uint8;
            break;
        case DUVA_UINT16:
            id = v.data.uint16;
            break;
        case DUVA_UINT32:
            // Going through int32_t lets an unsigned -1 be recognised: 4294967295 becomes -1 and
            // so means that no user was given. Widened directly, it would stay 4294967295.
            id = static_cast<int32_t>(v.data.uint32);
            break;
        case DUVA_UINT64:
            id = static_cast<long long>(v.data.uint64);
            break;
        case DUVA_FLOAT:
            id = static_cast<long long>(v.data.fval);
            break;
        default:
            id = static_cast<long long>(v.data.dval);
            break;
        }
        if (-1 != id) {
            *uid = static_cast<uid_t>(id);
        }
        return DUVA_SUCCESS;
    }
    return DUVA_SUCCESS;
}

// Key-values fetched from the data store, released with the object.
struct Fetched {
    // Owns the fetched values, so a pointer obtained through fetch_one is good only while this
    // object lives.
    duva_list_t list;
    Fetched() { DUVA_CONSTRUCT(&list, duva_list_t); }
    ~Fetched() { duva_list_release_and_destruct(&list); }
    Fetched(const Fetched &) = delete;
    Fetched &operator=(const Fetched &) = delete;
};

// Fetches key for (nspace, rank) through this process's own data store,
// expecting exactly one value: DUVA_ERR_SILENT is passed on unreported,
// other failures and a count other than one are reported and returned.
// quiet leaves a fetch failure (not a wrong count) unreported.
duva_status_t fetch_one(const char *nspace, duva_rank_t rank, const char *key, duva_info_t *quals,
                        size_t nquals, Fetched &f, duva_value_t **value, bool quiet = false)
{
    // The store is the one attached to this process's own peer, whichever namespace is asked
    // about; that namespace travels in proc.
    duva_gds_base_module_t *gds =
        (nullptr == duva_globals.mypeer || nullptr == duva_globals.mypeer->nptr)
            ? nullptr
            : duva_globals.mypeer->nptr->gds;
    if (nullptr == gds || nullptr == gds->fetch) {
        // Not reported even when quiet is false, since no fetch took place.
        return DUVA_ERR_NOT_FOUND;
    }
    duva_proc_t proc;
    memset(&proc, 0, sizeof(proc));
    // snprintf cuts a name that is too long for the field and still ends it with a null character.
    snprintf(proc.nspace, sizeof(proc.nspace), "%s", nspace);
    proc.rank = rank;
    duva_status_t rc = gds->fetch(&proc, DUVA_SCOPE_UNDEF, true, key, quals, nquals, &f.list);
    if (DUVA_SUCCESS != rc) {
        if (DUVA_ERR_SILENT != rc && !quiet) {
            DUVA_ERROR_LOG(rc);
        }
        return rc;
    }
    // A successful fetch may still have brought nothing. Requiring exactly one item also
    // guarantees that the first item taken below exists.
    if (1 != duva_list_get_size(&f.list)) {
        DUVA_ERROR_LOG(DUVA_ERR_BAD_PARAM);
        return DUVA_ERR_BAD_PARAM;
    }
    // The cast relies on the list item standing at the start of duva_kval_t.
    auto *kv = reinterpret_cast<duva_kval_t *>(duva_list_get_first(&f.list));
    if (nullptr == kv->value) {
        DUVA_ERROR_LOG(DUVA_ERR_BAD_PARAM);
        return DUVA_ERR_BAD_PARAM;
    }
    *value = kv->value;
    return DUVA_SUCCESS;
}

// Fetches a number and converts it to 32 bits. A failed conversion is reported even when quiet is
// set, because quiet covers only the fetch itself.
duva_status_t fetch_u32(const char *nspace, duva_rank_t rank, const char *key, duva_info_t *quals,
                        size_t nquals, uint32_t *out, bool quiet = false)
{
    Fetched f;
    duva_value_t *v = nullptr;
    duva_status_t rc = fetch_one(nspace, rank, key, quals, nquals, f, &v, quiet);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    rc = duva_value_get_uint32(v, out);
    if (DUVA_SUCCESS != rc) {
        DUVA_ERROR_LOG(rc);
    }
    return rc;
}

// A value as text: strings as they are, numbers in decimal.
duva_status_t fetch_text(const char *nspace, duva_rank_t rank, const char *key, duva_info_t *quals,
                         size_t nquals, std::string *out)
{
    // The value belongs to f, so its text has to be copied into *out before this function returns.
    Fetched f;
    duva_value_t *v = nullptr;
    duva_status_t rc = fetch_one(nspace, rank, key, quals, nquals, f, &v);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    if (DUVA_STRING == v->type) {
        *out = (nullptr == v->data.string) ? "" : v->data.string;
        return DUVA_SUCCESS;
    }
    // Whatever is not a string has to convert to 32 bits: a rank of 3 becomes "3", and a value
    // that cannot be converted is an error.
    uint32_t n = 0;
    rc = duva_value_get_uint32(v, &n);
    if (DUVA_SUCCESS != rc) {
        DUVA_ERROR_LOG(rc);
        return rc;
    }
    *out = std::to_string(static_cast<unsigned long>(n));
    return DUVA_SUCCESS;
}

// The qualifiers that address one application's data.
struct AppQuals {
    duva_info_t q[2];
    explicit AppQuals(uint32_t appnum)
    {
        // Clearing both entries first leaves no field undefined beyond those set below.
        memset(q, 0, sizeof(q));
        snprintf(q[0].key, sizeof(q[0].key), "%s", DUVA_APP_INFO);
        q[0].value.type = DUVA_BOOL;
        q[0].value.data.flag = true;
        snprintf(q[1].key, sizeof(q[1].key), "%s", DUVA_APPNUM);
        q[1].value.type = DUVA_UINT32;
        q[1].value.data.uint32 = appnum;
    }
};

// key of every application, "%u" each, joined by blanks.
duva_status_t app_list(const char *nspace, uint32_t napps, const char *key, std::string *out)
{
    // Sizes of 4, 2 and 1 for applications 0, 1 and 2 give "4 2 1", so the position in the text is
    // the application number. No applications give an empty text. After a failure the text holds
    // only the applications read so far, and the callers return without using it.
    out->clear();
    for (uint32_t n = 0; n < napps; ++n) {
        AppQuals quals(n);
        uint32_t v = 0;
        duva_status_t rc = fetch_u32(nspace, DUVA_RANK_UNDEF, key, quals.q, 2, &v);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
        *out += (0 == n ? "" : " ") + std::to_string(v);
    }
    return DUVA_SUCCESS;
}

// Caches one job-level text of the namespace in its data store.
duva_status_t cache_job_text(duva_namespace_t *nptr, const char *key, const std::string &text)
{
    duva_gds_base_module_t *gds =
        (nullptr == duva_globals.mypeer || nullptr == duva_globals.mypeer->nptr)
            ? nullptr
            : duva_globals.mypeer->nptr->gds;
    if (nullptr == gds || nullptr == gds->cache_job_info) {
        return DUVA_ERR_NOT_FOUND;
    }
    duva_info_t info;
    memset(&info, 0, sizeof(info));
    snprintf(info.key, sizeof(info.key), "%s", key);
    info.value.type = DUVA_STRING;
    // The entry borrows the buffer of text instead of owning a copy, so it is not released here
    // and text has to outlive the call.
    info.value.data.string = const_cast<char *>(text.c_str());
    return gds->cache_job_info(nptr, &info, 1, nullptr);
}

// Fetches and stores the sizes before it turns to the leaders. If the second half fails,
// ZENA_APP_SIZES is already in the store without ZENA_FIRST_RANKS.
duva_status_t cache_app_lists(duva_namespace_t *nptr, uint32_t napps)
{
    std::string sizes;
    std::string leaders;
    duva_status_t rc = app_list(nptr->nspace, napps, DUVA_APP_SIZE, &sizes);
    if (DUVA_SUCCESS != rc ||
        DUVA_SUCCESS != (rc = cache_job_text(nptr, "ZENA_APP_SIZES", sizes)) ||
        DUVA_SUCCESS != (rc = app_list(nptr->nspace, napps, DUVA_APPLDR, &leaders))) {
        return rc;
    }
    return cache_job_text(nptr, "ZENA_FIRST_RANKS", leaders);
}

duva_status_t set_var(char ***env, const char *name, const std::string &value)
{
    return duva_setenv(name, value.c_str(), true, env);
}

// The number is written as it is, so kUnknown would come out as 4294967295; this is why the fork
// functions test local_size before passing it.
duva_status_t set_u32(char ***env, const char *name, uint32_t value)
{
    return set_var(env, name, std::to_string(value));
}

// Sets the variables one after another and stops at the first failure. Those set before it stay in
// env, so the caller must not take a failed environment for an untouched one.
duva_status_t fork_mpich(const Job &job, const duva_proc_t *proc, char ***env)
{
    duva_status_t rc;
    if (DUVA_SUCCESS != (rc = set_u32(env, "PMI_RANK", proc->rank)) ||
        DUVA_SUCCESS != (rc = set_u32(env, "PMI_SIZE", job.job_size))) {
        return rc;
    }
    // An unknown local size is left out rather than passed on as a number
    // no process could have.
    if (kUnknown != job.local_size &&
        DUVA_SUCCESS != (rc = set_u32(env, "MPI_LOCALNRANKS", job.local_size))) {
        return rc;
    }
    // The local rank differs for each process, so it is fetched at fork time and is not part of
    // the shared Job.
    std::string lrank;
    if (DUVA_SUCCESS !=
            (rc = fetch_text(proc->nspace, proc->rank, DUVA_LOCAL_RANK, nullptr, 0, &lrank)) ||
        DUVA_SUCCESS != (rc = set_var(env, "MPI_LOCALNRANKID", lrank))) {
        return rc;
    }
    // set_var takes a std::string, which must not be built from a null pointer.
    const char *host = (nullptr == duva_globals.hostname) ? "" : duva_globals.hostname;
    return set_var(env, "MPIR_CVAR_CH3_INTERFACE_HOSTNAME", host);
}

// Combines the sizes noted in the job with values fetched for this process and its application. As
// in fork_mpich, the first failure ends the work and leaves the earlier variables in env.
duva_status_t fork_zena(const Job &job, const duva_proc_t *proc, char ***env)
{
    duva_status_t rc;
    if (DUVA_SUCCESS != (rc = set_u32(env, "ZENA_UNIVERSE_SIZE", job.univ_size))) {
        return rc;
    }
    // The three names carry the same job size.
    for (const char *name : {"ZENA_COMM_WORLD_SIZE", "ZENA_WORLD_SIZE", "ZENA_MCA_num_procs"}) {
        if (DUVA_SUCCESS != (rc = set_u32(env, name, job.job_size))) {
            return rc;
        }
    }
    // An unknown local size is left out, as for every model.
    for (const char *name : {"ZENA_COMM_WORLD_LOCAL_SIZE", "ZENA_WORLD_LOCAL_SIZE"}) {
        if (kUnknown != job.local_size &&
            DUVA_SUCCESS != (rc = set_u32(env, name, job.local_size))) {
            return rc;
        }
    }
    if (DUVA_SUCCESS != (rc = set_u32(env, "ZENA_NUM_APP_CTX", job.num_apps))) {
        return rc;
    }
    // Reused for the fetches that follow, so each text has to be put into env before the next
    // fetch replaces it.
    std::string text;
    if (DUVA_SUCCESS !=
            (rc = fetch_text(proc->nspace, proc->rank, DUVA_PROCDIR, nullptr, 0, &text)) ||
        DUVA_SUCCESS != (rc = set_var(env, "ZENA_FILE_LOCATION", text))) {
        return rc;
    }
    // The application number comes from this process's globals, not from proc, and selects both
    // the working directory and the arguments below.
    AppQuals quals(duva_globals.appnum);
    if (DUVA_SUCCESS !=
            (rc = fetch_text(proc->nspace, DUVA_RANK_UNDEF, DUVA_WDIR, quals.q, 2, &text)) ||
        DUVA_SUCCESS != (rc = set_var(env, "ZENA_MCA_initial_wdir", text))) {
        return rc;
    }
    if (DUVA_SUCCESS !=
        (rc = fetch_text(proc->nspace, DUVA_RANK_UNDEF, DUVA_APP_ARGV, quals.q, 2, &text))) {
        return rc;
    }
    // For "./a.out -n 4" the blank is at index 7, which gives the command "./a.out" and the
    // arguments "-n 4". Without a blank, substr takes the whole text as the command and the
    // arguments are empty.
    const size_t blank = text.find(' ');
    const std::string command = text.substr(0, blank);
    const std::string rest = (std::string::npos == blank) ? "" : text.substr(blank + 1);
    if (DUVA_SUCCESS != (rc = set_var(env, "ZENA_COMMAND", command)) ||
        DUVA_SUCCESS != (rc = set_var(env, "ZENA_ARGV", rest))) {
        return rc;
    }
    // The machine type is optional: if uname fails or gives an empty name the variable is left
    // out, but a failure to set it still counts.
    struct utsname sys;
    if (0 == uname(&sys) && '\0' != sys.machine[0] &&
        DUVA_SUCCESS != (rc = set_var(env, "ZENA_MCA_cpu_type", sys.machine))) {
        return rc;
    }
    if (DUVA_SUCCESS != (rc = set_var(env, "ZENA_COMM_WORLD_RANK",
                                      std::to_string(static_cast<unsigned long>(proc->rank))))) {
        return rc;
    }
    for (auto [key, name] : {std::pair{DUVA_LOCAL_RANK, "ZENA_COMM_WORLD_LOCAL_RANK"},
                             std::pair{DUVA_NODE_RANK, "ZENA_COMM_WORLD_NODE_RANK"}}) {
        if (DUVA_SUCCESS != (rc = fetch_text(proc->nspace, proc->rank, key, nullptr, 0, &text)) ||
            DUVA_SUCCESS != (rc = set_var(env, name, text))) {
            return rc;
        }
    }
    // A job with one application ends here, so none of the variables below is set for it.
    if (1 == job.num_apps) {
        return DUVA_SUCCESS;
    }
    // Each fetch is followed by the set that uses its text, and the && and || chain keeps that
    // order. The last fetch is stored by the return statement.
    if (DUVA_SUCCESS != (rc = app_list(proc->nspace, job.num_apps, DUVA_APP_SIZE, &text)) ||
        DUVA_SUCCESS != (rc = set_var(env, "ZENA_APP_CTX_NUM_PROCS", text)) ||
        DUVA_SUCCESS != (rc = app_list(proc->nspace, job.num_apps, DUVA_APPLDR, &text)) ||
        DUVA_SUCCESS != (rc = set_var(env, "ZENA_FIRST_RANKS", text)) ||
        DUVA_SUCCESS !=
            (rc = fetch_text(proc->nspace, proc->rank, DUVA_REINCARNATION, nullptr, 0, &text))) {
        return rc;
    }
    return set_var(env, "ZENA_MCA_num_restarts", text);
}

} // namespace

extern "C" {

// Registers the include and exclude parameters and splits their texts into the lists that
// harvesting uses. The texts are given their defaults first, because registration receives the
// address of each field and may replace what it holds.
int duva_pmdl_model_register(duva_pmdl_model_t *model,
                             const duva_mca_base_component_t *component) noexcept
{
    model->include_text = const_cast<char *>(model->default_include);
    (void) duva_mca_base_component_var_register(
        component, "include_envars",
        "Comma-delimited list of envars to harvest ('*' and '?' supported)",
        DUVA_MCA_BASE_VAR_TYPE_STRING, nullptr, 0, DUVA_MCA_BASE_VAR_FLAG_NONE, DUVA_INFO_LVL_2,
        DUVA_MCA_BASE_VAR_SCOPE_LOCAL, &model->include_text);
    model->exclude_text = nullptr;
    (void) duva_mca_base_component_var_register(
        component, "exclude_envars",
        "Comma-delimited list of envars to exclude ('*' and '?' supported)",
        DUVA_MCA_BASE_VAR_TYPE_STRING, nullptr, 0, DUVA_MCA_BASE_VAR_FLAG_NONE, DUVA_INFO_LVL_2,
        DUVA_MCA_BASE_VAR_SCOPE_LOCAL, &model->exclude_text);
    // Lists from an earlier registration are released before they are replaced.
    duva_argv_free(model->include);
    duva_argv_free(model->exclude);
    // A null text gives a null list, which makes harvesting skip the environment altogether.
    model->include =
        (nullptr == model->include_text) ? nullptr : duva_argv_split(model->include_text, ',');
    model->exclude =
        (nullptr == model->exclude_text) ? nullptr : duva_argv_split(model->exclude_text, ',');
    return DUVA_SUCCESS;
}

int duva_pmdl_model_close(duva_pmdl_model_t *model) noexcept
{
    duva_argv_free(model->include);
    duva_argv_free(model->exclude);
    // Cleared so that a later registration, which frees whatever it finds here, does not free
    // these lists twice.
    model->include = nullptr;
    model->exclude = nullptr;
    return DUVA_SUCCESS;
}

// Calling it again keeps the existing state and its jobs. The nothrow form turns a failed
// allocation into a null pointer that can be answered with DUVA_ERR_NOMEM.
duva_status_t duva_pmdl_model_init(duva_pmdl_model_t *model) noexcept
{
    duva_output_verbose(2, out(), "pmdl: %s init", model->name);
    if (nullptr == model->state) {
        model->state = new (std::nothrow) State;
    }
    return (nullptr == model->state) ? DUVA_ERR_NOMEM : DUVA_SUCCESS;
}

// Drops the jobs together with their lock, so no other call on this model may still be running.
// Deleting a null state does nothing, which allows this after a failed init.
void duva_pmdl_model_finalize(duva_pmdl_model_t *model) noexcept
{
    delete state_of(model);
    model->state = nullptr;
}

// Serves the call only if an info entry names the model, no earlier module has served it, and the
// caller asked for environment setup. It then notes the job and fills ilist from the parameter
// files, if the model uses them, and from the environment.
duva_status_t duva_pmdl_model_harvest_envars(duva_pmdl_model_t *model, duva_namespace_t *nptr,
                                             const duva_info_t info[], size_t ninfo,
                                             duva_list_t *ilist, char ***priors) noexcept
{
    duva_output_verbose(2, out(), "pmdl:%s:harvest envars", model->name);
    if (nullptr == info) {
        return DUVA_ERR_TAKE_NEXT_OPTION;
    }
    // Both answers are gathered over the whole array, because the entries may come in either
    // order.
    bool ours = false;
    bool setup_env = false;
    for (size_t n = 0; n < ninfo; ++n) {
        ours = ours || info_names_model(model, info[n]);
        setup_env = setup_env || 0 == strcmp(info[n].key, DUVA_SETUP_APP_ENVARS);
    }
    // already_served also writes the name down, so it must run only after the model is known to be
    // named; otherwise a model that declines would block others of that name.
    if (!ours || already_served(model, priors)) {
        return DUVA_ERR_TAKE_NEXT_OPTION;
    }
    duva_output_verbose(2, out(), "pmdl:%s:harvest envars active", model->name);
    if (!setup_env) {
        duva_output_verbose(2, out(), "pmdl:%s:harvest envars: NO", model->name);
        return DUVA_ERR_TAKE_NEXT_OPTION;
    }
    // Noting the job here lets the later registration and fork calls find it even if namespace
    // setup did not name the model.
    if (nullptr != nptr && nullptr != nptr->nspace) {
        add_job(model, nptr->nspace);
    }
    duva_status_t rc;
    if (model->param_files) {
        // Without ZENAHOME both the system file and its marker are left out.
        if (const char *home = getenv("ZENAHOME"); nullptr != home) {
            rc = add_param_file(ilist, std::string(home) + "/etc/zenamp-mca-params.conf",
                                "KELO_SYS_PARAMS_GIVEN");
            if (DUVA_SUCCESS != rc) {
                return rc;
            }
        }
        uid_t uid = 0;
        // A user entry that is not a number ends the harvest with an error, after the system
        // file's entries have already been added.
        if (DUVA_SUCCESS != (rc = user_of(info, ninfo, &uid))) {
            return rc;
        }
        if (const char *dir = duva_home_directory(uid); nullptr != dir) {
            rc = add_param_file(ilist, std::string(dir) + "/.zenamp/mca-params.conf",
                                "KELO_USER_PARAMS_GIVEN");
            if (DUVA_SUCCESS != rc) {
                return rc;
            }
        }
    }
    // Without an include list nothing is taken from the environment, and the call still succeeds
    // with what the files gave.
    if (nullptr != model->include) {
        duva_output_verbose(2, out(), "pmdl: %s harvesting envars %s excluding %s", model->name,
                            nullptr == model->include_text ? "NONE" : model->include_text,
                            nullptr == model->exclude_text ? "NONE" : model->exclude_text);
        return duva_util_harvest_envars(model->include, model->exclude, ilist);
    }
    return DUVA_SUCCESS;
}

// Ties the namespace to the model when info names it. Registration and fork setup look for the job
// noted here.
duva_status_t duva_pmdl_model_setup_nspace(duva_pmdl_model_t *model, duva_namespace_t *nptr,
                                           duva_info_t *info) noexcept
{
    duva_output_verbose(
        2, out(), "pmdl:%s: setup nspace for nspace %s with %s", model->name,
        (nullptr == nptr || nullptr == nptr->nspace) ? "NULL" : nptr->nspace,
        (nullptr == info || DUVA_STRING != info->value.type || nullptr == info->value.data.string)
            ? "NULL"
            : info->value.data.string);
    if (nullptr == info || nullptr == nptr || nullptr == nptr->nspace ||
        !info_names_model(model, *info)) {
        return DUVA_ERR_TAKE_NEXT_OPTION;
    }
    // Repeating the call for the same namespace adds no second job.
    add_job(model, nptr->nspace);
    return DUVA_SUCCESS;
}

// Does the same for a key-value pair, but recognises the model by kv_test instead of info_test.
duva_status_t duva_pmdl_model_setup_nspace_kv(duva_pmdl_model_t *model, duva_namespace_t *nptr,
                                              duva_kval_t *kv) noexcept
{
    duva_output_verbose(2, out(), "pmdl:%s: setup nspace_kv for nspace %s with %s", model->name,
                        (nullptr == nptr || nullptr == nptr->nspace) ? "NULL" : nptr->nspace,
                        (nullptr == kv || nullptr == kv->value || DUVA_STRING != kv->value->type ||
                         nullptr == kv->value->data.string)
                            ? "NULL"
                            : kv->value->data.string);
    // The namespace is tested first, since add_job reads its name without a test of its own.
    if (nullptr == nptr || nullptr == nptr->nspace || !kv_names_model(model, kv)) {
        return DUVA_ERR_TAKE_NEXT_OPTION;
    }
    add_job(model, nptr->nspace);
    return DUVA_SUCCESS;
}

// Completes the sizes of a noted job and, for several applications, caches the per-application
// lists. Works on a copy in three steps: copy under the lock, fetch without it, write back under
// it. Values known from an earlier call are not fetched again.
duva_status_t duva_pmdl_model_register_nspace(duva_pmdl_model_t *model,
                                              duva_namespace_t *nptr) noexcept
{
    const char *name = (nullptr == nptr || nullptr == nptr->nspace) ? "" : nptr->nspace;
    duva_output_verbose(2, out(), "pmdl:%s: register_nspace for %s", model->name, name);
    State *s = state_of(model);
    Job job;
    {
        std::lock_guard<std::mutex> guard(s->lock);
        Job *j = (nullptr == nptr) ? nullptr : find_job(s, name);
        if (nullptr == j) {
            return DUVA_ERR_TAKE_NEXT_OPTION;
        }
        job = *j;
    }
    // The values are fetched without the lock (the data store may take a
    // while) and written back at the end, also after a failure, so that
    // what was learnt is kept.
    auto write_back = [&](duva_status_t rc) {
        std::lock_guard<std::mutex> guard(s->lock);
        // The job is looked up afresh because it may have been deregistered during the fetches;
        // the values are then dropped.
        if (Job *j = find_job(s, name); nullptr != j) {
            j->univ_size = job.univ_size;
            j->job_size = job.job_size;
            j->local_size = job.local_size;
            j->num_apps = job.num_apps;
            j->collected = job.collected;
        }
        return rc;
    };
    duva_status_t rc;
    if (DUVA_PMDL_SIZES_APPS_ONLY == model->sizes) {
        if (!job.collected) {
            if (DUVA_SUCCESS != (rc = fetch_u32(name, DUVA_RANK_WILDCARD, DUVA_JOB_NUM_APPS,
                                                nullptr, 0, &job.num_apps))) {
                return write_back(rc);
            }
            job.collected = true;
        }
        // The lists are cached on every registration, even when the number of applications was
        // already known. A single application needs none.
        if (1 != job.num_apps && DUVA_SUCCESS != (rc = cache_app_lists(nptr, job.num_apps))) {
            return write_back(rc);
        }
        return write_back(DUVA_SUCCESS);
    }
    // Pairs each key with the field it fills, in the order in which the values are fetched. With
    // the universe size known and the other two unknown, only those two are asked for.
    for (auto [key, field] :
         {std::pair{DUVA_UNIV_SIZE, &Job::univ_size}, std::pair{DUVA_JOB_SIZE, &Job::job_size},
          std::pair{DUVA_JOB_NUM_APPS, &Job::num_apps}}) {
        if (kUnknown == job.*field && DUVA_SUCCESS != (rc = fetch_u32(name, DUVA_RANK_WILDCARD, key,
                                                                      nullptr, 0, &(job.*field)))) {
            // Puts the marker back, so that nothing left by a failed conversion is later taken for
            // a fetched value.
            job.*field = kUnknown;
            return write_back(rc);
        }
    }
    if (kUnknown == job.local_size) {
        // Fetched into a separate variable so that a failure leaves the job's field unknown. The
        // fetch is quiet because a missing local size is tolerated, and fork setup then leaves its
        // variables out.
        uint32_t local = kUnknown;
        rc = fetch_u32(name, DUVA_RANK_WILDCARD, DUVA_LOCAL_SIZE, nullptr, 0, &local, true);
        // A wrong count or a missing value is a real error, unlike a size that is simply not
        // there.
        if (DUVA_ERR_BAD_PARAM == rc) {
            return write_back(rc);
        }
        if (DUVA_SUCCESS == rc) {
            job.local_size = local;
        } else if (DUVA_PMDL_SIZES_NO_APPS == model->sizes) {
            return write_back(DUVA_SUCCESS);
        }
    }
    // Both cases need no per-application lists. Beyond this point num_apps is known, since the
    // loop above returns when it cannot be fetched.
    if (DUVA_PMDL_SIZES_NO_APPS == model->sizes || 1 == job.num_apps) {
        return write_back(DUVA_SUCCESS);
    }
    return write_back(cache_app_lists(nptr, job.num_apps));
}

// Builds the environment of one process from its job. The sizes are used as registration left
// them, so that call should come first; only values particular to the process or application are
// fetched here.
duva_status_t duva_pmdl_model_setup_fork(duva_pmdl_model_t *model, const duva_proc_t *proc,
                                         char ***env, char ***priors) noexcept
{
    // Tested before already_served, so that a model without fork support does not enter its name
    // in priors.
    if (DUVA_PMDL_FORK_NONE == model->fork) {
        return DUVA_ERR_TAKE_NEXT_OPTION;
    }
    duva_output_verbose(2, out(), "pmdl:%s: setup fork for %s", model->name,
                        (nullptr == proc) ? "NULL" : proc->nspace);
    // The null test has to stay in front, because a call without a process should not mark the
    // model as served.
    if (nullptr == proc || already_served(model, priors)) {
        return DUVA_ERR_TAKE_NEXT_OPTION;
    }
    Job job;
    {
        State *s = state_of(model);
        std::lock_guard<std::mutex> guard(s->lock);
        Job *j = find_job(s, proc->nspace);
        if (nullptr == j) {
            return DUVA_ERR_TAKE_NEXT_OPTION;
        }
        // Copied so that the fetches and the building of the environment run without the lock.
        job = *j;
    }
    return (DUVA_PMDL_FORK_MPICH == model->fork) ? fork_mpich(job, proc, env)
                                                 : fork_zena(job, proc, env);
}

// Forgets the job with its fetched sizes; if the namespace is set up again, its values start
// unknown. A null state is accepted, so this may also come after finalize.
void duva_pmdl_model_deregister_nspace(duva_pmdl_model_t *model, duva_namespace_t *nptr) noexcept
{
    if (nullptr == nptr || nullptr == nptr->nspace || nullptr == model->state) {
        return;
    }
    State *s = state_of(model);
    std::lock_guard<std::mutex> guard(s->lock);
    for (auto it = s->jobs.begin(); it != s->jobs.end(); ++it) {
        if (same_nspace(it->nspace, nptr->nspace)) {
            s->jobs.erase(it);
            // Returns at once because erase makes the iterator invalid, and add_job lists a
            // namespace only once.
            return;
        }
    }
}

// The answer holds only for the moment of the call, as the lock is released on return. An empty
// nspace gives true as soon as one job is listed, and a null one must not be passed, because the
// comparison reads its first character.
bool duva_pmdl_model_has_job(duva_pmdl_model_t *model, const char *nspace) noexcept
{
    if (nullptr == model->state) {
        return false;
    }
    State *s = state_of(model);
    std::lock_guard<std::mutex> guard(s->lock);
    return nullptr != find_job(s, nspace);
}

} // extern "C"
