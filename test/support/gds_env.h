/*
 * A process as the data store sees it, without the runtime: its own
 * identity and peer with a namespace speaking a chosen wire version in a
 * chosen buffer type, the process-wide namespace list, and the hash
 * component opened (its session and job lists exist). Everything is undone
 * at the end of the scope.
 */
#ifndef DUVA_TEST_SUPPORT_GDS_ENV_H
#define DUVA_TEST_SUPPORT_GDS_ENV_H

#include <gtest/gtest.h>

#include <cstring>

#include "include/duva_globals.h"
#include "mca/bfrops/base/base.h"
#include "mca/bfrops/v12/bfrops_v12.h"
#include "mca/bfrops/v20/bfrops_v20.h"
#include "mca/bfrops/v21/bfrops_v21.h"
#include "mca/bfrops/v3/bfrops_v3.h"
#include "mca/bfrops/v4/bfrops_v4.h"
#include "mca/bfrops/v41/bfrops_v41.h"
#include "mca/gds/hash/gds_hash.h"
#include "mca/psquash/flex128/psquash_flex128.h"
#include "support/preg_modules.h"

namespace duva_test
{

class GdsEnv
{
  public:
    explicit GdsEnv(duva_bfrop_buffer_type_t type = DUVA_BFROP_BUFFER_NON_DESC,
                    duva_bfrops_base_component_t *component = &mca_bfrops_v41_component,
                    duva_bfrops_module_t *module = &duva_bfrops_duva41_module)
        : component_(component), module_(module)
    {
        if (nullptr == duva_psquash.name) {
            duva_psquash = duva_flex128_module;
        }
        activate_preg_modules();
        EXPECT_EQ(DUVA_SUCCESS, component_->base.duva_mca_open_component());
        EXPECT_EQ(DUVA_SUCCESS, module_->init());
        DUVA_CONSTRUCT(&duva_globals.nspaces, duva_list_t);
        snprintf(duva_globals.myid.nspace, sizeof(duva_globals.myid.nspace), "%s", "self");
        duva_globals.myid.rank = 0;
        own_ = DUVA_NEW(duva_namespace_t);
        own_->nspace = strdup("self");
        own_->bfrops = module_;
        own_->buffer_type = type;
        duva_globals.mypeer = DUVA_NEW(duva_peer_t);
        duva_globals.mypeer->nptr = own_;
        EXPECT_EQ(DUVA_SUCCESS, mca_gds_hash_component.base.duva_mca_open_component());
    }
    ~GdsEnv()
    {
        mca_gds_hash_component.base.duva_mca_close_component();
        DUVA_RELEASE(duva_globals.mypeer);
        duva_globals.mypeer = nullptr;
        duva_list_item_t *item;
        while (nullptr != (item = duva_list_remove_first(&duva_globals.nspaces))) {
            DUVA_RELEASE(item);
        }
        DUVA_DESTRUCT(&duva_globals.nspaces);
        memset(&duva_globals.nspaces, 0, sizeof(duva_globals.nspaces));
        free(duva_globals.hostname);
        duva_globals.hostname = nullptr;
        module_->finalize();
        component_->base.duva_mca_close_component();
    }
    GdsEnv(const GdsEnv &) = delete;
    GdsEnv &operator=(const GdsEnv &) = delete;

    duva_namespace_t *own() const { return own_; }
    duva_bfrops_module_t *module() const { return module_; }

  private:
    duva_bfrops_base_component_t *component_;
    duva_bfrops_module_t *module_;
    duva_namespace_t *own_ = nullptr;
};

/* A key-value of the given key holding a copy of the datum. */
inline duva_kval_t *new_kval(const char *key, const void *data, duva_data_type_t type)
{
    auto *kv = DUVA_NEW(duva_kval_t);
    kv->key = strdup(key);
    kv->value = static_cast<duva_value_t *>(calloc(1, sizeof(duva_value_t)));
    duva_value_load(kv->value, data, type);
    return kv;
}

inline duva_kval_t *new_kval_u32(const char *key, uint32_t v)
{
    return new_kval(key, &v, DUVA_UINT32);
}

inline duva_kval_t *new_kval_str(const char *key, const char *s)
{
    return new_kval(key, s, DUVA_STRING);
}

/* A process name. */
inline duva_proc_t proc(const char *nspace, duva_rank_t rank)
{
    duva_proc_t p;
    memset(&p, 0, sizeof(p));
    snprintf(p.nspace, sizeof(p.nspace), "%s", nspace);
    p.rank = rank;
    return p;
}

/* A list of key-values released at the end of the scope. */
struct KvList {
    KvList() { DUVA_CONSTRUCT(&list, duva_list_t); }
    ~KvList()
    {
        clear();
        DUVA_DESTRUCT(&list);
    }
    KvList(const KvList &) = delete;
    KvList &operator=(const KvList &) = delete;
    void clear()
    {
        duva_list_item_t *item;
        while (nullptr != (item = duva_list_remove_first(&list))) {
            DUVA_RELEASE(item);
        }
    }
    size_t size() { return duva_list_get_size(&list); }
    duva_kval_t *at(size_t i)
    {
        duva_kval_t *kv;
        DUVA_LIST_FOREACH(kv, &list, duva_kval_t)
        {
            if (0 == i--) {
                return kv;
            }
        }
        return nullptr;
    }
    duva_list_t list;
};

} // namespace duva_test

#endif
