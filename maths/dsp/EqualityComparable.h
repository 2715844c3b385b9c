#pragma once
// A mixin that derives inequality from a class's own equality.

template <class Derived> class EqualityComparable
{
public:
    friend bool operator!=(Derived const& a, Derived const& b) { return !(a == b); }

protected:
    EqualityComparable() = default;
    ~EqualityComparable() = default;
};
