/*
 * Building the info arrays a host registers for a namespace in tests:
 * flat entries, nested data arrays of info, and reading back what the hash
 * store filed.
 */
#ifndef DUVA_TEST_MCA_GDS_HASH_JOB_DATA_BUILDER_H
#define DUVA_TEST_MCA_GDS_HASH_JOB_DATA_BUILDER_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mca/gds/hash/gds_hash.h"
#include "util/hash.h"

namespace duva_test
{

/* An info array under construction; the values are destructed with it
 * unless moved into a nested array. */
class Infos
{
  public:
    Infos() = default;
    Infos(Infos &&o) noexcept : v_(std::move(o.v_)) { o.v_.clear(); }
    Infos(const Infos &) = delete;
    Infos &operator=(const Infos &) = delete;
    ~Infos()
    {
        for (auto &i : v_) {
            duva_value_destruct(&i.value);
        }
    }
    Infos &load(const char *key, const void *data, duva_data_type_t type)
    {
        duva_info_t &i = add(key);
        duva_value_load(&i.value, data, type);
        return *this;
    }
    Infos &str(const char *key, const std::string &s) { return load(key, s.c_str(), DUVA_STRING); }
    Infos &u32(const char *key, uint32_t n) { return load(key, &n, DUVA_UINT32); }
    Infos &u16(const char *key, uint16_t n) { return load(key, &n, DUVA_UINT16); }
    Infos &rank(const char *key, duva_rank_t r) { return load(key, &r, DUVA_PROC_RANK); }
    Infos &flag(const char *key) { return load(key, nullptr, DUVA_UNDEF); }
    /* A nested data array of info, taking over the entries of a. */
    Infos &arr(const char *key, Infos &&a)
    {
        duva_info_t &i = add(key);
        i.value.type = DUVA_DATA_ARRAY;
        i.value.data.darray = a.take();
        return *this;
    }
    duva_info_t *data() { return v_.data(); }
    size_t size() const { return v_.size(); }
    /* The entries as a new data array (the caller's); this is left empty. */
    duva_data_array_t *take()
    {
        auto *da = static_cast<duva_data_array_t *>(calloc(1, sizeof(duva_data_array_t)));
        da->type = DUVA_INFO;
        da->size = v_.size();
        if (!v_.empty()) {
            da->array = calloc(v_.size(), sizeof(duva_info_t));
            memcpy(da->array, v_.data(), v_.size() * sizeof(duva_info_t));
        }
        v_.clear();
        return da;
    }
    /* The entries as a DUVA_DATA_ARRAY value (the caller destructs it). */
    duva_value_t value()
    {
        duva_value_t v;
        memset(&v, 0, sizeof(v));
        v.type = DUVA_DATA_ARRAY;
        v.data.darray = take();
        return v;
    }

  private:
    duva_info_t &add(const char *key)
    {
        v_.emplace_back();
        duva_info_t &i = v_.back();
        memset(&i, 0, sizeof(i));
        snprintf(i.key, sizeof(i.key), "%s", key);
        return i;
    }
    std::vector<duva_info_t> v_;
};

/* A value built from Infos, destructed with it. */
struct ArrayValue {
    explicit ArrayValue(Infos &&i) : v(i.value()) {}
    ~ArrayValue() { duva_value_destruct(&v); }
    ArrayValue(const ArrayValue &) = delete;
    ArrayValue &operator=(const ArrayValue &) = delete;
    duva_value_t v;
};

/* What the table holds for rank and key, as text: strings as they are,
 * numbers in decimal, "type N" for other types, "-17"/"-46" when absent. */
inline std::string held(duva_hash_table_t *ht, duva_rank_t rank, const char *key)
{
    duva_value_t *v = nullptr;
    duva_status_t rc = duva_hash_fetch(ht, rank, key, &v);
    if (DUVA_SUCCESS != rc) {
        return std::to_string(rc);
    }
    std::string out;
    switch (v->type) {
    case DUVA_STRING:
        out = (nullptr == v->data.string) ? "(null)" : v->data.string;
        break;
    case DUVA_UINT32:
        out = std::to_string(v->data.uint32);
        break;
    case DUVA_UINT16:
        out = std::to_string(v->data.uint16);
        break;
    case DUVA_PROC_RANK:
        out = std::to_string(v->data.rank);
        break;
    default:
        out = "type " + std::to_string(v->type);
        break;
    }
    duva_value_destruct(v);
    free(v);
    return out;
}

/* The same for a key-value list (node_info, app_info, job_info): the first
 * of that key. */
inline std::string held(duva_list_t *list, const char *key)
{
    duva_kval_t *kv;
    DUVA_LIST_FOREACH(kv, list, duva_kval_t)
    {
        if (0 == strcmp(kv->key, key)) {
            const duva_value_t *v = kv->value;
            switch (v->type) {
            case DUVA_STRING:
                return v->data.string;
            case DUVA_UINT32:
                return std::to_string(v->data.uint32);
            case DUVA_PROC_RANK:
                return std::to_string(v->data.rank);
            default:
                return "type " + std::to_string(v->type);
            }
        }
    }
    return "absent";
}

/* The node of a list with that host name, or NULL. */
inline duva_nodeinfo_t *node_named(duva_list_t *nodes, const char *host)
{
    duva_nodeinfo_t *nd;
    DUVA_LIST_FOREACH(nd, nodes, duva_nodeinfo_t)
    {
        if (nullptr != nd->hostname && 0 == strcmp(nd->hostname, host)) {
            return nd;
        }
    }
    return nullptr;
}

/* The aliases of a node joined by ",". */
inline std::string aliases_of(const duva_nodeinfo_t *nd)
{
    std::string out;
    for (char **a = nd->aliases; nullptr != a && nullptr != *a; ++a) {
        out += (out.empty() ? "" : ",") + std::string(*a);
    }
    return out;
}

} // namespace duva_test

#endif
