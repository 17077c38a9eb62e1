/* Compiled as C: the public headers and the object system's inline
 * operations must be usable from C programs. */
#include <stdio.h>
#include <string.h>

#include "duva.h"
#include "class/duva_object.h"

int duva_c_headers_compiled(void);

typedef struct {
    /* The parent comes first and by value, so the address of a thing is also that of its
       duva_object_t. */
    duva_object_t super;
    int value;
} c_thing_t;

static int destructed = 0;
static void c_thing_construct(c_thing_t *t)
{
    t->value = 42;
}
static void c_thing_destruct(c_thing_t *t)
{
    (void) t;
    destructed++;
}
DUVA_CLASS_INSTANCE(c_thing_t, duva_object_t, c_thing_construct, c_thing_destruct);

int main(void)
{
    c_thing_t *t;
    if (!duva_c_headers_compiled()) {
        return 1;
    }
    if (0 != strcmp("SUCCESS", DUVa_Error_string(DUVA_SUCCESS))) {
        return 2;
    }
    t = DUVA_NEW(c_thing_t);
    if (NULL == t || 42 != t->value) {
        return 3;
    }
    /* DUVA_NEW gives one reference and this adds a second, so the first release leaves the thing
       alive and the second runs the destructor, taking destructed from 0 to 1. */
    DUVA_RETAIN(t);
    DUVA_RELEASE(t);
    DUVA_RELEASE(t);
    if (1 != destructed) {
        return 4;
    }
    duva_class_finalize();
    printf("C API ok\n");
    return 0;
}
