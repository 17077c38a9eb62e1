/*
 * Helpers of the attribute-query tests: queries whose key arrays are exactly
 * as long as given (so the address sanitizer sees any read past them), and
 * answers flattened into plain records.
 */
#ifndef DUVA_TEST_EVENT_ATTR_QUERY_FIXTURE_H
#define DUVA_TEST_EVENT_ATTR_QUERY_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "duva.h"
#include "mca/bfrops/base/base.h"
#include "util/argv.h"

namespace duva_test
{

// A qualifier with a string value (names may be NULL: no value).
inline duva_info_t qualifier(const char *key, const char *names = nullptr)
{
    duva_info_t i;
    memset(&i, 0, sizeof(i));
    snprintf(i.key, sizeof(i.key), "%s", key);
    if (nullptr != names) {
        duva_value_load(&i.value, names, DUVA_STRING);
    }
    return i;
}

// One query: its keys (heap array of exactly as many entries as given plus
// the terminator, so reading past it is caught by the address sanitizer)
// and its qualifiers.
struct Query {
    explicit Query(std::vector<const char *> keys, std::vector<duva_info_t> quals)
        : quals_(std::move(quals))
    {
        keys_ = static_cast<char **>(calloc(keys.size() + 1, sizeof(char *)));
        for (size_t i = 0; i < keys.size(); ++i) {
            keys_[i] = strdup(keys[i]);
        }
        q.keys = keys_;
        q.qualifiers = quals_.data();
        q.nqual = quals_.size();
    }
    ~Query()
    {
        duva_argv_free(keys_);
        for (duva_info_t &i : quals_) {
            duva_value_destruct(&i.value);
        }
    }
    Query(const Query &) = delete;
    Query &operator=(const Query &) = delete;
    duva_query_t q{};

  private:
    char **keys_ = nullptr;
    std::vector<duva_info_t> quals_;
};

// An answer, flattened: per outer entry its key and inner entries.
struct Inner {
    std::string key;
    std::string text;                  // a string value
    std::vector<duva_regattr_t> attrs; // a data array of records (borrowed)
};
struct Outer {
    std::string key;
    std::vector<Inner> inner;
};

inline std::vector<Outer> flatten(const duva_info_t *info, size_t ninfo)
{
    std::vector<Outer> out;
    for (size_t i = 0; i < ninfo; ++i) {
        Outer o{info[i].key, {}};
        EXPECT_EQ(DUVA_DATA_ARRAY, info[i].value.type);
        const duva_data_array_t *d = info[i].value.data.darray;
        EXPECT_EQ(DUVA_INFO, d->type);
        const auto *items = static_cast<const duva_info_t *>(d->array);
        for (size_t j = 0; j < d->size; ++j) {
            Inner in{items[j].key, "", {}};
            if (DUVA_STRING == items[j].value.type) {
                in.text = items[j].value.data.string;
            } else if (DUVA_DATA_ARRAY == items[j].value.type) {
                const duva_data_array_t *r = items[j].value.data.darray;
                EXPECT_EQ(DUVA_REGATTR, r->type);
                const auto *recs = static_cast<const duva_regattr_t *>(r->array);
                in.attrs.assign(recs, recs + r->size);
            }
            o.inner.push_back(in);
        }
        out.push_back(o);
    }
    return out;
}

inline void free_answer(duva_info_t *info, size_t ninfo)
{
    for (size_t i = 0; i < ninfo; ++i) {
        duva_value_destruct(&info[i].value);
    }
    free(info);
}

inline std::string join(char **lines)
{
    std::string s;
    for (char **l = lines; nullptr != l && nullptr != *l; ++l) {
        s += *l;
        s += "\n";
    }
    return s;
}

} // namespace duva_test

#endif
