/* Compiled as C: the containers' headers, their inline operations and
 * iteration macros must be usable from C callers and plug-ins. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "class/duva_hash_table.h"
#include "class/duva_list.h"
#include "class/duva_pointer_array.h"
#include "class/duva_value_array.h"
#include "util/argv.h"

/* super comes first, so a duva_list_item_t pointer to an item can be cast back to c_item_t, as
   compare_items does. */
typedef struct {
    duva_list_item_t super;
    int value;
} c_item_t;

DUVA_CLASS_INSTANCE(c_item_t, duva_list_item_t, NULL, NULL);

/* Gives a negative, zero or positive difference for ascending order; the values here are 1 to 3,
   so the subtraction cannot overflow. */
static int compare_items(duva_list_item_t **a, duva_list_item_t **b)
{
    return ((c_item_t *) *a)->value - ((c_item_t *) *b)->value;
}

static int check_list(void)
{
    duva_list_t list;
    c_item_t *item, *next;
    int expect = 1, i;
    DUVA_CONSTRUCT(&list, duva_list_t);
    /* Appends 3, 2, 1, so the walk below meets 1, 2, 3 only if the sort reordered the items. */
    for (i = 3; i >= 1; --i) {
        item = DUVA_NEW(c_item_t);
        item->value = i;
        duva_list_append(&list, &item->super);
    }
    if (0 != duva_list_sort(&list, compare_items)) {
        return 1;
    }
    DUVA_LIST_FOREACH(item, &list, c_item_t)
    {
        if (item->value != expect++) {
            return 1;
        }
    }
    /* The safe form keeps the following item in next, because the body unlinks and releases the
       current one. */
    DUVA_LIST_FOREACH_SAFE(item, next, &list, c_item_t)
    {
        duva_list_remove_item(&list, &item->super);
        DUVA_RELEASE(item);
    }
    if (!duva_list_is_empty(&list)) {
        return 1;
    }
    DUVA_DESTRUCT(&list);
    return 0;
}

static int check_arrays(void)
{
    duva_pointer_array_t *pa = DUVA_NEW(duva_pointer_array_t);
    duva_value_array_t va;
    int32_t v = 7;
    /* A mismatch sets rc instead of returning, so the releases below still run. */
    int rc = 0;
    /* The array must hand back the caller's address itself, at index 0 for the first pointer
       added. */
    if (0 != duva_pointer_array_add(pa, &v) || &v != duva_pointer_array_get_item(pa, 0)) {
        rc = 1;
    }
    DUVA_RELEASE(pa);
    DUVA_CONSTRUCT(&va, duva_value_array_t);
    if (0 != duva_value_array_init(&va, sizeof(int32_t)) ||
        0 != duva_value_array_append_item(&va, &v) ||
        7 != DUVA_VALUE_ARRAY_GET_ITEM(&va, int32_t, 0) || 1 != duva_value_array_get_size(&va)) {
        rc = 1;
    }
    DUVA_DESTRUCT(&va);
    return rc;
}

static int check_hash_table_and_argv(void)
{
    duva_hash_table_t *ht = DUVA_NEW(duva_hash_table_t);
    void *value = NULL;
    char **argv = duva_argv_split("a:b", ':');
    char *joined = duva_argv_join(argv, ',');
    int rc = 0;
    /* The table serves as its own value: the check needs just a recognisable pointer. */
    if (0 != duva_hash_table_init(ht, 4) || 0 != duva_hash_table_set_value_ptr(ht, "k", 1, ht) ||
        0 != duva_hash_table_get_value_ptr(ht, "k", 1, &value) || value != ht) {
        rc = 1;
    }
    DUVA_RELEASE(ht);
    if (NULL == joined || 0 != strcmp("a,b", joined) || 2 != duva_argv_count(argv)) {
        rc = 1;
    }
    free(joined);
    duva_argv_free(argv);
    return rc;
}

/* The exit status tells the failing group: 1 list, 2 arrays, 3 hash table or argv. */
int main(void)
{
    if (0 != check_list()) {
        return 1;
    }
    if (0 != check_arrays()) {
        return 2;
    }
    return check_hash_table_and_argv() ? 3 : 0;
}
