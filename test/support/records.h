// Small records the tests build over and over: a process name, a flag
// directive and an unsigned 32-bit directive.
#pragma once

#include <cstdio>
#include <cstring>

#include "duva.h"

namespace duva_test
{

inline duva_proc_t proc_of(const char *ns, duva_rank_t rank)
{
    duva_proc_t p;
    memset(&p, 0, sizeof(p));
    snprintf(p.nspace, sizeof(p.nspace), "%s", ns);
    p.rank = rank;
    return p;
}

// A directive whose value is the flag true.
inline duva_info_t flag_info(const char *key)
{
    duva_info_t i;
    memset(&i, 0, sizeof(i));
    snprintf(i.key, sizeof(i.key), "%s", key);
    i.value.type = DUVA_BOOL;
    i.value.data.flag = true;
    return i;
}

// A directive whose value is the unsigned 32-bit v.
inline duva_info_t info_u32(const char *key, uint32_t v)
{
    duva_info_t i;
    memset(&i, 0, sizeof(i));
    snprintf(i.key, sizeof(i.key), "%s", key);
    i.value.type = DUVA_UINT32;
    i.value.data.uint32 = v;
    return i;
}

} // namespace duva_test
