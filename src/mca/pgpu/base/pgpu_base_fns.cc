/*
 * Instantiates the fabric framework's shared functions for the pgpu types and globals.
 */
#include "mca/pgpu/base/base.h"
#include "mca/pnet/base/pnet_base_shared_fns.h"

namespace
{

using Fns = duva::pnet::SharedFns<duva_pgpu_base_active_module_t, duva_pgpu_globals,
                                  duva_pgpu_base_framework, &duva_pgpu_module_t::setup_local>;

} // namespace

extern "C" {

// constinit rejects run-time initialization, so even static constructors elsewhere find the slots
// filled.
constinit duva_pgpu_API_module_t duva_pgpu =
    Fns::api<duva_pgpu_API_module_t, &duva_pgpu_API_module_t::setup_local>();

} // extern "C"
