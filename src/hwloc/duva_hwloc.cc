/*
 * The topology module's state and life cycle: parameter registration, the
 * one-time setup that obtains the process's topology, the server's sharing
 * of it (XML keys and a shared-memory image in the node-wide data), loading
 * it for a caller, and finalize.
 */
#include <fcntl.h>
#include <hwloc.h>
#include <hwloc/shmem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "duva_attributes.h"
#include "hwloc/duva_hwloc.h"
#include "hwloc/duva_hwloc_internal.h"
#include "include/duva_globals.h"
#include "mca/base/mca_base_var.h"
#include "mca/bfrops/bfrops_types.h"
#include "mca/gds/gds.h"
#include "util/alloc_seam.h"
#include "util/name_fns.h"
#include "util/output.h"
#include "util/path.h"
#include "util/printf.h"
#include "util/show_help.h"
#include "util/info_flag.h"
#include "util/keys.h"

extern "C" {
// Stays -1 until duva_hwloc_register opens a stream, which it does only for a verbosity above 0.
int duva_hwloc_output = -1;
int duva_hwloc_verbose = 0;
}

namespace
{

// Selects the gap between the mappings of /proc/self/maps in which find_hole places the shared
// image. With kNone no image is made, but the XML keys are still published.
enum HoleKind { kNone = -1, kBegin = 0, kHeap = 1, kStack = 2, kBiggest = 3, kLibs = 4 };

/* Module state: process-wide, touched during initialisation and on the
 * progress thread only. */
char *vmhole = nullptr; /* parameter text; belongs to the parameter system */
int hole_kind = kBiggest;
char *topo_file = nullptr;
char *testcpuset = nullptr;
// Set before the first setup runs, so later calls return at once until duva_hwloc_finalize clears
// it.
bool passed_thru = false;
bool topo_in_shmem = false;
// Owned here. Once setup has returned it is non-null only if this process wrote an image, and that
// is how duva_hwloc_finalize knows there is a file to remove.
char *shmemfile = nullptr;
int shmemfd = -1;
// What the server lends duva_hwloc_setup_topology for the length of the
// call: its node-wide data (a list of duva_kval_t) and its temporary
// directory, where a shared topology image goes. None outside the call.
duva_list_t *node_data = nullptr;
const char *shmem_dir = nullptr;
size_t shmemaddr = 0;
size_t shmemsize = 0;
uint64_t amount_space_avail = 0;
/* The longest topology XML taken from a peer or the job data. A real
 * node's topology takes tens to hundreds of KiB; the bound keeps a text
 * that hwloc would have to read (and, failing, partly leak) small. */
constexpr size_t kDefaultMaxXmlSize = size_t{8} << 20;
size_t max_xml = kDefaultMaxXmlSize;

const char *myname()
{
    return duva_util_print_name_args(&duva_globals.myid);
}

/* The source of a discovered or adopted topology: "hwloc:" and the version
 * of the hwloc this library was built with (Debian ties the run-time
 * library to the same release). */
std::string hwloc_source()
{
    return std::string("hwloc:") + HWLOC_VERSION;
}

// Frees the path only. A file that has to go must be unlinked first, since its name is lost here.
void forget_file()
{
    free(shmemfile);
    shmemfile = nullptr;
}

void print_maps()
{
    FILE *maps = fopen("/proc/self/maps", "r");
    if (nullptr == maps) {
        return;
    }
    duva_output(0, "%s Dumping /proc/self/maps", myname());
    // A line of more than 255 characters is printed in pieces, and only its last piece has a
    // newline to strip.
    char line[256];
    while (nullptr != fgets(line, sizeof(line), maps)) {
        size_t n = strlen(line);
        if (0 < n && '\n' == line[n - 1]) {
            line[n - 1] = '\0';
        }
        duva_output(0, "%s", line);
    }
    fclose(maps);
}

bool debug_above(int level)
{
    // The comparison is strict: debug_above(4) needs a verbosity of 5 or more.
    return duva_output_get_verbosity(duva_hwloc_output) > level;
}

/* ---- Data-store access ---- */

/* Stores "duva.topo2", a DUVA_TOPO value pointing at the library-wide
 * record, for the process itself. */
duva_status_t store_own_topology()
{
    // Checked before anything is allocated, because the own data store hangs off the peer's
    // namespace and may not be set up yet.
    if (nullptr == duva_globals.mypeer || nullptr == duva_globals.mypeer->nptr ||
        nullptr == duva_globals.mypeer->nptr->gds ||
        nullptr == duva_globals.mypeer->nptr->gds->store) {
        return DUVA_ERR_INIT;
    }
    auto *kv = DUVA_NEW(duva_kval_t);
    if (nullptr == kv) {
        return DUVA_ERR_NOMEM;
    }
    kv->key = duva_strdup(DUVA_TOPOLOGY2);
    kv->value = static_cast<duva_value_t *>(duva_calloc(1, sizeof(duva_value_t)));
    if (nullptr == kv->key || nullptr == kv->value) {
        DUVA_RELEASE(kv);
        return DUVA_ERR_NOMEM;
    }
    kv->value->type = DUVA_TOPO;
    kv->value->data.topo = &duva_globals.topology;
    duva_status_t rc = duva_globals.mypeer->nptr->gds->store(&duva_globals.myid, DUVA_INTERNAL, kv);
    DUVA_RELEASE(kv);
    return rc;
}

/* The server connection's data store, or none. */
duva_gds_base_module_t *server_gds()
{
    // Each link of the chain is tested, and a store without a fetch function counts as none, so
    // fetch_job_key can call fetch without a further check.
    duva_peer_t *server = duva_globals.myserver;
    if (nullptr == server || nullptr == server->nptr || nullptr == server->nptr->gds ||
        nullptr == server->nptr->gds->fetch) {
        return nullptr;
    }
    return server->nptr->gds;
}

/* Fetches key for the own namespace and the wildcard rank into kvs. */
duva_status_t fetch_job_key(const char *key, bool copy, duva_list_t *kvs)
{
    duva_gds_base_module_t *gds = server_gds();
    // Having no store reads the same as a missing key. A process without a server connection
    // therefore passes through adopt_image and both XML keys and ends in load_local.
    if (nullptr == gds) {
        return DUVA_ERR_NOT_FOUND;
    }
    duva_proc_t wild;
    memset(&wild, 0, sizeof(wild));
    memcpy(wild.nspace, duva_globals.myid.nspace, sizeof(wild.nspace));
    wild.rank = DUVA_RANK_WILDCARD;
    // With copy set, the caller may take parts out of the fetched value, as
    // duva_hwloc_load_topology does. The other callers only read the value, or duplicate what they
    // need, while the list exists.
    return gds->fetch(&wild, DUVA_SCOPE_UNDEF, copy, key, nullptr, 0, kvs);
}

/* A list of fetched key-values, released at the end of the scope. */
struct Fetched {
    Fetched() { DUVA_CONSTRUCT(&list, duva_list_t); }
    ~Fetched() { duva_list_release_and_destruct(&list); }
    // Copying is ruled out because two objects would release the same list items.
    Fetched(const Fetched &) = delete;
    Fetched &operator=(const Fetched &) = delete;
    /* The one value fetched, when exactly one of the type came back. */
    duva_value_t *single(duva_data_type_t type)
    {
        // An empty list, two values, or one value of another type all give null, so callers treat
        // an ambiguous answer like a missing one. The result belongs to the list and must not be
        // used after the Fetched object is gone.
        if (1 != duva_list_get_size(&list)) {
            return nullptr;
        }
        auto *kv = reinterpret_cast<duva_kval_t *>(duva_list_get_first(&list));
        if (nullptr == kv->value || type != kv->value->type) {
            return nullptr;
        }
        return kv->value;
    }
    duva_list_t list;
};

/* Appends a key-value to the server's node-wide data, when the caller
 * gave that list. */
void add_node_data(const char *key, const void *data, duva_data_type_t type)
{
    // The list is lent only while duva_hwloc_setup_topology runs, and it is null when
    // duva_hwloc_load_topology starts the setup.
    if (nullptr == node_data) {
        return;
    }
    auto *kv = DUVA_NEW(duva_kval_t);
    // Running out of memory drops this one key without a report. Sharing is best effort, and the
    // setup itself still succeeds.
    if (nullptr == kv) {
        return;
    }
    kv->key = duva_strdup(key);
    kv->value = static_cast<duva_value_t *>(duva_calloc(1, sizeof(duva_value_t)));
    if (nullptr == kv->key || nullptr == kv->value) {
        DUVA_RELEASE(kv);
        return;
    }
    // Strings are passed as the text itself, sizes by address. share_topology frees its XML right
    // after this call, so the stored value must not point into it.
    duva_value_load(kv->value, data, type);
    duva_list_append(node_data, &kv->super);
}

/* ---- Making a topology ---- */

void set_own_topology(hwloc_topology_t topo, const std::string &source)
{
    // Takes over topo and overwrites the old pointer without destroying it, so it is to be called
    // only while the process has no topology. The source text, in contrast, is replaced and the
    // old one freed.
    duva_globals.topology.topology = topo;
    free(duva_globals.topology.source);
    duva_globals.topology.source = duva_strdup(source.c_str());
}

/* A topology from XML text: the caller's job data. */
duva_status_t load_xml(const char *xml)
{
    size_t len = strlen(xml);
    // The length limit is tested first, so an oversized text is refused without xml_text_ok having
    // to go through it.
    if (duva::hwloc::max_xml_size() < len || !duva::hwloc::xml_text_ok(xml, len)) {
        return DUVA_ERROR;
    }
    hwloc_topology_t topo = nullptr;
    if (0 != hwloc_topology_init(&topo)) {
        return DUVA_ERROR;
    }
    // The size passed counts the terminating zero, as the length from
    // hwloc_topology_export_xmlbuffer does. The filter and flags must be set before the load.
    // HWLOC_TOPOLOGY_FLAG_IS_THISSYSTEM tells hwloc that the XML describes the machine it runs on,
    // which it does not assume for imported text. The chain stops at the first failure, and the
    // half-built topology is destroyed.
    if (0 != hwloc_topology_set_xmlbuffer(topo, xml, static_cast<int>(len + 1)) ||
        0 != hwloc_topology_set_io_types_filter(topo, HWLOC_TYPE_FILTER_KEEP_IMPORTANT) ||
        0 != hwloc_topology_set_flags(topo, HWLOC_TOPOLOGY_FLAG_IS_THISSYSTEM) ||
        0 != hwloc_topology_load(topo)) {
        hwloc_topology_destroy(topo);
        return DUVA_ERROR;
    }
    // Labelled without a version, unlike a discovered or adopted topology. A caller that asks for
    // "hwloc:" with a version will therefore not match it in duva_hwloc_load_topology.
    set_own_topology(topo, "hwloc");
    return DUVA_SUCCESS;
}

/* The topology file, or discovery keeping the important I/O objects. */
duva_status_t load_local()
{
    hwloc_topology_t topo = nullptr;
    if (0 != hwloc_topology_init(&topo)) {
        return DUVA_ERR_TAKE_NEXT_OPTION;
    }
    // A configured file replaces discovery altogether: if it cannot be read or loaded, the error
    // is returned and the machine is not probed instead.
    if (nullptr != topo_file) {
        if (0 != hwloc_topology_set_xml(topo, topo_file)) {
            hwloc_topology_destroy(topo);
            return DUVA_ERR_NOT_SUPPORTED;
        }
        if (0 != hwloc_topology_set_io_types_filter(topo, HWLOC_TYPE_FILTER_KEEP_IMPORTANT) ||
            0 != hwloc_topology_set_flags(topo, HWLOC_TOPOLOGY_FLAG_IS_THISSYSTEM) ||
            0 != hwloc_topology_load(topo)) {
            hwloc_topology_destroy(topo);
            return DUVA_ERROR;
        }
        set_own_topology(topo, "hwloc");
        return DUVA_SUCCESS;
    }
    // No flag is needed here, since discovery looks at the running machine itself.
    if (0 != hwloc_topology_set_io_types_filter(topo, HWLOC_TYPE_FILTER_KEEP_IMPORTANT) ||
        0 != hwloc_topology_set_flags(topo, 0)) {
        hwloc_topology_destroy(topo);
        return DUVA_ERR_INIT;
    }
    if (0 != hwloc_topology_load(topo)) {
        duva_output(0, "DUVA ERROR: %s in file %s at line %d",
                    DUVa_Error_string(DUVA_ERR_NOT_SUPPORTED), __FILE__, __LINE__);
        hwloc_topology_destroy(topo);
        return DUVA_ERR_NOT_SUPPORTED;
    }
    set_own_topology(topo, hwloc_source());
    return DUVA_SUCCESS;
}

/* ---- The server's shared-memory image ---- */

enum class MapKind { kOther, kFile, kHeap, kStack, kAnon };

// The defaults describe a line that could not be read as an address range. find_hole uses parsed,
// or a kind other than kOther, to pass over such lines.
struct MapLine {
    bool parsed = false;
    size_t start = 0;
    size_t end = 0;
    MapKind kind = MapKind::kOther;
};

/* Reads one line of /proc/self/maps in chunks of 96 bytes; false at the
 * end of the file. */
bool next_map_line(FILE *maps, MapLine &out)
{
    char buf[96];
    if (nullptr == fgets(buf, sizeof(buf), maps)) {
        return false;
    }
    // The address range stands at the start of the line, so the first 95 characters are enough to
    // read it. Without skipping the rest, the tail of a long path would be taken for the next
    // mapping.
    if (nullptr == strchr(buf, '\n')) {
        /* The rest of a long line is read and ignored. */
        char rest[96];
        while (nullptr != fgets(rest, sizeof(rest), maps)) {
            if (nullptr != strchr(rest, '\n')) {
                break;
            }
        }
    }
    out = MapLine{};
    char *p = buf;
    char *e = nullptr;
    // strtoull reports overflow only through errno and does not clear it on success, so a stale
    // value would make a good line look bad.
    errno = 0;
    // For a line starting "00400000-00452000 r-xp", the first call stops at the dash with start
    // 0x400000, and the second stops at the blank with end 0x452000. Any other stopping character
    // leaves the line unparsed.
    unsigned long long start = strtoull(p, &e, 16);
    if (e == p || '-' != *e || 0 != errno) {
        return true;
    }
    p = e + 1;
    unsigned long long end = strtoull(p, &e, 16);
    if (e == p || (' ' != *e && '\t' != *e) || 0 != errno) {
        return true;
    }
    out.parsed = true;
    out.start = static_cast<size_t>(start);
    out.end = static_cast<size_t>(end);
    // e points just past the range. The permission, offset, device and inode fields hold neither a
    // slash nor a bracket, so the first such character belongs to the name. A bracketed name other
    // than heap or stack, such as [vdso], becomes kOther, and a line without a name becomes kAnon.
    if (nullptr != strchr(e, '/')) {
        out.kind = MapKind::kFile;
    } else if (nullptr != strchr(e, '[')) {
        out.kind = (nullptr != strstr(e, "[heap]"))    ? MapKind::kHeap
                   : (nullptr != strstr(e, "[stack]")) ? MapKind::kStack
                                                       : MapKind::kOther;
    } else {
        out.kind = MapKind::kAnon;
    }
    return true;
}

/* The address of an image of size bytes inside the hole [b, e). */
size_t place_in_hole(size_t b, size_t e, size_t size)
{
    // Needs e - b >= size, which find_hole checks. It tries the first 64 MiB boundary above the
    // middle, then the first 2 MiB boundary, then the very end. For a hole from 0x10000000 to
    // 0x10400000 and 1 MiB, the middle is 0x10200000, the boundaries give 0x14000000 and
    // 0x10400000, neither fits, and the result is 0x10300000. Staying near the middle leaves room
    // for the neighbouring mappings to grow.
    size_t m = b + (e - b) / 2;
    size_t addr = (m + (size_t{1} << 26)) & ~((size_t{1} << 26) - 1);
    if (addr + size > e) {
        addr = (m + (size_t{1} << 21)) & ~((size_t{1} << 21) - 1);
        if (addr + size > e) {
            addr = e - size;
        }
    }
    return addr;
}

/* Finds a hole of the kind for size bytes; false when there is none. */
bool find_hole(int kind, size_t size, size_t *addrp)
{
    FILE *maps = fopen("/proc/self/maps", "r");
    if (nullptr == maps) {
        return false;
    }
    // biggest_b and biggest_e hold the widest gap so far and prev_end the end of the last parsed
    // mapping. The maps file lists mappings by ascending address, so one pass comparing neighbours
    // sees each gap once.
    size_t biggest_b = 0, biggest_e = 0, prev_end = 0, before_stack_end = 0;
    bool found = false, after_heap = false, in_libs = false;
    size_t hole_b = 0, hole_e = 0;
    MapLine line;
    while (!found && next_map_line(maps, line)) {
        if (!line.parsed) {
            line.end = 0;
        }
        switch (kind) {
        case kBegin:
            if (line.parsed) {
                // The gap runs from address 0 to the first mapping.
                hole_b = 0;
                hole_e = line.start;
                found = true;
            }
            break;
        case kHeap:
            // The gap starts at the end of the heap and closes at the next parsed mapping. If no
            // mapping follows the heap, nothing is found.
            if (MapKind::kHeap == line.kind) {
                after_heap = true;
                hole_b = line.end;
            } else if (after_heap && line.parsed) {
                hole_e = line.start;
                found = true;
            }
            break;
        case kStack:
            // The gap directly below the stack: it starts at the end of the last parsed mapping
            // before the stack line.
            if (MapKind::kStack == line.kind) {
                hole_b = before_stack_end;
                hole_e = line.start;
                found = true;
            } else if (line.parsed) {
                before_stack_end = line.end;
            }
            break;
        case kBiggest:
        case kLibs:
            if (!line.parsed) {
                break;
            }
            if (kBiggest == kind || in_libs) {
                // The first test skips touching mappings and keeps the unsigned subtraction from
                // wrapping. On equal widths the lower gap stays. As prev_end starts at 0, kBiggest
                // also counts the space before the first mapping.
                if (line.start > prev_end && line.start - prev_end > biggest_e - biggest_b) {
                    biggest_b = prev_end;
                    biggest_e = line.start;
                }
            }
            // Set only after the heap line's own gap was compared, so for kLibs the first gap that
            // counts is the one after the heap. Without a heap line kLibs collects no gap, and the
            // final check returns false.
            if (MapKind::kHeap == line.kind) {
                in_libs = true;
            }
            prev_end = line.end;
            // The search ends at the stack, after the gap just below it has been compared. Gaps at
            // higher addresses are not considered.
            if (MapKind::kStack == line.kind) {
                hole_b = biggest_b;
                hole_e = biggest_e;
                found = true;
            }
            break;
        default:
            break;
        }
    }
    fclose(maps);
    // Reached when the file ended without a stack line: the widest gap seen so far is used.
    if (!found && (kBiggest == kind || kLibs == kind) && biggest_e > biggest_b) {
        hole_b = biggest_b;
        hole_e = biggest_e;
        found = true;
    }
    // Rejects an empty or too small hole, which also establishes what place_in_hole needs.
    if (!found || hole_e <= hole_b || hole_e - hole_b < size) {
        return false;
    }
    *addrp = place_in_hole(hole_b, hole_e, size);
    return true;
}

/* Creates the image file without following a link or reusing a file that
 * someone else placed there: a leftover is removed and the file made anew. */
int create_image_file(const char *path)
{
    const int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = open(path, flags, 0600);
    // There is one retry only. If another file appears between the unlink and the second open,
    // O_EXCL makes that open fail too, and the caller gets a negative descriptor with errno set by
    // the last failing call.
    if (0 > fd && EEXIST == errno && 0 == unlink(path)) {
        fd = open(path, flags, 0600);
    }
    return fd;
}

/* Shares the process's topology through the node-wide data. */
void share_topology()
{
    auto topo = static_cast<hwloc_topology_t>(duva_globals.topology.topology);
    char *xml = nullptr;
    int len = 0;
    // The XML goes out first and independently of the image, so a peer that cannot map the image
    // still has a description to load. A failed export merely leaves its keys out.
    if (0 == hwloc_topology_export_xmlbuffer(topo, &xml, &len, 0)) {
        add_node_data(DUVA_HWLOC_XML_V2, xml, DUVA_STRING);
        add_node_data(DUVA_LOCAL_TOPO, xml, DUVA_STRING);
        hwloc_free_xmlbuffer(topo, xml);
    }
    xml = nullptr;
    // The same topology in the older XML format, for readers that cannot take the current one.
    // load_job_xml is asked for it only after the V2 key.
    if (0 == hwloc_topology_export_xmlbuffer(topo, &xml, &len, HWLOC_TOPOLOGY_EXPORT_XML_FLAG_V1)) {
        add_node_data(DUVA_HWLOC_XML_V1, xml, DUVA_STRING);
        hwloc_free_xmlbuffer(topo, xml);
    }
    if (kNone == hole_kind) {
        return;
    }
    if (0 != hwloc_shmem_topology_get_length(topo, &shmemsize, 0)) {
        return;
    }
    size_t addr = 0;
    // The hole is searched in this process's own address space. A peer may have something else
    // mapped there, in which case its adoption fails and it goes on to the XML.
    if (!find_hole(hole_kind, shmemsize, &addr)) {
        if (debug_above(4)) {
            print_maps();
        }
        return;
    }
    shmemaddr = addr;
    // Without a directory there is nowhere to put the image, and only the XML has been shared.
    if (nullptr == shmem_dir) {
        return;
    }
    if (0 > duva_asprintf(&shmemfile, "%s/hwloc.sm", shmem_dir)) {
        shmemfile = nullptr;
        return;
    }
    if (DUVA_SUCCESS != duva_path_df(shmem_dir, &amount_space_avail)) {
        amount_space_avail = 0;
        duva_output_verbose(2, duva_hwloc_output,
                            "%s an error occurred while determining whether or not %s could be "
                            "created for topo shmem.",
                            myname(), shmemfile);
        forget_file();
        return;
    }
    // Asks for five percent more than the image takes: an image of 4000000 bytes needs 4200000
    // bytes free.
    const uint64_t needed =
        shmemsize + static_cast<uint64_t>(static_cast<double>(shmemsize) * 0.05);
    if (amount_space_avail < needed) {
        if (debug_above(1)) {
            duva_show_help("help-duva-ploc-hwloc.txt", "target full", 1, shmemfile,
                           duva_globals.hostname, static_cast<unsigned long>(shmemsize),
                           static_cast<unsigned long long>(amount_space_avail));
        }
        forget_file();
        return;
    }
    shmemfd = create_image_file(shmemfile);
    if (0 > shmemfd) {
        // Saved at once, because the calls that follow may change errno.
        int err = errno;
        if (debug_above(1)) {
            duva_show_help("help-duva-ploc-hwloc-hwloc.txt", "sys call fail", 1,
                           duva_globals.hostname, "open(2)", "", strerror(err), err);
        }
        shmemfd = -1;
        forget_file();
        return;
    }
    // The image holds pointers that are valid only at shmemaddr, so every process has to map it at
    // exactly this address. That is why the address is published along with the file name and the
    // size.
    if (0 != hwloc_shmem_topology_write(topo, shmemfd, 0, reinterpret_cast<void *>(shmemaddr),
                                        shmemsize, 0)) {
        int err = errno;
        duva_output_verbose(2, duva_hwloc_output,
                            "%s an error %d (%s) occurred while writing topology to %s", myname(),
                            err, strerror(err), shmemfile);
        // The unlink has to come before forget_file, which frees the path it uses.
        unlink(shmemfile);
        forget_file();
        close(shmemfd);
        shmemfd = -1;
        return;
    }
    // Published only once the image is completely written, so a peer does not find the name of an
    // unfinished one. The file and its descriptor stay until duva_hwloc_finalize.
    add_node_data(DUVA_HWLOC_SHMEM_FILE, shmemfile, DUVA_STRING);
    add_node_data(DUVA_HWLOC_SHMEM_ADDR, &shmemaddr, DUVA_SIZE);
    add_node_data(DUVA_HWLOC_SHMEM_SIZE, &shmemsize, DUVA_SIZE);
}

/* A shared image is adopted only from a regular file of this user (or of
 * root) that nobody else may write. */
bool image_file_trusted(int fd)
{
    struct stat st;
    // The check is made on the open descriptor rather than on the path, so it concerns the very
    // file that is mapped afterwards, even if the name has been pointed elsewhere meanwhile.
    if (0 != fstat(fd, &st) || !S_ISREG(st.st_mode)) {
        return false;
    }
    if (st.st_uid != geteuid() && 0 != st.st_uid) {
        return false;
    }
    return 0 == (st.st_mode & (S_IWGRP | S_IWOTH));
}

// Tells setup_topology how to go on: kDone ends the setup with the topology in place, kTryXml
// moves on to the XML keys.
enum class Adopt { kDone, kTryXml, kLocal };

/* Step of setup: the server's shared image named in the job data. */
Adopt adopt_image()
{
    char *file = nullptr;
    size_t addr = SIZE_MAX, size = SIZE_MAX;
    {
        // The inner scope releases the fetched list before the next fetch, which is why the path
        // is duplicated.
        Fetched f;
        if (DUVA_SUCCESS != fetch_job_key(DUVA_HWLOC_SHMEM_FILE, false, &f.list)) {
            return Adopt::kTryXml;
        }
        if (duva_value_t *v = f.single(DUVA_STRING); nullptr != v && nullptr != v->data.string) {
            file = duva_strdup(v->data.string);
        }
    }
    // Both numbers are fetched the same way. A key that is missing altogether ends the attempt,
    // and the duplicated path has to be freed on that way out.
    for (auto [key, out] :
         {std::pair{DUVA_HWLOC_SHMEM_ADDR, &addr}, std::pair{DUVA_HWLOC_SHMEM_SIZE, &size}}) {
        Fetched f;
        if (DUVA_SUCCESS != fetch_job_key(key, false, &f.list)) {
            free(file);
            return Adopt::kTryXml;
        }
        if (duva_value_t *v = f.single(DUVA_SIZE); nullptr != v) {
            *out = v->data.size;
        }
    }
    if (nullptr == file) {
        return Adopt::kTryXml;
    }
    // O_NOFOLLOW refuses a symbolic link in the last part of the path.
    int fd = open(file, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    free(file);
    if (0 > fd) {
        /* The image is gone: the XML in the job data still describes the
         * node, so it is consulted before discovering anew. */
        return Adopt::kTryXml;
    }
    if (!image_file_trusted(fd)) {
        close(fd);
        return Adopt::kTryXml;
    }
    hwloc_topology_t topo = nullptr;
    // Maps the image at the address it was written for and fails if that range is taken in this
    // process or the image does not suit this hwloc. Nothing has been changed by then, so the XML
    // can still be tried.
    int failed = hwloc_shmem_topology_adopt(&topo, fd, 0, reinterpret_cast<void *>(addr), size, 0);
    // The mapping does not depend on the descriptor, so it can be closed whatever the outcome.
    close(fd);
    if (0 != failed) {
        if (debug_above(4)) {
            print_maps();
        }
        return Adopt::kTryXml;
    }
    set_own_topology(topo, hwloc_source());
    (void) store_own_topology();
    topo_in_shmem = true;
    return Adopt::kDone;
}

/* Step of setup: XML of the job data; DUVA_ERR_NOT_FOUND when there is
 * none. */
duva_status_t load_job_xml(const char *key)
{
    Fetched f;
    // The two failure codes steer setup_topology: DUVA_ERR_NOT_FOUND lets it try the next key,
    // while DUVA_ERROR, for text that is present but does not load, ends the setup.
    if (DUVA_SUCCESS != fetch_job_key(key, false, &f.list)) {
        return DUVA_ERR_NOT_FOUND;
    }
    duva_value_t *v = f.single(DUVA_STRING);
    if (nullptr == v || nullptr == v->data.string) {
        return DUVA_ERR_NOT_FOUND;
    }
    if (DUVA_SUCCESS != load_xml(v->data.string)) {
        return DUVA_ERROR;
    }
    return DUVA_SUCCESS;
}

// Takes the first source that provides a topology: one given in info, the server's shared image,
// the XML in the job data, then the topology file or discovery. Each is recorded in
// duva_globals.topology and put in the own data store, and share_topology publishes it if the
// caller asked for sharing, except after an adopted image.
duva_status_t setup_topology(duva_info_t *info, size_t ninfo)
{
    bool share = false;
    bool given = false;
    bool have_topo2 = false;
    for (size_t n = 0; nullptr != info && n < ninfo; ++n) {
        const char *key = info[n].key;
        if (0 == strncmp(key, DUVA_SERVER_SHARE_TOPOLOGY, DUVA_MAX_KEYLEN)) {
            share = duva_info_true(&info[n]);
        } else if (0 == strncmp(key, DUVA_TOPOLOGY2, DUVA_MAX_KEYLEN)) {
            // This key wins over DUVA_TOPOLOGY in either order: it overwrites a pointer taken
            // earlier, and have_topo2 blocks one that comes later. An entry of the wrong type or
            // without a record is ignored.
            const duva_topology_t *t = info[n].value.data.topo;
            if (DUVA_TOPO != info[n].value.type || nullptr == t) {
                continue;
            }
            free(duva_globals.topology.source);
            duva_globals.topology.source = duva_strdup(t->source);
            // Only the pointer is taken. The topology stays the property of whoever passed it, and
            // external_topology keeps duva_hwloc_finalize from destroying it.
            duva_globals.topology.topology = t->topology;
            duva_globals.external_topology = true;
            have_topo2 = given = true;
        } else if (0 == strncmp(key, DUVA_TOPOLOGY, DUVA_MAX_KEYLEN) && !have_topo2) {
            if (DUVA_POINTER != info[n].value.type || nullptr == info[n].value.data.ptr) {
                continue;
            }
            free(duva_globals.topology.source);
            // A bare pointer brings no source text, so the record gets the plain name without a
            // version.
            duva_globals.topology.source = duva_strdup("hwloc");
            duva_globals.topology.topology = info[n].value.data.ptr;
            duva_globals.external_topology = true;
            given = true;
        }
    }

    if (given) {
        // A given topology that cannot be stored is an error and is not shared.
        duva_status_t rc = store_own_topology();
        if (DUVA_SUCCESS != rc || !share) {
            return rc;
        }
        share_topology();
        return DUVA_SUCCESS;
    }

    Adopt adopted = adopt_image();
    if (Adopt::kDone == adopted) {
        return DUVA_SUCCESS;
    }
    if (Adopt::kTryXml == adopted) {
        // The newer format is preferred. A missing key moves on to the next one, but a key whose
        // text does not load returns its error without falling back to discovery.
        for (const char *key : {DUVA_HWLOC_XML_V2, DUVA_HWLOC_XML_V1}) {
            duva_status_t rc = load_job_xml(key);
            if (DUVA_ERR_NOT_FOUND == rc) {
                continue;
            }
            if (DUVA_SUCCESS != rc) {
                return rc;
            }
            rc = store_own_topology();
            if (DUVA_SUCCESS != rc && DUVA_ERR_SILENT != rc) {
                duva_output(0, "DUVA ERROR: %s in file %s at line %d", DUVa_Error_string(rc),
                            __FILE__, __LINE__);
            }
            if (!share) {
                return rc;
            }
            share_topology();
            return DUVA_SUCCESS;
        }
    }

    duva_status_t rc = load_local();
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    (void) store_own_topology();
    if (share) {
        share_topology();
    }
    return DUVA_SUCCESS;
}

} // namespace

namespace duva::hwloc
{
const char *test_cpuset()
{
    return testcpuset;
}

// After duva_hwloc_register the value lies between 1 and INT_MAX.
size_t max_xml_size()
{
    return max_xml;
}
} // namespace duva::hwloc

extern "C" {

// Each variable gets its default before it is registered and is read after it, so the checks below
// see the value in force. Run this before the setup, which depends on hole_kind, topo_file and
// max_xml.
duva_status_t duva_hwloc_register(void) noexcept
{
    duva_hwloc_verbose = 0;
    (void) duva_mca_base_var_register("duva", "duva", "hwloc", "verbose",
                                      "Verbosity for HWLOC operations", DUVA_MCA_BASE_VAR_TYPE_INT,
                                      nullptr, 0, DUVA_MCA_BASE_VAR_FLAG_NONE, DUVA_INFO_LVL_9,
                                      DUVA_MCA_BASE_VAR_SCOPE_READONLY, &duva_hwloc_verbose);
    if (0 < duva_hwloc_verbose) {
        // A stream opened by an earlier registration is used again.
        if (0 > duva_hwloc_output) {
            duva_hwloc_output = duva_output_open(nullptr);
        }
        duva_output_set_verbosity(duva_hwloc_output, duva_hwloc_verbose);
    }
    if (nullptr == vmhole) {
        // Points at a literal, so nothing here may free the text or write to it.
        vmhole = const_cast<char *>("biggest");
    }
    (void) duva_mca_base_var_register(
        "duva", "duva", "hwloc", "hole_kind",
        "Kind of VM hole to identify - none, begin, biggest, libs, heap, stack (default=biggest)",
        DUVA_MCA_BASE_VAR_TYPE_STRING, nullptr, 0, DUVA_MCA_BASE_VAR_FLAG_NONE, DUVA_INFO_LVL_9,
        DUVA_MCA_BASE_VAR_SCOPE_READONLY, &vmhole);
    const struct {
        const char *name;
        int kind;
    } kinds[] = {{"none", kNone}, {"begin", kBegin}, {"biggest", kBiggest},
                 {"libs", kLibs}, {"heap", kHeap},   {"stack", kStack}};
    bool known = false;
    for (const auto &k : kinds) {
        // Letter case is ignored, so "Biggest" is accepted. A name not in the table fails the
        // registration, leaves hole_kind as it was, and the variables below are not registered.
        if (nullptr != vmhole && 0 == strcasecmp(vmhole, k.name)) {
            hole_kind = k.kind;
            known = true;
            break;
        }
    }
    if (!known) {
        duva_output(0, "INVALID VM HOLE TYPE");
        return DUVA_ERROR;
    }
    (void) duva_mca_base_var_register(
        "duva", "duva", "hwloc", "topo_file",
        "Topology file to use instead of discovering it (mostly for testing purposes)",
        DUVA_MCA_BASE_VAR_TYPE_STRING, nullptr, 0, DUVA_MCA_BASE_VAR_FLAG_NONE, DUVA_INFO_LVL_9,
        DUVA_MCA_BASE_VAR_SCOPE_READONLY, &topo_file);
    (void) duva_mca_base_var_register("duva", "duva", "hwloc", "test_cpuset",
                                      "Cpuset for testing purposes", DUVA_MCA_BASE_VAR_TYPE_STRING,
                                      nullptr, 0, DUVA_MCA_BASE_VAR_FLAG_NONE, DUVA_INFO_LVL_9,
                                      DUVA_MCA_BASE_VAR_SCOPE_READONLY, &testcpuset);
    max_xml = kDefaultMaxXmlSize;
    (void) duva_mca_base_var_register(
        "duva", "duva", "hwloc", "max_xml_size",
        "Largest topology XML text, in bytes, accepted from a peer or from the job data; a "
        "longer one is refused (default: 8388608, 8 MiB; at most 2147483647)",
        DUVA_MCA_BASE_VAR_TYPE_SIZE_T, nullptr, 0, DUVA_MCA_BASE_VAR_FLAG_NONE, DUVA_INFO_LVL_9,
        DUVA_MCA_BASE_VAR_SCOPE_READONLY, &max_xml);
    // A value out of range is reported and replaced instead of failing the registration: both 0
    // and 3000000000 end up as 8388608.
    if (0 == max_xml || static_cast<size_t>(INT_MAX) < max_xml) {
        // hwloc takes the text's length as an int.
        duva_output(0, "hwloc_max_xml_size of %zu bytes is out of range; using %zu", max_xml,
                    kDefaultMaxXmlSize);
        max_xml = kDefaultMaxXmlSize;
    }
    return DUVA_SUCCESS;
}

duva_status_t duva_hwloc_setup_topology(duva_info_t *info, size_t ninfo, duva_list_t *gdata,
                                        const char *tmpdir) noexcept
{
    // A later call ignores its arguments. A server that wants to share must therefore make this
    // call, with its list and directory, before anything reaches the setup through
    // duva_hwloc_load_topology, which passes neither.
    if (passed_thru) {
        return DUVA_SUCCESS;
    }
    passed_thru = true;
    node_data = gdata;
    shmem_dir = tmpdir;
    const duva_status_t rc = setup_topology(info, ninfo);
    // Both belong to the caller and may be gone after the return, so the pointers are dropped on
    // success and failure alike.
    node_data = nullptr;
    shmem_dir = nullptr;
    return rc;
}

// A copy of the own topology's source text for a caller's record; none when
// the own topology has no source text (as in a server whose topology file
// could not be read).
static char *own_source_copy()
{
    return (nullptr == duva_globals.topology.source) ? nullptr
                                                     : duva_strdup(duva_globals.topology.source);
}

// Looks for a topology in the process's own record, then in the server connection's store, and
// finally runs the setup. The caller receives the process's pointer, not a copy: it must not
// destroy it or use it after duva_hwloc_finalize. The source text, when filled in here, is a copy
// of its own.
duva_status_t duva_hwloc_load_topology(duva_topology_t *topo) noexcept
{
    if (nullptr == topo) {
        return DUVA_ERR_BAD_PARAM;
    }
    if (nullptr != topo->source && !duva_hwloc_source_is_hwloc(topo->source)) {
        duva_output_verbose(2, duva_hwloc_output, "%s:%s no match - wanted %s", __FILE__, __func__,
                            topo->source);
        return DUVA_ERR_TAKE_NEXT_OPTION;
    }
    if (nullptr != duva_globals.topology.topology) {
        if (nullptr != topo->source) {
            const char *own = duva_globals.topology.source;
            // The wanted text only has to be a prefix of the own source, ignoring case. Wanting
            // "hwloc" matches an own "hwloc:2.9.0", while wanting "hwloc:2.9.0" does not match an
            // own "hwloc".
            if (nullptr != own && 0 == strncasecmp(own, topo->source, strlen(topo->source))) {
                duva_output_verbose(2, duva_hwloc_output, "%s:%s matched sources", __FILE__,
                                    __func__);
                topo->topology = duva_globals.topology.topology;
                return DUVA_SUCCESS;
            }
            duva_output_verbose(2, duva_hwloc_output, "%s:%s present but not suitable", __FILE__,
                                __func__);
            return DUVA_ERR_TAKE_NEXT_OPTION;
        }
        topo->source = own_source_copy();
        topo->topology = duva_globals.topology.topology;
        return DUVA_SUCCESS;
    }
    {
        Fetched f;
        // Asks for a copy because the topology is taken out of the value below, which must not be
        // done to the store's own record.
        if (DUVA_SUCCESS == fetch_job_key(DUVA_TOPOLOGY2, true, &f.list)) {
            duva_value_t *v = f.single(DUVA_TOPO);
            if (nullptr != v && nullptr != v->data.topo && nullptr != v->data.topo->topology) {
                duva_output_verbose(2, duva_hwloc_output, "%s:%s found in storage", __FILE__,
                                    __func__);
                /* The fetched copy becomes the process's topology: it is
                 * taken out of the value so that releasing the value leaves
                 * it alone. */
                duva_topology_t *t = v->data.topo;
                set_own_topology(static_cast<hwloc_topology_t>(t->topology),
                                 nullptr != t->source ? t->source : "hwloc");
                t->topology = nullptr;
                free(topo->source);
                topo->source = own_source_copy();
                topo->topology = duva_globals.topology.topology;
                return DUVA_SUCCESS;
            }
        }
    }
    duva_output_verbose(2, duva_hwloc_output, "%s:%s nothing found - calling setup", __FILE__,
                        __func__);
    // Called without attributes, list or directory, so no topology can be given and nothing is
    // shared. The topology comes from the image, the XML, the topology file or discovery.
    duva_status_t rc = duva_hwloc_setup_topology(nullptr, 0, nullptr, nullptr);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    // A source text the caller passed in is kept and remains the caller's.
    if (nullptr == topo->source) {
        topo->source = own_source_copy();
    }
    topo->topology = duva_globals.topology.topology;
    return DUVA_SUCCESS;
}

// Undoes the setup and resets the state, so that a later initialisation starts afresh. Pointers
// handed out by duva_hwloc_load_topology are invalid afterwards.
void duva_hwloc_finalize(void) noexcept
{
    if (nullptr != shmemfile) {
        // Removes only the name: a process that has already mapped the image keeps its mapping,
        // while a later open fails and leads that process to the XML.
        unlink(shmemfile);
        forget_file();
    }
    if (0 <= shmemfd) {
        close(shmemfd);
        shmemfd = -1;
    }
    if (nullptr != duva_globals.topology.topology && !duva_globals.external_topology &&
        !topo_in_shmem) {
        hwloc_topology_destroy(static_cast<hwloc_topology_t>(duva_globals.topology.topology));
    }
    // Cleared even when the topology belongs to someone else, so that the next setup does not find
    // a stale pointer.
    duva_globals.topology.topology = nullptr;
    free(duva_globals.topology.source);
    duva_globals.topology.source = nullptr;
    duva_globals.external_topology = false;
    topo_in_shmem = false;
    shmemaddr = 0;
    shmemsize = 0;
    // Lets duva_hwloc_setup_topology do its work again after a new initialisation.
    passed_thru = false;
}

} // extern "C"
