#pragma once
// A small map kept as a vector of (key, value) pairs in ascending key order. Lookups bisect;
// inserting shifts the tail. Meant for short maps that are read far more often than changed.
#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

template <class Key, class Value, class Compare = std::less<Key>> class sorted_vector_map
{
public:
    typedef Key key_type;
    typedef Value mapped_type;
    typedef std::pair<Key, Value> value_type;
    typedef std::vector<value_type> container_type;
    typedef typename container_type::iterator iterator;
    typedef typename container_type::const_iterator const_iterator;
    typedef typename container_type::size_type size_type;

    iterator begin() { return fPairs.begin(); }
    iterator end() { return fPairs.end(); }
    const_iterator begin() const { return fPairs.begin(); }
    const_iterator end() const { return fPairs.end(); }
    size_type size() const { return fPairs.size(); }
    bool empty() const { return fPairs.empty(); }
    void clear() { fPairs.clear(); }

    // The first pair whose key is not less than `key`.
    iterator lower_bound(Key const& key)
    {
        return std::lower_bound(fPairs.begin(), fPairs.end(), key, KeyLess());
    }
    const_iterator lower_bound(Key const& key) const
    {
        return std::lower_bound(fPairs.begin(), fPairs.end(), key, KeyLess());
    }

    iterator find(Key const& key)
    {
        iterator it = lower_bound(key);
        return (it != fPairs.end() && !Compare()(key, it->first)) ? it : fPairs.end();
    }
    const_iterator find(Key const& key) const
    {
        const_iterator it = lower_bound(key);
        return (it != fPairs.end() && !Compare()(key, it->first)) ? it : fPairs.end();
    }

    // Inserts the pair when its key is absent; an existing pair is left unchanged. Returns the
    // pair's position and whether it was inserted.
    std::pair<iterator, bool> insert(value_type const& pair)
    {
        iterator it = lower_bound(pair.first);
        if (it != fPairs.end() && !Compare()(pair.first, it->first))
        {
            return std::make_pair(it, false);
        }
        return std::make_pair(fPairs.insert(it, pair), true);
    }

private:
    struct KeyLess
    {
        bool operator()(value_type const& pair, Key const& key) const { return Compare()(pair.first, key); }
    };

    container_type fPairs;
};
