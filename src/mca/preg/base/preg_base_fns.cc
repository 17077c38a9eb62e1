/*
 * Answers each duva_preg operation by offering it to the active modules in list order and, when
 * none returns DUVA_SUCCESS, by a plain-text fall-back. first_success drives the walk over the
 * list that duva_preg_base_add_active fills. Generating and copying fall back to the input text
 * itself, parsing to a split at a separator, and packing and unpacking to the buffer operations of
 * the process's own namespace. A module's failure status is not passed on; it only moves the walk
 * along.
 */
#include <cstring>
#include <string>

#include "include/duva_globals.h"
#include "mca/bfrops/base/base.h"
#include "mca/base/mca_base_select_active.h"
#include "mca/preg/base/base.h"
#include "mca/preg/base/preg_base_text.h"
#include "util/output.h"

extern "C" {

DUVA_CLASS_INSTANCE(duva_preg_base_active_module_t, duva_list_item_t, nullptr, nullptr);

// Starts out zeroed, so initialized is false and the base functions go straight to their
// fall-backs until the framework is opened.
duva_preg_globals_t duva_preg_globals = {};

} // extern "C"

namespace
{

using duva::preg::give_argv;
using duva::preg::give_text;
using duva::preg::split;

duva_list_t *actives()
{
    // The list is constructed by open; before that no module is active.
    if (!duva_preg_globals.initialized) {
        return nullptr;
    }
    return &duva_preg_globals.actives;
}

// Calls op on every active module that has it, highest priority first,
// until one answers 0.
template <typename Op> bool first_success(Op op)
{
    duva_list_t *list = actives();
    if (nullptr == list) {
        return false;
    }
    duva_preg_base_active_module_t *active;
    DUVA_LIST_FOREACH(active, list, duva_preg_base_active_module_t)
    {
        // Any other status, a real error such as DUVA_ERR_NOMEM included, counts as declining. The
        // next module or the fall-back then works with the same output pointers or buffer, so a
        // module that fails must leave them usable.
        if (DUVA_SUCCESS == op(active->module)) {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" {

void duva_preg_base_add_active(duva_preg_base_module_t *module, int32_t priority,
                               const duva_mca_base_component_t *component) noexcept
{
    auto *item = DUVA_NEW(duva_preg_base_active_module_t);
    if (nullptr == item) {
        return;
    }
    item->pri = priority;
    item->module = module;
    item->component = component;
    // The cast relies on this item type being laid out like duva_mca_base_active_module_t. The
    // priority decides the place in the list, so pri has to be set before the insertion.
    duva_mca_base_insert_active(&duva_preg_globals.actives,
                                reinterpret_cast<duva_mca_base_active_module_t *>(item));
}

duva_status_t duva_preg_base_generate_node_regex(const char *input, char **regex) noexcept
{
    if (nullptr == input || nullptr == regex) {
        return DUVA_ERR_BAD_PARAM;
    }
    if (first_success([&](duva_preg_base_module_t *m) {
            // A module without this slot is treated as one that declines, which keeps the walk
            // from calling a null pointer. The other operations follow the same pattern.
            return nullptr == m->generate_node_regex ? DUVA_ERR_TAKE_NEXT_OPTION
                                                     : m->generate_node_regex(input, regex);
        })) {
        return DUVA_SUCCESS;
    }
    // With no taker the input itself serves as the regex, a comma-separated form that the
    // fall-back of duva_preg_base_parse_nodes can split again.
    return give_text(input, regex);
}

duva_status_t duva_preg_base_generate_ppn(const char *input, char **ppn) noexcept
{
    if (nullptr == input || nullptr == ppn) {
        return DUVA_ERR_BAD_PARAM;
    }
    if (first_success([&](duva_preg_base_module_t *m) {
            return nullptr == m->generate_ppn ? DUVA_ERR_TAKE_NEXT_OPTION
                                              : m->generate_ppn(input, ppn);
        })) {
        return DUVA_SUCCESS;
    }
    return give_text(input, ppn);
}

duva_status_t duva_preg_base_parse_nodes(const char *regexp, char ***names) noexcept
{
    if (nullptr == names) {
        return DUVA_ERR_BAD_PARAM;
    }
    *names = nullptr;
    if (first_success([&](duva_preg_base_module_t *m) {
            return nullptr == m->parse_nodes ? DUVA_ERR_TAKE_NEXT_OPTION
                                             : m->parse_nodes(regexp, names);
        })) {
        return DUVA_SUCCESS;
    }
    // The modules are handed a null regexp as it is; only the fall-back replaces it, because split
    // needs a text. "a,b" becomes the two names "a" and "b".
    return give_argv(split(nullptr == regexp ? "" : regexp, ','), names);
}

duva_status_t duva_preg_base_parse_procs(const char *regexp, char ***procs) noexcept
{
    if (nullptr == procs) {
        return DUVA_ERR_BAD_PARAM;
    }
    *procs = nullptr;
    if (first_success([&](duva_preg_base_module_t *m) {
            return nullptr == m->parse_procs ? DUVA_ERR_TAKE_NEXT_OPTION
                                             : m->parse_procs(regexp, procs);
        })) {
        return DUVA_SUCCESS;
    }
    // The separator is a semicolon, not a comma, so commas stay inside an entry: "0,1;2" becomes
    // "0,1" and "2".
    return give_argv(split(nullptr == regexp ? "" : regexp, ';'), procs);
}

duva_status_t duva_preg_base_copy(char **dest, size_t *len, const char *input) noexcept
{
    if (nullptr == dest || nullptr == len || nullptr == input) {
        return DUVA_ERR_BAD_PARAM;
    }
    if (first_success([&](duva_preg_base_module_t *m) {
            return nullptr == m->copy ? DUVA_ERR_TAKE_NEXT_OPTION : m->copy(dest, len, input);
        })) {
        return DUVA_SUCCESS;
    }
    duva_status_t rc = give_text(input, dest);
    // The length is set only once the copy exists, and it counts the terminator: "ab" gives 3.
    // When a module takes the text, setting *len is that module's task.
    if (DUVA_SUCCESS == rc) {
        *len = strlen(input) + 1;
    }
    return rc;
}

} // extern "C"

namespace
{

// The buffer-operations module and buffer type of this process's own
// namespace, which carry a text no regular-expression module takes.
duva_namespace_t *own_namespace()
{
    // Each link is tested in turn because the peer, its namespace or the operations module may not
    // be set yet; pack and unpack turn the null result into DUVA_ERR_INIT.
    if (nullptr == duva_globals.mypeer || nullptr == duva_globals.mypeer->nptr ||
        nullptr == duva_globals.mypeer->nptr->bfrops) {
        return nullptr;
    }
    return duva_globals.mypeer->nptr;
}

} // namespace

extern "C" {

duva_status_t duva_preg_base_pack(duva_buffer_t *buffer, const char *input) noexcept
{
    if (nullptr == buffer) {
        return DUVA_ERR_BAD_PARAM;
    }
    // A null input skips the modules and is packed as a DUVA_STRING by the fall-back, so modules
    // are not handed a null text here.
    if (nullptr != input && first_success([&](duva_preg_base_module_t *m) {
            return nullptr == m->pack ? DUVA_ERR_TAKE_NEXT_OPTION : m->pack(buffer, input);
        })) {
        return DUVA_SUCCESS;
    }
    duva_namespace_t *ns = own_namespace();
    if (nullptr == ns) {
        return DUVA_ERR_INIT;
    }
    duva_output_verbose(2, duva_bfrops_base_output, "[%s:%d] PACK version %s", __FILE__, __LINE__,
                        ns->bfrops->version);
    // A buffer without a type adopts the namespace's type; one that already has a type must match
    // it, since this namespace's operations module is about to write into it.
    if (DUVA_BFROP_BUFFER_UNDEF == buffer->type) {
        buffer->type = ns->buffer_type;
    } else if (buffer->type != ns->buffer_type) {
        return DUVA_ERR_PACK_MISMATCH;
    }
    return ns->bfrops->pack(buffer, &input, 1, DUVA_STRING);
}

duva_status_t duva_preg_base_unpack(duva_buffer_t *buffer, char **regex) noexcept
{
    if (nullptr == buffer || nullptr == regex) {
        return DUVA_ERR_BAD_PARAM;
    }
    *regex = nullptr;
    // The modules read from the same buffer one after another, so a module that declines must not
    // move unpack_ptr; take_text keeps to this.
    if (first_success([&](duva_preg_base_module_t *m) {
            return nullptr == m->unpack ? DUVA_ERR_TAKE_NEXT_OPTION : m->unpack(buffer, regex);
        })) {
        return DUVA_SUCCESS;
    }
    duva_namespace_t *ns = own_namespace();
    if (nullptr == ns) {
        return DUVA_ERR_INIT;
    }
    duva_output_verbose(2, duva_bfrops_base_output, "[%s:%d] UNPACK version %s", __FILE__, __LINE__,
                        ns->bfrops->version);
    // Unlike pack, this adopts no type: the buffer must already carry the namespace's own.
    if (buffer->type != ns->buffer_type) {
        return DUVA_ERR_UNPACK_FAILURE;
    }
    // The count goes in by address, hence a variable; it asks for one string.
    int32_t n = 1;
    return ns->bfrops->unpack(buffer, regex, &n, DUVA_STRING);
}

// The entries are matched to the table's fields by position. The two generators share a signature,
// as do the two parsers, so swapping either pair would still compile.
duva_preg_api_module_t duva_preg = {
    duva_preg_base_generate_node_regex,
    duva_preg_base_generate_ppn,
    duva_preg_base_parse_nodes,
    duva_preg_base_parse_procs,
    duva_preg_base_copy,
    duva_preg_base_pack,
    duva_preg_base_unpack,
};

} // extern "C"
