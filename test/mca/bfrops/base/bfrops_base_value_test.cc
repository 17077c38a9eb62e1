/*
 * Values: load, unload, transfer, compare and release; info lists.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mca/bfrops/base/base.h"
#include "support/heap_count.h"

namespace
{

// A null source is a legal load and picks a default by type: true for DUVA_BOOL and 0 for
// DUVA_UINT64. The value starts uninitialised, so the load itself must set the type and the data.
// It can be loaded twice without a destruct between because neither type holds storage.
TEST(BfropsValue, LoadWithoutDataMeansTrueForFlagsAndEmptyOtherwise)
{
    duva_value_t v;
    duva_value_load(&v, nullptr, DUVA_BOOL);
    EXPECT_EQ(DUVA_BOOL, v.type);
    EXPECT_TRUE(v.data.flag);
    duva_value_load(&v, nullptr, DUVA_UINT64);
    EXPECT_EQ(0u, v.data.uint64);
}

// Loading a DUVA_POINTER keeps the address itself, and the transfer passes the same address on.
// Both values then refer to one target, so a destruct that freed it would hit stack memory, and do
// so twice.
TEST(BfropsValue, PointersAreNeverOwned)
{
    int target = 5;
    duva_value_t v;
    duva_value_load(&v, &target, DUVA_POINTER);
    EXPECT_EQ(&target, v.data.ptr);
    duva_value_t w;
    ASSERT_EQ(DUVA_SUCCESS, duva_value_xfer(&w, &v));
    EXPECT_EQ(&target, w.data.ptr);
    duva_value_destruct(&w); /* frees nothing: target is on the stack */
    duva_value_destruct(&v);
}

// An overlong namespace is shortened without an error: 300 characters go in and the first 255 come
// back, properly terminated, since the comparison reads them as a C string.
TEST(BfropsValue, NamespacesAreCutTo255Characters)
{
    std::string ns(300, 'n');
    duva_value_t v;
    duva_value_load(&v, ns.c_str(), DUVA_PROC_NSPACE);
    // The member is a pointer to the namespace array, which is why the next check dereferences it.
    // The assertion stops the test before a null pointer could be followed.
    ASSERT_NE(nullptr, v.data.nspace);
    EXPECT_EQ(std::string(255, 'n'), *v.data.nspace);
    duva_value_destruct(&v);
}

// For these types the load records the type but no datum, so unload and transfer have nothing to
// hand on and both answer DUVA_ERROR.
TEST(BfropsValue, TypesValuesDoNotHoldLoadOnlyTheirCode)
{
    for (duva_data_type_t t :
         {DUVA_DATA_TYPE, DUVA_COMMAND, DUVA_INFO_DIRECTIVES, DUVA_IOF_CHANNEL}) {
        SCOPED_TRACE(t);
        uint32_t datum = 0x01020304;
        duva_value_t v;
        duva_value_load(&v, &datum, t);
        EXPECT_EQ(t, v.type);
        uint32_t out = 0;
        // A real target is offered so that the error can only come from the type, not from a null
        // target.
        void *p = &out;
        size_t sz = 0;
        EXPECT_EQ(DUVA_ERROR, duva_value_unload(&v, &p, &sz));
        duva_value_t w;
        EXPECT_EQ(DUVA_ERROR, duva_value_xfer(&w, &v));
    }
}

// Unload follows three contracts, chosen by the value's type. Strings and procs come back as a new
// heap block that the caller frees, byte objects come back as a pointer into the value, and a
// uint16 is written into the storage that out already points to.
TEST(BfropsValue, UnloadCopiesTextsAndRecordsButLendsBytes)
{
    duva_value_t v;
    duva_value_load(&v, "abc", DUVA_STRING);
    void *out = nullptr;
    size_t sz = 0;
    ASSERT_EQ(DUVA_SUCCESS, duva_value_unload(&v, &out, &sz));
    EXPECT_STREQ("abc", static_cast<char *>(out));
    // The size leaves out the terminator: "abc" gives 3, although the copy is terminated.
    EXPECT_EQ(3u, sz);
    // Different addresses mean two separate blocks, so both the free and the destruct below are
    // needed.
    EXPECT_NE(out, v.data.string);
    free(out);
    duva_value_destruct(&v);

    duva_byte_object_t bo = {const_cast<char *>("xyz"), 3};
    duva_value_load(&v, &bo, DUVA_BYTE_OBJECT);
    // The old pointer was freed above, so it is cleared first. After this unload there must be no
    // free(out): the bytes still belong to the value, and its destruct releases them.
    out = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, duva_value_unload(&v, &out, &sz));
    EXPECT_EQ(v.data.bo.bytes, out) << "the caller borrows the value's bytes";
    EXPECT_EQ(3u, sz);
    duva_value_destruct(&v);

    duva_proc_t proc = {"job", 3};
    duva_value_load(&v, &proc, DUVA_PROC);
    out = nullptr;
    // A proc needs a non-null pointer on entry, unlike the string and byte object above, which
    // were unloaded with out set to null.
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_value_unload(&v, &out, &sz)) << "no target";
    duva_proc_t target;
    // The pointer passed in only satisfies that check. It is replaced by the address of a heap
    // record, so the later free(out) does not touch the stack variable.
    out = &target;
    ASSERT_EQ(DUVA_SUCCESS, duva_value_unload(&v, &out, &sz));
    EXPECT_NE(static_cast<void *>(&target), out) << "a new record is handed out";
    EXPECT_STREQ("job", static_cast<duva_proc_t *>(out)->nspace);
    EXPECT_EQ(sizeof(duva_proc_t), sz);
    free(out);
    duva_value_destruct(&v);

    // Here out stays as it is and the number is written through it, so the storage must be at
    // least as wide as the type, 2 bytes for a uint16.
    uint16_t u16 = 0;
    out = &u16;
    duva_value_t s;
    uint16_t seven = 7;
    duva_value_load(&s, &seven, DUVA_UINT16);
    ASSERT_EQ(DUVA_SUCCESS, duva_value_unload(&s, &out, &sz));
    EXPECT_EQ(7, u16);
    EXPECT_EQ(2u, sz);

    // A zeroed value has the type DUVA_UNDEF. The target is valid, so the error arises from the
    // type alone.
    duva_value_t empty = {};
    out = &u16;
    EXPECT_EQ(DUVA_ERR_UNKNOWN_DATA_TYPE, duva_value_unload(&empty, &out, &sz));
}

// The datum is 64 bits wide whatever the type. On a little-endian host its low bytes come first,
// so a load of the narrower type still finds 200 as a uint8 or 5 as an int32.
duva_value_t scalar(duva_data_type_t t, uint64_t datum)
{
    duva_value_t v;
    duva_value_load(&v, &datum, t);
    return v;
}

// The length is passed on its own, so the bytes need no terminator. The returned value owns a copy
// of them, and the caller must destruct it.
duva_value_t bytes(duva_data_type_t t, const char *s, size_t n)
{
    duva_byte_object_t bo = {const_cast<char *>(s), n};
    duva_value_t v;
    duva_value_load(&v, &bo, t);
    return v;
}

// The comparison has no separate answer for unordered values; it reports DUVA_VALUE1_GREATER.
// Sizes 1 and 2 give that result although the first is smaller, so for such types only DUVA_EQUAL
// tells the caller something. Compressed strings and envars do get a real order.
TEST(BfropsValue, CompareGivesEqualGreaterOrUnordered)
{
    // Each case owns its two values. Copying a case would duplicate their pointers, so the loop
    // below works on references and destructs each value once.
    struct Case {
        const char *what;
        duva_value_t a;
        duva_value_t b;
        duva_value_cmp_t expected;
    };
    // The value may be null, which one case uses to show that a present value ranks above an
    // absent one. The separator is the same throughout and so plays no part in the results.
    auto envar = [](const char *name, const char *value) {
        duva_envar_t e = {const_cast<char *>(name), const_cast<char *>(value), ':'};
        duva_value_t v;
        duva_value_load(&v, &e, DUVA_ENVAR);
        return v;
    };
    // Of two compressed strings the longer ranks higher, as with sizes 10 and 20. At equal size
    // the bytes decide: "abd" beats "abc" at the third one.
    Case cases[] = {
        {"two uint8 200", scalar(DUVA_UINT8, 200), scalar(DUVA_UINT8, 200), DUVA_EQUAL},
        {"int32 5 and int64 5", scalar(DUVA_INT32, 5), scalar(DUVA_INT64, 5), DUVA_VALUE1_GREATER},
        {"sizes differ", scalar(DUVA_SIZE, 1), scalar(DUVA_SIZE, 2), DUVA_VALUE1_GREATER},
        {"floats are not compared", scalar(DUVA_FLOAT, 0), scalar(DUVA_FLOAT, 0),
         DUVA_VALUE1_GREATER},
        {"compressed 10 and 20", bytes(DUVA_COMPRESSED_STRING, "0123456789", 10),
         bytes(DUVA_COMPRESSED_STRING, "01234567890123456789", 20), DUVA_VALUE2_GREATER},
        {"compressed 20 and 10", bytes(DUVA_COMPRESSED_STRING, "01234567890123456789", 20),
         bytes(DUVA_COMPRESSED_STRING, "0123456789", 10), DUVA_VALUE1_GREATER},
        {"equal compressed strings", bytes(DUVA_COMPRESSED_STRING, "abc", 3),
         bytes(DUVA_COMPRESSED_STRING, "abc", 3), DUVA_EQUAL},
        {"compressed strings of one size", bytes(DUVA_COMPRESSED_STRING, "abd", 3),
         bytes(DUVA_COMPRESSED_STRING, "abc", 3), DUVA_VALUE1_GREATER},
        {"envars equal", envar("A", "1"), envar("A", "1"), DUVA_EQUAL},
        {"envar value lower", envar("A", "1"), envar("A", "2"), DUVA_VALUE2_GREATER},
        {"envar value only in the first", envar("A", "1"), envar("A", nullptr),
         DUVA_VALUE1_GREATER},
        {"envar name higher", envar("B", "1"), envar("A", "1"), DUVA_VALUE1_GREATER},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expected, duva_bfrops_base_value_cmp(&c.a, &c.b));
        duva_value_destruct(&c.a);
        duva_value_destruct(&c.b);
    }
    // Each load makes its own copy, so equality here must come from the characters and not from a
    // shared address.
    duva_value_t s1, s2;
    duva_value_load(&s1, "same", DUVA_STRING);
    duva_value_load(&s2, "same", DUVA_STRING);
    EXPECT_EQ(DUVA_EQUAL, duva_bfrops_base_value_cmp(&s1, &s2));
    duva_value_destruct(&s1);
    duva_value_destruct(&s2);
}

/* The owning types release what they hold and leave the value empty. The
 * blocks are counted in the plain build; the sanitizer build's leak checker
 * judges the same. */
TEST(BfropsValue, DestructReleasesEveryOwningType)
{
    // The sources below live on the stack or in literals. Whatever the destruct frees must
    // therefore have been allocated by the load; a shallow copy would make it free memory that is
    // not from the heap.
    duva_proc_info_t pi = {{"p", 1}, const_cast<char *>("host"), const_cast<char *>("exe"), 1, 0,
                           0};
    uint32_t coords[2] = {1, 2};
    duva_coord_t c = {1, coords, 2};
    duva_geometry_t g = {1, const_cast<char *>("u"), const_cast<char *>("o"), &c, 1};
    duva_disk_stats_t disk = {};
    disk.disk = const_cast<char *>("sda");
    duva_net_stats_t net = {};
    net.net_interface = const_cast<char *>("lo");
    duva_node_stats_t node = {};
    node.node = const_cast<char *>("n");
    // The node record nests two arrays whose entries hold their own strings, so the release has to
    // go down through the arrays before it frees them.
    node.diskstats = &disk;
    node.ndiskstats = 1;
    node.netstats = &net;
    node.nnetstats = 1;
    /* A data array of infos whose values hold texts. */
    duva_info_t infos[2] = {};
    strcpy(infos[0].key, "a");
    infos[0].value.type = DUVA_STRING;
    infos[0].value.data.string = const_cast<char *>("x");
    // The second info stays zeroed, so the release also meets an entry without a value.
    duva_data_array_t d = {DUVA_INFO, 2, infos};
    char data[4] = {'d', 'a', 't', 'a'};
    // The third pointer stands one byte into the data. One of the 4 bytes thus counts as read and
    // 3 remain, which the last check of this test expects.
    duva_data_buffer_t db = {data, data + 4, data + 1, 4, 4};
    duva_byte_object_t bo = {data, 4};
    duva_envar_t envar = {const_cast<char *>("A"), const_cast<char *>("b"), ':'};

    struct Case {
        duva_data_type_t type;
        const void *src;
    } cases[] = {
        {DUVA_PROC_INFO, &pi}, {DUVA_GEOMETRY, &g},     {DUVA_NODE_STATS, &node},
        {DUVA_DATA_ARRAY, &d}, {DUVA_DATA_BUFFER, &db}, {DUVA_BYTE_OBJECT, &bo},
        {DUVA_STRING, "text"}, {DUVA_ENVAR, &envar},    {DUVA_COORD, &c},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(duva_bfrops_base_type_name(k.type));
        duva_value_t v;
        duva_value_load(&v, k.src, k.type);
        ASSERT_EQ(k.type, v.type);
        duva_value_destruct(&v);
        EXPECT_EQ(DUVA_UNDEF, v.type);
        EXPECT_EQ(nullptr, v.data.ptr);
        // The whole life of the value lies inside the lambda, so a result of 0 means that every
        // block the load allocated was given back.
        EXPECT_EQ(0, duva_test::heap_kept([&] {
                      duva_value_t w;
                      duva_value_load(&w, k.src, k.type);
                      duva_value_destruct(&w);
                  }));
    }

    // The loop above checks only the release, so these two loads check that the contents arrive
    // too.
    duva_value_t v;
    duva_value_load(&v, &d, DUVA_DATA_ARRAY);
    ASSERT_NE(nullptr, v.data.darray);
    EXPECT_STREQ("x", static_cast<duva_info_t *>(v.data.darray->array)[0].value.data.string);
    duva_value_destruct(&v);
    duva_value_load(&v, &db, DUVA_DATA_BUFFER);
    ASSERT_NE(nullptr, v.data.dbuf);
    EXPECT_EQ(3u, v.data.dbuf->bytes_used) << "only the unread bytes";
    duva_value_destruct(&v);
}

// An empty list gives DUVA_ERR_EMPTY, yet the uninitialised array is still set to type DUVA_INFO,
// size 0 and a null pointer, so a caller may look at it after that error.
TEST(BfropsInfoList, CollectsInOrderAndConvertsToAnArray)
{
    void *list = duva_info_list_start();
    ASSERT_NE(nullptr, list);
    duva_data_array_t array;
    EXPECT_EQ(DUVA_ERR_EMPTY, duva_info_list_convert(list, &array));
    EXPECT_EQ(DUVA_INFO, array.type);
    EXPECT_EQ(0u, array.size);
    EXPECT_EQ(nullptr, array.array);

    uint32_t u = 9;
    ASSERT_EQ(DUVA_SUCCESS, duva_info_list_add(list, "first", "one", DUVA_STRING));
    ASSERT_EQ(DUVA_SUCCESS, duva_info_list_add(list, "second", &u, DUVA_UINT32));
    // The add call takes no directives. An item that needs flags is built as a whole info and
    // handed over with the xfer call.
    duva_info_t info = {};
    strcpy(info.key, "third");
    info.flags = DUVA_INFO_REQD;
    duva_value_load(&info.value, nullptr, DUVA_BOOL);
    ASSERT_EQ(DUVA_SUCCESS, duva_info_list_xfer(list, &info));

    // The list can be converted again after the earlier empty result, and the array needs no
    // destruct before reuse because it held nothing.
    ASSERT_EQ(DUVA_SUCCESS, duva_info_list_convert(list, &array));
    ASSERT_EQ(3u, array.size);
    auto *out = static_cast<duva_info_t *>(array.array);
    EXPECT_STREQ("first", out[0].key);
    EXPECT_STREQ("one", out[0].value.data.string);
    EXPECT_STREQ("second", out[1].key);
    EXPECT_EQ(9u, out[1].value.data.uint32);
    EXPECT_STREQ("third", out[2].key);
    EXPECT_EQ(DUVA_INFO_REQD, out[2].flags) << "exactly the items' directives";
    EXPECT_TRUE(out[2].value.data.flag);
    // The list goes first on purpose: the text is read again afterwards, which works only if the
    // array holds its own copies. The array then needs its own destruct.
    duva_info_list_release(list);
    /* The array does not depend on the list. */
    EXPECT_STREQ("one", out[0].value.data.string);
    duva_darray_destruct(&array);
}

// A key of 600 characters is cut to 511 and the add still succeeds, so two long keys that differ
// only after that point would end up the same. A null list is refused with DUVA_ERR_BAD_PARAM.
TEST(BfropsInfoList, LongKeysAreCut)
{
    void *list = duva_info_list_start();
    std::string key(600, 'k');
    ASSERT_EQ(DUVA_SUCCESS, duva_info_list_add(list, key.c_str(), nullptr, DUVA_BOOL));
    duva_data_array_t array;
    ASSERT_EQ(DUVA_SUCCESS, duva_info_list_convert(list, &array));
    EXPECT_EQ(std::string(511, 'k'), static_cast<duva_info_t *>(array.array)[0].key);
    duva_darray_destruct(&array);
    duva_info_list_release(list);
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_info_list_convert(nullptr, &array));
}

} // namespace
