/*
 * Looks up and updates quadlets in a sorted array, where the position that Search reports for a
 * miss is where Insert puts the new entry.
 */
#include "ConfigCache.h"

bool ConfigCache::Search(UInt32 address, int& index) const
{
    int low = 0, high = fCount;
    while (low < high)
    {
        const int mid = low + (high - low) / 2;
        if (fEntries[mid].address == address)
        {
            index = mid;
            return true;
        }
        if (fEntries[mid].address < address)
            low = mid + 1;
        else
            high = mid;
    }
    // Here low is the first entry above address, or fCount if there is none: with 10, 20 and 30
    // stored, 25 gives 2.
    index = low;
    return false;
}

bool ConfigCache::Lookup(UInt32 address, UInt32& q0) const
{
    UInt32 q1 = 0, q2 = 0;
    return Lookup(address, q0, q1, q2);
}

bool ConfigCache::Lookup(UInt32 address, UInt32& q0, UInt32& q1, UInt32& q2) const
{
    int i = 0;
    if (!Search(address, i))
        return false;
    q0 = fEntries[i].q0;
    q1 = fEntries[i].q1;
    q2 = fEntries[i].q2;
    return true;
}

void ConfigCache::Insert(UInt32 address, UInt32 q0, UInt32 q1, UInt32 q2)
{
    int i = 0;
    if (!Search(address, i))
    {
        // Checked only for new addresses, so a full cache still updates those it holds.
        if (fCount >= kEntries)
            return;
        for (int j = fCount; j > i; j--)
            fEntries[j] = fEntries[j - 1];
        fCount++;
        fEntries[i].address = address;
    }
    fEntries[i].q0 = q0;
    fEntries[i].q1 = q1;
    fEntries[i].q2 = q2;
}
