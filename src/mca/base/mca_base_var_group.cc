/*
 * Parameter groups: the group table, registration, search and
 * deregistration.
 */
#include "mca/base/mca_base_var_group.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "mca/base/mca_base_var.h"
#include "mca/base/mca_base_vari.h"
#include "mca/mca.h"
#include "util/alloc_seam.h"

using duva::mca_var::index_append;
using duva::mca_var::index_at;
using duva::mca_var::index_count;

namespace
{

// True only from a successful init until finalize, the span in which groups and group_index are
// constructed.
bool initialized = false;
// A group's position here is the index handed to callers and kept in its parent's subgroup list,
// so a registered group must keep its slot until finalize.
duva_pointer_array_t groups;
// Maps a full name to the group's index, which is stored directly in the pointer-sized value. An
// entry outlives deregistration, so a hit still needs a validity check.
duva_hash_table_t group_index;
/* The group records and their texts; a client has about 90 groups. */
duva::mca_var::RecordStore<duva_mca_base_var_group_t, duva_mca_base_var_group_t_class, 16> records;
// Besides being reported to callers, this bounds the wildcard scan in find_internal. Deregistered
// groups stay counted.
int group_count = 0;
/* Never reset, so a reader that saw a stamp can tell any later change. */
int group_stamp = 0;
/* The group the last registration found or made. Parameters register one
 * group's after another, so most registrations find their group here
 * without joining its name; groups stay in the table until finalize. */
int last_group = -1;

// Passes on groups that are marked invalid only when invalidok is set. Registration sets it,
// because it must find a deregistered group in order to revive it; the public searches do not.
duva_mca_base_var_group_t *group_at(int index, bool invalidok)
{
    auto *group =
        static_cast<duva_mca_base_var_group_t *>(duva_pointer_array_get_item(&groups, index));
    if (nullptr == group || (!group->group_isvalid && !invalidok)) {
        return nullptr;
    }
    return group;
}

bool is_wildcard(const char *name)
{
    return nullptr != name && '*' == name[0];
}

// NULL equals only NULL, so an absent name is kept apart from an empty one.
bool same_text(const char *given, const char *stored)
{
    return nullptr == given ? nullptr == stored : nullptr != stored && 0 == strcmp(given, stored);
}

/* The last registration's group when it has exactly these names, else -1.
 * Names with a wildcard are left to find_internal's search. */
int last_group_named(const char *project, const char *framework, const char *component)
{
    // The parameter system's flag is tested here because find_internal tests it too: the shortcut
    // must not answer where the full search would refuse.
    if (last_group < 0 || !duva_mca_base_var_initialized || is_wildcard(project) ||
        is_wildcard(framework) || is_wildcard(component)) {
        return -1;
    }
    const duva_mca_base_var_group_t *group = group_at(last_group, true);
    if (nullptr == group || !same_text(project, group->group_project) ||
        !same_text(framework, group->group_framework) ||
        !same_text(component, group->group_component)) {
        return -1;
    }
    return last_group;
}

/* A given name matches when it is "*" or equal to the group's; an absent
 * given name only matches an absent one. */
bool part_matches(const char *given, const char *stored)
{
    if (nullptr == given) {
        return nullptr == stored;
    }
    if (0 == strcmp(given, "*")) {
        return true;
    }
    return nullptr != stored && 0 == strcmp(given, stored);
}

// Plain names are joined and looked up in the hash table; a name starting with '*' cannot be a
// key, so it forces a scan of the table. Both ways end in group_at, so invalidok means the same
// for either.
int find_internal(const char *project, const char *framework, const char *component, bool invalidok)
{
    if (!duva_mca_base_var_initialized || !initialized) {
        return DUVA_ERR_NOT_FOUND;
    }
    if (!is_wildcard(project) && !is_wildcard(framework) && !is_wildcard(component)) {
        const duva::mca_var::JoinedName full_name(project, framework, component, nullptr);
        if (nullptr == full_name.c_str()) {
            return DUVA_ERROR;
        }
        void *slot = nullptr;
        int rc =
            duva_hash_table_get_value_ptr(&group_index, full_name.c_str(), full_name.size(), &slot);
        if (DUVA_SUCCESS != rc) {
            return DUVA_ERR_NOT_FOUND;
        }
        // The value is the index itself, not an address. Group 0 is therefore stored as a null
        // pointer, which is why rc, and not slot, decides whether the name was found.
        int index = static_cast<int>(reinterpret_cast<intptr_t>(slot));
        return nullptr != group_at(index, invalidok) ? index : DUVA_ERR_NOT_FOUND;
    }
    // Ascending order makes the lowest index win. Since "*" also matches an absent part, searching
    // framework "btl" with component "*" can return the framework's own group, which is registered
    // ahead of its components' groups.
    for (int i = 0; i < group_count; ++i) {
        duva_mca_base_var_group_t *group = group_at(i, invalidok);
        if (nullptr != group && part_matches(project, group->group_project) &&
            part_matches(framework, group->group_framework) &&
            part_matches(component, group->group_component)) {
            return i;
        }
    }
    return DUVA_ERR_NOT_FOUND;
}

/* The group's texts, one after the other in the record store: the full
 * name, then the project, framework, component and description that are
 * given. */
bool store_texts(duva_mca_base_var_group_t *group, const char *project, const char *framework,
                 const char *component, const char *description)
{
    // The description is not part of the full name, so the last slot stays null.
    const char *const parts[4] = {project, framework, component, nullptr};
    // Without a buffer, join_name only measures; the second call below writes the name into the
    // block.
    const size_t full_len = duva::mca_var::join_name(nullptr, 0, parts);
    const char *texts[4] = {project, framework, component, description};
    char **fields[4] = {&group->group_project, &group->group_framework, &group->group_component,
                        &group->group_description};
    size_t lens[4];
    // For framework "btl", component "tcp", description "TCP" and no project, the full name
    // "btl_tcp" takes 8 bytes and the texts 0 + 4 + 4 + 4, 20 in all. The framework then starts at
    // offset 8, the component at 12 and the description at 16.
    size_t total = full_len + 1;
    for (size_t i = 0; i < 4; ++i) {
        // The length includes the terminator, so the copy below ends each text. An absent text
        // takes no room and its field keeps the null set by the constructor.
        lens[i] = nullptr != texts[i] ? strlen(texts[i]) + 1 : 0;
        total += lens[i];
    }
    // One allocation for all texts means a failure leaves no field of the group changed.
    char *block = records.new_text(total);
    if (nullptr == block) {
        return false;
    }
    (void) duva::mca_var::join_name(block, full_len + 1, parts);
    group->group_full_name = block;
    char *at = block + full_len + 1;
    for (size_t i = 0; i < 4; ++i) {
        if (nullptr != texts[i]) {
            memcpy(at, texts[i], lens[i]);
            *fields[i] = at;
            at += lens[i];
        }
    }
    return true;
}

} // namespace

extern "C" {

// The texts must start as null because store_texts sets only the fields whose text is given.
static void group_constructor(duva_mca_base_var_group_t *group) noexcept
{
    group->group_isvalid = false;
    group->group_full_name = nullptr;
    group->group_project = nullptr;
    group->group_framework = nullptr;
    group->group_component = nullptr;
    group->group_description = nullptr;
    DUVA_CONSTRUCT(&group->group_subgroups, duva_value_array_t);
    (void) duva_value_array_init_unallocated(&group->group_subgroups, sizeof(int));
    DUVA_CONSTRUCT(&group->group_vars, duva_value_array_t);
    (void) duva_value_array_init_unallocated(&group->group_vars, sizeof(int));
}

static void group_destructor(duva_mca_base_var_group_t *group) noexcept
{
    /* The texts belong to the record store. */
    DUVA_DESTRUCT(&group->group_subgroups);
    DUVA_DESTRUCT(&group->group_vars);
}

DUVA_CLASS_INSTANCE(duva_mca_base_var_group_t, duva_object_t, group_constructor, group_destructor);

// The flag is set last, and each failure destructs what was constructed before it, so a failed
// call leaves the state closed and init can be called again.
int duva_mca_base_var_group_init(void) noexcept
{
    if (initialized) {
        return DUVA_SUCCESS;
    }
    DUVA_CONSTRUCT(&groups, duva_pointer_array_t);
    int rc = duva_pointer_array_init(&groups, 128, 16384, 128);
    if (DUVA_SUCCESS != rc) {
        DUVA_DESTRUCT(&groups);
        return rc;
    }
    DUVA_CONSTRUCT(&group_index, duva_hash_table_t);
    // About one group per framework and component; the index grows past
    // that.
    rc = duva_hash_table_init(&group_index, 64);
    if (DUVA_SUCCESS == rc) {
        // The index's keys are the groups' full names, kept in the record
        // store until the system closes.
        rc = duva_hash_table_borrow_keys(&group_index);
    }
    if (DUVA_SUCCESS != rc) {
        DUVA_DESTRUCT(&group_index);
        DUVA_DESTRUCT(&groups);
        return rc;
    }
    initialized = true;
    group_count = 0;
    last_group = -1;
    return DUVA_SUCCESS;
}

// The order matters: the records are destructed while their memory still exists, and the index
// goes before records.clear() because its keys are borrowed from the store.
int duva_mca_base_var_group_finalize(void) noexcept
{
    if (!initialized) {
        return DUVA_SUCCESS;
    }
    for (int i = 0; i < groups.size; ++i) {
        auto *group =
            static_cast<duva_mca_base_var_group_t *>(duva_pointer_array_get_item(&groups, i));
        if (nullptr != group) {
            // Destructs without freeing, as the memory belongs to the record store.
            DUVA_DESTRUCT(group);
        }
    }
    DUVA_DESTRUCT(&groups);
    DUVA_DESTRUCT(&group_index);
    records.clear();
    group_count = 0;
    last_group = -1;
    initialized = false;
    return DUVA_SUCCESS;
}

int duva_mca_base_var_group_register(const char *project_name, const char *framework_name,
                                     const char *component_name, const char *description) noexcept
{
    if (nullptr == project_name && nullptr == framework_name && nullptr == component_name) {
        return DUVA_ERROR;
    }
    if (!initialized) {
        return DUVA_ERR_NOT_FOUND;
    }
    /* A framework named after its project ("duva" framework of project
     * "duva") is stored without the project. */
    if (nullptr != project_name && nullptr != framework_name &&
        0 == strcmp(project_name, framework_name)) {
        // Done before any lookup, so that "duva", "duva", "x" and NULL, "duva", "x" both reach the
        // group "duva_x".
        project_name = nullptr;
    }
    int index = last_group_named(project_name, framework_name, component_name);
    if (index < 0) {
        index = find_internal(project_name, framework_name, component_name, true);
    }
    if (index >= 0) {
        duva_mca_base_var_group_t *group = group_at(index, true);
        if (nullptr == group) {
            return DUVA_ERR_NOT_FOUND;
        }
        // Only this group becomes valid again; subgroups that were invalidated with it wait for
        // their own registration. The stamp rises even if the group was valid already.
        group->group_isvalid = true;
        ++group_stamp;
        last_group = index;
        return index;
    }

    // Until release() below, every early return destructs the new record through this pointer.
    std::unique_ptr<duva_mca_base_var_group_t, duva::mca_var::DestructRecord> group(
        records.new_record());
    if (!group) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    group->group_isvalid = true;
    int parent = -1;
    if (nullptr != framework_name && nullptr != component_name) {
        // The recursion is one level deep, since the framework's group has no component.
        // Registering "btl" and "tcp" thus first finds, revives or creates the group "btl".
        parent = duva_mca_base_var_group_register(project_name, framework_name, nullptr, nullptr);
        if (parent < 0) {
            return parent;
        }
    }
    if (!store_texts(group.get(), project_name, framework_name, component_name, description)) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    index = duva_pointer_array_add(&groups, group.get());
    if (index < 0) {
        return DUVA_ERROR;
    }
    // The key has to be the group's stored name and not a caller's string, because the table
    // borrows its keys.
    if (DUVA_SUCCESS != duva_hash_table_set_value_ptr(
                            &group_index, group->group_full_name, strlen(group->group_full_name),
                            reinterpret_cast<void *>(static_cast<intptr_t>(index)))) {
        // The record is about to be destructed, so the table must not keep pointing at it.
        duva_pointer_array_set_item(&groups, index, nullptr);
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    // From here the table holds the record, and finalize destructs it.
    group.release();
    ++group_count;
    ++group_stamp;
    // Registering the parent left last_group at the parent, so it is set again here.
    last_group = index;
    if (parent >= 0) {
        (void) index_append(&group_at(parent, true)->group_subgroups, index);
    }
    return index;
}

int duva_mca_base_var_group_component_register(const duva_mca_base_component_t *component,
                                               const char *description) noexcept
{
    if (nullptr == component) {
        return DUVA_ERR_BAD_PARAM;
    }
    return duva_mca_base_var_group_register(component->duva_mca_project_name,
                                            component->duva_mca_type_name,
                                            component->duva_mca_component_name, description);
}

// The member lists are left intact, which is what lets a later registration bring the group back
// with them. A second call finds the group invalid and returns DUVA_ERR_NOT_FOUND.
int duva_mca_base_var_group_deregister(int index) noexcept
{
    duva_mca_base_var_group_t *group = group_at(index, false);
    if (nullptr == group) {
        return DUVA_ERR_NOT_FOUND;
    }
    group->group_isvalid = false;
    for (size_t i = 0; i < index_count(&group->group_vars); ++i) {
        const duva_mca_base_var_t *var = nullptr;
        int vari = index_at(&group->group_vars, i);
        if (DUVA_SUCCESS == duva_mca_base_var_get(vari, &var) &&
            (var->mbv_flags & DUVA_MCA_BASE_VAR_FLAG_DEREGISTER_WITH_GROUP)) {
            (void) duva_mca_base_var_deregister(vari);
        }
    }
    // A subgroup that is already invalid just returns DUVA_ERR_NOT_FOUND, which is ignored. Each
    // valid one raises the stamp itself: a framework with two valid component groups adds three in
    // all.
    for (size_t i = 0; i < index_count(&group->group_subgroups); ++i) {
        (void) duva_mca_base_var_group_deregister(index_at(&group->group_subgroups, i));
    }
    ++group_stamp;
    return DUVA_SUCCESS;
}

int duva_mca_base_var_group_find(const char *project_name, const char *framework_name,
                                 const char *component_name) noexcept
{
    return find_internal(project_name, framework_name, component_name, false);
}

// Looks the name up as it stands, so "*" is no wildcard here. *index is written only on success.
int duva_mca_base_var_group_find_by_name(const char *full_name, int *index) noexcept
{
    if (!initialized || nullptr == full_name || nullptr == index) {
        return DUVA_ERR_NOT_FOUND;
    }
    void *slot = nullptr;
    int rc = duva_hash_table_get_value_ptr(&group_index, full_name, strlen(full_name), &slot);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    int found = static_cast<int>(reinterpret_cast<intptr_t>(slot));
    if (nullptr == group_at(found, false)) {
        return DUVA_ERR_NOT_FOUND;
    }
    *index = found;
    return DUVA_SUCCESS;
}

int duva_mca_base_var_group_get_internal(const int group_index_, duva_mca_base_var_group_t **group,
                                         bool invalidok) noexcept
{
    if (group_index_ < 0) {
        return DUVA_ERR_NOT_FOUND;
    }
    *group = initialized ? group_at(group_index_, invalidok) : nullptr;
    return nullptr != *group ? DUVA_SUCCESS : DUVA_ERR_NOT_FOUND;
}

int duva_mca_base_var_group_get(const int group_index_, duva_mca_base_var_group_t **group) noexcept
{
    return duva_mca_base_var_group_get_internal(group_index_, group, false);
}

// With parameters 4 and 9 listed, adding 9 returns position 1 and leaves the stamp alone, while
// adding 12 returns 2 and raises it.
int duva_mca_base_var_group_add_var(const int group_index_, const int param_index) noexcept
{
    duva_mca_base_var_group_t *group = initialized ? group_at(group_index_, false) : nullptr;
    if (nullptr == group) {
        return DUVA_ERR_NOT_FOUND;
    }
    // Taken before the append, so it is also the position the new entry gets.
    const size_t count = index_count(&group->group_vars);
    for (size_t i = 0; i < count; ++i) {
        if (index_at(&group->group_vars, i) == param_index) {
            return static_cast<int>(i);
        }
    }
    int rc = index_append(&group->group_vars, param_index);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    ++group_stamp;
    return static_cast<int>(count);
}

// The result for a single parameter is ignored, so one that cannot be changed does not stop the
// rest. The group stamp does not move.
int duva_mca_base_var_group_set_var_flag(const int group_index_, uint32_t flags, bool set) noexcept
{
    duva_mca_base_var_group_t *group = initialized ? group_at(group_index_, false) : nullptr;
    if (nullptr == group) {
        return DUVA_ERR_NOT_FOUND;
    }
    for (size_t i = 0; i < index_count(&group->group_vars); ++i) {
        int vari = index_at(&group->group_vars, i);
        if (vari >= 0) {
            (void) duva_mca_base_var_set_flag(vari, flags, set);
        }
    }
    return DUVA_SUCCESS;
}

// Falls back to 0 at finalize, unlike the stamp.
int duva_mca_base_var_group_get_count(void) noexcept
{
    return group_count;
}

// Meant for comparing with a remembered value: a difference says that some group changed, not
// which one.
int duva_mca_base_var_group_get_stamp(void) noexcept
{
    return group_stamp;
}

} // extern "C"
