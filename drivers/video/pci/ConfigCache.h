// The last known values of the card's configuration quadlets: up to 64 addresses, kept sorted.
// Only q0-q2 of a quadlet are kept. A full cache drops new addresses, which are then read from the
// card each time.
#pragma once

#include "libkern/OSTypes.h"

class ConfigCache
{
public:
    static constexpr int kEntries = 64;

    void Reset() { fCount = 0; }
    // Binary search: true with the entry's index, or false with the insertion point.
    bool Search(UInt32 address, int& index) const;
    bool Lookup(UInt32 address, UInt32& q0) const;
    bool Lookup(UInt32 address, UInt32& q0, UInt32& q1, UInt32& q2) const;
    void Insert(UInt32 address, UInt32 q0, UInt32 q1, UInt32 q2);
    int GetCount() const { return fCount; }

private:
    struct Entry
    {
        UInt32 address;
        UInt32 q0, q1, q2;
    };
    Entry fEntries[kEntries] = {};
    int fCount = 0;
};
