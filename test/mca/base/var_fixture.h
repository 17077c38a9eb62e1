/*
 * Fixture of the parameter-system tests: a scratch home directory and
 * installation directories of its own, an environment without parameter
 * settings, and helpers to write parameter files and to predict the help
 * texts the system shows.
 */
#ifndef DUVA_TEST_MCA_BASE_VAR_FIXTURE_H
#define DUVA_TEST_MCA_BASE_VAR_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mca/base/mca_base_var.h"
#include "mca/pinstalldirs/pinstalldirs.h"
#include "util/show_help.h"

extern char **environ;

namespace duva::test
{

inline constexpr const char *kVarHelpFile = "help-duva-mca-var.txt";

/* The text duva_show_help writes for a topic of the parameter system's help
 * file with these arguments. */
template <class... Args> std::string VarHelp(const char *topic, Args... args)
{
    char *text = duva_show_help_string(kVarHelpFile, topic, 1, args...);
    std::string out = nullptr != text ? text : "";
    free(text);
    // An empty expectation would match any output.
    EXPECT_FALSE(out.empty()) << topic;
    return out;
}

class VarTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/duva-var-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        scratch_ = tmpl;
        home_ = scratch_ + "/home";
        etc_ = scratch_ + "/etc";
        data_ = scratch_ + "/share/duva";
        std::filesystem::create_directories(home_ + "/.duva");
        std::filesystem::create_directories(etc_);
        std::filesystem::create_directories(data_);
        ClearParameterEnvironment();
        setenv("HOME", home_.c_str(), 1);
        saved_dirs_ = duva_pinstall_dirs;
        duva_pinstall_dirs.sysconfdir = const_cast<char *>(etc_.c_str());
        duva_pinstall_dirs.pkgdatadir = const_cast<char *>(data_.c_str());
    }

    void TearDown() override
    {
        duva_mca_base_var_finalize();
        duva_pinstall_dirs = saved_dirs_;
        std::error_code ec;
        std::filesystem::remove_all(scratch_, ec);
    }

    /* Removes every DUVA_MCA_ setting and DUVA_PARAM_FILE_PASSED. */
    static void ClearParameterEnvironment()
    {
        std::vector<std::string> names;
        for (char **e = environ; nullptr != *e; ++e) {
            std::string entry = *e;
            if (0 == entry.rfind("DUVA_MCA_", 0) || 0 == entry.rfind("DUVA_PARAM_FILE_PASSED", 0)) {
                names.push_back(entry.substr(0, entry.find('=')));
            }
        }
        for (const auto &name : names) {
            unsetenv(name.c_str());
        }
    }

    static void WriteFile(const std::string &path, const std::string &contents)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream out(path, std::ios::trunc);
        out << contents;
    }

    std::string UserFile() const { return home_ + "/.duva/mca-params.conf"; }
    std::string SystemFile() const { return etc_ + "/duva-mca-params.conf"; }
    std::string OverrideFile() const { return etc_ + "/duva-mca-params-override.conf"; }

    /* Storage of text parameters: finalisation clears it, so it must live
     * until TearDown. */
    char *text_ = nullptr;
    char *text2_ = nullptr;

    std::string scratch_;
    std::string home_;
    std::string etc_;
    std::string data_;
    duva_pinstall_dirs_t saved_dirs_{};
};

/* Registers an "int" parameter of project "duva", framework "test",
 * component "comp". */
inline int RegisterInt(const char *name, int *storage,
                       duva_mca_base_var_flag_t flags = DUVA_MCA_BASE_VAR_FLAG_NONE,
                       duva_mca_base_var_scope_t scope = DUVA_MCA_BASE_VAR_SCOPE_LOCAL)
{
    return duva_mca_base_var_register("duva", "test", "comp", name, "a test parameter",
                                      DUVA_MCA_BASE_VAR_TYPE_INT, nullptr, 0, flags,
                                      DUVA_INFO_LVL_1, scope, storage);
}

} // namespace duva::test

#endif /* DUVA_TEST_MCA_BASE_VAR_FIXTURE_H */
