/*
 * The wire-version modules under test, and a scope that opens one module's
 * component and fills its type table without the framework, so every test
 * can run against any module by name. A new module joins every
 * parameterised test by adding one line to kModules.
 */
#ifndef DUVA_TEST_MCA_BFROPS_BFROPS_TEST_MODULES_H
#define DUVA_TEST_MCA_BFROPS_BFROPS_TEST_MODULES_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mca/bfrops/base/base.h"
#include "mca/bfrops/v12/bfrops_v12.h"
#include "mca/bfrops/v20/bfrops_v20.h"
#include "mca/bfrops/v21/bfrops_v21.h"
#include "mca/bfrops/v3/bfrops_v3.h"
#include "mca/bfrops/v4/bfrops_v4.h"
#include "mca/bfrops/v41/bfrops_v41.h"
#include "mca/psquash/flex128/psquash_flex128.h"
#include "support/preg_modules.h"

namespace duva_test
{

/* The value types the older versions' value routines hold: load,
 * transfer, pack and unpack all take them. */
inline bool v20_holds_value(duva_data_type_t t)
{
    return (DUVA_BOOL <= t && t <= DUVA_STATUS) || DUVA_PROC == t || DUVA_BYTE_OBJECT == t
           || (DUVA_PERSIST <= t && t <= DUVA_DATA_RANGE) || DUVA_PROC_STATE == t
           || DUVA_PROC_INFO == t || DUVA_PROC_RANK == t;
}
inline bool v12_holds_value(duva_data_type_t t)
{
    return (DUVA_BOOL <= t && t <= DUVA_TIMEVAL) || DUVA_BYTE_OBJECT == t;
}

struct BfropsModuleUnderTest {
    const char *name;
    duva_bfrops_base_component_t *component;
    duva_bfrops_module_t *module;
    /* Bytes of one type tag when the module does not write it through the
     * table's DUVA_UINT16 entry (0: measure it that way). */
    size_t tag_width = 0;
    /* What packing a code the module does not know answers. */
    duva_status_t unknown_pack_status = DUVA_ERR_UNKNOWN_DATA_TYPE;
    /* The older versions refuse (-1) what they cannot carry, such as an
     * empty value inside a record in "v12". */
    bool refuses_values = false;
    /* Value types the value routines hold; all when none. */
    bool (*holds_value)(duva_data_type_t) = nullptr;
};

inline const std::vector<BfropsModuleUnderTest> &bfrops_modules()
{
    static const std::vector<BfropsModuleUnderTest> kModules = {
        {"v3", &mca_bfrops_v3_component, &duva_bfrops_duva3_module},
        {"v21", &mca_bfrops_v21_component, &duva_bfrops_duva21_module},
        {"v4", &mca_bfrops_v4_component, &duva_bfrops_duva4_module},
        {"v41", &mca_bfrops_v41_component, &duva_bfrops_duva41_module},
        {"v20", &mca_bfrops_v20_component, &duva_bfrops_duva20_module, 0,
         DUVA_ERR_PACK_FAILURE, true, v20_holds_value},
        {"v12", &mca_bfrops_v12_component, &duva_bfrops_duva12_module, 4,
         DUVA_ERR_PACK_FAILURE, true, v12_holds_value},
    };
    return kModules;
}

inline const BfropsModuleUnderTest &bfrops_module(const std::string &name)
{
    for (const auto &m : bfrops_modules()) {
        if (name == m.name) {
            return m;
        }
    }
    ADD_FAILURE() << "no module " << name;
    return bfrops_modules().front();
}

/* Opens the component and initialises its module for the scope's life. */
class ModuleScope
{
  public:
    explicit ModuleScope(const std::string &name) : m_(bfrops_module(name))
    {
        // "v41" and "v4" write integers through the squash codec, which the
        // runtime selects first; flex128 is its default.
        if (nullptr == duva_psquash.name) {
            duva_psquash = duva_flex128_module;
        }
        // DUVA_REGEX values travel through the regular-expression modules.
        activate_preg_modules();
        EXPECT_EQ(DUVA_SUCCESS, m_.component->base.duva_mca_open_component());
        EXPECT_EQ(DUVA_SUCCESS, m_.module->init());
    }
    ~ModuleScope()
    {
        m_.module->finalize();
        m_.component->base.duva_mca_close_component();
    }
    ModuleScope(const ModuleScope &) = delete;
    ModuleScope &operator=(const ModuleScope &) = delete;

    duva_bfrops_module_t *module() const { return m_.module; }
    const BfropsModuleUnderTest &under_test() const { return m_; }
    duva_pointer_array_t *types() const { return &m_.component->types; }
    bool knows(duva_data_type_t type) const
    {
        return nullptr != duva_bfrops_base_lookup(types(), type);
    }

  private:
    const BfropsModuleUnderTest &m_;
};

/* A buffer object on the stack, released at the end of the scope. */
class Buffer
{
  public:
    explicit Buffer(duva_bfrop_buffer_type_t type = DUVA_BFROP_BUFFER_NON_DESC)
    {
        DUVA_CONSTRUCT(&buf_, duva_buffer_t);
        buf_.type = type;
    }
    ~Buffer() { DUVA_DESTRUCT(&buf_); }
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;

    duva_buffer_t *get() { return &buf_; }
    duva_buffer_t *operator->() { return &buf_; }
    std::vector<uint8_t> bytes() const
    {
        if (nullptr == buf_.base_ptr) {
            return {};
        }
        return std::vector<uint8_t>(buf_.base_ptr, buf_.base_ptr + buf_.bytes_used);
    }
    /* Replaces the contents with the given bytes, unread. */
    void load(const std::vector<uint8_t> &bytes)
    {
        duva_bfrop_buffer_type_t type = buf_.type;
        DUVA_DESTRUCT(&buf_);
        DUVA_CONSTRUCT(&buf_, duva_buffer_t);
        buf_.type = type;
        if (!bytes.empty()) {
            char *p = duva_bfrop_buffer_extend(&buf_, bytes.size());
            memcpy(p, bytes.data(), bytes.size());
            buf_.pack_ptr += bytes.size();
            buf_.bytes_used += bytes.size();
        }
    }

  private:
    duva_buffer_t buf_;
};

} // namespace duva_test

#endif /* DUVA_TEST_MCA_BFROPS_BFROPS_TEST_MODULES_H */
