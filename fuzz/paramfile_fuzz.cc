// The user's parameter file feeding the parameter system: arbitrary bytes
// as "$HOME/.duva/mca-params.conf", read by the key=value scanner when the
// system starts, then applied to parameters of every type as they
// register, read back, dumped in every form and turned into a child's
// environment. Nothing may crash, leak or read beyond what it was given.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_scratch_dir.h"
#include "mca/base/mca_base_var.h"
#include "mca/pinstalldirs/pinstalldirs.h"
#include "util/argv.h"

namespace
{

// A home and a configuration directory of our own, made once per process.
const std::string &scratch()
{
    static const FuzzScratchDir home("duva-fuzz-param");
    static const std::string dir = [] {
        const std::string &d = home.path();
        mkdir((d + "/.duva").c_str(), 0700);
        mkdir((d + "/etc").c_str(), 0700);
        setenv("HOME", d.c_str(), 1);
        unsetenv("DUVA_PARAM_FILE_PASSED");
        static std::string etc = d + "/etc";
        duva_pinstall_dirs.sysconfdir = etc.data();
        return d;
    }();
    return dir;
}

// Storage of the parameters; the system writes into it.
int v_int;
unsigned int v_uint;
unsigned long v_ulong;
unsigned long long v_ulonglong;
size_t v_size;
char *v_string;
char *v_version;
bool v_bool;
double v_double;

void *storage_of(duva_mca_base_var_type_t type)
{
    switch (type) {
    case DUVA_MCA_BASE_VAR_TYPE_INT:
        return &v_int;
    case DUVA_MCA_BASE_VAR_TYPE_UNSIGNED_INT:
        return &v_uint;
    case DUVA_MCA_BASE_VAR_TYPE_UNSIGNED_LONG:
        return &v_ulong;
    case DUVA_MCA_BASE_VAR_TYPE_UNSIGNED_LONG_LONG:
        return &v_ulonglong;
    case DUVA_MCA_BASE_VAR_TYPE_SIZE_T:
        return &v_size;
    case DUVA_MCA_BASE_VAR_TYPE_STRING:
        return &v_string;
    case DUVA_MCA_BASE_VAR_TYPE_VERSION_STRING:
        return &v_version;
    case DUVA_MCA_BASE_VAR_TYPE_BOOL:
        return &v_bool;
    default:
        return &v_double;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string file = scratch() + "/.duva/mca-params.conf";
    FILE *f = fopen(file.c_str(), "wb");
    if (nullptr == f) {
        abort();
    }
    if (size > 0 && 1 != fwrite(data, size, 1, f)) {
        abort();
    }
    fclose(f);

    if (DUVA_SUCCESS != duva_mca_base_var_init()) {
        abort();
    }
    // One parameter of each type, named "fuzz_p_<type>" (and with a
    // synonym "fuzz_s_<type>"), with a default the file may replace.
    static const char *const names[] = {"int",  "uint",    "ulong", "ulonglong", "size",
                                        "text", "version", "flag",  "real"};
    v_string = nullptr;
    v_version = nullptr;
    for (int t = 0; t < DUVA_MCA_BASE_VAR_TYPE_MAX; ++t) {
        auto type = static_cast<duva_mca_base_var_type_t>(t);
        int idx =
            duva_mca_base_var_register("duva", "fuzz", "p", names[t], "a fuzzed parameter", type,
                                       nullptr, 0, DUVA_MCA_BASE_VAR_FLAG_NONE, DUVA_INFO_LVL_1,
                                       DUVA_MCA_BASE_VAR_SCOPE_READONLY, storage_of(type));
        if (idx < 0) {
            continue;
        }
        (void) duva_mca_base_var_register_synonym(idx, "duva", "fuzz", "s", names[t],
                                                  static_cast<duva_mca_base_var_syn_flag_t>(0));
        const void *value = nullptr;
        const char *source_file = nullptr;
        (void) duva_mca_base_var_get_value(idx, &value, nullptr, &source_file);
        for (auto form : {DUVA_MCA_BASE_VAR_DUMP_READABLE, DUVA_MCA_BASE_VAR_DUMP_PARSABLE,
                          DUVA_MCA_BASE_VAR_DUMP_SIMPLE}) {
            char **lines = nullptr;
            if (DUVA_SUCCESS == duva_mca_base_var_dump(idx, &lines, form)) {
                duva_argv_free(lines);
            }
        }
    }
    char **env = nullptr;
    int num_env = 0;
    (void) duva_mca_base_var_build_env(&env, &num_env, false);
    duva_argv_free(env);
    duva_mca_base_var_finalize();
    unsetenv("DUVA_MCA_duva_mca_base_env_list");
    return 0;
}
