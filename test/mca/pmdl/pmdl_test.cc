// The programming-model components: how each recognises its jobs, what it
// harvests for a launch, and what a child of its job finds in its
// environment after the server registered the job.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "duva_server.h"
#include "include/duva_globals.h"
#include "mca/bfrops/bfrops_types.h"
#include "mca/pmdl/base/base.h"
#include "mca/pmdl/base/pmdl_base_model.h"
#include "mca/pmdl/mpich/pmdl_mpich.h"
#include "mca/pmdl/oshmem/pmdl_oshmem.h"
#include "mca/pmdl/zena/pmdl_zena.h"
#include "support/progress_shift.h"
#include "support/scratch_dir.h"
#include "util/argv.h"

namespace
{

using duva_test::on_progress_thread;

// The info returned here is a plain struct, so copying it copies the pointer to its string as
// well. Just one of the copies may be given to duva_value_destruct; Infos does that for a whole
// list, and single infos are destructed by hand.
duva_info_t info_str(const char *key, const char *v)
{
    duva_info_t i;
    // snprintf writes the key only up to its terminator, and loading a value fills one member of a
    // union. Clearing the whole struct first leaves no indeterminate bytes in the rest.
    memset(&i, 0, sizeof(i));
    snprintf(i.key, sizeof(i.key), "%s", key);
    duva_value_load(&i.value, v, DUVA_STRING);
    return i;
}

duva_info_t info_u32(const char *key, uint32_t v)
{
    // As in info_str, but a number is handed to duva_value_load by its address, while a string is
    // handed over as the pointer itself.
    duva_info_t i;
    memset(&i, 0, sizeof(i));
    snprintf(i.key, sizeof(i.key), "%s", key);
    duva_value_load(&i.value, &v, DUVA_UINT32);
    return i;
}

// The type and flag are set directly, without duva_value_load. The value holds no pointer, so
// nothing in it needs releasing.
duva_info_t info_flag(const char *key)
{
    duva_info_t i;
    memset(&i, 0, sizeof(i));
    snprintf(i.key, sizeof(i.key), "%s", key);
    i.value.type = DUVA_BOOL;
    i.value.data.flag = true;
    return i;
}

// An info whose value is an array of infos (the array is moved in).
duva_info_t info_array(const char *key, std::vector<duva_info_t> items)
{
    duva_info_t i;
    memset(&i, 0, sizeof(i));
    snprintf(i.key, sizeof(i.key), "%s", key);
    // memcpy copies the infos together with the pointers inside them. The vector then frees only
    // its own storage, so the strings belong to the new array, and the caller must not destruct
    // the items it passed in.
    auto *arr = static_cast<duva_info_t *>(calloc(items.size(), sizeof(duva_info_t)));
    memcpy(arr, items.data(), items.size() * sizeof(duva_info_t));
    auto *da = static_cast<duva_data_array_t *>(calloc(1, sizeof(duva_data_array_t)));
    // The type says what the elements are, and size counts elements, not bytes.
    da->type = DUVA_INFO;
    da->size = items.size();
    da->array = arr;
    i.value.type = DUVA_DATA_ARRAY;
    i.value.data.darray = da;
    return i;
}

// Owns the values of a list of infos and destructs them when the scope ends, also when an ASSERT
// leaves the test early. Tests pass on info.v by reference or pointer: a copied Infos would
// destruct the same values a second time.
struct Infos {
    std::vector<duva_info_t> v;
    Infos(std::initializer_list<duva_info_t> l) : v(l) {}
    ~Infos()
    {
        for (duva_info_t &i : v) {
            duva_value_destruct(&i.value);
        }
    }
};

// A namespace record for the model-level tests.
struct Nspace {
    duva_namespace_t *ns;
    explicit Nspace(const char *name)
    {
        // The wrapper holds the reference that DUVA_NEW gives and drops it in its destructor, so
        // the record outlives every model call made within the same scope.
        ns = DUVA_NEW(duva_namespace_t);
        ns->nspace = strdup(name);
    }
    ~Nspace() { DUVA_RELEASE(ns); }
};

// The environment variables a harvest put on the list, as name -> value.
std::map<std::string, std::string> envars_of(duva_list_t *list)
{
    std::map<std::string, std::string> out;
    duva_kval_t *kv;
    DUVA_LIST_FOREACH(kv, list, duva_kval_t)
    {
        // Entries without a value or of another type are passed over. A name that occurs twice
        // keeps its last value, so the map can be smaller than the list, never larger.
        if (nullptr != kv->value && DUVA_ENVAR == kv->value->type) {
            out[kv->value->data.envar.envar] = kv->value->data.envar.value;
        }
    }
    return out;
}

struct Model {
    const char *name;
    duva_pmdl_model_t *model;
};

// Each row runs the full cycle of init, set-up, deregister and finalize, so no row sees a job left
// by the one before. The rows pin down two ways of matching. In a stored key-value, "mpich,zena5"
// passes over mpich and accepts zena5, while "zena4,zena" stops at zena4. In a job attribute, zena
// and mpich accept any text containing their name, whereas oshmem takes "zena,oshmem" but not
// "oshmemx".
TEST(PmdlModels, EachRecognisesItsJobsByTheirModelAttribute)
{
    const struct {
        duva_pmdl_model_t *model;
        const char *value;
        bool as_info; // a job attribute (else a stored key-value)
        bool recognised;
    } cases[] = {
        {&duva_pmdl_zena_model, "zena", false, true},
        {&duva_pmdl_zena_model, "zena5", false, true},
        {&duva_pmdl_zena_model, "zena12", false, true},
        {&duva_pmdl_zena_model, "zena4", false, false},
        {&duva_pmdl_zena_model, "mpich,zena5", false, true},
        {&duva_pmdl_zena_model, "zena4,zena", false, false}, // the first naming it decides
        {&duva_pmdl_zena_model, "openzena", true, true},     // contained in the text
        {&duva_pmdl_zena_model, "mpich", true, false},
        {&duva_pmdl_mpich_model, "mpich", false, true},
        {&duva_pmdl_mpich_model, "mpich4", false, false},
        {&duva_pmdl_mpich_model, "zena,mpich", false, true},
        {&duva_pmdl_mpich_model, "mpich4", true, true},
        {&duva_pmdl_oshmem_model, "oshmem", true, true},
        {&duva_pmdl_oshmem_model, "zena,oshmem", true, true},
        {&duva_pmdl_oshmem_model, "oshmemx", true, false},
        {&duva_pmdl_oshmem_model, "oshmem5", false, true},
        {&duva_pmdl_oshmem_model, "oshmem4", false, false},
    };
    for (const auto &c : cases) {
        // A failure inside the loop would otherwise name only the line; this adds the row, for
        // example "zena zena4 kv".
        SCOPED_TRACE(std::string(c.model->name) + " " + c.value + (c.as_info ? " info" : " kv"));
        ASSERT_EQ(DUVA_SUCCESS, duva_pmdl_model_init(c.model));
        Nspace ns("job-1");
        duva_status_t rc;
        if (c.as_info) {
            // The two forms arrive under different keys: the job attribute is duva.pgm.model, the
            // stored key-value duva.pers.
            duva_info_t info = info_str("duva.pgm.model", c.value);
            rc = duva_pmdl_model_setup_nspace(c.model, ns.ns, &info);
            duva_value_destruct(&info.value);
        } else {
            auto *kv = DUVA_NEW(duva_kval_t);
            kv->key = strdup("duva.pers");
            kv->value = static_cast<duva_value_t *>(calloc(1, sizeof(duva_value_t)));
            duva_value_load(kv->value, c.value, DUVA_STRING);
            rc = duva_pmdl_model_setup_nspace_kv(c.model, ns.ns, kv);
            // The attribute is released before the checks, so what the model remembers of the job
            // must not point into it.
            DUVA_RELEASE(kv);
        }
        // Not recognising a job is no error: DUVA_ERR_TAKE_NEXT_OPTION leaves it to another model.
        EXPECT_EQ(c.recognised ? DUVA_SUCCESS : DUVA_ERR_TAKE_NEXT_OPTION, rc);
        EXPECT_EQ(c.recognised, duva_pmdl_model_has_job(c.model, "job-1"));
        // This also runs for jobs the model has refused, such as the "zena4" row, so deregistering
        // an unknown namespace has to be harmless.
        duva_pmdl_model_deregister_nspace(c.model, ns.ns);
        EXPECT_FALSE(duva_pmdl_model_has_job(c.model, "job-1"));
        duva_pmdl_model_finalize(c.model);
    }
}

// Runs the zena model's harvest directly, without a server. HOME and ZENAHOME point at scratch
// directories, so parameter files of the machine running the tests cannot slip into the results.
// list_ and priors_ last for a whole test, so a second harvest sees what the first left in them.
class ZenaHarvest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The last argument makes setenv overwrite, so values from the tester's own shell do not
        // win.
        setenv("HOME", home_.path().c_str(), 1);
        setenv("ZENAHOME", zena_.path().c_str(), 1);
        setenv("ZENA_SOME_SETTING", "on", 1);
        ASSERT_EQ(DUVA_SUCCESS, duva_pmdl_model_init(&duva_pmdl_zena_model));
        // One pattern, split into a list of one. It is what makes ZENA_SOME_SETTING part of the
        // harvest.
        duva_pmdl_zena_model.include = duva_argv_split("ZENA_*", ',');
        DUVA_CONSTRUCT(&list_, duva_list_t);
    }

    void TearDown() override
    {
        duva_list_release_and_destruct(&list_);
        duva_argv_free(priors_);
        duva_pmdl_model_close(&duva_pmdl_zena_model);
        duva_pmdl_model_finalize(&duva_pmdl_zena_model);
    }

    // Appends the variables to list_ and notes the served model in priors_. Without a namespace
    // record the harvest still works.
    duva_status_t harvest(const std::vector<duva_info_t> &info, duva_namespace_t *ns = nullptr)
    {
        return duva_pmdl_model_harvest_envars(&duva_pmdl_zena_model, ns, info.data(), info.size(),
                                              &list_, &priors_);
    }

    duva_test::ScratchDir home_;
    duva_test::ScratchDir zena_;
    duva_list_t list_;
    char **priors_ = nullptr;
};

TEST_F(ZenaHarvest, ParameterFilesAndMatchingVariablesArePassedOn)
{
    zena_.make_dir("etc");
    // The system file is looked for under ZENAHOME and the user file under HOME. A line "btl =
    // tcp,self" becomes ZENA_MCA_btl with the value "tcp,self": the blanks round the equals sign
    // go, the comma stays, and the comment line yields nothing.
    zena_.write_file("etc/zenamp-mca-params.conf", "btl = tcp,self\n# a comment\n");
    home_.make_dir(".zenamp");
    home_.write_file(".zenamp/mca-params.conf", "mpi_leave_pinned = 1\n");
    Infos info = {info_str("duva.pgm.model", "zena"), info_flag("duva.setup.env")};
    Nspace ns("job-z");
    ASSERT_EQ(DUVA_SUCCESS, harvest(info.v, ns.ns));
    std::map<std::string, std::string> vars = envars_of(&list_);
    // operator[] gives an empty string for a name that was not harvested, so a missing variable
    // fails the comparison instead of ending the program.
    EXPECT_EQ("tcp,self", vars["ZENA_MCA_btl"]);
    EXPECT_EQ("1", vars["ZENA_MCA_mpi_leave_pinned"]);
    EXPECT_EQ("1", vars["KELO_SYS_PARAMS_GIVEN"]);
    EXPECT_EQ("1", vars["KELO_USER_PARAMS_GIVEN"]);
    EXPECT_EQ("on", vars["ZENA_SOME_SETTING"]);
    // Given a namespace record, the harvest also makes the job one of the model's, as setting up
    // the namespace does.
    EXPECT_TRUE(duva_pmdl_model_has_job(&duva_pmdl_zena_model, "job-z"));

    // Within the same call the model is served once.
    const size_t n = duva_list_get_size(&list_);
    // priors_ was kept from the first harvest and now names zena, which is why the same request is
    // turned down. The unchanged list size shows that the refusal adds nothing.
    EXPECT_EQ(DUVA_ERR_TAKE_NEXT_OPTION, harvest(info.v));
    EXPECT_EQ(n, duva_list_get_size(&list_));
}

TEST_F(ZenaHarvest, AMissingSystemFileStillMarksTheParametersGiven)
{
    // Neither scratch directory holds a file here. The marker is set all the same, while no
    // parameter appears.
    Infos info = {info_str("duva.pgm.model", "zena"), info_flag("duva.setup.env")};
    ASSERT_EQ(DUVA_SUCCESS, harvest(info.v));
    std::map<std::string, std::string> vars = envars_of(&list_);
    EXPECT_EQ("1", vars["KELO_SYS_PARAMS_GIVEN"]);
    EXPECT_EQ(0u, vars.count("ZENA_MCA_btl"));
}

TEST_F(ZenaHarvest, DeclinesOtherJobsAndRefusesAUserThatIsNoNumber)
{
    Infos other = {info_str("duva.pgm.model", "mpich"), info_flag("duva.setup.env")};
    EXPECT_EQ(DUVA_ERR_TAKE_NEXT_OPTION, harvest(other.v));
    // Emptied between attempts, so that each refusal comes from the attribute being tried and not
    // from a model noted as served earlier.
    duva_argv_free(priors_);
    priors_ = nullptr;
    // The right model alone is not enough: without duva.setup.env nothing is harvested.
    Infos no_setup = {info_str("duva.pgm.model", "zena")};
    EXPECT_EQ(DUVA_ERR_TAKE_NEXT_OPTION, harvest(no_setup.v));
    duva_argv_free(priors_);
    priors_ = nullptr;
    // The model and the request both fit, so the harvest goes on to read duva.euid. Text that is
    // no number there is a real error, not a reason to try the next model.
    Infos bad_user = {info_str("duva.pgm.model", "zena"), info_flag("duva.setup.env"),
                      info_str("duva.euid", "root")};
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, harvest(bad_user.v));
    // The difference is zero only if every entry left on the list is a variable and no name occurs
    // twice.
    EXPECT_EQ(0u, duva_list_get_size(&list_) - envars_of(&list_).size());
}

// A server with registered jobs; children's environments from its fork
// set-up.
class ModelJobs : public ::testing::Test
{
  protected:
    // The server reads its directories when it starts, so they are set here, ahead of start().
    // Starting is a separate step so that a test can first set further variables, as the one
    // without modules does.
    void SetUp() override
    {
        setenv("DUVA_SYSTEM_TMPDIR", dir_.path().c_str(), 1);
        setenv("DUVA_SERVER_TMPDIR", dir_.path().c_str(), 1);
    }

    void start()
    {
        // If this fails, started_ stays false and TearDown does not finalize a server that never
        // came up.
        ASSERT_EQ(DUVA_SUCCESS, DUVa_server_init(nullptr, nullptr, 0));
        started_ = true;
    }

    void TearDown() override
    {
        if (started_) {
            (void) DUVa_server_finalize();
        }
    }

    std::map<std::string, std::string> child_env(const char *nspace, duva_rank_t rank,
                                                 duva_status_t *status)
    {
        // A single null slot is an empty environment, so everything in the result was put there by
        // the fork set-up. It comes from the heap and goes in by address because the set-up has to
        // grow it.
        char **env = static_cast<char **>(calloc(1, sizeof(char *)));
        duva_proc_t p;
        memset(&p, 0, sizeof(p));
        snprintf(p.nspace, sizeof(p.nspace), "%s", nspace);
        p.rank = rank;
        *status = DUVa_server_setup_fork(&p, &env);
        std::map<std::string, std::string> out;
        // The entries are read whatever the status was, which lets a test look at what a failed
        // set-up had already placed.
        for (char **e = env; nullptr != *e; ++e) {
            std::string s(*e);
            // Only the first equals sign divides, so "A=b=c" gives the name A and the value "b=c".
            out[s.substr(0, s.find('='))] = s.substr(s.find('=') + 1);
            free(*e);
        }
        free(env);
        return out;
    }

    duva_test::ScratchDir dir_;
    bool started_ = false;
};

TEST_F(ModelJobs, MpichChildrenGetTheirRankSizeAndLocalRanks)
{
    start();
    // All three ranks sit on the one node, nodeA, so each local rank equals the rank and the local
    // size equals the job size.
    Infos job = {info_str("duva.pgm.model", "mpich"), info_u32("duva.job.size", 3),
                 info_u32("duva.univ.size", 3),       info_u32("duva.job.napps", 1),
                 info_str("duva.nmap", "raw:nodeA"),  info_str("duva.pmap", "raw:0,1,2"),
                 info_u32("duva.local.size", 3)};
    // Without a callback the registration completes within the call and says so with
    // DUVA_OPERATION_SUCCEEDED, not DUVA_SUCCESS.
    ASSERT_EQ(
        DUVA_OPERATION_SUCCEEDED,
        DUVa_server_register_nspace("job-m", 3, job.v.data(), job.v.size(), nullptr, nullptr));
    for (duva_rank_t r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        duva_status_t rc;
        std::map<std::string, std::string> env = child_env("job-m", r, &rc);
        ASSERT_EQ(DUVA_SUCCESS, rc);
        EXPECT_EQ(std::to_string(r), env["PMI_RANK"]);
        EXPECT_EQ("3", env["PMI_SIZE"]);
        EXPECT_EQ("3", env["MPI_LOCALNRANKS"]);
        EXPECT_EQ(std::to_string(r), env["MPI_LOCALNRANKID"]);
        EXPECT_EQ(duva_globals.hostname, env["MPIR_CVAR_CH3_INTERFACE_HOSTNAME"]);
        EXPECT_EQ(0u, env.count("ZENA_COMM_WORLD_SIZE")) << "only the job's own model";
    }
    // A job of no model gets none of its variables.
    Infos plain = {info_u32("duva.job.size", 1)};
    ASSERT_EQ(
        DUVA_OPERATION_SUCCEEDED,
        DUVa_server_register_nspace("job-p", 1, plain.v.data(), plain.v.size(), nullptr, nullptr));
    duva_status_t rc;
    EXPECT_EQ(0u, child_env("job-p", 0, &rc).count("PMI_RANK"));
    EXPECT_EQ(DUVA_SUCCESS, rc);
    // Deregistered, the job's children are no longer its model's.
    DUVa_server_deregister_nspace("job-m", nullptr, nullptr);
    // The status is left unchecked here: only the absence of the model's variables matters for a
    // job that is gone.
    EXPECT_EQ(0u, child_env("job-m", 0, &rc).count("PMI_RANK"));
}

// An unknown size held as a 32-bit number with all bits set would reach the child as 4294967295.
// The test wants the variable absent instead, with the rank and job size still in place.
TEST_F(ModelJobs, UnknownLocalSizeIsLeftUnsetNotAllOnes)
{
    start();
    // No local size and no map: registration still succeeds.
    Infos job = {info_str("duva.pgm.model", "mpich"), info_u32("duva.job.size", 4),
                 info_u32("duva.univ.size", 4), info_u32("duva.job.napps", 1)};
    ASSERT_EQ(
        DUVA_OPERATION_SUCCEEDED,
        DUVa_server_register_nspace("job-u", 4, job.v.data(), job.v.size(), nullptr, nullptr));
    duva_status_t rc;
    std::map<std::string, std::string> env = child_env("job-u", 1, &rc);
    EXPECT_EQ("1", env["PMI_RANK"]);
    EXPECT_EQ("4", env["PMI_SIZE"]);
    EXPECT_EQ(0u, env.count("MPI_LOCALNRANKS"));
    // Its local rank is unknown as well: the set-up reports that.
    EXPECT_NE(DUVA_SUCCESS, rc);
}

TEST_F(ModelJobs, RegistrationFailsWhenTheJobSizeIsMissing)
{
    start();
    // The list lacks only duva.job.size. The 4 passed as the call's second argument does not stand
    // in for it.
    Infos job = {info_str("duva.pgm.model", "mpich"), info_u32("duva.univ.size", 4),
                 info_u32("duva.job.napps", 1)};
    EXPECT_NE(
        DUVA_OPERATION_SUCCEEDED,
        DUVa_server_register_nspace("job-x", 4, job.v.data(), job.v.size(), nullptr, nullptr));
}

// A zena job of napps applications, with everything its children read.
std::vector<duva_info_t> zena_job(uint32_t napps, bool restarts)
{
    // Each application has two processes. With napps 2 the job has size 4 and ranks 0 to 3, and
    // the applications start at ranks 0 and 2. The caller owns the returned infos and must
    // destruct each value once.
    std::vector<duva_info_t> job = {info_str("duva.pgm.model", "zena5"),
                                    info_u32("duva.job.size", 2 * napps),
                                    info_u32("duva.univ.size", 2 * napps),
                                    info_u32("duva.job.napps", napps),
                                    info_str("duva.nmap", "raw:nodeA"),
                                    info_str("duva.pmap", 1 == napps ? "raw:0,1" : "raw:0,1,2,3"),
                                    info_u32("duva.local.size", 2 * napps)};
    for (uint32_t a = 0; a < napps; ++a) {
        // One array per application, all under the same key, so the order and number of these
        // entries carry meaning.
        job.push_back(info_array("duva.app.arr",
                                 {info_u32("duva.appnum", a), info_str("duva.wdir", "/work/dir"),
                                  info_str("duva.app.argv", "prog -x 1"),
                                  info_u32("duva.app.size", 2), info_u32("duva.aldr", 2 * a)}));
    }
    duva_info_t rank = info_u32("duva.rank", 0);
    // Rank 0 is all zero bits in a value that was cleared beforehand, so changing the type tag is
    // enough.
    rank.value.type = DUVA_PROC_RANK;
    // Only rank 0 gets process data, so the tests ask for the environment of that child alone.
    std::vector<duva_info_t> pdata = {rank, info_str("duva.pdir", "/tmp/p0"),
                                      info_u32("duva.lrank", 0), info_u32("duva.nrank", 0)};
    if (restarts) {
        pdata.push_back(info_u32("duva.reinc", 3));
    }
    job.push_back(info_array("duva.pdata", pdata));
    return job;
}

TEST_F(ModelJobs, ZenaChildrenOfOneApplicationNeedNoRestartCount)
{
    start();
    std::vector<duva_info_t> job = zena_job(1, false);
    ASSERT_EQ(DUVA_OPERATION_SUCCEEDED,
              DUVa_server_register_nspace("job-z", 2, job.data(), job.size(), nullptr, nullptr));
    duva_status_t rc;
    std::map<std::string, std::string> env = child_env("job-z", 0, &rc);
    EXPECT_EQ(DUVA_SUCCESS, rc);
    EXPECT_EQ("2", env["ZENA_COMM_WORLD_SIZE"]);
    EXPECT_EQ("2", env["ZENA_WORLD_LOCAL_SIZE"]);
    EXPECT_EQ("1", env["ZENA_NUM_APP_CTX"]);
    EXPECT_EQ("/tmp/p0", env["ZENA_FILE_LOCATION"]);
    EXPECT_EQ("/work/dir", env["ZENA_MCA_initial_wdir"]);
    // "prog -x 1" is divided at the first word: the command is "prog" and the arguments are "-x
    // 1".
    EXPECT_EQ("prog", env["ZENA_COMMAND"]);
    EXPECT_EQ("-x 1", env["ZENA_ARGV"]);
    EXPECT_EQ("0", env["ZENA_COMM_WORLD_RANK"]);
    EXPECT_EQ("0", env["ZENA_COMM_WORLD_LOCAL_RANK"]);
    // The first three are set only for a job of several applications, which is why the missing
    // restart count does no harm here. The last belongs to the mpich model.
    for (const char *absent :
         {"ZENA_APP_CTX_NUM_PROCS", "ZENA_FIRST_RANKS", "ZENA_MCA_num_restarts", "PMI_RANK"}) {
        EXPECT_EQ(0u, env.count(absent)) << absent;
    }
    // This job is a bare vector without an Infos to own it, so its values are destructed by hand
    // once the server calls are over.
    for (duva_info_t &i : job) {
        duva_value_destruct(&i.value);
    }
}

TEST_F(ModelJobs, ZenaChildrenOfTwoApplicationsNeedTheRestartCount)
{
    start();
    for (bool restarts : {true, false}) {
        SCOPED_TRACE(restarts);
        // Both jobs are registered with the same running server, so they need different names.
        const char *ns = restarts ? "job-r" : "job-n";
        std::vector<duva_info_t> job = zena_job(2, restarts);
        ASSERT_EQ(DUVA_OPERATION_SUCCEEDED,
                  DUVa_server_register_nspace(ns, 4, job.data(), job.size(), nullptr, nullptr));
        duva_status_t rc;
        std::map<std::string, std::string> env = child_env(ns, 0, &rc);
        // Two processes in each application give "2 2"; the first ranks 0 and 2 come from
        // duva.aldr.
        EXPECT_EQ("2 2", env["ZENA_APP_CTX_NUM_PROCS"]);
        EXPECT_EQ("0 2", env["ZENA_FIRST_RANKS"]);
        if (restarts) {
            EXPECT_EQ(DUVA_SUCCESS, rc);
            EXPECT_EQ("3", env["ZENA_MCA_num_restarts"]);
        } else {
            // The variables set before the missing value stay.
            EXPECT_NE(DUVA_SUCCESS, rc);
            EXPECT_EQ(0u, env.count("ZENA_MCA_num_restarts"));
            EXPECT_EQ("4", env["ZENA_COMM_WORLD_SIZE"]);
        }
        for (duva_info_t &i : job) {
            duva_value_destruct(&i.value);
        }
    }
}

TEST_F(ModelJobs, WithoutModulesTheHarvestStillPassesTheLibrarysParameters)
{
    // The caret turns the list into an exclusion. It must be in place before start(), because the
    // components are chosen while the server initialises.
    setenv("DUVA_MCA_pmdl", "^mpich,zena,oshmem", 1);
    setenv("DUVA_MCA_some_param", "7", 1);
    start();
    EXPECT_TRUE(duva_list_is_empty(&duva_pmdl_globals.actives));
    std::map<std::string, std::string> vars;
    // The harvest and the walk over the server's namespaces run on the progress thread, so they do
    // not race with the server's own work on that list. vars is filled before the list is
    // released, since envars_of copies the strings.
    on_progress_thread([&] {
        duva_list_t list;
        DUVA_CONSTRUCT(&list, duva_list_t);
        EXPECT_EQ(DUVA_SUCCESS, duva_pmdl.harvest_envars("job-new", nullptr, 0, &list));
        vars = envars_of(&list);
        duva_list_release_and_destruct(&list);
        // The namespace it was asked for is now known.
        bool known = false;
        duva_namespace_t *ns;
        DUVA_LIST_FOREACH(ns, &duva_globals.nspaces, duva_namespace_t)
        {
            known = known || (nullptr != ns->nspace && 0 == strcmp(ns->nspace, "job-new"));
        }
        EXPECT_TRUE(known);
    });
    EXPECT_EQ("7", vars["DUVA_MCA_some_param"]);
}

} // namespace
