// The fabric and GPU frameworks in a running server over fixture topologies
// (hwloc XML holding the PCI devices): which components open, the launch
// data DUVa_server_setup_application returns, the environment caches that
// DUVa_server_setup_local_support fills and DUVa_server_setup_fork hands
// to children, job keys, inventory and fabric registration.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "duva_server.h"
#include "include/duva_globals.h"
#include "mca/bfrops/base/base.h"
#include "mca/bfrops/bfrops.h"
#include "mca/bfrops/bfrops_types.h"
#include "mca/gds/gds.h"
#include "mca/pcompress/pcompress.h"
#include "mca/pgpu/base/base.h"
#include "mca/pnet/base/base.h"
#include "mca/pnet/base/pnet_base_family.h"
#include "support/progress_shift.h"
#include "support/scratch_dir.h"

namespace
{

using duva_test::on_progress_thread;

// The directory is compiled in, so the fixtures are found whatever directory the test is run from.
std::string fixture(const std::string &name)
{
    return std::string(DUVA_TEST_SOURCE_DIR) + "/test/mca/pnet/fixtures/" + name;
}

// The value holds no pointer, so infos made here can be copied freely and dropped without
// duva_value_destruct.
duva_info_t flag(const char *key)
{
    duva_info_t i;
    memset(&i, 0, sizeof(i));
    snprintf(i.key, sizeof(i.key), "%s", key);
    i.value.type = DUVA_BOOL;
    i.value.data.flag = true;
    return i;
}

// What DUVa_server_setup_application handed back, copied.
struct Launch {
    duva_status_t status = 1;
    std::vector<duva_info_t> info;
    bool had_release = false;
    Launch() = default;
    // A Launch owns the values in info and destructs them. Copying is forbidden because two copies
    // would destruct the same pointers.
    Launch(const Launch &) = delete;
    Launch &operator=(const Launch &) = delete;
    Launch(Launch &&o) noexcept
        : status(o.status), info(std::move(o.info)), had_release(o.had_release)
    {
        // The source must end up empty, or its destructor would release values that now belong to
        // the new object.
        o.info.clear();
    }
    ~Launch()
    {
        for (duva_info_t &i : info) {
            duva_value_destruct(&i.value);
        }
    }
    // Returns a pointer into info, good only while this Launch lives, or null when the key is
    // absent.
    const duva_info_t *find(const std::string &key) const
    {
        for (const duva_info_t &i : info) {
            if (key == i.key) {
                return &i;
            }
        }
        return nullptr;
    }
    std::vector<std::string> keys() const
    {
        std::vector<std::string> k;
        for (const duva_info_t &i : info) {
            k.emplace_back(i.key);
        }
        return k;
    }
};

// Shared between the test's thread and the thread that runs the callback. The mutex covers done
// and launch alike, so whoever sees done as true also sees the finished copy.
struct Waiter {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    Launch launch;
};

// Turns the asynchronous request into a plain call: it hands over the address of a local Waiter
// and blocks until the callback has filled it. Returning sooner would leave the callback writing
// into a dead stack frame.
Launch setup_app(const char *nspace, std::vector<duva_info_t> request)
{
    Waiter w;
    const duva_status_t rc = DUVa_server_setup_application(
        nspace, request.data(), request.size(),
        [](duva_status_t status, duva_info_t info[], size_t ninfo, void *cbdata,
           duva_release_cbfunc_t release_fn, void *release_cbdata) {
            auto *w = static_cast<Waiter *>(cbdata);
            // Held until after notify_one. The waiting thread cannot get past its wait, and so
            // cannot destroy the Waiter, while the callback is still using the condition variable.
            std::lock_guard<std::mutex> g(w->mu);
            w->launch.status = status;
            for (size_t n = 0; n < ninfo; ++n) {
                duva_info_t copy;
                memset(&copy, 0, sizeof(copy));
                memcpy(copy.key, info[n].key, sizeof(copy.key));
                // The array belongs to the server and is given back below, so each value is copied
                // with duva_value_xfer rather than by assignment, which would copy just the
                // pointers.
                EXPECT_EQ(DUVA_SUCCESS, duva_value_xfer(&copy.value, &info[n].value));
                w->launch.info.push_back(copy);
            }
            w->launch.had_release = nullptr != release_fn;
            // Called only after the last read of info, since the release ends the life of the
            // array.
            if (nullptr != release_fn) {
                release_fn(release_cbdata);
            }
            w->done = true;
            w->cv.notify_one();
        },
        &w);
    EXPECT_EQ(DUVA_SUCCESS, rc);
    std::unique_lock<std::mutex> hold(w.mu);
    w.cv.wait(hold, [&] { return w.done; });
    // The move is spelled out because launch is a member of a local, which return does not move by
    // itself, and copying is deleted.
    return std::move(w.launch);
}

// The environment DUVa_server_setup_fork gives rank 0 of nspace, as
// name -> value.
std::map<std::string, std::string> child_env(const char *nspace, duva_status_t *status = nullptr)
{
    // Starts from an empty environment, so whatever comes back was added by the fork set-up.
    // Variables of the test process itself do not show up unless a component passed them on.
    char **env = static_cast<char **>(calloc(1, sizeof(char *)));
    duva_proc_t p;
    memset(&p, 0, sizeof(p));
    snprintf(p.nspace, sizeof(p.nspace), "%s", nspace);
    const duva_status_t rc = DUVa_server_setup_fork(&p, &env);
    if (nullptr != status) {
        *status = rc;
    }
    std::map<std::string, std::string> out;
    for (char **e = env; nullptr != *e; ++e) {
        std::string s(*e);
        // Splits at the first equals sign, so a value that contains one stays whole.
        const size_t eq = s.find('=');
        out[s.substr(0, eq)] = s.substr(eq + 1);
        free(*e);
    }
    free(env);
    return out;
}

// The variables a blob carries, read with this process's own module.
std::vector<std::string> blob_vars(const duva_info_t &blob)
{
    std::vector<std::string> vars;
    std::string bytes;
    // A large blob arrives compressed and has to be expanded first. Any other is taken as it is,
    // and one without bytes leaves the string empty and gives no variables.
    if (DUVA_COMPRESSED_BYTE_OBJECT == blob.value.type) {
        uint8_t *out = nullptr;
        size_t n = 0;
        if (!duva_compress.decompress_block(
                &out, &n, reinterpret_cast<const uint8_t *>(blob.value.data.bo.bytes),
                blob.value.data.bo.size)) {
            // An entry no test expects, so damaged data shows up in the failure message instead of
            // looking like an empty blob.
            return {"<damaged>"};
        }
        bytes.assign(reinterpret_cast<char *>(out), n);
        free(out);
    } else if (nullptr != blob.value.data.bo.bytes) {
        bytes.assign(blob.value.data.bo.bytes, blob.value.data.bo.size);
    }
    // The blobs were packed by the server in this same process, so its own namespace record
    // supplies the matching buffer type and unpack function.
    duva_namespace_t *own = duva_globals.mypeer->nptr;
    duva_buffer_t buf;
    DUVA_CONSTRUCT(&buf, duva_buffer_t);
    buf.type = own->buffer_type;
    if (!bytes.empty()) {
        // The bytes are copied in directly, past the pack functions, so the buffer's bookkeeping
        // is done by hand. For a blob of 40 bytes both pack_ptr and bytes_used move on by 40;
        // otherwise unpack would find no data.
        char *dst = duva_bfrop_buffer_extend(&buf, bytes.size());
        memcpy(dst, bytes.data(), bytes.size());
        buf.pack_ptr += bytes.size();
        buf.bytes_used += bytes.size();
    }
    // No count is read from the blob: one variable is unpacked at a time until unpack reports that
    // it can deliver no more.
    for (;;) {
        duva_envar_t e;
        memset(&e, 0, sizeof(e));
        int32_t n = 1;
        if (DUVA_SUCCESS != own->bfrops->unpack(&buf, &e, &n, DUVA_ENVAR)) {
            break;
        }
        // The name and value are freshly allocated by unpack and freed after this copy. A variable
        // without a value is shown as "NAME=".
        vars.push_back(std::string(e.envar) + "=" + (nullptr == e.value ? "" : e.value));
        free(e.envar);
        free(e.value);
    }
    DUVA_DESTRUCT(&buf);
    return vars;
}

// Gives the component names in list order. The tests call it on the GPU framework's list too, so
// entries of both frameworks must share this record type.
std::vector<std::string> active_names(duva_list_t *actives)
{
    std::vector<std::string> names;
    duva_pnet_base_active_module_t *a;
    DUVA_LIST_FOREACH(a, actives, duva_pnet_base_active_module_t)
    {
        names.emplace_back(a->component->duva_mca_component_name);
    }
    return names;
}

// Runs a server over a chosen topology file. The usual path is start(), then setup_app() for the
// launch data, prepare() to hand those data to the node, and child_env() to see what a child
// receives.
class LaunchSupport : public ::testing::Test
{
  protected:
    void start(const std::string &topology)
    {
        setenv("DUVA_SYSTEM_TMPDIR", dir_.path().c_str(), 1);
        setenv("DUVA_SERVER_TMPDIR", dir_.path().c_str(), 1);
        // Must be set before the server initialises, since components decide while opening whether
        // their device is present.
        setenv("DUVA_MCA_duva_hwloc_topo_file", fixture(topology).c_str(), 1);
        ASSERT_EQ(DUVA_SUCCESS, DUVa_server_init(nullptr, nullptr, 0));
        started_ = true;
    }

    void TearDown() override
    {
        if (started_) {
            (void) DUVa_server_finalize();
        }
    }

    // Registers nspace with the launch data and sets up the node for it.
    void prepare(const char *nspace, const Launch &launch)
    {
        // The copied infos share their pointers with launch, which stays the owner. Nothing is
        // destructed here, and launch has to outlive both calls.
        std::vector<duva_info_t> job(launch.info.begin(), launch.info.end());
        duva_info_t size;
        memset(&size, 0, sizeof(size));
        snprintf(size.key, sizeof(size.key), "%s", "duva.job.size");
        size.value.type = DUVA_UINT32;
        size.value.data.uint32 = 1;
        job.push_back(size);
        ASSERT_EQ(DUVA_OPERATION_SUCCEEDED,
                  DUVa_server_register_nspace(nspace, 1, job.data(), job.size(), nullptr, nullptr));
        std::vector<duva_info_t> data(launch.info.begin(), launch.info.end());
        // This is the step that unpacks the blobs into the caches from which the fork set-up
        // serves the children.
        ASSERT_EQ(
            DUVA_OPERATION_SUCCEEDED,
            DUVa_server_setup_local_support(nspace, data.data(), data.size(), nullptr, nullptr));
    }

    duva_test::ScratchDir dir_;
    bool started_ = false;
};

TEST_F(LaunchSupport, WithoutADeviceNothingOpensAndEveryCallIsANoOp)
{
    // Set although there is no device, so that a component harvesting it by mistake would be
    // noticed below.
    setenv("UCX_TLS", "rc", 1);
    start("none.xml");
    EXPECT_TRUE(active_names(&duva_pnet_globals.actives).empty());
    EXPECT_TRUE(active_names(&duva_pgpu_globals.actives).empty());

    const Launch launch = setup_app("job-none", {flag("duva.setup.env")});
    EXPECT_EQ(DUVA_SUCCESS, launch.status);
    // Other launch data may be present; only a component's blob would show that something had
    // opened.
    for (const std::string &k : launch.keys()) {
        EXPECT_EQ(std::string::npos, k.find(".blob")) << k;
    }
    prepare("job-none", launch);
    EXPECT_EQ(0u, child_env("job-none").count("UCX_TLS"));

    // Inventory: nothing collected, nothing to deliver to.
    struct Inv {
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;
        duva_status_t status = 1;
        // Preset to a count the callback should not report, so a result that was never written
        // fails the check for 0.
        size_t ninfo = 99;
    } inv;
    ASSERT_EQ(DUVA_SUCCESS, DUVa_server_collect_inventory(
                                nullptr, 0,
                                [](duva_status_t status, duva_info_t *, size_t ninfo, void *cbdata,
                                   duva_release_cbfunc_t release_fn, void *release_cbdata) {
                                    auto *inv = static_cast<Inv *>(cbdata);
                                    // The array can go back at once, because only its count is
                                    // used.
                                    if (nullptr != release_fn) {
                                        release_fn(release_cbdata);
                                    }
                                    std::lock_guard<std::mutex> g(inv->mu);
                                    inv->status = status;
                                    inv->ninfo = ninfo;
                                    inv->done = true;
                                    inv->cv.notify_one();
                                },
                                &inv));
    {
        // inv lives on this stack frame, so the test may neither read it nor leave before the
        // callback has finished.
        std::unique_lock<std::mutex> hold(inv.mu);
        inv.cv.wait(hold, [&] { return inv.done; });
    }
    EXPECT_EQ(DUVA_SUCCESS, inv.status);
    EXPECT_EQ(0u, inv.ninfo);
    EXPECT_EQ(DUVA_OPERATION_SUCCEEDED,
              DUVa_server_deliver_inventory(nullptr, 0, nullptr, 0, nullptr, nullptr));

    // Fabric registration has nobody to go to.
    duva_fabric_t fabric = {};
    on_progress_thread([&] {
        EXPECT_EQ(DUVA_ERR_NOT_SUPPORTED,
                  duva_pnet.register_fabric(&fabric, nullptr, 0, nullptr, nullptr));
        EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_pnet.update_fabric(&fabric));
    });
}

// Each fabric fixture opens exactly its component, whose blob carries the
// variables it harvests into the children's environment.
struct FabricCase {
    const char *topology;
    const char *component;
    const char *variable; // one it harvests by default, or none
};

void PrintTo(const FabricCase &c, std::ostream *os)
{
    *os << c.component;
}

// LaunchSupport already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in that base a second time.
class FabricComponents : public LaunchSupport, public ::testing::WithParamInterface<FabricCase>
{
};

TEST_P(FabricComponents, BlobCarriesTheHarvestedVariablesToEveryChild)
{
    const FabricCase &c = GetParam();
    if (nullptr != c.variable) {
        setenv(c.variable, "from-the-launcher", 1);
    }
    setenv("SOMETHING_ELSE", "stays", 1);
    start(c.topology);
    // Comparing the whole list also proves that no other fabric component opened on this topology.
    EXPECT_EQ(std::vector<std::string>{c.component}, active_names(&duva_pnet_globals.actives));

    const Launch launch = setup_app("job-a", {flag("duva.setup.env")});
    ASSERT_EQ(DUVA_SUCCESS, launch.status);
    // For the first fixture this is "duva.pnet.nvd.blob".
    const duva_info_t *blob = launch.find(std::string("duva.pnet.") + c.component + ".blob");
    ASSERT_NE(nullptr, blob) << ::testing::PrintToString(launch.keys());
    const std::vector<std::string> vars = blob_vars(*blob);
    if (nullptr == c.variable) {
        // Nothing to harvest by default: a blob without bytes.
        EXPECT_EQ(DUVA_BYTE_OBJECT, blob->value.type);
        EXPECT_EQ(0u, blob->value.data.bo.size);
    } else {
        // (The machine's own environment may hold more of them.)
        EXPECT_NE(vars.end(), std::find(vars.begin(), vars.end(),
                                        std::string(c.variable) + "=from-the-launcher"))
            << ::testing::PrintToString(vars);
    }

    prepare("job-a", launch);
    // A child of the job finds them, even when its host's own environment
    // says otherwise; children of another job do not.
    if (nullptr != c.variable) {
        // Changing the variable after the harvest tells the two sources apart: a child that got
        // "changed-later" would have been served from the host's environment instead of the job's
        // cache.
        setenv(c.variable, "changed-later", 1);
        EXPECT_EQ("from-the-launcher", child_env("job-a")[c.variable]);
        EXPECT_EQ(0u, child_env("job-other").count(c.variable));
    }
    // Being set in the launcher is not enough; a variable no component harvests stays out of the
    // children.
    EXPECT_EQ(0u, child_env("job-a").count("SOMETHING_ELSE"));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FabricComponents,
                         ::testing::Values(FabricCase{"nvd_fabric.xml", "nvd", "UCX_TLS"},
                                           FabricCase{"opa_fabric.xml", "opa", "PSM2_DEVICES"},
                                           FabricCase{"usnic_fabric.xml", "usnic", nullptr}),
                         [](const auto &info) { return std::string(info.param.component); });

TEST_F(LaunchSupport, OpaJobKeyIsFreshWellFormedAndTheJobsCredential)
{
    // A variable opa harvests by default. It is set so that the count of one below proves that a
    // request for keys alone leaves it out.
    setenv("PSM2_DEVICES", "self", 1);
    start("opa_fabric.xml");
    // Asked for keys only: the key is the blob's one variable.
    const Launch a = setup_app("job-a", {flag("duva.setup.nenv")});
    ASSERT_EQ(DUVA_SUCCESS, a.status);
    ASSERT_NE(nullptr, a.find("duva.pnet.opa.blob"));
    const std::vector<std::string> vars = blob_vars(*a.find("duva.pnet.opa.blob"));
    ASSERT_EQ(1u, vars.size());
    const std::string prefix = std::string(DUVA_PNET_KEY_ENVAR) + "=";
    ASSERT_EQ(0u, vars[0].find(prefix));
    const std::string key = vars[0].substr(prefix.size());
    // The key has two halves of 16 lower-case hex digits with a dash between them, 33 characters
    // in all.
    EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{16}-[0-9a-f]{16}"))) << key;

    const Launch b = setup_app("job-b", {flag("duva.setup.nenv")});
    ASSERT_NE(nullptr, b.find("duva.pnet.opa.blob"));
    // The whole lists are compared; each holds just the key, so they differ only if the keys do.
    EXPECT_NE(blob_vars(*b.find("duva.pnet.opa.blob")), vars) << "every job gets its own key";

    // The network-allocation array asks for a key; a key request at top
    // level under its own name does not.
    duva_info_t inner = flag("duva.alloc.nsec");
    // The array and its element live on the stack and net merely points at them, so net must not
    // be destructed. setup_app returns after the request is done, so they live long enough.
    duva_data_array_t arr = {DUVA_INFO, 1, &inner};
    duva_info_t net;
    memset(&net, 0, sizeof(net));
    snprintf(net.key, sizeof(net.key), "%s", "duva.alloc.net");
    net.value.type = DUVA_DATA_ARRAY;
    net.value.data.darray = &arr;
    // find() points into a temporary Launch. That temporary lasts until the end of the full
    // expression, so blob_vars still reads live data.
    EXPECT_EQ(1u, blob_vars(*setup_app("job-c", {net}).find("duva.pnet.opa.blob")).size());
    // The blob is there in this case as well, but it carries no variable.
    EXPECT_TRUE(blob_vars(*setup_app("job-d", {flag("duva.alloc.nsec")}).find("duva.pnet.opa.blob"))
                    .empty());

    // Where the blob is unpacked, the key becomes the job's credential and
    // a child's variable.
    prepare("job-a", a);
    // Compared with the key read from the blob earlier, so it must arrive unchanged and not be
    // generated anew.
    EXPECT_EQ(key, child_env("job-a")[DUVA_PNET_KEY_ENVAR]);
    std::string cred;
    on_progress_thread([&] {
        duva_list_t kvs;
        DUVA_CONSTRUCT(&kvs, duva_list_t);
        duva_proc_t p;
        memset(&p, 0, sizeof(p));
        snprintf(p.nspace, sizeof(p.nspace), "%s", "job-a");
        // The credential belongs to the job as a whole, so it is asked for under the wildcard
        // rank.
        p.rank = DUVA_RANK_WILDCARD;
        duva_gds_base_module_t *gds = duva_globals.mypeer->nptr->gds;
        // The list is touched only after a successful fetch that found exactly one entry.
        // Otherwise cred stays empty and the comparison after the lambda fails.
        if (DUVA_SUCCESS == gds->fetch(&p, DUVA_INTERNAL, true, "duva.cred", nullptr, 0, &kvs) &&
            1 == duva_list_get_size(&kvs)) {
            auto *kv = reinterpret_cast<duva_kval_t *>(duva_list_get_first(&kvs));
            // Copied into cred before the list, and the value with it, is released.
            cred = kv->value->data.string;
        }
        duva_list_release_and_destruct(&kvs);
    });
    EXPECT_EQ(key, cred);
}

TEST_F(LaunchSupport, WithoutRandomBytesThereIsNoKeyAndTheSetUpFails)
{
    start("opa_fabric.xml");
    // Stands in for the source of random bytes and reports failure. A lambda without captures
    // converts to the plain function pointer needed here.
    duva_pnet_key_source = [](uint8_t *) { return false; };
    const Launch launch = setup_app("job-a", {flag("duva.setup.nenv")});
    // The request itself is accepted, as setup_app checks; the failure comes through the status
    // given to the callback. No launch data come with it, so a job cannot start with a part of
    // them.
    EXPECT_NE(DUVA_SUCCESS, launch.status);
    EXPECT_TRUE(launch.info.empty());
}

TEST(JobKeys, BytesComeFromGetrandomOrTheDeviceAndNeverShort)
{
    duva_test::ScratchDir dir;
    // The length is given because the data contain zero bytes: built from the literal alone, the
    // string would end after its first byte.
    const std::string bytes("\x01\x00\x00\x00\x00\x00\x00\x00\xff\xee\xdd\xcc\x10\x20\x30\x40", 16);
    dir.write_file("full", bytes);
    // One byte fewer than asked for, which must count as failure rather than leave the last byte
    // of out unfilled.
    dir.write_file("short", bytes.substr(0, 15));
    uint8_t out[16];
    // With true the bytes come from getrandom and no path is needed; with false they are read from
    // the named file.
    EXPECT_TRUE(duva_pnet_random_bytes(out, 16, true, nullptr));
    EXPECT_TRUE(duva_pnet_random_bytes(out, 16, false, dir.join("full").c_str()));
    EXPECT_EQ(0, memcmp(out, bytes.data(), 16));
    EXPECT_FALSE(duva_pnet_random_bytes(out, 16, false, dir.join("short").c_str()));
    EXPECT_FALSE(duva_pnet_random_bytes(out, 16, false, dir.join("absent").c_str()));

    // Words are native 32-bit numbers; a zero word is replaced.
    char *key = duva_pnet_render_key(reinterpret_cast<const uint8_t *>(bytes.data()));
    ASSERT_NE(nullptr, key);
    const std::string text(key);
    free(key);
    // Two words of eight digits, a dash, then two more: 8 + 8 + 1 + 8 + 8 = 33. The words
    // therefore begin at positions 0, 8, 17 and 25.
    ASSERT_EQ(33u, text.size());
    EXPECT_EQ('-', text[16]);
    uint32_t words[4];
    // Reading the same bytes as native words keeps the expected text right on either byte order.
    // On a little-endian machine the first word is 00000001 and the last 40302010.
    memcpy(words, bytes.data(), 16);
    char expect[9];
    snprintf(expect, sizeof(expect), "%08x", words[0]);
    EXPECT_EQ(expect, text.substr(0, 8));
    // The second word of the input is all zero, so the text there must be something else; the test
    // does not fix what.
    EXPECT_NE("00000000", text.substr(8, 8));
    snprintf(expect, sizeof(expect), "%08x", words[3]);
    EXPECT_EQ(expect, text.substr(25, 8));
}

TEST_F(LaunchSupport, EmptyNamespaceNameMatchesNoCache)
{
    setenv("UCX_TLS", "job-a-only", 1);
    start("nvd_fabric.xml");
    const Launch launch = setup_app("job-a", {flag("duva.setup.env")});
    prepare("job-a", launch);
    // Shows first that the cache is filled, without which the missing variable for the empty name
    // would prove nothing.
    ASSERT_EQ("job-a-only", child_env("job-a")["UCX_TLS"]);
    EXPECT_EQ(0u, child_env("").count("UCX_TLS"));
    std::vector<duva_info_t> data(launch.info.begin(), launch.info.end());
    // An empty name is refused on the filling side too, so no cache can come to exist under it.
    EXPECT_EQ(DUVA_ERR_BAD_PARAM,
              DUVa_server_setup_local_support("", data.data(), data.size(), nullptr, nullptr));
}

TEST_F(LaunchSupport, CompressedAndPlainBlobsFillTheCacheAlike)
{
    std::string big;
    // Each round adds 17 characters, so the loop stops after 482 rounds at 8194. The endless
    // repetition makes the value shrink well when compressed.
    while (big.size() < 8192) {
        big += "rc,ud,dc,sm,self;";
    }
    setenv("UCX_TLS", big.c_str(), 1);
    setenv("NCCL_DEBUG", "INFO", 1);
    start("nvd_fabric.xml");
    const Launch packed = setup_app("job-a", {flag("duva.setup.env")});
    const duva_info_t *blob = packed.find("duva.pnet.nvd.blob");
    ASSERT_NE(nullptr, blob);
    // The comparison has a point only if this blob really was compressed, so the test stops here
    // if it was not.
    ASSERT_EQ(DUVA_COMPRESSED_BYTE_OBJECT, blob->value.type);

    // The same bytes, expanded, as a plain blob.
    Launch plain;
    plain.status = DUVA_SUCCESS;
    duva_info_t copy;
    memset(&copy, 0, sizeof(copy));
    memcpy(copy.key, blob->key, sizeof(copy.key));
    uint8_t *out = nullptr;
    size_t n = 0;
    ASSERT_TRUE(duva_compress.decompress_block(
        &out, &n, reinterpret_cast<const uint8_t *>(blob->value.data.bo.bytes),
        blob->value.data.bo.size));
    copy.value.type = DUVA_BYTE_OBJECT;
    // The expanded bytes pass to copy and, with the push_back below, to plain, whose destructor
    // releases them. They must not be freed here as well.
    copy.value.data.bo.bytes = reinterpret_cast<char *>(out);
    copy.value.data.bo.size = n;
    plain.info.push_back(copy);

    prepare("job-a", packed);
    prepare("job-b", plain);
    std::map<std::string, std::string> a = child_env("job-a");
    std::map<std::string, std::string> b = child_env("job-b");
    // Checked against the original text first: comparing the two jobs with each other alone would
    // also pass if both had lost the value.
    EXPECT_EQ(big, a["UCX_TLS"]);
    EXPECT_EQ("INFO", a["NCCL_DEBUG"]);
    EXPECT_EQ(a["UCX_TLS"], b["UCX_TLS"]);
    EXPECT_EQ(a["NCCL_DEBUG"], b["NCCL_DEBUG"]);
}

// The GPU components open on their devices and serve the same road through
// the GPU framework's own functions; the server calls only its inventory.
struct GpuCase {
    const char *topology;
    const char *component;
    const char *variable;
};

void PrintTo(const GpuCase &c, std::ostream *os)
{
    *os << c.component;
}

class GpuComponents : public LaunchSupport, public ::testing::WithParamInterface<GpuCase>
{
};

TEST_P(GpuComponents, OpenOnTheirDeviceAndCarryTheirVariables)
{
    const GpuCase &c = GetParam();
    // Set for every fixture, also for those whose component has nothing to harvest. There it must
    // not turn up in the blob or in the child.
    setenv("CUDA_VISIBLE_DEVICES", "0,1", 1);
    start(c.topology);
    EXPECT_EQ(std::vector<std::string>{c.component}, active_names(&duva_pgpu_globals.actives));
    // The GPU fixtures show no fabric device, so the two frameworks are seen to choose their
    // components separately.
    EXPECT_TRUE(active_names(&duva_pnet_globals.actives).empty());

    std::vector<duva_info_t> request = {flag("duva.setup.env")};
    std::vector<std::string> vars;
    on_progress_thread([&] {
        duva_list_t ilist;
        DUVA_CONSTRUCT(&ilist, duva_list_t);
        ASSERT_EQ(DUVA_SUCCESS,
                  duva_pgpu.allocate("job-g", request.data(), request.size(), &ilist));
        ASSERT_EQ(1u, duva_list_get_size(&ilist));
        auto *kv = reinterpret_cast<duva_kval_t *>(duva_list_get_first(&ilist));
        EXPECT_EQ(std::string("duva.pgpu.") + c.component + ".blob", kv->key);
        duva_info_t launch;
        memset(&launch, 0, sizeof(launch));
        snprintf(launch.key, sizeof(launch.key), "%s", kv->key);
        // A plain struct copy that borrows the value owned by the list entry. It is therefore used
        // before ilist is released and never destructed.
        launch.value = *kv->value;
        vars = blob_vars(launch);
        EXPECT_EQ(DUVA_SUCCESS, duva_pgpu.setup_local("job-g", &launch, 1));
        duva_list_release_and_destruct(&ilist);
    });
    char **env = static_cast<char **>(calloc(1, sizeof(char *)));
    // Called from the test's own thread, the way a host does when it forks, while allocate and
    // setup_local ran on the progress thread.
    ASSERT_EQ(DUVA_SUCCESS, duva_pgpu.setup_fork("job-g", &env));
    std::vector<std::string> got;
    for (char **e = env; nullptr != *e; ++e) {
        got.emplace_back(*e);
        free(*e);
    }
    free(env);
    if (nullptr == c.variable) {
        EXPECT_TRUE(vars.empty());
        EXPECT_TRUE(got.empty());
    } else {
        // (The machine's own environment may hold more of them.)
        EXPECT_NE(vars.end(), std::find(vars.begin(), vars.end(), std::string(c.variable) + "=0,1"))
            << ::testing::PrintToString(vars);
        // The environment began empty, so equality shows that the blob's variables came through
        // the cache complete, in order and with nothing added.
        EXPECT_EQ(vars, got);
    }
    EXPECT_EQ(DUVA_OPERATION_SUCCEEDED,
              DUVa_server_deliver_inventory(nullptr, 0, nullptr, 0, nullptr, nullptr));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GpuComponents,
                         ::testing::Values(GpuCase{"nvd_gpu.xml", "nvd", "CUDA_VISIBLE_DEVICES"},
                                           GpuCase{"amd_gpu.xml", "amd", nullptr},
                                           GpuCase{"intel_gpu.xml", "intel", nullptr}),
                         [](const auto &info) { return std::string(info.param.component); });

// A module standing in for a fabric component that takes fabrics by name.
struct FakeFabric {
    // Static because module entries are plain function pointers with no argument through which an
    // object could be passed. The test reads the recorded calls here afterwards.
    static inline std::vector<std::string> updates;
    static duva_status_t take(duva_fabric_t *f, const duva_info_t *, size_t, duva_op_cbfunc_t,
                              void *)
    {
        // A name that begins with "ours" is taken. For others, or for none, the module declines,
        // so that the framework can ask the next one.
        return (nullptr != f->name && 0 == strncmp(f->name, "ours", 4)) ? DUVA_OPERATION_SUCCEEDED
                                                                        : DUVA_ERR_TAKE_NEXT_OPTION;
    }
};

// Each tag makes a separate function with the same signature, so the record tells which module was
// called: "1:ours" is the first module with that name, and "1:" is a fabric without one.
template <int Tag> duva_status_t fake_update(duva_fabric_t *f)
{
    FakeFabric::updates.push_back(std::to_string(Tag) + ":" + (nullptr == f->name ? "" : f->name));
    return DUVA_SUCCESS;
}

TEST_F(LaunchSupport, FabricUpdatesGoToTheModuleThatTookTheFabric)
{
    start("none.xml");
    // Static because the active list keeps pointers to the modules after the test body has
    // returned, until TearDown finalizes the server. The initialisers go by position, and apart
    // from the name only the entries for registering and updating a fabric are filled.
    static duva_pnet_module_t first = {"first",          nullptr,        nullptr, nullptr, nullptr,
                                       nullptr,          nullptr,        nullptr, nullptr, nullptr,
                                       FakeFabric::take, fake_update<1>, nullptr};
    // Copied from first, so it would take "ours" just as readily. Which of the two gets the fabric
    // is then decided by the order of asking alone.
    static duva_pnet_module_t second = first;
    second.name = "second";
    second.update_fabric = fake_update<2>;
    on_progress_thread([&] {
        for (duva_pnet_module_t *m : {&first, &second}) {
            auto *a = DUVA_NEW(duva_pnet_base_active_module_t);
            // Both have the same priority and are appended in turn, so first stands ahead of
            // second.
            a->pri = 10;
            a->module = m;
            a->component = nullptr;
            duva_list_append(&duva_pnet_globals.actives, &a->super);
        }
        duva_fabric_t theirs = {const_cast<char *>("theirs"), 1, nullptr, 0, nullptr};
        // Both modules were asked and both declined.
        EXPECT_EQ(DUVA_ERR_NOT_FOUND,
                  duva_pnet.register_fabric(&theirs, nullptr, 0, nullptr, nullptr));
        duva_fabric_t a = {const_cast<char *>("ours"), 7, nullptr, 0, nullptr};
        ASSERT_EQ(DUVA_OPERATION_SUCCEEDED,
                  duva_pnet.register_fabric(&a, nullptr, 0, nullptr, nullptr));
        // The tracker knows the fabric by its record, its index or its name.
        EXPECT_EQ(DUVA_SUCCESS, duva_pnet.update_fabric(&a));
        // Only the index 7 matches. The update gets this record as it is, without a name, which is
        // why the record of calls has a bare "1:" in the middle.
        duva_fabric_t by_index = {nullptr, 7, nullptr, 0, nullptr};
        EXPECT_EQ(DUVA_SUCCESS, duva_pnet.update_fabric(&by_index));
        // Here the index is wrong and the name right, which is enough.
        duva_fabric_t by_name = {const_cast<char *>("ours"), 99, nullptr, 0, nullptr};
        EXPECT_EQ(DUVA_SUCCESS, duva_pnet.update_fabric(&by_name));
        duva_fabric_t unknown = {const_cast<char *>("nobody"), 99, nullptr, 0, nullptr};
        EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_pnet.update_fabric(&unknown));
        // Succeeds even though the module supplies no function for deregistering.
        EXPECT_EQ(DUVA_SUCCESS, duva_pnet.deregister_fabric(&a));
    });
    // Every update went to the first module, which took the fabric.
    EXPECT_EQ((std::vector<std::string>{"1:ours", "1:", "1:ours"}), FakeFabric::updates);
}

// The host forks children of one job while the progress thread prepares
// others: the caches are read and filled at once (run under ThreadSanitizer).
TEST_F(LaunchSupport, ForkSetUpReadsTheCachesWhileOthersAreFilled)
{
    setenv("UCX_TLS", "rc", 1);
    start("nvd_fabric.xml");
    const Launch launch = setup_app("job-a", {flag("duva.setup.env")});
    prepare("job-a", launch);
    // Shallow copies that point into launch. The thread reads them, so both the vector and launch
    // have to last until it is joined.
    std::vector<duva_info_t> data(launch.info.begin(), launch.info.end());
    std::thread preparer([&] {
        for (int n = 0; n < 50; ++n) {
            // A new name every round makes each call add a cache instead of refilling one, so the
            // collection grows while the other thread searches it. None of these jobs is
            // registered: local support works without that.
            const std::string ns = "job-b" + std::to_string(n);
            EXPECT_EQ(DUVA_OPERATION_SUCCEEDED,
                      DUVa_server_setup_local_support(ns.c_str(), data.data(), data.size(), nullptr,
                                                      nullptr));
        }
    });
    for (int n = 0; n < 200; ++n) {
        // The cache of job-a was filled before the thread started, so each lookup must find it
        // whole, whatever is being added beside it.
        ASSERT_EQ("rc", child_env("job-a")["UCX_TLS"]);
    }
    preparer.join();
    // Read after the join, so the last of the 50 caches is certain to be in place.
    EXPECT_EQ("rc", child_env("job-b49")["UCX_TLS"]);
}

} // namespace
