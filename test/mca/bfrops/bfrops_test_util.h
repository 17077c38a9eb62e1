/*
 * What the tests of the encoding share: the wire-version modules under test
 * and a scope that opens one of them without the framework, a buffer that
 * cleans up after itself, wire bytes written by hand (as byte builders or as
 * hex text), and a fixture for the tests of one module's own rules. A new
 * module joins every parameterised test by adding one line to kModules.
 */
#ifndef DUVA_TEST_MCA_BFROPS_BFROPS_TEST_UTIL_H
#define DUVA_TEST_MCA_BFROPS_BFROPS_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "hwloc/duva_hwloc.h"
#include "mca/bfrops/base/base.h"
#include "mca/bfrops/v12/bfrops_v12.h"
#include "mca/bfrops/v20/bfrops_v20.h"
#include "mca/bfrops/v21/bfrops_v21.h"
#include "mca/bfrops/v3/bfrops_v3.h"
#include "mca/bfrops/v4/bfrops_v4.h"
#include "mca/bfrops/v41/bfrops_v41.h"
#include "mca/psquash/flex128/psquash_flex128.h"
#include "support/preg_modules.h"
#include "util/output.h"

namespace duva_test
{

/* Cpusets and topologies go through the topology module's rows of the type
 * table: they are filled before any test runs, as the runtime fills them at
 * start-up. */
inline const bool topology_rows_filled = [] {
    duva_hwloc_register_record_hooks();
    return true;
}();

/* ---- wire bytes written by hand ---- */

namespace wire
{

using Bytes = std::vector<uint8_t>;

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

inline Bytes be32(uint32_t v)
{
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}
inline Bytes be64(uint64_t v)
{
    return cat({be32(uint32_t(v >> 32)), be32(uint32_t(v))});
}
inline Bytes tag(uint16_t t)
{
    return {uint8_t(t >> 8), uint8_t(t)};
}
inline Bytes text(const std::string &s)
{
    Bytes out = be32(uint32_t(s.size() + 1));
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
    return out;
}

/* One item of the fixed-width versions: [tag 9] count [tag type] body. */
inline Bytes item(duva_bfrop_buffer_type_t bt, int32_t count, duva_data_type_t type,
                  const Bytes &body)
{
    if (DUVA_BFROP_BUFFER_FULLY_DESC == bt) {
        return cat({tag(DUVA_INT32), be32(uint32_t(count)), tag(type), body});
    }
    return cat({be32(uint32_t(count)), body});
}

} // namespace wire

/* "00 0a ff" -> bytes; anything but hex digits is ignored. */
inline std::vector<uint8_t> hex(const std::string &text)
{
    std::vector<uint8_t> out;
    std::string digits;
    for (char c : text) {
        if (isxdigit(static_cast<unsigned char>(c))) {
            digits.push_back(c);
        }
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

inline std::string to_hex(const std::vector<uint8_t> &bytes)
{
    std::string s;
    char b[4];
    for (uint8_t v : bytes) {
        snprintf(b, sizeof(b), "%02x ", v);
        s += b;
    }
    if (!s.empty()) {
        s.pop_back();
    }
    return s;
}

/* ---- the modules under test ---- */

/* The value types the older versions' value routines hold: load,
 * transfer, pack and unpack all take them. */
inline bool v20_holds_value(duva_data_type_t t)
{
    return (DUVA_BOOL <= t && t <= DUVA_STATUS) || DUVA_PROC == t || DUVA_BYTE_OBJECT == t ||
           (DUVA_PERSIST <= t && t <= DUVA_DATA_RANGE) || DUVA_PROC_STATE == t ||
           DUVA_PROC_INFO == t || DUVA_PROC_RANK == t;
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
        {"v20", &mca_bfrops_v20_component, &duva_bfrops_duva20_module, 0, DUVA_ERR_PACK_FAILURE,
         true, v20_holds_value},
        {"v12", &mca_bfrops_v12_component, &duva_bfrops_duva12_module, 4, DUVA_ERR_PACK_FAILURE,
         true, v12_holds_value},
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
        // The module fills its table on first use; the cases also read the
        // table directly.
        EXPECT_NE(nullptr, m_.module->data_type_string(DUVA_BOOL));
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

/* A buffer of a given type, released at the end of the scope. */
class Buffer
{
  public:
    explicit Buffer(duva_bfrop_buffer_type_t type = DUVA_BFROP_BUFFER_NON_DESC)
    {
        DUVA_CONSTRUCT(&buf_, duva_buffer_t);
        buf_.type = type;
    }
    Buffer(duva_bfrop_buffer_type_t type, const std::vector<uint8_t> &bytes) : Buffer(type)
    {
        append(bytes);
    }
    ~Buffer() { DUVA_DESTRUCT(&buf_); }
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;

    duva_buffer_t *get() { return &buf_; }
    duva_buffer_t *operator->() { return &buf_; }
    /* Everything packed so far. */
    std::vector<uint8_t> bytes() const
    {
        if (nullptr == buf_.base_ptr) {
            return {};
        }
        return std::vector<uint8_t>(buf_.base_ptr, buf_.base_ptr + buf_.bytes_used);
    }
    size_t unread() const { return duva_bfrop_buffer_remaining(&buf_); }
    /* Adds bytes as if a packer had written them. */
    void append(const std::vector<uint8_t> &bytes)
    {
        if (bytes.empty()) {
            return;
        }
        char *p = duva_bfrop_buffer_extend(&buf_, bytes.size());
        ASSERT_NE(nullptr, p);
        memcpy(p, bytes.data(), bytes.size());
        buf_.pack_ptr += bytes.size();
        buf_.bytes_used += bytes.size();
    }
    /* Replaces the contents with the given bytes, unread. */
    void load(const std::vector<uint8_t> &bytes)
    {
        duva_bfrop_buffer_type_t type = buf_.type;
        DUVA_DESTRUCT(&buf_);
        DUVA_CONSTRUCT(&buf_, duva_buffer_t);
        buf_.type = type;
        append(bytes);
    }

  private:
    duva_buffer_t buf_;
};

/* The tests of one module's own rules: the module opened by name, stream 0
 * writing to standard error so that the module's messages can be caught. */
class ModuleFixture : public ::testing::Test
{
  protected:
    explicit ModuleFixture(const std::string &name) : name_(name) {}
    void SetUp() override
    {
        duva_output_init();
        scope_ = std::make_unique<ModuleScope>(name_);
        module_ = scope_->module();
    }
    void TearDown() override
    {
        scope_.reset();
        duva_output_finalize();
    }

    duva_status_t pack(Buffer &buf, const void *src, int32_t n, duva_data_type_t type)
    {
        return module_->pack(buf.get(), src, n, type);
    }
    duva_status_t unpack(Buffer &buf, void *dest, int32_t *n, duva_data_type_t type)
    {
        return module_->unpack(buf.get(), dest, n, type);
    }
    std::string packed_hex(duva_bfrop_buffer_type_t btype, const void *src, int32_t n,
                           duva_data_type_t type, duva_status_t *rc = nullptr)
    {
        Buffer buf(btype);
        duva_status_t r = pack(buf, src, n, type);
        if (nullptr != rc) {
            *rc = r;
        } else {
            EXPECT_EQ(DUVA_SUCCESS, r);
        }
        return to_hex(buf.bytes());
    }

    std::string name_;
    std::unique_ptr<ModuleScope> scope_;
    duva_bfrops_module_t *module_ = nullptr;
};

// Setters of a value's type and datum, for tables of value cases: a number
// of the given type, or a text (not copied).
template <class T> std::function<void(duva_value_t &)> scalar(duva_data_type_t type, T v)
{
    return [type, v](duva_value_t &value) {
        value.type = type;
        memcpy(&value.data, &v, sizeof(v));
    };
}

inline std::function<void(duva_value_t &)> text(const char *s)
{
    return [s](duva_value_t &value) {
        value.type = DUVA_STRING;
        value.data.string = const_cast<char *>(s);
    };
}

} // namespace duva_test

#endif /* DUVA_TEST_MCA_BFROPS_BFROPS_TEST_UTIL_H */
