// The pool of menu command ids of the audio setup application: a range of ids handed out last
// in, first out (at first the highest id of the range).
#pragma once

#include <vector>

namespace tessaly
{
class CommandIDPool
{
public:
    CommandIDPool(long firstID, long count);

    bool IsEmpty() const { return fFree.empty(); }
    unsigned long NumFreeIDs() const { return fFree.size(); }
    // The id given back last, or the next of the range. The pool must not be empty (IsEmpty).
    unsigned long GetNextID();
    // An id outside the range, or one already free, is ignored.
    void ReleaseID(unsigned long id);

private:
    unsigned long fFirst;
    unsigned long fCount;
    std::vector<unsigned long> fFree; // the next id is at the back
    std::vector<bool> fIsFree;
};
} // namespace tessaly
