/*
 * The local handler chain: the records of the registry and the chain, the
 * matching tests, the preparation of a chain from an event's entries, the
 * walk and its continuation after each handler.
 */
#include "event/duva_event.h"

#include <cstdlib>
#include <cstring>

#include "event/duva_event_internal.h"
#include "include/duva_client_globals.h"
#include "include/duva_globals_internal.h"
#include "include/duva_record.h"
#include "mca/bfrops/bfrops_types.h"
#include "runtime/progress_threads.h"
#include "util/name_fns.h"
#include "util/output.h"
#include "util/string_copy.h"
#include "util/info_flag.h"
#include "util/keys.h"

using namespace duva::records;
using namespace duva::events;

namespace
{

/* ---- records ---- */

using duva::record::Apply;
using duva::record::Counted;
using duva::record::Desc;
using duva::record::Lock;
using duva::record::Owned;
using duva::record::Ref;
using duva::record::Starts;

using ActiveCodeDesc = Desc<duva_active_code_t, duva_list_item_t>;

using HdlrDesc =
    Desc<duva_event_hdlr_t, duva_list_item_t, Owned<&duva_event_hdlr_t::name>,
         Starts<&duva_event_hdlr_t::index, DUVA_EVENT_NO_INDEX>, Owned<&duva_event_hdlr_t::locator>,
         Counted<&duva_event_hdlr_t::rngprocs, &duva_event_hdlr_t::nrngprocs>,
         Counted<&duva_event_hdlr_t::affected, &duva_event_hdlr_t::naffected>,
         Counted<&duva_event_hdlr_t::codes, &duva_event_hdlr_t::ncodes>>;

// The copies, which info points at when they are there, go with their
// count; the caller's infos are never the caddy's.
void free_copied_info(duva_rshift_caddy_t &p)
{
    free_info_array(p.copies, p.ninfo);
    p.copies = nullptr;
    // info is cleared along with copies because it may point at the array just freed; when it
    // pointed at the caller's entries, they are only forgotten here, not freed.
    p.info = nullptr;
}

using RshiftDesc = Desc<duva_rshift_caddy_t, duva_object_t,
                        Counted<&duva_rshift_caddy_t::codes, &duva_rshift_caddy_t::ncodes>,
                        Apply<nullptr, free_copied_info>, Ref<&duva_rshift_caddy_t::hdlr>,
                        Ref<&duva_rshift_caddy_t::cd>>;

// No source named yet; no handler has answered.
void chain_start(duva_event_chain_t &p)
{
    p.source.rank = DUVA_RANK_UNDEF;
    p.hdlr_status = DUVA_ERROR;
}

using ChainDesc =
    Desc<duva_event_chain_t, duva_list_item_t,
         duva::record::Event<&duva_event_chain_t::ev, &duva_event_chain_t::timer_active>,
         Apply<chain_start>, Counted<&duva_event_chain_t::targets, &duva_event_chain_t::ntargets>,
         Counted<&duva_event_chain_t::affected, &duva_event_chain_t::naffected>,
         duva::record::Infos<&duva_event_chain_t::info, &duva_event_chain_t::nallocated>,
         duva::record::Infos<&duva_event_chain_t::results, &duva_event_chain_t::nresults>,
         Ref<&duva_event_chain_t::evhdlr>>;

/* ---- the walk ---- */

bool has_code(const duva_event_hdlr_t *h, duva_status_t status)
{
    for (size_t n = 0; n < h->ncodes; ++n) {
        if (status == h->codes[n]) {
            return true;
        }
    }
    return false;
}

// Tests the handler's range against the event's source. The event's own range is not consulted,
// and rng only borrows the handler's process array for the length of the call.
bool range_ok(const duva_event_hdlr_t *h, const duva_event_chain_t *chain)
{
    duva_range_t rng{h->range, h->rngprocs, h->nrngprocs};
    return duva_notify_check_range(&rng, &chain->source);
}

bool affected_ok(const duva_event_hdlr_t *h, const duva_event_chain_t *chain)
{
    // An empty list on either side means no restriction: a handler interested in two processes
    // still takes an event that names no affected process. Only when both sides name processes
    // must at least one pair match.
    if (0 == h->naffected || 0 == chain->naffected) {
        return true;
    }
    return duva_notify_check_affected(h->affected, h->naffected, chain->affected, chain->naffected);
}

// The tests that hold for every handler, whichever list it is on. Codes are tested separately
// because the rule for them differs from list to list.
bool passes(const duva_event_hdlr_t *h, const duva_event_chain_t *chain)
{
    return range_ok(h, chain) && affected_ok(h, chain);
}

// Where the search for the next handler stands.
enum class Stage { single, multi, deflt, last, done };

// The first handler of the list at or after start (nullptr: the head) that
// takes the chain under that list's test.
duva_event_hdlr_t *search_list(duva_list_t *list, duva_list_item_t *start, Stage stage,
                               duva_event_chain_t *chain)
{
    // The end mark is a sentinel, not a handler, so it must never be cast and read. A start equal
    // to it, or an empty list, gives nullptr.
    duva_list_item_t *end = duva_list_get_end(list);
    for (duva_list_item_t *it = (nullptr == start) ? duva_list_get_first(list) : start; it != end;
         it = duva_list_get_next(it)) {
        auto *h = reinterpret_cast<duva_event_hdlr_t *>(it);
        bool wants = false;
        switch (stage) {
        case Stage::single:
            wants = 1 == h->ncodes && chain->status == h->codes[0];
            break;
        case Stage::multi:
            wants = has_code(h, chain->status);
            break;
        // Default handlers have no codes to compare, so the range and affected tests alone decide.
        default:
            wants = true;
            break;
        }
        if (wants && passes(h, chain)) {
            return h;
        }
    }
    return nullptr;
}

// Searches from stage on, starting in that stage's list at start.
duva_event_hdlr_t *search_from(Stage stage, duva_list_item_t *start, duva_event_chain_t *chain)
{
    duva_events_t *reg = &duva_globals.events;
    // Stages advance by adding one to the enum's value, so the order of the Stage enumerators is
    // the order of the walk: single, multi, default, last. A new stage must be placed accordingly,
    // before done.
    for (; Stage::done != stage; stage = static_cast<Stage>(static_cast<int>(stage) + 1)) {
        duva_event_hdlr_t *h = nullptr;
        switch (stage) {
        case Stage::single:
            h = search_list(&reg->single_events, start, stage, chain);
            break;
        case Stage::multi:
            h = search_list(&reg->multi_events, start, stage, chain);
            break;
        case Stage::deflt:
            // A non-default event skips the default list only; the last-overall handler is still
            // considered below, even when it has no codes.
            if (!chain->nondefault) {
                h = search_list(&reg->default_events, start, stage, chain);
            }
            break;
        case Stage::last:
            if (nullptr != reg->last && passes(reg->last, chain)) {
                // Set before the codes are compared, so once the last handler passes the range and
                // affected tests the walk is over either way: it runs and nothing follows it, or
                // the search runs out and returns nullptr.
                chain->endchain = true;
                if (0 == reg->last->ncodes || has_code(reg->last, chain->status)) {
                    h = reg->last;
                }
            }
            break;
        default:
            break;
        }
        if (nullptr != h) {
            return h;
        }
        // start belongs to the first stage's list only. Carrying it into the next list would begin
        // in the wrong list and never meet that list's end mark.
        start = nullptr;
    }
    return nullptr;
}

// The element after h in list, the end mark when h is last, or nullptr when
// h is no longer on the list (it was deregistered while it ran).
duva_list_item_t *after_in(duva_list_t *list, duva_event_hdlr_t *h)
{
    // Looks h up by address instead of following its own links, which cannot be relied on once it
    // has left the list. The chain's reference in evhdlr keeps h allocated, so no newer handler
    // can have its address.
    duva_list_item_t *end = duva_list_get_end(list);
    for (duva_list_item_t *it = duva_list_get_first(list); it != end; it = duva_list_get_next(it)) {
        if (it == &h->super) {
            return duva_list_get_next(it);
        }
    }
    return nullptr;
}

// Every walk ends here exactly once. The final callback takes over the chain and may release it,
// and without a callback it is released at once, so callers must return without touching the chain
// again.
void complete_walk(duva_event_chain_t *chain, duva_status_t status)
{
    if (nullptr != chain->final_cbfunc) {
        chain->final_cbfunc(status, chain->final_cbdata);
    } else {
        DUVA_RELEASE(chain);
    }
}

void fill_slot(duva_info_t *slot, const char *key, const void *data, duva_data_type_t type)
{
    // The whole key is zeroed first, so no tail of a longer earlier key stays behind the new one.
    // The slot's old value is not released here: it must be empty or already destructed, as
    // progress_local_event_hdlr sees to between handlers.
    memset(slot->key, 0, sizeof(slot->key));
    duva_string_copy(slot->key, key, DUVA_MAX_KEYLEN + 1);
    slot->flags = 0;
    duva_value_load(&slot->value, data, type);
}

// Runs one handler on the chain. The call returns when the handler function does, which may be
// before or after the handler reports completion through duva_event_hdlr_done.
void invoke(duva_event_chain_t *chain, duva_event_hdlr_t *h, bool from_walk)
{
    // The new handler is retained before the previous one is released. The reference keeps it
    // alive if it is deregistered while it runs, since the continuation still reads its name,
    // codes and precedence.
    DUVA_RETAIN(h);
    if (nullptr != chain->evhdlr) {
        DUVA_RELEASE(chain->evhdlr);
    }
    chain->evhdlr = h;
    // The last two entries are spare slots for this handler's own name and object. With three
    // event entries nallocated is 5 and ninfo starts at 3: a named handler with an object fills
    // slots 3 and 4 and sees 5 entries, while one with only an object gets it in slot 3 and sees
    // 4.
    chain->ninfo = chain->nallocated - 2;
    if (nullptr != h->name) {
        fill_slot(&chain->info[chain->ninfo], DUVA_EVENT_HDLR_NAME, h->name, DUVA_STRING);
        ++chain->ninfo;
    }
    if (nullptr != h->cbobject) {
        fill_slot(&chain->info[chain->ninfo], DUVA_EVENT_RETURN_OBJECT, h->cbobject, DUVA_POINTER);
        ++chain->ninfo;
    }
    if (from_walk) {
        duva_output_verbose(2, event_output(), "[%s:%d] INVOKING EVHDLR %s", __FILE__, __LINE__,
                            (nullptr == h->name) ? "NULL" : h->name);
    }
    HandlerScope scope;
    // Nothing may use the chain after this call. The handler may have completed already, from any
    // thread, and the progress thread may then have moved the chain on or released it.
    h->evhdlr(h->index, chain->status, &chain->source, chain->info, chain->ninfo, chain->results,
              chain->nresults, duva_event_hdlr_done, chain);
}

// Copies one entry (key, flags, value).
void copy_entry(duva_info_t *dst, const duva_info_t *src)
{
    memset(dst->key, 0, sizeof(dst->key));
    duva_string_copy(dst->key, src->key, DUVA_MAX_KEYLEN + 1);
    dst->flags = src->flags;
    // A value that cannot be copied (memory ran out) is left empty of its
    // type: the handlers still see the entry's key.
    (void) duva_value_xfer(&dst->value, &src->value);
}

// Gathers the results after a handler: earlier ones with a key, one entry
// named after the handler with the status it reported, then what it handed
// back. false when memory runs out (the old results then stay).
bool gather_results(duva_event_chain_t *chain)
{
    // Counts first so that one allocation fits everything. With three earlier results, one of them
    // without a key, and two entries handed back, keep is 2 and total is 5: slots 0 and 1 hold the
    // earlier results, 2 the status entry, 3 and 4 the new ones. The status entry makes total at
    // least 1, so out[total - 1] always exists.
    size_t keep = 0;
    for (size_t n = 0; n < chain->nresults; ++n) {
        if ('\0' != chain->results[n].key[0]) {
            ++keep;
        }
    }
    const size_t total = keep + 1 + chain->ninterim;
    auto *out = static_cast<duva_info_t *>(calloc(total, sizeof(duva_info_t)));
    if (nullptr == out) {
        return false;
    }
    size_t k = 0;
    for (size_t n = 0; n < chain->nresults; ++n) {
        if ('\0' != chain->results[n].key[0]) {
            copy_entry(&out[k++], &chain->results[n]);
        }
    }
    const char *name = (nullptr != chain->evhdlr && nullptr != chain->evhdlr->name)
                           ? chain->evhdlr->name
                           : "UNKNOWN";
    // The entry carries what the handler reported, not the event's status:
    // later handlers read it to learn what the earlier ones did.
    fill_slot(&out[k++], name, &chain->hdlr_status, DUVA_STATUS);
    for (size_t n = 0; n < chain->ninterim && nullptr != chain->interim; ++n) {
        copy_entry(&out[k++], &chain->interim[n]);
    }
    out[total - 1].flags |= DUVA_INFO_ARRAY_END;
    // The old array is freed only after its entries were copied into the new one, and the handler
    // that read it has finished by now.
    free_info_array(chain->results, chain->nresults);
    chain->results = out;
    chain->nresults = total;
    return true;
}

// The continuation after a handler, on the progress thread: it saves what the handler returned,
// gives the handler its memory back, then either ends the walk or invokes the next handler.
void progress_local_event_hdlr(int, short, void *cbdata)
{
    auto *chain = static_cast<duva_event_chain_t *>(cbdata);
    duva_output_verbose(2, event_output(), "%s progressing local event with status %s",
                        duva_util_print_name_args(&duva_globals.myid),
                        DUVa_Error_string(chain->hdlr_status));
    // Must run before the release callback below, since interim is borrowed from the handler and
    // may be freed there. If memory runs out the walk still goes on, but later handlers do not see
    // this handler's status or entries.
    if (!gather_results(chain)) {
        DUVA_ERROR_LOG(DUVA_ERR_NOMEM);
    }
    chain->interim = nullptr;
    chain->ninterim = 0;
    chain->ninfo = chain->nallocated - 2;
    // Empties both spare slots so that the next invoke can load them without leaking the previous
    // handler's name, and so that a handler without a name or object does not leave stale entries
    // there.
    duva_value_destruct(&chain->info[chain->nallocated - 2].value);
    duva_value_destruct(&chain->info[chain->nallocated - 1].value);
    memset(chain->info[chain->nallocated - 2].key, 0, sizeof(chain->info[0].key));
    memset(chain->info[chain->nallocated - 1].key, 0, sizeof(chain->info[0].key));
    if (nullptr != chain->opcbfunc) {
        duva_op_cbfunc_t fn = chain->opcbfunc;
        // Cleared before the call so that this callback cannot be run again after a later handler
        // that supplies none.
        chain->opcbfunc = nullptr;
        fn(chain->hdlr_status, chain->cbdata);
    }

    // The handler declared the event dealt with: the remaining handlers are skipped and the final
    // callback gets success, not the action code.
    if (DUVA_EVENT_ACTION_COMPLETE == chain->hdlr_status) {
        chain->hdlr_status = DUVA_SUCCESS;
        complete_walk(chain, DUVA_SUCCESS);
        return;
    }
    duva_event_hdlr_t *cur = chain->evhdlr;
    duva_events_t *reg = &duva_globals.events;
    // Nothing may follow a handler placed last, the last-overall handler, or a chain already
    // marked as ended. The final callback gets the status this handler reported.
    if (nullptr == cur || DUVA_EVENT_ORDER_LAST == cur->precedence || cur == reg->last ||
        chain->endchain) {
        complete_walk(chain, chain->hdlr_status);
        return;
    }

    duva_event_hdlr_t *next = nullptr;
    if (cur == reg->first) {
        // The first-overall handler is followed by the whole walk.
        next = search_from(Stage::single, nullptr, chain);
    } else {
        // The handler's number of codes tells which list it was filed on, so the search can resume
        // there: none means the default list, one the single list, three the multi list.
        Stage stage = (0 == cur->ncodes)   ? Stage::deflt
                      : (1 == cur->ncodes) ? Stage::single
                                           : Stage::multi;
        duva_list_t *list = (Stage::deflt == stage)    ? &reg->default_events
                            : (Stage::single == stage) ? &reg->single_events
                                                       : &reg->multi_events;
        duva_list_item_t *start = after_in(list, cur);
        // When the handler was deregistered while it ran, its place in the list is gone. next then
        // stays null and the walk ends, as there is no position to resume from.
        if (nullptr != start) {
            // The handler was the last of its list, so the search goes on at the head of the next
            // stage's list. A single-code handler at the end of its list is followed by the
            // multi-code ones.
            if (start == duva_list_get_end(list)) {
                next = search_from(static_cast<Stage>(static_cast<int>(stage) + 1), nullptr, chain);
            } else {
                next = search_from(stage, start, chain);
            }
        }
    }
    if (nullptr == next) {
        complete_walk(chain, chain->hdlr_status);
        return;
    }
    invoke(chain, next, false);
}

} // namespace

thread_local int duva::events::HandlerScope::depth = 0;

extern "C" {

// Each instance ties a record to its descriptor above, which names the fields it owns. An owned
// pointer added to one of these structs has to be named there too, or it is not freed with the
// record.
DUVA_RECORD_INSTANCE(duva_active_code_t, duva_list_item_t, ActiveCodeDesc);
DUVA_RECORD_INSTANCE(duva_event_hdlr_t, duva_list_item_t, HdlrDesc);
DUVA_RECORD_INSTANCE(duva_rshift_caddy_t, duva_object_t, RshiftDesc);
DUVA_RECORD_INSTANCE(duva_event_chain_t, duva_list_item_t, ChainDesc);

// Tells whether a source process lies within a range. The first four ranges accept any source and
// do not look at the process list; the others need a match in it, and an unknown range accepts
// nothing.
bool duva_notify_check_range(const duva_range_t *rng, const duva_proc_t *proc) noexcept
{
    switch (rng->range) {
    case DUVA_RANGE_UNDEF:
    case DUVA_RANGE_LOCAL:
    case DUVA_RANGE_SESSION:
    case DUVA_RANGE_GLOBAL:
        return true;
    case DUVA_RANGE_NAMESPACE:
        // The count is tested before the pointers: a namespace range that names no process matches
        // nothing, whereas a nonzero count with a missing array or source matches.
        if (0 == rng->nprocs) {
            return false;
        }
        if (nullptr == rng->procs || nullptr == proc) {
            return true;
        }
        for (size_t n = 0; n < rng->nprocs; ++n) {
            if (duva_util_nspace_match(rng->procs[n].nspace, proc->nspace)) {
                return true;
            }
        }
        return false;
    case DUVA_RANGE_CUSTOM:
        if (nullptr == rng->procs || nullptr == proc) {
            return false;
        }
        for (size_t n = 0; n < rng->nprocs; ++n) {
            // A wildcard rank in the list covers its whole namespace: an entry for "job1" with the
            // wildcard accepts rank 3 of "job1", while an entry for "job1" rank 2 does not.
            if (0 == strncmp(rng->procs[n].nspace, proc->nspace, DUVA_MAX_NSLEN) &&
                (DUVA_RANK_WILDCARD == rng->procs[n].rank || rng->procs[n].rank == proc->rank)) {
                return true;
            }
        }
        return false;
    case DUVA_RANGE_PROC_LOCAL:
        if (nullptr == rng->procs || nullptr == proc) {
            return false;
        }
        for (size_t n = 0; n < rng->nprocs; ++n) {
            if (duva_util_proc_match(&rng->procs[n], proc)) {
                return true;
            }
        }
        return false;
    default:
        return false;
    }
}

// Tells whether the two process sets overlap; one matching pair is enough. A missing array on
// either side counts as no restriction, but an array that is present with a count of zero for
// affected matches nothing.
bool duva_notify_check_affected(const duva_proc_t *interested, size_t ninterested,
                                const duva_proc_t *affected, size_t naffected) noexcept
{
    if (nullptr == interested || nullptr == affected) {
        return true;
    }
    if (0 == naffected) {
        return false;
    }
    for (size_t a = 0; a < naffected; ++a) {
        for (size_t i = 0; i < ninterested; ++i) {
            if (duva_util_proc_match(&affected[a], &interested[i])) {
                return true;
            }
        }
    }
    return false;
}

duva_status_t duva_event_chain_alloc_info(duva_event_chain_t *chain, size_t n) noexcept
{
    if (nullptr != chain->info) {
        return DUVA_SUCCESS;
    }
    // Keeps (n + 2) * sizeof(duva_info_t) from overflowing, and n + 2 from wrapping round to a
    // tiny allocation.
    if (n > SIZE_MAX / sizeof(duva_info_t) - 2) {
        return DUVA_ERR_NOMEM;
    }
    chain->info = static_cast<duva_info_t *>(calloc(n + 2, sizeof(duva_info_t)));
    if (nullptr == chain->info) {
        return DUVA_ERR_NOMEM;
    }
    // For n = 3 this is 5: entries 0 to 2 are the event's, 3 and 4 are the spare slots invoke
    // fills, and entry 4 carries the end mark. nallocated, not ninfo, is the count the array is
    // freed with, as ninfo changes with every handler.
    chain->nallocated = n + 2;
    chain->info[n + 1].flags |= DUVA_INFO_ARRAY_END;
    return DUVA_SUCCESS;
}

duva_status_t duva_prep_event_chain(duva_event_chain_t *chain, const duva_info_t *info,
                                    size_t ninfo, bool copy) noexcept
{
    // No array is allocated in this case. An event without entries needs its own call of
    // duva_event_chain_alloc_info with n = 0, or duva_invoke_local_event_hdlr ends it with
    // DUVA_ERR_BAD_PARAM.
    if (nullptr == info || 0 == ninfo) {
        return DUVA_SUCCESS;
    }
    if (nullptr == chain->info) {
        if (DUVA_SUCCESS != duva_event_chain_alloc_info(chain, ninfo)) {
            return DUVA_ERR_NOMEM;
        }
    }
    // An array allocated earlier must hold all the entries and still leave the two spare slots: 4
    // entries need nallocated of at least 6.
    if (ninfo + 2 > chain->nallocated) {
        return DUVA_ERR_BAD_PARAM;
    }
    chain->ninfo = ninfo;
    for (size_t n = 0; n < ninfo; ++n) {
        // Without copy the chain's array is left as it is, so the caller must have put the entries
        // there already; the directives are read from info in both cases.
        if (copy) {
            copy_entry(&chain->info[n], &info[n]);
        }
        const duva_info_t *e = &info[n];
        if (0 == strncmp(e->key, DUVA_EVENT_NON_DEFAULT, DUVA_MAX_KEYLEN)) {
            chain->nondefault = duva_value_true(&e->value);
        } else if (0 == strncmp(e->key, DUVA_EVENT_CUSTOM_RANGE, DUVA_MAX_KEYLEN)) {
            duva_proc_t *procs = nullptr;
            size_t nprocs = 0;
            duva_status_t rc = procs_of(&e->value, &procs, &nprocs);
            if (DUVA_SUCCESS != rc) {
                DUVA_ERROR_LOG(rc);
                return rc;
            }
            // The chain owns the array procs_of returned. If the key occurs twice, the earlier
            // array is freed and the later one counts. On a failure above, what was read so far
            // stays in the chain and is freed with it.
            free(chain->targets);
            chain->targets = procs;
            chain->ntargets = nprocs;
        } else if (0 == strncmp(e->key, DUVA_EVENT_AFFECTED_PROC, DUVA_MAX_KEYLEN) ||
                   0 == strncmp(e->key, DUVA_EVENT_AFFECTED_PROCS, DUVA_MAX_KEYLEN)) {
            duva_proc_t *procs = nullptr;
            size_t nprocs = 0;
            duva_status_t rc = procs_of(&e->value, &procs, &nprocs);
            if (DUVA_SUCCESS != rc) {
                return rc;
            }
            free(chain->affected);
            chain->affected = procs;
            chain->naffected = nprocs;
        }
    }
    return DUVA_SUCCESS;
}

void duva_invoke_local_event_hdlr(duva_event_chain_t *chain) noexcept
{
    duva_output_verbose(2, event_output(), "%s invoke_local_event_hdlr for status %s",
                        duva_util_print_name_args(&duva_globals.myid),
                        DUVa_Error_string(chain->status));
    // invoke and the continuation index the array from nallocated - 2, which would wrap for a
    // smaller array, so such a chain is turned away before any handler runs.
    if (nullptr == chain->info || chain->nallocated < 2) {
        complete_walk(chain, DUVA_ERR_BAD_PARAM);
        return;
    }
    // No targets means the event is meant for every process; otherwise this process must match at
    // least one of them.
    if (0 < chain->ntargets) {
        bool mine = false;
        for (size_t n = 0; n < chain->ntargets; ++n) {
            duva_output_verbose(8, event_output(), "%s CHECKING TARGET %s",
                                duva_util_print_name_args(&duva_globals.myid),
                                duva_util_print_name_args(&chain->targets[n]));
            if (duva_util_proc_match(&chain->targets[n], &duva_globals.myid)) {
                mine = true;
                break;
            }
        }
        if (!mine) {
            // Reported as success and not as DUVA_ERR_NOT_FOUND, because
            // duva_client_notify_complete caches an event that ends with the latter, and this one
            // is not for this process.
            complete_walk(chain, DUVA_SUCCESS);
            return;
        }
    }
    duva_events_t *reg = &duva_globals.events;
    duva_event_hdlr_t *h = nullptr;
    // The first-overall handler goes ahead of all lists if it takes the event. If it does not, the
    // walk starts at the single-code list, which is also where it resumes after the first-overall
    // handler completes.
    if (nullptr != reg->first && passes(reg->first, chain) &&
        (0 == reg->first->ncodes || has_code(reg->first, chain->status))) {
        duva_output_verbose(8, event_output(), "%s INVOKING FIRST %s:%d",
                            duva_util_print_name_args(&duva_globals.myid), __FILE__, __LINE__);
        h = reg->first;
    } else {
        h = search_from(Stage::single, nullptr, chain);
    }
    if (nullptr == h) {
        complete_walk(chain, DUVA_ERR_NOT_FOUND);
        return;
    }
    invoke(chain, h, true);
}

void duva_event_hdlr_done(duva_status_t status, duva_info_t *results, size_t nresults,
                          duva_op_cbfunc_t cbfunc, void *thiscbdata,
                          void *notification_cbdata) noexcept
{
    auto *chain = static_cast<duva_event_chain_t *>(notification_cbdata);
    // These stores need no lock: while a handler is running, nothing else touches the chain until
    // the shift below hands it to the progress thread. It follows that a handler must report
    // completion only once per invocation.
    chain->hdlr_status = status;
    // Only the pointer is kept, so the handler's results must stay valid until its cbfunc is
    // called, which happens after they have been copied.
    chain->interim = results;
    // A missing array counts as no entries, whatever nresults says, so gather_results reserves no
    // empty slots for it.
    chain->ninterim = (nullptr == results) ? 0 : nresults;
    chain->opcbfunc = cbfunc;
    chain->cbdata = thiscbdata;
    // Has to come last, as the progress thread may run the continuation and release the chain at
    // once. Shifting also keeps a handler that completes inside its own call from nesting the next
    // handler on its stack.
    duva_threadshift(&chain->ev, nullptr, progress_local_event_hdlr, chain);
}

} // extern "C"
