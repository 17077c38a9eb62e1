#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "class/duva_object.h"

namespace
{

std::string trace;

struct level1_t {
    duva_object_t super;
    int a;
};
struct level2_t {
    level1_t super;
    int b;
};
struct bare_t {
    duva_object_t super;
};
// Built only by the epoch-wrap test: a class built at the first epoch and
// not since would take the wrapped epoch for its own.
struct wrapped_t {
    level1_t super;
};

void l1_con(level1_t *o)
{
    trace += "c1";
    o->a = 1;
}
void l1_des(level1_t *)
{
    trace += "d1";
}
void l2_con(level2_t *o)
{
    trace += "c2";
    o->b = o->super.a + 1;
}
void l2_des(level2_t *)
{
    trace += "d2";
}

} // namespace

extern "C" {
DUVA_CLASS_INSTANCE(level1_t, duva_object_t, l1_con, l1_des);
DUVA_CLASS_INSTANCE(level2_t, level1_t, l2_con, l2_des);
DUVA_CLASS_INSTANCE(bare_t, duva_object_t, nullptr, nullptr);
DUVA_CLASS_INSTANCE(wrapped_t, level1_t, nullptr, nullptr);
}

TEST(ObjectTest, ConstructorsRunRootFirstDestructorsChildFirst)
{
    trace.clear();
    level2_t *o = DUVA_NEW(level2_t);
    ASSERT_NE(nullptr, o);
    EXPECT_EQ("c1c2", trace);
    EXPECT_EQ(2, o->b); // the child's constructor saw its parent's work
    EXPECT_EQ(3, level2_t_class.cls_depth);
    trace.clear();
    DUVA_RELEASE(o);
    EXPECT_EQ("d2d1", trace);
}

// Hooks take a pointer to their own record, while the class calls every
// hook through void (*)(void *). A call through a pointer of another
// function type is undefined behaviour (clang's function sanitizer aborts
// on it), so the class holds an adapter of its own type for each typed
// hook, and the hooks still run in order on the right object.
TEST(ObjectTest, TypedHooksAreCalledThroughAnAdapterOfTheClassType)
{
    EXPECT_NE(reinterpret_cast<void *>(level1_t_class.cls_construct),
              reinterpret_cast<void *>(&l1_con));
    EXPECT_NE(reinterpret_cast<void *>(level1_t_class.cls_destruct),
              reinterpret_cast<void *>(&l1_des));
    EXPECT_NE(reinterpret_cast<void *>(level2_t_class.cls_construct),
              reinterpret_cast<void *>(&l2_con));
    EXPECT_EQ(nullptr, bare_t_class.cls_construct);
    EXPECT_EQ(nullptr, bare_t_class.cls_destruct);
    trace.clear();
    level2_t *o = DUVA_NEW(level2_t);
    ASSERT_NE(nullptr, o);
    EXPECT_EQ(1, o->super.a);
    EXPECT_EQ(2, o->b);
    DUVA_RELEASE(o);
    EXPECT_EQ("c1c2d2d1", trace);
}

TEST(ObjectTest, ConstructAndDestructLeaveStorageToCaller)
{
    trace.clear();
    level2_t storage;
    DUVA_CONSTRUCT(&storage, level2_t);
    EXPECT_EQ(1, storage.super.super.obj_reference_count);
    DUVA_DESTRUCT(&storage);
    EXPECT_EQ("c1c2d2d1", trace);
}

TEST(ObjectTest, ClassWithoutFunctionsGetsTwoEmptyEntries)
{
    bare_t *o = DUVA_NEW(bare_t);
    ASSERT_NE(nullptr, o);
    EXPECT_EQ(nullptr, bare_t_class.cls_construct_array[0]);
    EXPECT_EQ(nullptr, bare_t_class.cls_destruct_array[0]);
    // Both arrays share one block: the destructor part follows directly.
    EXPECT_EQ(static_cast<void *>(bare_t_class.cls_construct_array + 1),
              static_cast<void *>(bare_t_class.cls_destruct_array));
    DUVA_RELEASE(o);
}

TEST(ObjectTest, ConcurrentRetainReleaseDestructsExactlyOnce)
{
    trace.clear();
    level1_t *o = DUVA_NEW(level1_t);
    ASSERT_NE(nullptr, o);
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    for (int i = 0; i < kThreads; ++i) {
        DUVA_RETAIN(o);
    }
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            while (!go.load()) {
            }
            for (int r = 0; r < kRounds; ++r) {
                DUVA_RETAIN(o);
                DUVA_RELEASE(o);
            }
            DUVA_RELEASE(o); // this thread's own reference
        });
    }
    go = true;
    for (auto &t : threads) {
        t.join();
    }
    EXPECT_EQ("c1", trace); // nothing destructed while the creator holds one
    DUVA_RELEASE(o);
    EXPECT_EQ("c1d1", trace);
}

TEST(ObjectTest, FinalizeAdvancesEpochAndClassesRebuild)
{
    level1_t *o = DUVA_NEW(level1_t);
    DUVA_RELEASE(o);
    const int32_t before = duva_class_init_epoch;
    EXPECT_EQ(before, level1_t_class.cls_initialized);
    EXPECT_EQ(0, duva_class_finalize());
    EXPECT_EQ(before + 1, duva_class_init_epoch);
    EXPECT_NE(duva_class_init_epoch, level1_t_class.cls_initialized);
    trace.clear();
    o = DUVA_NEW(level1_t);
    EXPECT_EQ(duva_class_init_epoch, level1_t_class.cls_initialized);
    DUVA_RELEASE(o);
    EXPECT_EQ("c1d1", trace);
    // A second finalisation with no class used in between frees nothing twice.
    EXPECT_EQ(0, duva_class_finalize());
    EXPECT_EQ(0, duva_class_finalize());
}

TEST(ObjectTest, EpochWrapsFromLargestValueToOne)
{
    const int32_t before = duva_class_init_epoch;
    duva_class_init_epoch = INT32_MAX;
    EXPECT_EQ(0, duva_class_finalize());
    EXPECT_EQ(1, duva_class_init_epoch);
    trace.clear();
    wrapped_t *o = DUVA_NEW(wrapped_t);
    EXPECT_EQ(1, wrapped_t_class.cls_initialized);
    DUVA_RELEASE(o);
    EXPECT_EQ("c1d1", trace);
    // Back past every epoch a class of this program was built in, so that
    // none of them takes the current one for its own.
    duva_class_init_epoch = before;
    EXPECT_EQ(0, duva_class_finalize());
}

TEST(ObjectTest, ConcurrentFirstUseBuildsOnce)
{
    duva_class_finalize();
    std::vector<std::thread> threads;
    std::atomic<bool> go{false};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            while (!go.load()) {
            }
            bare_t *o = DUVA_NEW(bare_t);
            DUVA_RELEASE(o);
        });
    }
    go = true;
    for (auto &t : threads) {
        t.join();
    }
    EXPECT_EQ(duva_class_init_epoch, bare_t_class.cls_initialized);
}

TEST(ObjectTest, ObjRefReleasesOnScopeExit)
{
    trace.clear();
    {
        duva::ObjRef<level1_t> ref(DUVA_NEW(level1_t));
        ASSERT_TRUE(ref);
        duva::ObjRef<level1_t> moved(std::move(ref));
        EXPECT_FALSE(ref);
    }
    EXPECT_EQ("c1d1", trace);
}
