/*
 * The topology module end to end over XML fixtures: setup from each source,
 * a server sharing its topology and separate forked clients adopting the
 * shared image (or falling back to the XML when the image is gone), the
 * cpuset and locality texts, device distances and the vendor test.
 */
#include <gtest/gtest.h>
#include <hwloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "duva_attributes.h"
#include "hwloc/duva_hwloc.h"
#include "include/duva_client_globals.h"
#include "mca/base/mca_base_var.h"
#include "mca/bfrops/bfrops_test_util.h"
#include "runtime/duva_rte.h"
#include "server/core/server_records.h"
#include "support/gds_env.h"
#include "support/scratch_dir.h"
#include "util/output.h"

namespace
{

using duva_test::GdsEnv;
using duva_test::ScratchDir;

// Runs the topology module in this process and in forked children, and checks what it leaves in
// the shared globals. TopoEnv sets the environment, registers the parameters and builds the stores
// that a test needs, then takes them down again in its destructor. A test calls setup and reads
// the result from duva_globals.topology or from the list duva_server_globals.gdata. For sharing,
// that list is packed and sent through a pipe to Client children, which file it, set up their own
// topology and answer with its source name. The tests of plain cpuset text and of parameter
// registration do without TopoEnv.
std::string fixture(const char *name)
{
    return std::string(DUVA_TEST_SOURCE_DIR) + "/test/hwloc/fixtures/" + name;
}

/* The runtime pieces the module uses: parameters (with the given
 * environment), the process's own data store, and the server's records
 * with a temporary directory. */
class TopoEnv
{
  public:
    // The environment variables have to be set before the parameter system is initialised and the
    // module registers, since that is when they are picked up. The registration status is kept in
    // register_rc and not asserted, so that a test can expect a failure. A null topo_file or hole
    // leaves the matching parameter at its default.
    explicit TopoEnv(const char *topo_file, const char *hole = nullptr)
    {
        duva_output_init();
        if (nullptr != topo_file) {
            setenv("DUVA_MCA_duva_hwloc_topo_file", fixture(topo_file).c_str(), 1);
        }
        if (nullptr != hole) {
            setenv("DUVA_MCA_duva_hwloc_hole_kind", hole, 1);
        }
        // The mask 0x3 has bits 0 and 1 set, so a query for the binding gives two processing units
        // on any machine, however the test process is really bound.
        setenv("DUVA_MCA_duva_hwloc_test_cpuset", "0x3", 1);
        duva_mca_base_var_init();
        register_rc = duva_hwloc_register();
        env_ = std::make_unique<GdsEnv>();
        // The tests file job data directly through duva_hash_module, so the own peer must use the
        // same module for its lookups to find that data.
        env_->own()->gds = &duva_hash_module;
        duva_server_globals_construct();
        // The shared image is created in this directory under the name hwloc.sm. The directory
        // belongs to the member dir, which is destroyed only after the destructor body, so it
        // still exists while the module finalizes.
        duva_server_globals.tmpdir = strdup(dir.path().c_str());
    }
    // The module is finalized first, while the server globals, the stores and the parameters are
    // still there. Some tests set myserver to the own peer, and that alias is dropped before the
    // structures behind it are taken down.
    ~TopoEnv()
    {
        duva_hwloc_finalize();
        duva_globals.myserver = nullptr;
        duva_server_globals_destruct();
        env_.reset();
        duva_mca_base_var_finalize();
        duva_output_finalize();
        // All tests of this program share one environment. A test that passes a null topo_file
        // depends on the variable of an earlier test being gone.
        unsetenv("DUVA_MCA_duva_hwloc_topo_file");
        unsetenv("DUVA_MCA_duva_hwloc_hole_kind");
        unsetenv("DUVA_MCA_duva_hwloc_test_cpuset");
    }
    /* The key-values of the node-wide data, by key. */
    duva_kval_t *node_data(const char *key)
    {
        // Returns the first entry with this key, still owned by the list, so a caller must not
        // release it. Null means that the key is absent, which some tests expect.
        duva_kval_t *kv;
        DUVA_LIST_FOREACH(kv, &duva_server_globals.gdata, duva_kval_t)
        {
            if (0 == strcmp(kv->key, key)) {
                return kv;
            }
        }
        return nullptr;
    }
    // A lookup by key cannot notice an entry nobody asked for, so the tests compare this count as
    // well to prove that nothing extra was added.
    size_t node_data_count() { return duva_list_get_size(&duva_server_globals.gdata); }

    ScratchDir dir;
    duva_status_t register_rc = DUVA_ERROR;

  private:
    std::unique_ptr<GdsEnv> env_;
};

duva_info_t info_bool(const char *key, bool v)
{
    // The record starts zeroed, so its flags and the unused part of the value are defined. An
    // overlong key is cut to the array's size and still terminated.
    duva_info_t i{};
    snprintf(i.key, sizeof(i.key), "%s", key);
    i.value.type = DUVA_BOOL;
    i.value.data.flag = v;
    return i;
}

TEST(HwlocSetup, TopologyFileIsLoadedOnceAndStoredForTheProcess)
{
    TopoEnv env("two_packages.xml");
    ASSERT_EQ(DUVA_SUCCESS, env.register_rc);
    ASSERT_EQ(DUVA_SUCCESS, duva_hwloc_setup_topology(nullptr, 0, &duva_server_globals.gdata,
                                                      duva_server_globals.tmpdir));
    EXPECT_STREQ("hwloc", duva_globals.topology.source);
    // The handle is remembered because the second setup must keep this very object. Comparing
    // contents would not notice the same file being loaded again.
    void *first = duva_globals.topology.topology;
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(DUVA_SUCCESS, duva_hwloc_setup_topology(nullptr, 0, &duva_server_globals.gdata,
                                                      duva_server_globals.tmpdir));
    EXPECT_EQ(first, duva_globals.topology.topology) << "a second setup changes nothing";
    EXPECT_EQ(0u, env.node_data_count()) << "nothing is shared without the request";

    /* A caller gets the process's topology; a foreign source is refused. */
    duva_topology_t t{};
    // A zeroed record names no source and so accepts the process's topology. The handle that comes
    // back is the global one and not a copy, so only the source text is freed here and the
    // topology is left to finalize.
    ASSERT_EQ(DUVA_SUCCESS, duva_hwloc_load_topology(&t));
    EXPECT_EQ(first, t.topology);
    free(t.source);
    duva_topology_t other{const_cast<char *>("other"), nullptr};
    EXPECT_EQ(DUVA_ERR_TAKE_NEXT_OPTION, duva_hwloc_load_topology(&other));

    // The two queries differ only in their last number, so the second result shows that a matching
    // vendor number alone is not enough.
    EXPECT_EQ(DUVA_SUCCESS, duva_hwloc_check_vendor(&duva_globals.topology, 0x15b3, 0x0207));
    EXPECT_EQ(DUVA_ERR_NOT_AVAILABLE,
              duva_hwloc_check_vendor(&duva_globals.topology, 0x15b3, 0x0200));
    // This record carries a topology that would pass the test. It is refused all the same, so the
    // source name is looked at before the handle is used.
    duva_topology_t foreign{const_cast<char *>("other"), first};
    EXPECT_EQ(DUVA_ERR_TAKE_NEXT_OPTION, duva_hwloc_check_vendor(&foreign, 0x15b3, 0x0207));
}

TEST(HwlocSetup, VendorTestWithoutPciDevicesIsNotAvailable)
{
    TopoEnv env("one_package.xml");
    ASSERT_EQ(DUVA_SUCCESS, duva_hwloc_setup_topology(nullptr, 0, &duva_server_globals.gdata,
                                                      duva_server_globals.tmpdir));
    EXPECT_EQ(DUVA_ERR_NOT_AVAILABLE,
              duva_hwloc_check_vendor(&duva_globals.topology, 0x15b3, 0x0207));
}

TEST(HwlocSetup, GivenTopologyTwoWinsOverTheOlderFormInEitherOrder)
{
    for (bool topo2_first : {true, false}) {
        SCOPED_TRACE(topo2_first);
        // The environment is built anew for each order, because a setup that finds a topology
        // already in place keeps it, and the second round would then only see the first one's
        // result.
        TopoEnv env("one_package.xml");
        hwloc_topology_t a = nullptr, b = nullptr;
        hwloc_topology_init(&a);
        hwloc_topology_set_synthetic(a, "pu:2");
        hwloc_topology_load(a);
        hwloc_topology_init(&b);
        hwloc_topology_set_synthetic(b, "pu:4");
        hwloc_topology_load(b);
        duva_topology_t given{const_cast<char *>("hwloc:given"), b};
        duva_info_t info[2]{};
        // The references take opposite slots. With topo2_first true, b is described by info[0] and
        // a by info[1]; with false they swap, while the expected winner stays b.
        duva_info_t &t2 = info[topo2_first ? 0 : 1];
        duva_info_t &t1 = info[topo2_first ? 1 : 0];
        snprintf(t2.key, sizeof(t2.key), "%s", DUVA_TOPOLOGY2);
        t2.value.type = DUVA_TOPO;
        t2.value.data.topo = &given;
        snprintf(t1.key, sizeof(t1.key), "%s", DUVA_TOPOLOGY);
        t1.value.type = DUVA_POINTER;
        t1.value.data.ptr = a;
        ASSERT_EQ(DUVA_SUCCESS, duva_hwloc_setup_topology(info, 2, &duva_server_globals.gdata,
                                                          duva_server_globals.tmpdir));
        // The same handle is expected, so the given topology is taken over without a copy and has
        // to outlive the module's use of it.
        EXPECT_EQ(b, duva_globals.topology.topology);
        EXPECT_STREQ("hwloc:given", duva_globals.topology.source);
        EXPECT_TRUE(duva_globals.external_topology);
        // The module has to let go of b before b is destroyed below. The TopoEnv destructor
        // finalizes again at the end of the round, so finalize must tolerate being called twice.
        duva_hwloc_finalize(); /* leaves the given topologies alone */
        hwloc_topology_destroy(a);
        hwloc_topology_destroy(b);
    }
}

TEST(HwlocSetup, RuntimeParameterRegistrationIncludesTheTopologyParameters)
{
    duva_output_init();
    setenv("DUVA_MCA_duva_hwloc_test_cpuset", "0x5", 1);
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_init());
    // The general registration is called here in place of duva_hwloc_register, to show that it
    // brings in the module's parameters too.
    ASSERT_EQ(DUVA_SUCCESS, duva_register_params());
    for (const char *name : {"verbose", "hole_kind", "topo_file", "test_cpuset"}) {
        // The lookup gives an index of zero or more for a known parameter and a negative number
        // otherwise.
        EXPECT_LE(0, duva_mca_base_var_find("duva", "duva", "hwloc", name)) << name;
    }
    duva_cpuset_t c{};
    // No topology has been set up at this point, so the binding comes from the parameter alone.
    // The mask 0x5 has bits 0 and 2 set, which gives the weight of 2.
    ASSERT_EQ(DUVA_SUCCESS, duva_hwloc_get_cpuset(&c, DUVA_CPUBIND_THREAD));
    EXPECT_EQ(2, hwloc_bitmap_weight(static_cast<hwloc_bitmap_t>(c.bitmap)));
    duva_hwloc_destruct_cpuset(&c);
    duva_deregister_params();
    duva_mca_base_var_finalize();
    unsetenv("DUVA_MCA_duva_hwloc_test_cpuset");
    duva_output_finalize();
}

TEST(HwlocSetup, LoadTakesTheTopologyOfTheJobDataBeforeSettingUp)
{
    TopoEnv env(nullptr);
    // Makes the process its own server, so that the job data filed below in its own store is what
    // the module consults.
    duva_globals.myserver = duva_globals.mypeer;
    hwloc_topology_t t = nullptr;
    hwloc_topology_init(&t);
    // Three packages of one processing unit each. The number three is how the test recognizes this
    // topology after the load.
    hwloc_topology_set_synthetic(t, "pack:3 pu:1");
    ASSERT_EQ(0, hwloc_topology_load(t));
    duva_topology_t rec{const_cast<char *>("hwloc"), t};
    auto *kv = duva_test::new_kval(DUVA_TOPOLOGY2, &rec, DUVA_TOPO);
    duva_proc_t wild = duva_test::proc("self", DUVA_RANK_WILDCARD);
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_module.store(&wild, DUVA_INTERNAL, kv));
    DUVA_RELEASE(kv);
    // The local topology is gone before the load, so what the load returns must come from a copy
    // made on the way into the store.
    hwloc_topology_destroy(t);

    duva_topology_t got{};
    ASSERT_EQ(DUVA_SUCCESS, duva_hwloc_load_topology(&got));
    ASSERT_NE(nullptr, got.topology);
    // The load also installs the topology for the whole process. The record in got borrows that
    // handle, so the test frees its source text only.
    EXPECT_EQ(got.topology, duva_globals.topology.topology);
    EXPECT_EQ(3, hwloc_get_nbobjs_by_type(static_cast<hwloc_topology_t>(got.topology),
                                          HWLOC_OBJ_PACKAGE));
    EXPECT_STREQ("hwloc", got.source);
    free(got.source);
}

TEST(HwlocSetup, UnknownHoleKindFailsRegistration)
{
    TopoEnv env(nullptr, "middle");
    // The constructor carries on after the refusal, so this test also takes the destructor through
    // a finalize that follows a failed registration.
    EXPECT_EQ(DUVA_ERROR, env.register_rc);
}

TEST(HwlocSetup, SharingWithoutAHoleKindAddsOnlyTheXmlKeys)
{
    TopoEnv env("two_packages.xml", "none");
    duva_info_t share = info_bool(DUVA_SERVER_SHARE_TOPOLOGY, true);
    ASSERT_EQ(DUVA_SUCCESS, duva_hwloc_setup_topology(&share, 1, &duva_server_globals.gdata,
                                                      duva_server_globals.tmpdir));
    // A count of three, together with the three lookups that succeed below, proves that these keys
    // and no others were added.
    EXPECT_EQ(3u, env.node_data_count());
    for (const char *key : {DUVA_HWLOC_XML_V2, DUVA_LOCAL_TOPO, DUVA_HWLOC_XML_V1}) {
        ASSERT_NE(nullptr, env.node_data(key)) << key;
        EXPECT_EQ(DUVA_STRING, env.node_data(key)->value->type);
    }
    EXPECT_EQ(nullptr, env.node_data(DUVA_HWLOC_SHMEM_FILE));
}

/* A client in a forked child, started before the server sets anything up
 * so that its module state is its own. It waits for its job data (key and
 * value pairs packed with "v41") on a pipe, files them as its namespace's
 * job-level data, sets its topology up and answers the source it ended with
 * (or "fail"). */
struct Client {
    pid_t pid = -1;
    int to_child = -1;
    int from_child = -1;

    Client()
    {
        int in[2], out[2];
        // The checks here are EXPECT and not ASSERT because a fatal assertion returns from its
        // function, which a constructor does not allow.
        EXPECT_EQ(0, pipe(in));
        EXPECT_EQ(0, pipe(out));
        pid = fork();
        if (0 == pid) {
            /* Only its own pipe ends: an inherited end of another
             * client's pipe would keep that client from seeing the end of
             * its data. */
            for (int fd = 3; fd < 1024; ++fd) {
                if (fd != in[0] && fd != out[1]) {
                    close(fd);
                }
            }
            // A child that hangs is killed by the signal after a minute. The parent then sees a
            // child that did not exit normally, and the test fails where it would otherwise block.
            alarm(60);
            std::string result = run(in[0]);
            ssize_t w = write(out[1], result.data(), result.size());
            // _exit ends the child without running exit handlers or flushing stream buffers
            // inherited from the parent, and keeps it from going on to run the remaining tests.
            _exit(w < 0 ? 2 : 0);
        }
        // The parent gives up its copy of out[1] because finish reads until end of file, which
        // comes only when no process holds the writing end any more.
        close(in[0]);
        close(out[1]);
        to_child = in[1];
        from_child = out[0];
    }

    static std::string run(int fd)
    {
        std::vector<uint8_t> bytes;
        uint8_t chunk[4096];
        ssize_t n;
        // The data has no length in front, so the child reads until the parent closes its end.
        while ((n = read(fd, chunk, sizeof(chunk))) > 0) {
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
        duva_globals.myserver = duva_globals.mypeer;
        duva_test::Buffer buf(DUVA_BFROP_BUFFER_NON_DESC, bytes);
        duva_proc_t wild = duva_test::proc("self", DUVA_RANK_WILDCARD);
        // Each round takes a key and then its value, the order in which the server test packs
        // them. A bad item ends the run with a text that matches none of the expected sources.
        while (0 < buf.unread()) {
            char *key = nullptr;
            int32_t one = 1;
            if (DUVA_SUCCESS !=
                duva_bfrops_duva41_module.unpack(buf.get(), &key, &one, DUVA_STRING)) {
                return "bad key";
            }
            auto *kv = DUVA_NEW(duva_kval_t);
            kv->key = key;
            kv->value = static_cast<duva_value_t *>(calloc(1, sizeof(duva_value_t)));
            // The count is both input and output of unpack, so it is set again before each call.
            one = 1;
            if (DUVA_SUCCESS !=
                    duva_bfrops_duva41_module.unpack(buf.get(), kv->value, &one, DUVA_VALUE) ||
                DUVA_SUCCESS != duva_hash_module.store(&wild, DUVA_INTERNAL, kv)) {
                return "bad value";
            }
            DUVA_RELEASE(kv);
        }
        // The vendor test makes the child search the topology it ended up with, so a source name
        // alone is not enough to pass.
        if (DUVA_SUCCESS != duva_hwloc_setup_topology(nullptr, 0, &duva_server_globals.gdata,
                                                      duva_server_globals.tmpdir) ||
            nullptr == duva_globals.topology.source ||
            DUVA_SUCCESS != duva_hwloc_check_vendor(&duva_globals.topology, 0x15b3, 0x0207)) {
            return "fail";
        }
        return duva_globals.topology.source;
    }

    /* Sends the job data and returns the child's answer. */
    std::string finish(const std::vector<uint8_t> &jobdata)
    {
        // The child reads everything before it answers, so a write larger than the pipe's capacity
        // is drained and the two sides cannot block each other.
        EXPECT_EQ(static_cast<ssize_t>(jobdata.size()),
                  write(to_child, jobdata.data(), jobdata.size()));
        close(to_child);
        std::string got;
        char buf[256];
        ssize_t n;
        while ((n = read(from_child, buf, sizeof(buf))) > 0) {
            got.append(buf, static_cast<size_t>(n));
        }
        close(from_child);
        int status = 0;
        EXPECT_EQ(pid, waitpid(pid, &status, 0));
        // A child killed by a signal, the alarm included, or one that could not write its answer
        // fails here, even if some text did arrive.
        EXPECT_TRUE(WIFEXITED(status) && 0 == WEXITSTATUS(status)) << status;
        return got;
    }
};

TEST(HwlocSetup, ServerSharesItsImageAndClientsAdoptItOrFallBackToXml)
{
    /* No topology file anywhere: what the clients end with comes from the
     * server's data. */
    TopoEnv env(nullptr);
    // Each child waits on its pipe until its finish call and looks for the image only then. The
    // order of the finish calls and the changes to the file between them therefore decides what
    // each one meets.
    Client adopting;
    Client writable_image;
    Client without_image;

    hwloc_topology_t t = nullptr;
    hwloc_topology_init(&t);
    hwloc_topology_set_xml(t, fixture("two_packages.xml").c_str());
    // hwloc drops I/O objects unless told otherwise, and the children's vendor test needs the PCI
    // devices. The filter only takes effect when set before the load.
    hwloc_topology_set_io_types_filter(t, HWLOC_TYPE_FILTER_KEEP_IMPORTANT);
    ASSERT_EQ(0, hwloc_topology_load(t));
    duva_topology_t given{const_cast<char *>("hwloc"), t};
    duva_info_t info[2] = {info_bool(DUVA_SERVER_SHARE_TOPOLOGY, true)};
    snprintf(info[1].key, sizeof(info[1].key), "%s", DUVA_TOPOLOGY2);
    info[1].value.type = DUVA_TOPO;
    info[1].value.data.topo = &given;
    ASSERT_EQ(DUVA_SUCCESS, duva_hwloc_setup_topology(info, 2, &duva_server_globals.gdata,
                                                      duva_server_globals.tmpdir));

    // Six entries are the three XML keys of the case without a hole, plus the image's file,
    // address and size.
    EXPECT_EQ(6u, env.node_data_count());
    duva_kval_t *file = env.node_data(DUVA_HWLOC_SHMEM_FILE);
    ASSERT_NE(nullptr, file);
    ASSERT_NE(nullptr, env.node_data(DUVA_HWLOC_SHMEM_ADDR));
    ASSERT_NE(nullptr, env.node_data(DUVA_HWLOC_SHMEM_SIZE));
    EXPECT_EQ(DUVA_SIZE, env.node_data(DUVA_HWLOC_SHMEM_SIZE)->value->type);
    const std::string path = file->value->data.string;
    EXPECT_EQ(env.dir.join("hwloc.sm"), path);
    struct stat st;
    // lstat looks at the entry itself, so a link at this path would not pass for the file it
    // points to.
    ASSERT_EQ(0, lstat(path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);

    duva_test::Buffer jobdata;
    duva_kval_t *kv;
    DUVA_LIST_FOREACH(kv, &duva_server_globals.gdata, duva_kval_t)
    {
        ASSERT_EQ(DUVA_SUCCESS,
                  duva_bfrops_duva41_module.pack(jobdata.get(), &kv->key, 1, DUVA_STRING));
        ASSERT_EQ(DUVA_SUCCESS,
                  duva_bfrops_duva41_module.pack(jobdata.get(), kv->value, 1, DUVA_VALUE));
    }
    // An adopted image is reported with the library version after the colon, while a topology read
    // from XML is plain "hwloc". The answer thus tells which of the two ways the child took.
    EXPECT_EQ(std::string("hwloc:") + HWLOC_VERSION, adopting.finish(jobdata.bytes()));

    /* An image that others could have rewritten is not adopted. */
    ASSERT_EQ(0, chmod(path.c_str(), 0666));
    EXPECT_EQ("hwloc", writable_image.finish(jobdata.bytes()));

    /* Without the image the client reads the XML of the job data. */
    ASSERT_EQ(0, unlink(path.c_str()));
    EXPECT_EQ("hwloc", without_image.finish(jobdata.bytes()));
    // The module still refers to t, which the caller owns, so it is finalized before t is
    // destroyed.
    duva_hwloc_finalize();
    hwloc_topology_destroy(t);
}

TEST(HwlocSetup, ImageFileIsCreatedAfreshNotThroughALink)
{
    TopoEnv env("one_package.xml");
    const std::string target = env.dir.join("elsewhere");
    env.dir.write_file("elsewhere", "keep", 0644);
    // The link occupies the image's name before setup runs. Writing through it would replace the
    // text "keep", and leaving it in place would show up in the file type below.
    ASSERT_EQ(0, symlink(target.c_str(), env.dir.join("hwloc.sm").c_str()));
    duva_info_t share = info_bool(DUVA_SERVER_SHARE_TOPOLOGY, true);
    ASSERT_EQ(DUVA_SUCCESS, duva_hwloc_setup_topology(&share, 1, &duva_server_globals.gdata,
                                                      duva_server_globals.tmpdir));
    EXPECT_EQ("keep", duva_test::read_file(target)) << "the link's target is untouched";
    struct stat st;
    ASSERT_EQ(0, lstat(env.dir.join("hwloc.sm").c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode)) << std::oct << st.st_mode;
}

TEST(HwlocCalc, CpusetStringsRoundTrip)
{
    duva_cpuset_t c{};
    // Converting between text and set needs no topology, so none is set up. Four members with 3 as
    // the last can only be the set 0, 1, 2, 3.
    ASSERT_EQ(DUVA_SUCCESS, duva_hwloc_parse_cpuset_string("hwloc:0-3", &c));
    EXPECT_STREQ("hwloc", c.source);
    EXPECT_EQ(4, hwloc_bitmap_weight(static_cast<hwloc_bitmap_t>(c.bitmap)));
    EXPECT_EQ(3, hwloc_bitmap_last(static_cast<hwloc_bitmap_t>(c.bitmap)));
    char *text = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, duva_hwloc_generate_cpuset_string(&c, &text));
    EXPECT_STREQ("hwloc:0-3", text);
    free(text);
    duva_hwloc_destruct_cpuset(&c);

    duva_cpuset_t d{};
    // Text without a source prefix is malformed, while text with another library's prefix is
    // merely not for this module, so the two get different codes.
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_hwloc_parse_cpuset_string("0-3", &d));
    EXPECT_EQ(DUVA_ERR_TAKE_NEXT_OPTION, duva_hwloc_parse_cpuset_string("other:0-3", &d));
    // d was never filled, and text still holds the pointer freed above. The null check shows that
    // generate resets its output when it fails.
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_hwloc_generate_cpuset_string(&d, &text));
    EXPECT_EQ(nullptr, text);
}

TEST(HwlocCalc, LocalityStringsAndRelativeLocality)
{
    TopoEnv env("two_packages.xml");
    ASSERT_EQ(DUVA_SUCCESS, duva_hwloc_setup_topology(nullptr, 0, &duva_server_globals.gdata,
                                                      duva_server_globals.tmpdir));
    // Each part is a level's name followed by the indexes the set touches, so "L21-2" is level two
    // cache 1 to 2 and not number 21. The set "3-4" takes the last unit of package 0 and the first
    // of package 1, so it spans two of each level.
    struct Case {
        const char *set;
        const char *locality;
    } cases[] = {
        {"0", "SK0:L30:L20:L10:CR0:HT0:NM0"},
        {"0-1", "SK0:L30:L20:L10:CR0:HT0-1:NM0"},
        {"3-4", "SK0-1:L30-1:L21-2:L11-2:CR1-2:HT3-4:NM0-1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.set);
        duva_cpuset_t cs{};
        ASSERT_EQ(DUVA_SUCCESS,
                  duva_hwloc_parse_cpuset_string((std::string("hwloc:") + c.set).c_str(), &cs));
        char *loc = nullptr;
        ASSERT_EQ(DUVA_SUCCESS, duva_hwloc_generate_locality_string(&cs, &loc));
        EXPECT_STREQ(c.locality, loc);
        free(loc);
        duva_hwloc_destruct_cpuset(&cs);
    }
    duva_cpuset_t all{};
    ASSERT_EQ(DUVA_SUCCESS, duva_hwloc_parse_cpuset_string("hwloc:0-", &all));
    // The pointer starts as a value that is not null, so the null found below must have been
    // written by the call. Success can come without a text, and callers have to check for that.
    char *loc = reinterpret_cast<char *>(1);
    ASSERT_EQ(DUVA_SUCCESS, duva_hwloc_generate_locality_string(&all, &loc));
    EXPECT_EQ(nullptr, loc) << "a full set has no locality";
    duva_hwloc_destruct_cpuset(&all);

    // 0x4000 is set for every pair compared, even with nothing in common, and each shared level
    // adds its bit. In the "XX0" row the unknown level makes the result an error, yet the shared
    // SK0 after it still adds 0x20. The overlong index equals its twin as text but adds nothing.
    struct Rel {
        const char *a;
        const char *b;
        duva_status_t rc;
        duva_locality_t mask;
    } rels[] = {
        {"hwloc:SK0:L30:L20:L10:CR0:HT0:NM0", "hwloc:SK0:L30:L20:L10:CR0:HT1:NM0", DUVA_SUCCESS,
         0x4000 | 0x40 | 0x20 | 0x10 | 0x08 | 0x04 | 0x02},
        {"hwloc:SK0:L30:NM0", "hwloc:SK1:L31:NM1", DUVA_SUCCESS, 0x4000},
        {"hwloc:SK0", "hwloc:CR0", DUVA_SUCCESS, 0x4000},
        {"hwloc:XX0:SK0", "hwloc:XX0:SK0", DUVA_ERROR, 0x4000 | 0x20},
        {"hwloc:SK0", "other:SK0", DUVA_ERR_TAKE_NEXT_OPTION, 0},
        {"hwloc:SK99999999", "hwloc:SK99999999", DUVA_SUCCESS, 0x4000},
    };
    for (const Rel &r : rels) {
        SCOPED_TRACE(std::string(r.a) + " vs " + r.b);
        duva_locality_t mask = 0;
        EXPECT_EQ(r.rc, duva_hwloc_get_relative_locality(r.a, r.b, &mask));
        // A pair with a foreign source is not compared at all, so the mask is only looked at for
        // the other rows.
        if (DUVA_ERR_TAKE_NEXT_OPTION != r.rc) {
            EXPECT_EQ(r.mask, mask);
        }
    }

    /* The binding cpuset comes from the test parameter ("0x3"). */
    duva_cpuset_t bound{};
    ASSERT_EQ(DUVA_SUCCESS, duva_hwloc_get_cpuset(&bound, DUVA_CPUBIND_PROCESS));
    EXPECT_STREQ("hwloc", bound.source);
    EXPECT_EQ(2, hwloc_bitmap_weight(static_cast<hwloc_bitmap_t>(bound.bitmap)));
    // 7 is neither the process nor the thread binding. The record is still full from the call
    // before, and the refusal must leave it in a state that destruct can take.
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_hwloc_get_cpuset(&bound, 7));
    duva_hwloc_destruct_cpuset(&bound);
}

TEST(HwlocCalc, DeviceDistancesSkipUnnamedDevicesAndHonourTheFilter)
{
    TopoEnv env("two_packages.xml");
    ASSERT_EQ(DUVA_SUCCESS, duva_hwloc_setup_topology(nullptr, 0, &duva_server_globals.gdata,
                                                      duva_server_globals.tmpdir));
    // The host name becomes part of the GPU's identifier, so it is fixed here to keep the expected
    // text independent of the machine.
    duva_globals.hostname = strdup("nodeA");
    duva_cpuset_t cs{};
    ASSERT_EQ(DUVA_SUCCESS, duva_hwloc_parse_cpuset_string("hwloc:0-1", &cs));

    duva_device_distance_t *dist = nullptr;
    size_t n = 0;
    ASSERT_EQ(DUVA_SUCCESS,
              duva_hwloc_compute_distances(&duva_globals.topology, &cs, nullptr, 0, &dist, &n));
    /* card0 and the address-less eth1 are left out. */
    struct Want {
        const char *uuid;
        const char *osname;
        duva_device_type_t type;
        uint16_t dist;
    } want[] = {
        {"gpu://nodeA::renderD128", "renderD128", DUVA_DEVTYPE_GPU, 6},
        {"ipv4://00:11:22:33:44:55", "eth0", DUVA_DEVTYPE_NETWORK, 6},
        {"ipv6://00:00:10:49:fe:80:00:00:00:00:00:00:98:03:9b:03:00:11:22:33", "ib0",
         DUVA_DEVTYPE_NETWORK, 12},
        {"fab://9803:9b03:0011:2233::9803:9b03:0011:2233", "mlx5_0", DUVA_DEVTYPE_OPENFABRICS, 12},
    };
    // A wrong count stops the test here, before the loop could index past the end of want.
    ASSERT_EQ(std::size(want), n);
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(want[i].uuid, dist[i].uuid);
        EXPECT_STREQ(want[i].osname, dist[i].osname);
        EXPECT_EQ(want[i].type, dist[i].type);
        EXPECT_EQ(want[i].dist, dist[i].mindist);
        EXPECT_EQ(want[i].dist, dist[i].maxdist);
        // The caller owns both texts of each entry as well as the array, and has to free the texts
        // first.
        free(dist[i].uuid);
        free(dist[i].osname);
    }
    free(dist);

    /* Only device ids: no type is selected, so nothing is found. */
    duva_info_t ids[1]{};
    snprintf(ids[0].key, sizeof(ids[0].key), "%s", DUVA_DEVICE_ID);
    ids[0].value.type = DUVA_STRING;
    ids[0].value.data.string = const_cast<char *>("eth0");
    // n still holds 4 from the first call, so the zero below shows that the count is reset when
    // nothing is found.
    EXPECT_EQ(DUVA_ERR_NOT_FOUND,
              duva_hwloc_compute_distances(&duva_globals.topology, &cs, ids, 1, &dist, &n));
    EXPECT_EQ(0u, n);

    /* A type and an id select the one device. */
    duva_info_t filt[2]{};
    // A plain copy that shares the string literal. Neither record is ever destructed, so nobody
    // tries to free it.
    filt[0] = ids[0];
    snprintf(filt[1].key, sizeof(filt[1].key), "%s", DUVA_DEVICE_TYPE);
    filt[1].value.type = DUVA_DEVTYPE;
    filt[1].value.data.devtype = DUVA_DEVTYPE_NETWORK;
    // The type alone would let both eth0 and ib0 through, and the id narrows that to one.
    ASSERT_EQ(DUVA_SUCCESS,
              duva_hwloc_compute_distances(&duva_globals.topology, &cs, filt, 2, &dist, &n));
    ASSERT_EQ(1u, n);
    EXPECT_STREQ("eth0", dist[0].osname);
    free(dist[0].uuid);
    free(dist[0].osname);
    free(dist);
    duva_hwloc_destruct_cpuset(&cs);
}

} // namespace
