// A first-in first-out queue of plain values kept in one contiguous block: values go in at the
// back in runs, come out at the front in runs, and are read in place. The space of values taken
// out is reused once they make up half the block, so a queue that runs steadily neither allocates
// nor moves much per value (the loopback of a stream pushes and takes a frame at a time).
#pragma once

#include <cstddef>
#include <type_traits>
#include <vector>

template <typename T> class SimFifo
{
    static_assert(std::is_trivially_copyable_v<T>, "values are moved as bytes");

public:
    std::size_t Size() const { return fValues.size() - fHead; }
    bool Empty() const { return Size() == 0; }
    // The values waiting, oldest first (Size() of them).
    const T* Front() const { return fValues.data() + fHead; }
    void Push(T v) { fValues.push_back(v); }
    void Push(const T* first, const T* last) { fValues.insert(fValues.end(), first, last); }
    // Makes room for n more values at the back and answers where they go (written by the caller).
    T* PushSpace(std::size_t n)
    {
        const std::size_t at = fValues.size();
        fValues.resize(at + n);
        return fValues.data() + at;
    }
    // Takes the n oldest values (at most Size()).
    void Pop(std::size_t n)
    {
        fHead += n < Size() ? n : Size();
        if (fHead == fValues.size())
        {
            fValues.clear();
            fHead = 0;
        }
        else if (fHead >= kCompactAt && fHead * 2 >= fValues.size())
        {
            fValues.erase(fValues.begin(), fValues.begin() + std::ptrdiff_t(fHead));
            fHead = 0;
        }
    }
    void Clear()
    {
        fValues.clear();
        fHead = 0;
    }

private:
    static constexpr std::size_t kCompactAt = 4096;
    std::vector<T> fValues;
    std::size_t fHead = 0;
};
