/*
 * The sources of the golden vectors of the "v12" and "v20" wire versions,
 * shared by the golden suite and by the versions' own rule tests.
 */
#ifndef DUVA_TEST_MCA_BFROPS_BFROPS_GOLDEN_SAMPLES_H
#define DUVA_TEST_MCA_BFROPS_BFROPS_GOLDEN_SAMPLES_H

#include <sys/time.h>

#include <cstring>

#include "mca/bfrops/base/base.h"

namespace duva_test::golden_samples
{

namespace v12
{

// Being inline, each of these objects exists once in the program however many sources include the
// header. The records further down keep pointers to the arrays and literals here rather than
// owning storage, so a test may pack them but must not destruct or free them.
inline const int kInt5 = 5;
// The constant is itself a pointer, so its address has the pointer-to-text form that a pack of
// strings reads its elements through.
inline const char *const kAbc = "abc";
inline const char *const kNone = nullptr;
inline const duva_proc_t kProcNs3 = {"ns", 3};
inline const uint8_t kScope2 = 2;
inline const uint8_t kCmd5 = 5;
inline const uint16_t kDtype44 = 44;
// 1.5 is exact in binary, so no rounding can creep into the expected bytes.
inline const float kFloat15 = 1.5f;
inline const size_t kSize1 = 1;
inline const pid_t kPid7 = 7;
inline const duva_status_t kStatusErr = -1;
inline const uint8_t kPersist3 = 3;
inline const duva_rank_t kRankWild = DUVA_RANK_WILDCARD;
inline const time_t kTime5 = 5;
inline const struct timeval kTv = {1, 2};
inline const int16_t kInt16 = -2;
inline const bool kTrue = true;
inline const char kXyz[] = "xyz";
// The size 3 leaves out the terminator, although kXyz occupies four bytes. The cast only satisfies
// the non-const pointer field.
inline const duva_byte_object_t kBoXyz = {const_cast<char *>(kXyz), 3};
inline uint8_t kBlob[] = {0x78, 0x79, 0x7a};
inline const duva_modex_data_t kModex = {"dropped", 9, kBlob, 3};

inline duva_value_t value_uint8_7()
{
    duva_value_t v = {};
    v.type = DUVA_UINT8;
    v.data.uint8 = 7;
    return v;
}
inline const duva_value_t kValueU8 = value_uint8_7();

// The empty initializer zeroes what is not set below. The flags are set to a nonzero value on
// purpose: were they ever packed, the bytes would differ from those of a zero field.
inline duva_info_t info_k7()
{
    duva_info_t i = {};
    strcpy(i.key, "k");
    i.flags = 1; /* does not travel */
    i.value.type = DUVA_INT32;
    i.value.data.int32 = 7;
    return i;
}
inline duva_info_t kInfoK7[1] = {info_k7()};
// The count is kept by hand and must match the length of kInfoK7.
inline const duva_info_array_t kInfoArray = {1, kInfoK7};

inline duva_pdata_t pdata_nkv()
{
    duva_pdata_t pd = {};
    strcpy(pd.proc.nspace, "n");
    pd.proc.rank = 1;
    strcpy(pd.key, "k");
    pd.value.type = DUVA_STRING;
    pd.value.data.string = const_cast<char *>("v");
    return pd;
}
inline const duva_pdata_t kPdata = pdata_nkv();

// The null entry ends the list, as no count of the arguments is stored beside it.
inline char *kArgvA[] = {const_cast<char *>("a"), nullptr};
inline const duva_app_t kApp = {
    const_cast<char *>("c"), kArgvA, nullptr, const_cast<char *>("/x"), 2, nullptr, 0};

} // namespace v12

namespace v20
{

inline const int32_t kInt32One = 1;
inline const int kInt5 = 5;
inline const uint8_t kCmd3 = 3;
inline const char *const kTextAb = "ab";
inline const char *const kNoText = nullptr;
inline const float kFloat15 = 1.5f;
// An array source: packing all of it takes a count of 3, and a larger count would read past its
// end.
inline const size_t kSizes123[] = {1, 2, 3};
inline const pid_t kPid7 = 7;
inline const bool kBools[] = {true, false};
inline const struct timeval kTv = {1, 2};
inline const duva_status_t kStatusErr = -1;
inline const uint16_t kDtype44 = 44;
inline const uint8_t kPersist = 4;
inline const void *const kPtrs[4] = {nullptr, nullptr, nullptr, nullptr};
inline const duva_proc_t kProcNs5 = {"ns", 5};
inline const duva_proc_t kProcEmpty = {"", 0};
inline const char kXyz[] = "xyz";
inline const duva_byte_object_t kBoXyz = {const_cast<char *>(kXyz), 3};

inline duva_info_t info_bool_k()
{
    duva_info_t i = {};
    strcpy(i.key, "k");
    i.value.type = DUVA_BOOL;
    i.value.data.flag = true;
    return i;
}
inline const duva_info_t kInfoK = info_bool_k();

inline duva_value_t value_uint8_7()
{
    duva_value_t v = {};
    v.type = DUVA_UINT8;
    v.data.uint8 = 7;
    return v;
}
inline const duva_value_t kValueU8 = value_uint8_7();

inline int32_t kInts78[] = {7, 8};
// Type, count and storage must agree: two DUVA_INT32 elements are the 8 bytes of kInts78.
inline const duva_data_array_t kDarrayI32 = {DUVA_INT32, 2, kInts78};

inline duva_pdata_t pdata_nkv()
{
    duva_pdata_t pd = {};
    strcpy(pd.proc.nspace, "n");
    pd.proc.rank = 1;
    strcpy(pd.key, "k");
    pd.value.type = DUVA_STRING;
    pd.value.data.string = const_cast<char *>("v");
    return pd;
}
inline const duva_pdata_t kPdata = pdata_nkv();

// Fields not assigned here stay zero. The exit code is nonzero so that packing it by mistake would
// show in the bytes.
inline duva_proc_info_t pinfo_n2()
{
    duva_proc_info_t p = {};
    strcpy(p.proc.nspace, "n");
    p.proc.rank = 2;
    p.hostname = const_cast<char *>("h");
    p.executable_name = const_cast<char *>("e");
    p.pid = 9;
    p.exit_code = 3; /* does not travel */
    p.state = 5;
    return p;
}
inline const duva_proc_info_t kPinfo = pinfo_n2();

inline char *kArgvA[] = {const_cast<char *>("a"), nullptr};
// Values bind to fields by position. Unlike the v12 sample, the fourth is null rather than "/x",
// so this one covers an absent text there.
inline const duva_app_t kApp = {const_cast<char *>("c"), kArgvA, nullptr, nullptr, 2, nullptr, 0};

inline char *kKeysK[] = {const_cast<char *>("k"), nullptr};
// The keys end at their null entry, while the second list is absent: a null pointer with a count
// of 0.
inline const duva_query_t kQuery = {kKeysK, nullptr, 0};

inline duva_info_t info_int32_k7()
{
    duva_info_t i = {};
    strcpy(i.key, "k");
    i.value.type = DUVA_INT32;
    i.value.data.int32 = 7;
    return i;
}
inline duva_info_t kInfoI32[1] = {info_int32_k7()};
inline const duva_info_array_t kInfoArray = {1, kInfoI32};

inline uint8_t kModexBlob[] = {0x78, 0x79, 0x7a};
// The size must stay equal to the length of kModexBlob, which has no terminator to stop a reader.
inline const duva_modex_data_t kModex = {"ignored", 4, kModexBlob, 3};

} // namespace v20

} // namespace duva_test::golden_samples

#endif
