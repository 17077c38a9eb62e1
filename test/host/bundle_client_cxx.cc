/*
 * A C++ client linked with the static library as a user links it. The
 * program has its own C++ runtime (the system's libstdc++) beside the copy
 * the library carries: it builds its keys and values in std::string, writes
 * through std::cout, and reports every failure by throwing an exception it
 * catches in main, while the library throws and catches its own
 * (bundle_catch.c). Start-up, a put, commit, fence, a get of the next
 * process's value, finalize.
 *
 * Prints "rank R ok (C++)"; a failure is one line on standard error and exit
 * status 1.
 */
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>

#include <duva.h>

extern "C" int bundle_library_catches_its_own_exception(void);

namespace
{

struct Failure : std::runtime_error {
    Failure(const std::string &what, duva_status_t rc)
        : std::runtime_error(what + ": " + DUVa_Error_string(rc))
    {
    }
};

// Thrown from a frame below the catch, so that the program's own runtime
// unwinds through its code.
[[gnu::noinline]] void check(duva_status_t rc, const std::string &what)
{
    if (DUVA_SUCCESS != rc) {
        throw Failure(what, rc);
    }
}

std::string text_of(duva_rank_t rank)
{
    return "from rank " + std::to_string(rank);
}

// The program's own exception of a standard type, thrown by its runtime.
bool own_runtime_throws()
{
    try {
        const std::string s = "ab";
        return 'x' == s.at(5);
    } catch (const std::out_of_range &) {
        return true;
    }
}

void run(duva_proc_t &me)
{
    check(DUVa_Init(&me, nullptr, 0), "init");
    duva_proc_t job = me;
    job.rank = DUVA_RANK_WILDCARD;
    duva_value_t *size = nullptr;
    check(DUVa_Get(&job, DUVA_JOB_SIZE, nullptr, 0, &size), "get job size");
    const duva_rank_t n = size->data.uint32;
    duva_value_destruct(size);
    free(size);

    std::string text = text_of(me.rank);
    duva_value_t v{};
    v.type = DUVA_STRING;
    v.data.string = text.data();
    check(DUVa_Put(DUVA_GLOBAL, "bundle.text", &v), "put");
    check(DUVa_Commit(), "commit");
    check(DUVa_Fence(nullptr, 0, nullptr, 0), "fence");
    duva_proc_t peer = me;
    peer.rank = (me.rank + 1) % n;
    duva_value_t *got = nullptr;
    check(DUVa_Get(&peer, "bundle.text", nullptr, 0, &got), "get");
    const bool same = DUVA_STRING == got->type && text_of(peer.rank) == got->data.string;
    duva_value_destruct(got);
    free(got);
    check(same ? DUVA_SUCCESS : DUVA_ERROR, "the peer's value");
    check(own_runtime_throws() ? DUVA_SUCCESS : DUVA_ERROR, "the program's own exception");
    check(0 == bundle_library_catches_its_own_exception() ? DUVA_SUCCESS : DUVA_ERROR,
          "the library's own exception");
    check(DUVa_Finalize(nullptr, 0), "finalize");
}

} // namespace

int main()
{
    duva_proc_t me{};
    try {
        run(me);
    } catch (const Failure &e) {
        std::cerr << "bundle_client_cxx " << me.rank << ": " << e.what() << std::endl;
        return 1;
    }
    std::cout << "rank " << me.rank << " ok (C++)" << std::endl;
    return 0;
}
