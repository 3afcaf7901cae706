/*
 * Checks the static pools through their allocation and lookup calls: exhaustion, reuse, element
 * sizes and refused requests. The pools outlive a single test, so each test starts with zrmem_init
 * to clear the use bits left by the one before. Death tests run their statement in a child
 * process, which leaves the parent's pools as they were.
 */
#include "zrmem.h"

#include <gtest/gtest.h>

#include "zrutl_test_sink.h"

namespace {

TEST(Zrmem, SixRequestsThenOom) {
    zrmem_init();
    ZrTestSink sink;
    ZrTestLog log(&sink);
    void* r[7];
    for (int i = 0; i < 6; ++i) {
        r[i] = zrmem_alloc(ZRMEM_POOL_REQUEST, ZRMEM_SIZE_REQUEST, nullptr);
        ASSERT_NE(r[i], nullptr);
        for (int j = 0; j < i; ++j) EXPECT_NE(r[i], r[j]);
    }
    EXPECT_EQ(sink.lines.size(), 0u);
    r[6] = zrmem_alloc(ZRMEM_POOL_REQUEST, ZRMEM_SIZE_REQUEST, nullptr);
    EXPECT_EQ(r[6], nullptr);
    ASSERT_EQ(sink.lines.size(), 1u);
    // Code 4 is facility 0 at level 4, and the 3 in brackets is the id of the request pool.
    EXPECT_EQ(sink.lines[0], "$000000W OOM(3)\n");
}

TEST(Zrmem, FreedElementComesBackAndIsFilled) {
    zrmem_init();
    void* a = zrmem_alloc(ZRMEM_POOL_REQUEST, ZRMEM_SIZE_REQUEST, nullptr);
    void* b = zrmem_alloc(ZRMEM_POOL_REQUEST, ZRMEM_SIZE_REQUEST, nullptr);
    void* c = zrmem_alloc(ZRMEM_POOL_REQUEST, ZRMEM_SIZE_REQUEST, nullptr);
    ASSERT_TRUE(a && b && c);
    // Zeroed so that the 0xA5 bytes found further down can only come from the new allocation.
    memset(b, 0, ZRMEM_SIZE_REQUEST);
    zrmem_free(ZRMEM_POOL_REQUEST, b, nullptr);
    zrmem_free(ZRMEM_POOL_REQUEST, b, nullptr);           // twice: harmless
    zrmem_free(ZRMEM_POOL_REQUEST, (u8*)a + 1, nullptr);  // not an element start
    void* again = zrmem_alloc(ZRMEM_POOL_REQUEST, ZRMEM_SIZE_REQUEST, nullptr);
    // The lowest free element is taken. Had the free of a + 1 released a, element 0 would come
    // back here instead of b.
    EXPECT_EQ(again, b);
    const u8* p = (const u8*)again;
    for (u32 i = 0; i < ZRMEM_SIZE_REQUEST; ++i) ASSERT_EQ(p[i], 0xA5) << i;
    EXPECT_EQ(zrmem_alloc(ZRMEM_POOL_REQUEST, ZRMEM_SIZE_REQUEST, nullptr) != a, true);
}

TEST(Zrmem, PoolsAndSizes) {
    zrmem_init();
    struct Case {
        u32 id;
        u32 size;
        u32 count;
    } cases[] = {{1, ZRMEM_SIZE_EVENT_PUMP, 1}, {3, ZRMEM_SIZE_REQUEST, 6}, {4, ZRMEM_SIZE_SETTINGS, 1},
                 {6, ZRMEM_SIZE_ENGINE, 1},     {7, ZRMEM_SIZE_POSENG, 1},  {8, ZRMEM_SIZE_LOG, 1}};
    for (auto& c : cases) {
        ZrMemPool* p = zrmem_find_pool(c.id);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->size, c.size);
        EXPECT_EQ(p->count, c.count);
        for (u32 i = 0; i < c.count; ++i) EXPECT_NE(zrmem_alloc(c.id, c.size, nullptr), nullptr);
        EXPECT_EQ(zrmem_alloc(c.id, c.size, nullptr), nullptr);
    }
    // Ids 2 and 5 belong to no pool, so the lookup gives null and an allocation fails just like an
    // exhausted one.
    EXPECT_EQ(zrmem_find_pool(2), nullptr);
    EXPECT_EQ(zrmem_find_pool(5), nullptr);
    EXPECT_EQ(zrmem_alloc(5, 4, nullptr), nullptr);
    zrmem_init();
    // Larger than the element: refused rather than filled beyond it.
    EXPECT_EQ(zrmem_alloc(ZRMEM_POOL_LOG, ZRMEM_SIZE_LOG + 1, nullptr), nullptr);
}

void* some_alloc(u32) {
    return nullptr;
}
int g_freed = 0;
void some_free(void*) {
    ++g_freed;
}

TEST(ZrmemDeath, HeapFunctionsAreRefusedOrCalled) {
    zrmem_init();
    // The assertion on a non-null function comes before the pool lookup, so some_alloc is not
    // called.
    EXPECT_EXIT(zrmem_alloc(ZRMEM_POOL_REQUEST, 8, some_alloc), testing::ExitedWithCode(2), "zrmem.cc");
    // The pointer is no pool element: with a free function given, the pools are not consulted and
    // the pointer goes straight to it.
    zrmem_free(ZRMEM_POOL_REQUEST, &g_freed, some_free);
    EXPECT_EQ(g_freed, 1);
}

}  // namespace
