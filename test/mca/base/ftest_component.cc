// One ftest component. The build chooses what it is called and what it
// answers:
//   FTEST_COMPONENT    the name in its file and exported symbol
//   FTEST_RECORD_NAME  the name its record carries (default: the same)
//   FTEST_PRIORITY     the priority its query answers (default 10)
//   FTEST_MCA_MINOR    the record's interface minor version (default 1)
#include "ftest_component.h"

#include "util/output.h"

#ifndef FTEST_COMPONENT
#define FTEST_COMPONENT builtin
#endif
#ifndef FTEST_RECORD_NAME
#define FTEST_RECORD_NAME FTEST_COMPONENT
#endif
#ifndef FTEST_PRIORITY
#define FTEST_PRIORITY 10
#endif
#ifndef FTEST_MCA_MINOR
#define FTEST_MCA_MINOR 1
#endif

#define FTEST_STR2(x) #x
#define FTEST_STR(x) FTEST_STR2(x)
#define FTEST_SYMBOL2(fw, c) DUVA_MCA_COMPONENT_SYMBOL(fw, c)
#define FTEST_SYMBOL FTEST_SYMBOL2(ftest, FTEST_COMPONENT)

namespace
{

ftest_module_t module = {FTEST_STR(FTEST_RECORD_NAME), FTEST_PRIORITY};

int ftest_open()
{
    // Resolved from the program that loaded the plug-in.
    duva_output_verbose(10, 0, "ftest component %s open", module.name);
    return DUVA_SUCCESS;
}

int ftest_query(duva_mca_base_module_t **m, int *priority)
{
    *m = reinterpret_cast<duva_mca_base_module_t *>(&module);
    *priority = module.priority;
    return DUVA_SUCCESS;
}

} // namespace

extern "C" {

DUVA_MCA_COMPONENT_EXPORT duva_mca_base_component_t FTEST_SYMBOL = {
    DUVA_MCA_BASE_VERSION_MAJOR,
    FTEST_MCA_MINOR,
    DUVA_MCA_BASE_VERSION_RELEASE,
    "duva",
    DUVA_MCA_PROJECT_MAJOR_VERSION,
    DUVA_MCA_PROJECT_MINOR_VERSION,
    DUVA_MCA_PROJECT_RELEASE_VERSION,
    "ftest",
    1,
    0,
    0,
    FTEST_STR(FTEST_RECORD_NAME),
    7,
    8,
    9,
    ftest_open,
    nullptr,
    ftest_query,
    nullptr,
    {0},
    0,
    {0}};
}
