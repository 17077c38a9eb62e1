// The environment lists of the parameter system ("A=1;B;C=3"), set through
// the environment with an arbitrary delimiter: each entry is applied to a
// child's environment array. Nothing may crash, leak or read beyond the
// text, and every entry added has the form NAME=value (the name as the
// list gives it, which may be empty).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mca/base/mca_base_var.h"
#include "util/argv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    // The first byte is the delimiter when printable (the default ';'
    // otherwise); the rest, up to a zero byte, is the list. A second part
    // after a newline is the internal list.
    static const bool once = [] {
        setenv("DUVA_PARAM_FILE_PASSED", "1", 1); // no parameter files
        setenv("DUVA_FUZZ_SET", "set-value", 1);
        setenv("DUVA_FUZZ_PAIR", "K=V", 1);
        return true;
    }();
    (void) once;
    std::string text = std::string(reinterpret_cast<const char *>(data + 1), size - 1).c_str();
    std::string internal;
    size_t nl = text.find('\n');
    if (std::string::npos != nl) {
        internal = text.substr(nl + 1);
        text.resize(nl);
    }
    setenv("DUVA_MCA_mca_base_env_list", text.c_str(), 1);
    setenv("DUVA_MCA_mca_base_env_list_internal", internal.c_str(), 1);
    if (data[0] >= 0x20 && data[0] < 0x7f) {
        const char delimiter[2] = {static_cast<char>(data[0]), '\0'};
        setenv("DUVA_MCA_mca_base_env_list_delimiter", delimiter, 1);
    }
    if (DUVA_SUCCESS != duva_mca_base_var_init()) {
        abort();
    }
    char **env = nullptr;
    (void) duva_mca_base_var_process_env_list(&env);
    (void) duva_mca_base_var_process_env_list_from_file(&env);
    for (char **e = env; nullptr != e && nullptr != *e; ++e) {
        if (nullptr == strchr(*e, '=')) {
            abort();
        }
    }
    duva_argv_free(env);
    duva_mca_base_var_finalize();
    unsetenv("DUVA_MCA_mca_base_env_list");
    unsetenv("DUVA_MCA_mca_base_env_list_internal");
    unsetenv("DUVA_MCA_mca_base_env_list_delimiter");
    unsetenv("DUVA_MCA_duva_mca_base_env_list");
    return 0;
}
