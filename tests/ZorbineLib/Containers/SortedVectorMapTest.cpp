/*
 * Checks that the map iterates in key order, refuses a second pair for a key it holds, and finds
 * only stored keys, also when it is empty.
 */
#include "Containers/sorted_vector_map.h"

#include <gtest/gtest.h>
#include <string>

TEST(SortedVectorMap, KeepsPairsInKeyOrderWhateverTheInsertionOrder)
{
    sorted_vector_map<unsigned long, std::string> map;
    for (unsigned long key : {5UL, 1UL, 9UL, 3UL, 7UL})
    {
        auto result = map.insert(std::make_pair(key, std::to_string(key)));
        EXPECT_TRUE(result.second);
        EXPECT_EQ(result.first->first, key);
    }
    // The smallest key is 1, so starting at 0 lets the strict comparison hold for the first pair
    // and rules out duplicates later.
    unsigned long previous = 0;
    for (auto const& pair : map)
    {
        EXPECT_GT(pair.first, previous);
        previous = pair.first;
    }
    EXPECT_EQ(map.size(), 5u);
}

TEST(SortedVectorMap, InsertOfAPresentKeyLeavesTheExistingPair)
{
    sorted_vector_map<int, std::string> map;
    map.insert(std::make_pair(4, std::string("first")));
    auto again = map.insert(std::make_pair(4, std::string("second")));
    EXPECT_FALSE(again.second);
    EXPECT_EQ(again.first->second, "first");
    EXPECT_EQ(map.size(), 1u);
}

TEST(SortedVectorMap, FindsOnlyKeysThatArePresent)
{
    sorted_vector_map<int, int> map;
    for (int key : {10, 20, 30})
    {
        map.insert(std::make_pair(key, key * 2));
    }
    struct Case
    {
        // Covers keys below, between and above the stored ones, where a search that skips the
        // final equality check would return a neighbour.
        int key;
        bool found;
    } const cases[] = {{5, false}, {10, true}, {15, false}, {20, true}, {30, true}, {35, false}};
    for (Case const& c : cases)
    {
        auto it = map.find(c.key);
        EXPECT_EQ(it != map.end(), c.found) << c.key;
        if (c.found)
        {
            EXPECT_EQ(it->second, c.key * 2);
        }
    }
    // 15 is absent, so the next larger key, 20, is the answer.
    EXPECT_EQ(map.lower_bound(15)->first, 20);
    sorted_vector_map<int, int> empty;
    EXPECT_TRUE(empty.find(1) == empty.end());
}
