#include <gtest/gtest.h>

#include <vector>

#include "core/ptr_list.h"

namespace {

// Distinct addresses to store; the list never dereferences them.
std::vector<int> slots(1100);

}  // namespace

TEST(PtrList, GrowsByDoublingOnlyWhenFullAndKeepsEntries) {
    struct Case {
        int initialCapacity;
        int pushes;
        int expectedCapacity;
    };
    const Case cases[] = {
        {256, 256, 256},   // exactly full: no growth yet
        {256, 257, 512},   // the push onto 256/256 doubles
        {256, 513, 1024},  // a second doubling
        {1, 1, 1},
        {1, 2, 2},
        {1, 5, 8},
        {3, 7, 12},
        {0, 3, 4},         // a zero request still gives one slot
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("capacity " + std::to_string(c.initialCapacity) + ", " + std::to_string(c.pushes) + " pushes");
        PtrList<int> list(c.initialCapacity);
        for (int i = 0; i < c.pushes; ++i) list.push(&slots[i]);
        EXPECT_EQ(list.length, c.pushes);
        EXPECT_EQ(list.capacity, c.expectedCapacity);
        for (int i = 0; i < c.pushes; ++i) ASSERT_EQ(list[i], &slots[i]) << "entry " << i;
    }
}

TEST(PtrList, RemoveFirstTakesOnlyTheFirstOccurrenceAndKeepsOrder) {
    int a, b, c, absent;
    struct Case {
        const char* name;
        std::vector<int*> before;
        int* remove;
        bool removed;
        std::vector<int*> after;
    };
    const Case cases[] = {
        {"middle", {&a, &b, &c}, &b, true, {&a, &c}},
        {"first", {&a, &b, &c}, &a, true, {&b, &c}},
        {"last", {&a, &b, &c}, &c, true, {&a, &b}},
        {"duplicate: first one only", {&b, &a, &b, &c}, &b, true, {&a, &b, &c}},
        {"only entry", {&a}, &a, true, {}},
        {"absent", {&a, &b}, &absent, false, {&a, &b}},
        {"empty", {}, &a, false, {}},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        PtrList<int> list(2);
        for (int* p : t.before) list.push(p);
        EXPECT_EQ(list.removeFirst(t.remove), t.removed);
        ASSERT_EQ(list.length, static_cast<int>(t.after.size()));
        for (size_t i = 0; i < t.after.size(); ++i) EXPECT_EQ(list[static_cast<int>(i)], t.after[i]) << i;
    }
}

// A list in lent slots never frees them (under the sanitizer, a delete[] of the stack array below
// would fail), and growing moves it to slots of its own, leaving the lent ones as they were.
TEST(PtrList, LentSlotsAreNeverFreedAndGrowingCopiesOut) {
    int* lent[3] = {nullptr, nullptr, nullptr};
    {
        PtrList<int> list(lent, 2);
        EXPECT_FALSE(list.ownsItems);
        list.push(&slots[0]);
        list.push(&slots[1]);
        EXPECT_EQ(list.items, lent);
        list.push(&slots[2]);   // full: doubles into an array of its own
        EXPECT_TRUE(list.ownsItems);
        EXPECT_NE(list.items, lent);
        EXPECT_EQ(list.capacity, 4);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(list[i], &slots[i]) << "entry " << i;
    }
    EXPECT_EQ(lent[0], &slots[0]);
    EXPECT_EQ(lent[1], &slots[1]);
    EXPECT_EQ(lent[2], nullptr);   // never written past the lent capacity
    {
        PtrList<int> list(lent, 3);
        list.length = 2;
    }   // destroyed while still lent
    EXPECT_EQ(lent[1], &slots[1]);
}
