/*
 * Heap blocks held by the test program, so that a test can show in the
 * plain build that an operation releases everything it took (on success and
 * on failure) instead of leaving that to the leak checker of the sanitizer
 * build. A program that calls these counts every malloc, calloc, realloc and
 * free. Under a sanitizer the allocator is the sanitizer's and nothing is
 * counted; its leak checker judges instead.
 */
#ifndef DUVA_TEST_SUPPORT_HEAP_COUNT_H
#define DUVA_TEST_SUPPORT_HEAP_COUNT_H

namespace duva_test
{

/* Whether blocks are counted in this build. */
bool heap_counted();

/* Blocks allocated and not yet released (0 when not counted). */
long heap_blocks();

/* Bytes held in heap blocks (as the allocator sized them; 0 when not
 * counted), and the most held at once since the last heap_peak_reset. */
long heap_bytes();
long heap_peak_bytes();
void heap_peak_reset();

/* Blocks an operation keeps: f runs once to settle what it initialises on
 * first use, then again counted. 0 when not counted. */
template <class F> long heap_kept(F &&f)
{
    f();
    const long before = heap_blocks();
    f();
    return heap_blocks() - before;
}

/* Calls that resized a held block (realloc of a non-null block to a non-zero
 * size) so far: work a test can count instead of timing it. 0 when not
 * counted. */
long heap_resizes();

} // namespace duva_test

#endif /* DUVA_TEST_SUPPORT_HEAP_COUNT_H */
