/*
 * The component alias registry.
 */
#include "mca/base/mca_base_alias.h"

#include <cstdlib>
#include <cstring>

#include "class/duva_hash_table.h"
#include "util/alloc_seam.h"

namespace
{

/* Absent until the first registration and after clean-up. */
duva_hash_table_t *registry = nullptr;

} // namespace

extern "C" {

void duva_mca_base_alias_item_init(duva_mca_base_alias_item_t *item) noexcept
{
    // A null name lets an item be released before its text is set: fini then hands null to free,
    // which does nothing.
    item->component_alias = nullptr;
    item->alias_flags = 0;
}

// Runs when an item is released, so the copied alias text goes with the item that owns it.
void duva_mca_base_alias_item_fini(duva_mca_base_alias_item_t *item) noexcept
{
    free(item->component_alias);
    item->component_alias = nullptr;
}

DUVA_CLASS_INSTANCE(duva_mca_base_alias_item_t, duva_list_item_t, duva_mca_base_alias_item_init,
                    duva_mca_base_alias_item_fini);

void duva_mca_base_alias_init(duva_mca_base_alias_t *alias) noexcept
{
    DUVA_CONSTRUCT(&alias->component_aliases, duva_list_t);
}

// Releases the items still on the list before the list itself, so each alias text is freed through
// the item's fini.
void duva_mca_base_alias_fini(duva_mca_base_alias_t *alias) noexcept
{
    duva_list_release_and_destruct(&alias->component_aliases);
}

DUVA_CLASS_INSTANCE(duva_mca_base_alias_t, duva_object_t, duva_mca_base_alias_init,
                    duva_mca_base_alias_fini);

// Builds the registry key. Register and lookup both call it, so a change of format here keeps the
// two in step.
char *duva_mca_base_alias_generate_name(const char *project, const char *framework,
                                        const char *component_name) noexcept
{
    if (nullptr == component_name) {
        return nullptr;
    }
    // Each part counts its own length plus one byte, for the underscore or the final NUL. With
    // "ab", "btl" and "tcp" that is 3 + 4 + 4 = 11 bytes, which "ab_btl_tcp" and its NUL fill
    // exactly.
    size_t len = strlen(component_name) + 1;
    // Null and empty count as the same, so a component registered with one is found with the
    // other.
    const bool with_project = nullptr != project && '\0' != project[0];
    const bool with_framework = nullptr != framework && '\0' != framework[0];
    if (with_project) {
        len += strlen(project) + 1;
    }
    if (with_framework) {
        len += strlen(framework) + 1;
    }
    char *name = static_cast<char *>(duva_malloc(len));
    if (nullptr == name) {
        return nullptr;
    }
    // strcat looks for the end of the text already there, so fresh memory needs a NUL first.
    name[0] = '\0';
    if (with_project) {
        strcat(name, project);
        strcat(name, "_");
    }
    if (with_framework) {
        strcat(name, framework);
        strcat(name, "_");
    }
    strcat(name, component_name);
    return name;
}

// Creates the registry and the component's record when they are first needed, then adds one item
// to the record's list. Later calls for the same component reuse the record.
int duva_mca_base_alias_register(const char *project, const char *framework,
                                 const char *component_name, const char *component_alias,
                                 uint32_t alias_flags) noexcept
{
    if (nullptr == component_name || nullptr == component_alias) {
        return DUVA_ERR_BAD_PARAM;
    }
    if (nullptr == registry) {
        auto *table = DUVA_NEW(duva_hash_table_t);
        if (nullptr == table) {
            return DUVA_ERR_OUT_OF_RESOURCE;
        }
        // The table is published in registry only once it is initialised, so a failure here leaves
        // registry null and the next call tries again.
        int rc = duva_hash_table_init(table, 32);
        if (DUVA_SUCCESS != rc) {
            DUVA_RELEASE(table);
            return rc;
        }
        registry = table;
    }
    char *name = duva_mca_base_alias_generate_name(project, framework, component_name);
    if (nullptr == name) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    void *found = nullptr;
    duva_mca_base_alias_t *alias = nullptr;
    // The key length leaves out the NUL. Lookup has to pass the same length, or equal names would
    // not match.
    if (DUVA_SUCCESS == duva_hash_table_get_value_ptr(registry, name, strlen(name), &found)) {
        alias = static_cast<duva_mca_base_alias_t *>(found);
    } else {
        alias = DUVA_NEW(duva_mca_base_alias_t);
        if (nullptr == alias) {
            free(name);
            return DUVA_ERR_OUT_OF_RESOURCE;
        }
        int rc = duva_hash_table_set_value_ptr(registry, name, strlen(name), alias);
        if (DUVA_SUCCESS != rc) {
            // The table did not take the record, so this is the place that must let it go.
            DUVA_RELEASE(alias);
            free(name);
            return rc;
        }
    }
    free(name);

    auto *item = DUVA_NEW(duva_mca_base_alias_item_t);
    if (nullptr == item) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    item->component_alias = duva_strdup(component_alias);
    if (nullptr == item->component_alias) {
        DUVA_RELEASE(item);
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    item->alias_flags = alias_flags;
    // The item joins the list only when its name and flags are complete, so a lookup cannot meet a
    // half-filled one.
    duva_list_append(&alias->component_aliases, &item->super);
    return DUVA_SUCCESS;
}

const duva_mca_base_alias_t *duva_mca_base_alias_lookup(const char *project, const char *framework,
                                                        const char *component_name) noexcept
{
    // With no registry the answer is null; a lookup does not create the table.
    if (nullptr == component_name || nullptr == registry) {
        return nullptr;
    }
    char *name = duva_mca_base_alias_generate_name(project, framework, component_name);
    if (nullptr == name) {
        return nullptr;
    }
    void *found = nullptr;
    int rc = duva_hash_table_get_value_ptr(registry, name, strlen(name), &found);
    free(name);
    return DUVA_SUCCESS == rc ? static_cast<const duva_mca_base_alias_t *>(found) : nullptr;
}

void duva_mca_base_alias_cleanup(void) noexcept
{
    if (nullptr == registry) {
        return;
    }
    void *key = nullptr;
    size_t key_size = 0;
    void *value = nullptr;
    void *position = nullptr;
    int rc = duva_hash_table_get_first_key_ptr(registry, &key, &key_size, &value, &position);
    while (DUVA_SUCCESS == rc) {
        // Only the record is released here. The table and its nodes stay until the walk is over,
        // because the next step still starts from position.
        DUVA_RELEASE(static_cast<duva_mca_base_alias_t *>(value));
        rc = duva_hash_table_get_next_key_ptr(registry, &key, &key_size, &value, position,
                                              &position);
    }
    DUVA_RELEASE(registry);
    // Null lets a later registration build a new table and makes a second clean-up do nothing.
    registry = nullptr;
}

} // extern "C"
