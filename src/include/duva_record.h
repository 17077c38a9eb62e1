/*
 * Records described once: a record's construction and destruction are
 * policies applied to one list of the fields that need more than zero at
 * construction or own something at destruction.
 *
 *     using Desc = duva::record::Desc<duva_pset_t, duva_list_item_t,
 *                                     Owned<&duva_pset_t::name>,
 *                                     Counted<&duva_pset_t::members, &duva_pset_t::nmembers>>;
 *     DUVA_RECORD_INSTANCE(duva_pset_t, duva_list_item_t, Desc);
 *
 * Construction clears every byte after the parent record (the parent's own
 * constructor has run by then) and then lets each listed field start: a
 * list or a lock is made usable, a field with another starting value gets
 * it. A field not listed starts at zero and owns nothing. Destruction walks
 * the list backwards, each field releasing what it holds by its policy and
 * leaving itself empty, so a destructed record owns nothing.
 *
 * The policies are types with two static functions, construct(T &) and
 * destruct(T &); a record with a rule of its own states it with Apply.
 *
 * C++ only; not part of the C interface.
 */
#ifndef DUVA_INCLUDE_DUVA_RECORD_H
#define DUVA_INCLUDE_DUVA_RECORD_H

#ifndef __cplusplus
#error "duva_record.h is C++ only"
#endif

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include <event2/event.h>

#include "class/duva_list.h"
#include "class/duva_object.h"
#include "mca/bfrops/bfrops_types.h"
#include "threads/threads.h"

namespace duva::record
{

/* Starts at V instead of zero; owns nothing. */
template <auto M, auto V> struct Starts {
    template <class T> static void construct(T &r) { r.*M = V; }
    template <class T> static void destruct(T &) {}
};

/* A block of the C heap (a text, an array of plain elements): freed. */
template <auto M> struct Owned {
    template <class T> static void construct(T &) {}
    template <class T> static void destruct(T &r)
    {
        free(r.*M);
        r.*M = nullptr;
    }
};

/* A block of N plain elements with its count: freed, the count cleared. */
template <auto M, auto N> struct Counted {
    template <class T> static void construct(T &) {}
    template <class T> static void destruct(T &r)
    {
        free(r.*M);
        r.*M = nullptr;
        r.*N = 0;
    }
};

/* A NULL-terminated vector of owned texts: every text and the vector. */
template <auto M> struct Argv {
    template <class T> static void construct(T &) {}
    template <class T> static void destruct(T &r)
    {
        for (char **p = r.*M; nullptr != p && nullptr != *p; ++p) {
            free(*p);
        }
        free(r.*M);
        r.*M = nullptr;
    }
};

/* One object reference: released. */
template <auto M> struct Ref {
    template <class T> static void construct(T &) {}
    template <class T> static void destruct(T &r)
    {
        if (nullptr != r.*M) {
            DUVA_RELEASE(r.*M);
            r.*M = nullptr;
        }
    }
};

/* An embedded list of objects: made empty, its items released with it. */
template <auto M> struct List {
    template <class T> static void construct(T &r) { DUVA_CONSTRUCT(&(r.*M), duva_list_t); }
    template <class T> static void destruct(T &r) { duva_list_release_and_destruct(&(r.*M)); }
};

/* An embedded object of the class C: constructed and destructed with the
 * record. */
template <auto M, duva_class_t *C> struct Embedded {
    template <class T> static void construct(T &r)
    {
        duva_obj_construct_(reinterpret_cast<duva_object_t *>(&(r.*M)), C);
    }
    template <class T> static void destruct(T &r) { DUVA_DESTRUCT(&(r.*M)); }
};

/* An array of N infos: each value destructed, then the array freed. */
template <auto M, auto N> struct Infos {
    template <class T> static void construct(T &) {}
    template <class T> static void destruct(T &r)
    {
        if (nullptr != r.*M) {
            for (size_t n = 0; n < r.*N; ++n) {
                duva_value_destruct(&(r.*M)[n].value);
            }
            free(r.*M);
        }
        r.*M = nullptr;
        r.*N = 0;
    }
};

/* An embedded event, deleted from its base while the flag A says it is
 * armed. */
template <auto E, auto A> struct Event {
    template <class T> static void construct(T &) {}
    template <class T> static void destruct(T &r)
    {
        if (r.*A) {
            event_del(&(r.*E));
            r.*A = false;
        }
    }
};

/* An embedded lock record: usable and active from construction. */
template <auto M> struct Lock {
    template <class T> static void construct(T &r) { duva_sync_lock_construct(&(r.*M)); }
    template <class T> static void destruct(T &r) { duva_sync_lock_destruct(&(r.*M)); }
};

/* A socket: -1 at construction, shut down and closed at destruction. */
template <auto M> struct Socket {
    template <class T> static void construct(T &r) { r.*M = -1; }
    template <class T> static void destruct(T &r)
    {
        if (0 <= r.*M) {
            shutdown(r.*M, SHUT_RDWR);
            close(r.*M);
            r.*M = -1;
        }
    }
};

/* A rule of the record's own: C(r) at construction, D(r) at destruction
 * (either may be nullptr). */
template <auto C, auto D = nullptr> struct Apply {
    template <class T> static void construct(T &r)
    {
        if constexpr (!std::is_null_pointer_v<decltype(C)>) {
            C(r);
        }
    }
    template <class T> static void destruct(T &r)
    {
        if constexpr (!std::is_null_pointer_v<decltype(D)>) {
            D(r);
        }
    }
};

/* The description of record T, whose first member is its parent record P,
 * by the fields F that need more than zero or own something. */
template <class T, class P, class... F> struct Desc {
    static_assert(std::is_standard_layout_v<T>, "a described record is a plain struct");
    static_assert(sizeof(T) >= sizeof(P), "a record begins with its parent");

    static void construct(T *r) noexcept
    {
        memset(reinterpret_cast<char *>(r) + sizeof(P), 0, sizeof(T) - sizeof(P));
        (F::construct(*r), ...);
    }
    static void destruct(T *r) noexcept { destruct_from<F...>(*r); }

  private:
    /* Backwards: a field is released before the fields listed ahead of it. */
    template <class First, class... Rest> static void destruct_from(T &r)
    {
        if constexpr (sizeof...(Rest) > 0) {
            destruct_from<Rest...>(r);
        }
        First::destruct(r);
    }
    template <class... None>
    requires(sizeof...(None) == 0) static void destruct_from(T &) {}
};

} // namespace duva::record

/* The class of a described record: its constructor and destructor are the
 * description's. */
#define DUVA_RECORD_INSTANCE(NAME, PARENT, DESC)                                                   \
    DUVA_CLASS_INSTANCE(NAME, PARENT, DESC::construct, DESC::destruct)

#endif /* DUVA_INCLUDE_DUVA_RECORD_H */
