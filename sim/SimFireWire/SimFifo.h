// A first-in first-out queue of plain values kept in one contiguous block: values go in at the
// back in runs, come out at the front in runs, and are read in place. The block is used from its
// start to its end; when a run does not fit at the end, the values waiting move to the start if
// the space of values taken out is at least half the used part, else the block grows. A queue that
// runs steadily thus neither allocates nor moves much per value (the loopback of a stream pushes
// and takes a frame at a time), and a push is a copy into space already there.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <vector>

template <typename T> class SimFifo
{
    static_assert(std::is_trivially_copyable_v<T>, "values are moved as bytes");

public:
    std::size_t Size() const { return fTail - fHead; }
    bool Empty() const { return Size() == 0; }
    // The values waiting, oldest first (Size() of them).
    const T* Front() const { return fValues.data() + fHead; }
    void Push(T v) { *PushSpace(1) = v; }
    void Push(const T* first, const T* last)
    {
        const std::size_t n = std::size_t(last - first);
        if (n)
            std::memcpy(PushSpace(n), first, n * sizeof(T));
    }
    // Makes room for n more values at the back and answers where they go; the caller writes all n
    // (what the space holds before is unspecified).
    T* PushSpace(std::size_t n)
    {
        if (fTail + n > fValues.size())
            MakeRoom(n);
        T* at = fValues.data() + fTail;
        fTail += n;
        return at;
    }
    // Takes the n oldest values (at most Size()).
    void Pop(std::size_t n)
    {
        fHead += n < Size() ? n : Size();
        if (fHead == fTail)
            fHead = fTail = 0;
    }
    void Clear() { fHead = fTail = 0; }

private:
    void MakeRoom(std::size_t n)
    {
        if (fHead && fHead * 2 >= fTail)
        {
            std::memmove(fValues.data(), fValues.data() + fHead, Size() * sizeof(T));
            fTail -= fHead;
            fHead = 0;
        }
        if (fTail + n > fValues.size())
            fValues.resize(std::max(fValues.size() * 2, fTail + n));
    }

    std::vector<T> fValues; // the block; [fHead, fTail) waits
    std::size_t fHead = 0;
    std::size_t fTail = 0;
};
