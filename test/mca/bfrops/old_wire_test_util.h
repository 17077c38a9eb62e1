/*
 * Small helpers for the tests of the older wire versions: buffers built from
 * hex text, their bytes as hex text, and a fixture that opens one component
 * and initialises its module without the rest of the framework.
 */
#ifndef DUVA_TEST_MCA_BFROPS_OLD_WIRE_TEST_UTIL_H
#define DUVA_TEST_MCA_BFROPS_OLD_WIRE_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mca/bfrops/base/base.h"
#include "util/output.h"

namespace duva::test {

/* "00 0a ff" -> bytes; blanks and commas are ignored. */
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

/* An owned buffer of a given buffer type. */
class Buffer {
public:
    explicit Buffer(uint8_t type = DUVA_BFROP_BUFFER_NON_DESC) : b_(DUVA_NEW(duva_buffer_t))
    {
        b_->type = type;
    }
    Buffer(uint8_t type, const std::vector<uint8_t> &bytes) : Buffer(type) { append(bytes); }
    ~Buffer() { DUVA_RELEASE(b_); }
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;

    duva_buffer_t *get() const { return b_; }
    void append(const std::vector<uint8_t> &bytes)
    {
        if (bytes.empty()) {
            return;
        }
        char *dst = duva_bfrop_buffer_extend(b_, bytes.size());
        ASSERT_NE(nullptr, dst);
        memcpy(dst, bytes.data(), bytes.size());
        b_->pack_ptr += bytes.size();
        b_->bytes_used += bytes.size();
    }
    /* Everything packed so far. */
    std::vector<uint8_t> bytes() const
    {
        if (nullptr == b_->base_ptr) {
            return {};
        }
        return std::vector<uint8_t>(b_->base_ptr, b_->base_ptr + b_->bytes_used);
    }
    size_t unread() const { return duva_bfrop_buffer_remaining(b_); }

private:
    duva_buffer_t *b_;
};

/* Opens one component, initialises its module, and undoes both. Stream 0
 * writes to standard error so that the module's messages can be caught. */
class ModuleFixture : public ::testing::Test {
protected:
    ModuleFixture(duva_bfrops_base_component_t *component, duva_bfrops_module_t *module)
        : component_(component), module_(module)
    {
    }
    void SetUp() override
    {
        duva_output_init();
        ASSERT_EQ(DUVA_SUCCESS, component_->base.duva_mca_open_component());
        ASSERT_EQ(DUVA_SUCCESS, module_->init());
    }
    void TearDown() override
    {
        module_->finalize();
        component_->base.duva_mca_close_component();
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
    std::string packed_hex(uint8_t btype, const void *src, int32_t n, duva_data_type_t type,
                           duva_status_t *rc = nullptr)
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

    duva_bfrops_base_component_t *component_;
    duva_bfrops_module_t *module_;
};

} // namespace duva::test

#endif /* DUVA_TEST_MCA_BFROPS_OLD_WIRE_TEST_UTIL_H */
