/*
 * A sample run of two elements of every data type, built with the
 * allocator so that duva_bfrops_base_destruct_element releases it, for
 * round trips of every type through every module.
 */
#ifndef DUVA_TEST_MCA_BFROPS_BFROPS_TEST_SAMPLES_H
#define DUVA_TEST_MCA_BFROPS_BFROPS_TEST_SAMPLES_H

#include <hwloc.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mca/bfrops/base/base.h"
#include "util/argv.h"

namespace duva_test
{

// Builds two elements of a requested data type in one zeroed heap block, so a test can pack, copy
// or compare them without knowing the type's layout. The constructor looks up the element width by
// type code, allocates the block, and lets a switch on the same code store the contents. Whatever
// the switch leaves alone stays zero, so many types pair a full record with an empty or partly
// filled one. The width table and the switch must agree on each type's size, because elements are
// reached both through typed pointers and by byte offset. On destruction the contents of each
// element are released first and the block last.
size_t sample_element_size(duva_data_type_t type);

/* Two elements of one type in freshly allocated storage. */
class Sample
{
  public:
    // fill() stores to the literal indexes 0 and 1, so a smaller count would make it write past
    // the block.
    static constexpr int32_t kCount = 2;

    // The order is fixed: fill() switches on type_ and writes through storage_, so both must be
    // set before it runs.
    explicit Sample(duva_data_type_t type) : type_(type)
    {
        width_ = sample_element_size(type);
        // Zeroing matters as much as the size: fields that fill() skips must read as null pointers
        // and zero counts. A width of 0 is raised to 1, since calloc with a zero size may return
        // null and data() would then have nothing to point at.
        storage_ = calloc(kCount, width_ == 0 ? 1 : width_);
        fill();
    }
    // The elements own strings and arrays outside the block, so these are released while the block
    // that holds their pointers still exists. Freeing the block first would leave the loop reading
    // freed memory.
    ~Sample()
    {
        for (int32_t i = 0; i < kCount; ++i) {
            duva_bfrops_base_destruct_element(at(i), type_);
        }
        free(storage_);
    }
    // A copy would hold the same storage_ pointer, and both destructors would release it.
    Sample(const Sample &) = delete;
    Sample &operator=(const Sample &) = delete;

    void *data() { return storage_; }
    // Steps in bytes, so it works for a type known only at run time: with a width of 8, at(1) is 8
    // bytes past data(). The index is not checked against kCount.
    void *at(int32_t i) { return static_cast<char *>(storage_) + i * width_; }
    duva_data_type_t type() const { return type_; }
    size_t width() const { return width_; }

  private:
    // Nothing checks T against type_. Its size must equal width_, or index 1 here and at(1) would
    // be different addresses.
    template <class T> T *as() { return static_cast<T *>(storage_); }
    void fill();

    duva_data_type_t type_;
    size_t width_ = 0;
    // Owned by this object; data() and at() hand out borrowed pointers that end with it.
    void *storage_ = nullptr;
};

// Starts from a null array and passes its address, so that the append can set the pointer. An
// empty list returns null, and otherwise the caller owns the result.
inline char **make_argv(std::initializer_list<const char *> items)
{
    char **argv = nullptr;
    for (const char *s : items) {
        duva_argv_append_nosize(&argv, s);
    }
    return argv;
}

// Copies at most size - 1 characters into a zeroed field, so the text is always terminated and no
// stale bytes follow it. With a size of 4, "node1" becomes "nod". A size of 0 is not allowed, as
// size - 1 would wrap to a huge length.
inline void set_text(char *field, size_t size, const char *text)
{
    memset(field, 0, size);
    strncpy(field, text, size - 1);
}

// For a text, data is the character pointer itself; for a number or a bool it is the address of
// the variable. The flags are not touched, so they stay zero unless the caller sets them.
inline void fill_info(duva_info_t *info, const char *key, duva_data_type_t type, const void *data)
{
    set_text(info->key, sizeof(info->key), key);
    duva_value_load(&info->value, data, type);
}

inline size_t sample_element_size(duva_data_type_t type)
{
    // Indexed directly by the numeric type code, so position is meaning: code 3 takes the fourth
    // entry, sizeof(char *). An entry inserted or dropped in the middle shifts every later type to
    // a wrong width, and one that is too small lets fill() write past the block.
    static const size_t sizes[] = {0,
                                   sizeof(bool),
                                   1,
                                   sizeof(char *),
                                   sizeof(size_t),
                                   sizeof(pid_t),
                                   sizeof(int),
                                   1,
                                   2,
                                   4,
                                   8,
                                   sizeof(unsigned),
                                   1,
                                   2,
                                   4,
                                   8,
                                   sizeof(float),
                                   sizeof(double),
                                   sizeof(struct timeval),
                                   sizeof(time_t),
                                   sizeof(duva_status_t),
                                   sizeof(duva_value_t),
                                   sizeof(duva_proc_t),
                                   sizeof(duva_app_t),
                                   sizeof(duva_info_t),
                                   sizeof(duva_pdata_t),
                                   sizeof(duva_buffer_t),
                                   sizeof(duva_byte_object_t),
                                   sizeof(duva_kval_t),
                                   sizeof(duva_modex_data_t),
                                   1,
                                   sizeof(void *),
                                   1,
                                   1,
                                   1,
                                   4,
                                   2,
                                   1,
                                   sizeof(duva_proc_info_t),
                                   sizeof(duva_data_array_t),
                                   4,
                                   sizeof(duva_query_t),
                                   sizeof(duva_byte_object_t),
                                   1,
                                   sizeof(duva_info_array_t),
                                   2,
                                   sizeof(duva_envar_t),
                                   sizeof(duva_coord_t),
                                   sizeof(duva_regattr_t),
                                   sizeof(char *),
                                   1,
                                   1,
                                   sizeof(duva_cpuset_t),
                                   sizeof(duva_geometry_t),
                                   sizeof(duva_device_distance_t),
                                   sizeof(duva_endpoint_t),
                                   sizeof(duva_topology_t),
                                   8,
                                   2,
                                   sizeof(duva_byte_object_t),
                                   sizeof(duva_nspace_t),
                                   sizeof(duva_proc_stats_t),
                                   sizeof(duva_disk_stats_t),
                                   sizeof(duva_net_stats_t),
                                   sizeof(duva_node_stats_t),
                                   sizeof(duva_data_buffer_t),
                                   8,
                                   8,
                                   8,
                                   2};
    // A code past the end of the table yields 0 instead of reading beyond it, and the constructor
    // copes with that width.
    return type < sizeof(sizes) / sizeof(sizes[0]) ? sizes[type] : 0;
}

// Relies on the block being zeroed and stores only what should differ from that. Types that share
// a case share a storage width, not a meaning. Memory hung on an element comes from the heap,
// because the destructor hands each element over for release.
inline void Sample::fill()
{
    switch (type_) {
    case DUVA_BOOL:
        // The second element stays false from the zeroed block, so both values are covered.
        as<bool>()[0] = true;
        break;
    case DUVA_BYTE:
    case DUVA_INT8:
    case DUVA_UINT8:
    case DUVA_PERSIST:
    case DUVA_SCOPE:
    case DUVA_DATA_RANGE:
    case DUVA_COMMAND:
    case DUVA_PROC_STATE:
    case DUVA_ALLOC_DIRECTIVE:
    case DUVA_JOB_STATE:
    case DUVA_LINK_STATE:
        // The high bit is set: the same byte reads as 171 unsigned and -85 as a signed 8-bit
        // number, which shows up a wrong widening.
        as<uint8_t>()[0] = 0xAB;
        as<uint8_t>()[1] = 3;
        break;
    case DUVA_STRING:
        // The second element stays a null pointer, so a missing string is covered too.
        as<char *>()[0] = strdup("hello");
        break;
    case DUVA_REGEX:
        /* One text of each of the two text forms; the module that knows a
         * form writes it. */
        as<char *>()[0] = strdup("raw:node[1-3]");
        as<char *>()[1] = strdup("duva[node[1:1-3]]");
        break;
    case DUVA_SIZE:
        // The largest value and a small one, the two extremes for an encoding whose length depends
        // on the number.
        as<size_t>()[0] = SIZE_MAX;
        as<size_t>()[1] = 7;
        break;
    case DUVA_PID:
        as<pid_t>()[0] = 4242;
        as<pid_t>()[1] = -1;
        break;
    case DUVA_INT:
    case DUVA_STATUS:
        as<int>()[0] = -27;
        as<int>()[1] = INT_MAX;
        break;
    case DUVA_INT16:
    case DUVA_UINT16:
    case DUVA_DATA_TYPE:
    case DUVA_IOF_CHANNEL:
    case DUVA_LOCTYPE:
    case DUVA_STOR_ACCESS_TYPE:
        // 300 is 0x012C, two different bytes, so a swapped byte order changes the result. 0xFFFF
        // reads as -1 in the signed 16-bit type.
        as<uint16_t>()[0] = 300;
        as<uint16_t>()[1] = 0xFFFF;
        break;
    case DUVA_INT32:
    case DUVA_UINT:
    case DUVA_UINT32:
    case DUVA_INFO_DIRECTIVES:
    case DUVA_PROC_RANK:
        // Four different bytes with the top bit set, so both byte order and sign handling are
        // exercised; as a signed 32-bit number it is negative.
        as<uint32_t>()[0] = 0xDEADBEEF;
        as<uint32_t>()[1] = 1;
        break;
    case DUVA_INT64:
    case DUVA_UINT64:
    case DUVA_DEVTYPE:
    case DUVA_STOR_MEDIUM:
    case DUVA_STOR_ACCESS:
    case DUVA_STOR_PERSIST:
        // All eight bytes differ, so swapped halves or swapped bytes cannot go unnoticed.
        as<uint64_t>()[0] = 0x0123456789ABCDEFull;
        as<uint64_t>()[1] = UINT64_MAX;
        break;
    case DUVA_FLOAT:
        // These fractions, and the doubles below, are exact in binary, so a round trip can be
        // compared for equality without a tolerance.
        as<float>()[0] = 1.5f;
        as<float>()[1] = -0.25f;
        break;
    case DUVA_DOUBLE:
        as<double>()[0] = 2.5;
        as<double>()[1] = -1e6;
        break;
    case DUVA_TIMEVAL:
        as<struct timeval>()[0] = {5, 6};
        // Negative seconds beside the largest normal microsecond count.
        as<struct timeval>()[1] = {-1, 999999};
        break;
    case DUVA_TIME:
        as<time_t>()[0] = 1700000000;
        break;
    case DUVA_VALUE: {
        // Text is passed as it is, while the number below goes in by address.
        duva_value_load(&as<duva_value_t>()[0], "v", DUVA_STRING);
        uint32_t u = 77;
        duva_value_load(&as<duva_value_t>()[1], &u, DUVA_UINT32);
        break;
    }
    case DUVA_PROC:
        set_text(as<duva_proc_t>()[0].nspace, sizeof(duva_nspace_t), "ns");
        as<duva_proc_t>()[0].rank = 5;
        set_text(as<duva_proc_t>()[1].nspace, sizeof(duva_nspace_t), "other");
        // A reserved rank instead of an ordinary process number, which has to survive unchanged.
        as<duva_proc_t>()[1].rank = DUVA_RANK_WILDCARD;
        break;
    case DUVA_APP: {
        duva_app_t *a = as<duva_app_t>();
        a[0].cmd = strdup("a.out");
        a[0].argv = make_argv({"a.out", "-x"});
        a[0].env = make_argv({"X=1"});
        a[0].cwd = strdup("/tmp");
        a[0].maxprocs = 4;
        a[0].info = static_cast<duva_info_t *>(calloc(1, sizeof(duva_info_t)));
        // Must equal the length of the info array, since the array itself carries no end mark
        // here.
        a[0].ninfo = 1;
        fill_info(&a[0].info[0], "duva.host", DUVA_STRING, "node1");
        break;
    }
    case DUVA_INFO: {
        duva_info_t *in = as<duva_info_t>();
        uint32_t u = 7;
        fill_info(&in[0], "key1", DUVA_UINT32, &u);
        in[0].flags = DUVA_INFO_REQD;
        fill_info(&in[1], "k2", DUVA_STRING, "text");
        break;
    }
    case DUVA_PDATA: {
        duva_pdata_t *pd = as<duva_pdata_t>();
        set_text(pd[0].proc.nspace, sizeof(duva_nspace_t), "job");
        pd[0].proc.rank = 3;
        set_text(pd[0].key, sizeof(duva_key_t), "pkey");
        int32_t v = -9;
        duva_value_load(&pd[0].value, &v, DUVA_INT32);
        set_text(pd[1].proc.nspace, sizeof(duva_nspace_t), "job2");
        // Only the key and the namespace are set; the value keeps type 0 and holds no datum, which
        // covers an empty value inside a record.
        set_text(pd[1].key, sizeof(duva_key_t), "empty");
        break;
    }
    case DUVA_BUFFER: {
        duva_buffer_t *b = as<duva_buffer_t>();
        // A buffer is an object, so both elements are constructed before any field is set,
        // including the second, which stays without data.
        for (int i = 0; i < kCount; ++i) {
            DUVA_CONSTRUCT(&b[i], duva_buffer_t);
        }
        b[0].type = DUVA_BFROP_BUFFER_NON_DESC;
        char *p = duva_bfrop_buffer_extend(&b[0], 3);
        memcpy(p, "xyz", 3);
        // Extending only makes room. The write position and the used count must both move by the 3
        // bytes copied, or the contents would not count as packed.
        b[0].pack_ptr += 3;
        b[0].bytes_used += 3;
        // Differs from the first buffer's type, so a type that is lost or shared between elements
        // shows.
        b[1].type = DUVA_BFROP_BUFFER_FULLY_DESC;
        break;
    }
    case DUVA_BYTE_OBJECT:
    case DUVA_COMPRESSED_STRING:
    case DUVA_COMPRESSED_BYTE_OBJECT: {
        duva_byte_object_t *bo = as<duva_byte_object_t>();
        bo[0].bytes = static_cast<char *>(malloc(3));
        // The zero in the middle makes the size the only true length: string handling would stop
        // after one byte. The compressed types get the same raw bytes, as nothing is compressed
        // here.
        memcpy(bo[0].bytes, "a\0c", 3);
        bo[0].size = 3;
        break;
    }
    case DUVA_KVAL: {
        duva_kval_t *kv = as<duva_kval_t>();
        for (int i = 0; i < kCount; ++i) {
            DUVA_CONSTRUCT(&kv[i], duva_kval_t);
            // The value is a separate allocation and must exist before it is loaded below.
            kv[i].value = static_cast<duva_value_t *>(calloc(1, sizeof(duva_value_t)));
        }
        kv[0].key = strdup("kk");
        duva_value_load(kv[0].value, "val", DUVA_STRING);
        kv[1].key = strdup("k2");
        int32_t v = 12;
        duva_value_load(kv[1].value, &v, DUVA_INT32);
        break;
    }
    case DUVA_MODEX: {
        duva_modex_data_t *m = as<duva_modex_data_t>();
        m[0].blob = static_cast<uint8_t *>(malloc(3));
        memcpy(m[0].blob, "\x01\x02\x03", 3);
        m[0].size = 3;
        break;
    }
    case DUVA_POINTER:
        // Any non-null address serves; this one is borrowed, not an allocation belonging to the
        // element. The second pointer stays null.
        as<void *>()[0] = this;
        break;
    case DUVA_PROC_INFO: {
        duva_proc_info_t *p = as<duva_proc_info_t>();
        set_text(p[0].proc.nspace, sizeof(duva_nspace_t), "pjob");
        p[0].proc.rank = 1;
        p[0].hostname = strdup("host");
        p[0].executable_name = strdup("exe");
        p[0].pid = 99;
        p[0].state = 5;
        // The host and executable names stay null here while the process is named, so missing
        // strings inside a used record are covered.
        set_text(p[1].proc.nspace, sizeof(duva_nspace_t), "pjob2");
        break;
    }
    case DUVA_DATA_ARRAY: {
        duva_data_array_t *d = as<duva_data_array_t>();
        // The type and size are the only description of the untyped array, so they must match what
        // is allocated below: three 32-bit integers, 12 bytes.
        d[0].type = DUVA_INT32;
        d[0].size = 3;
        int32_t *ints = static_cast<int32_t *>(calloc(3, sizeof(int32_t)));
        ints[0] = 1;
        ints[1] = -2;
        ints[2] = 3;
        d[0].array = ints;
        // The second array holds records that own memory themselves, so release and copying have
        // to go down one more level.
        d[1].type = DUVA_INFO;
        d[1].size = 2;
        duva_info_t *infos = static_cast<duva_info_t *>(calloc(2, sizeof(duva_info_t)));
        fill_info(&infos[0], "a", DUVA_STRING, "x");
        bool t = true;
        fill_info(&infos[1], "b", DUVA_BOOL, &t);
        infos[1].flags = DUVA_INFO_ARRAY_END;
        d[1].array = infos;
        break;
    }
    case DUVA_QUERY: {
        duva_query_t *q = as<duva_query_t>();
        q[0].keys = make_argv({"q1", "q2"});
        q[0].qualifiers = static_cast<duva_info_t *>(calloc(1, sizeof(duva_info_t)));
        q[0].nqual = 1;
        fill_info(&q[0].qualifiers[0], "qual", DUVA_STRING, "x");
        q[0].qualifiers[0].flags = DUVA_INFO_ARRAY_END;
        break;
    }
    case DUVA_INFO_ARRAY: {
        duva_info_array_t *a = as<duva_info_array_t>();
        a[0].size = 2;
        a[0].array = static_cast<duva_info_t *>(calloc(2, sizeof(duva_info_t)));
        fill_info(&a[0].array[0], "ia", DUVA_STRING, "one");
        uint8_t b = 9;
        fill_info(&a[0].array[1], "ib", DUVA_UINT8, &b);
        break;
    }
    case DUVA_ENVAR: {
        duva_envar_t *e = as<duva_envar_t>();
        e[0].envar = strdup("PATH");
        e[0].value = strdup("/bin");
        e[0].separator = ':';
        break;
    }
    case DUVA_COORD: {
        duva_coord_t *c = as<duva_coord_t>();
        c[0].view = DUVA_COORD_LOGICAL_VIEW;
        c[0].dims = 3;
        c[0].coord = static_cast<uint32_t *>(calloc(3, sizeof(uint32_t)));
        c[0].coord[0] = 1;
        c[0].coord[1] = 2;
        c[0].coord[2] = 0xFFFFFFFF;
        // A view with zero dimensions and a null coordinate array.
        c[1].view = DUVA_COORD_PHYSICAL_VIEW;
        break;
    }
    case DUVA_REGATTR: {
        duva_regattr_t *r = as<duva_regattr_t>();
        r[0].name = strdup("DUVA_ATTR");
        set_text(r[0].string, sizeof(duva_key_t), "duva.attr");
        r[0].type = DUVA_STRING;
        r[0].description = make_argv({"line one", "line two"});
        set_text(r[1].string, sizeof(duva_key_t), "k");
        break;
    }
    case DUVA_GEOMETRY: {
        duva_geometry_t *g = as<duva_geometry_t>();
        g[0].fabric = 2;
        g[0].uuid = strdup("uuid");
        g[0].osname = strdup("eth0");
        g[0].ncoords = 1;
        // Ownership runs three levels deep: the geometry owns the coordinate array, and each
        // coordinate owns its numbers. ncoords and dims must match the two allocations.
        g[0].coordinates = static_cast<duva_coord_t *>(calloc(1, sizeof(duva_coord_t)));
        g[0].coordinates[0].view = 1;
        g[0].coordinates[0].dims = 1;
        g[0].coordinates[0].coord = static_cast<uint32_t *>(calloc(1, sizeof(uint32_t)));
        g[0].coordinates[0].coord[0] = 8;
        break;
    }
    case DUVA_DEVICE_DIST: {
        duva_device_distance_t *d = as<duva_device_distance_t>();
        d[0].uuid = strdup("gpu0");
        d[0].osname = strdup("card0");
        d[0].type = 2;
        d[0].mindist = 1;
        d[0].maxdist = 5;
        d[1].mindist = 65535;
        d[1].maxdist = 65535;
        break;
    }
    case DUVA_ENDPOINT: {
        duva_endpoint_t *e = as<duva_endpoint_t>();
        e[0].uuid = strdup("ep");
        e[0].osname = strdup("ib0");
        e[0].endpt.bytes = static_cast<char *>(malloc(2));
        // The last byte is zero and still counts, so the length must come from the size field.
        memcpy(e[0].endpt.bytes, "\xff\x00", 2);
        e[0].endpt.size = 2;
        break;
    }
    case DUVA_PROC_NSPACE:
        // The element is the character array itself, not a pointer to one, so the text is written
        // in place. The second name stays empty.
        set_text(static_cast<char *>(at(0)), sizeof(duva_nspace_t), "nspace-a");
        break;
    case DUVA_PROC_STATS: {
        duva_proc_stats_t *p = as<duva_proc_stats_t>();
        p[0].node = strdup("n0");
        set_text(p[0].proc.nspace, sizeof(duva_nspace_t), "ps");
        p[0].proc.rank = 2;
        p[0].pid = 11;
        p[0].cmd = strdup("cmd");
        p[0].state = 'R';
        p[0].time = {1, 2};
        p[0].priority = -3;
        p[0].num_threads = 4;
        // The four float fields get different values, so two fields exchanged on the way are
        // noticed.
        p[0].pss = 1.5f;
        p[0].vsize = 2.5f;
        p[0].rss = 3.5f;
        p[0].peak_vsize = 4.5f;
        p[0].processor = 7;
        p[0].sample_time = {8, 9};
        break;
    }
    case DUVA_DISK_STATS: {
        duva_disk_stats_t *d = as<duva_disk_stats_t>();
        d[0].disk = strdup("sda");
        d[0].num_reads_completed = 1;
        d[0].weighted_milliseconds_io = 11;
        break;
    }
    case DUVA_NET_STATS: {
        duva_net_stats_t *n = as<duva_net_stats_t>();
        n[0].net_interface = strdup("eth0");
        n[0].num_bytes_recvd = 1;
        n[0].num_send_errs = 6;
        break;
    }
    case DUVA_NODE_STATS: {
        duva_node_stats_t *n = as<duva_node_stats_t>();
        n[0].node = strdup("node");
        n[0].la = 0.5f;
        n[0].mapped = 11.25f;
        n[0].sample_time = {3, 4};
        // Each count must match its array below. The second record has zero counts and null
        // arrays.
        n[0].ndiskstats = 1;
        n[0].diskstats = static_cast<duva_disk_stats_t *>(calloc(1, sizeof(duva_disk_stats_t)));
        n[0].diskstats[0].disk = strdup("sdb");
        n[0].nnetstats = 1;
        n[0].netstats = static_cast<duva_net_stats_t *>(calloc(1, sizeof(duva_net_stats_t)));
        n[0].netstats[0].net_interface = strdup("lo");
        break;
    }
    case DUVA_DATA_BUFFER: {
        duva_data_buffer_t *d = as<duva_data_buffer_t>();
        d[0].base_ptr = static_cast<char *>(malloc(4));
        memcpy(d[0].base_ptr, "data", 4);
        // This plain structure is set up by hand: reading starts at the base and writing at the
        // end, which leaves all 4 bytes unread.
        d[0].unpack_ptr = d[0].base_ptr;
        d[0].pack_ptr = d[0].base_ptr + 4;
        d[0].bytes_allocated = 4;
        d[0].bytes_used = 4;
        break;
    }
    case DUVA_PROC_CPUSET: {
        /* One set with ranges and a single index, one without a bitmap. */
        duva_cpuset_t *c = as<duva_cpuset_t>();
        c[0].source = strdup("hwloc");
        hwloc_bitmap_t b = hwloc_bitmap_alloc();
        // Sets bits 0, 1, 2, 3 and 8, the mask 0x10f. The bitmap then belongs to the element, so
        // it is not freed here.
        hwloc_bitmap_list_sscanf(b, "0-3,8");
        c[0].bitmap = b;
        c[1].source = strdup("hwloc");
        break;
    }
    case DUVA_TOPO: {
        /* A small synthetic machine and a record without a topology. */
        duva_topology_t *t = as<duva_topology_t>();
        hwloc_topology_t topo = nullptr;
        hwloc_topology_init(&topo);
        // The description must be set between init and load, as loading builds the tree from it.
        // It gives 2 packages, 4 cores and 4 processing units, so the sample does not depend on
        // the machine running the test.
        hwloc_topology_set_synthetic(topo, "pack:2 core:2 pu:1");
        hwloc_topology_load(topo);
        t[0].source = strdup("hwloc");
        t[0].topology = topo;
        t[1].source = strdup("hwloc");
        break;
    }
    default:
        // A type without a case keeps two zeroed elements.
        break;
    }
}

} // namespace duva_test

#endif /* DUVA_TEST_MCA_BFROPS_BFROPS_TEST_SAMPLES_H */
