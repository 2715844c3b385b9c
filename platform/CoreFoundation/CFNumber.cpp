// Numbers (integers up to 64 bits and floating point) and the two booleans.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <type_traits>

#include "CFInternal.h"

using namespace cfpriv;

// Implements number objects and the two boolean objects behind a C interface. A number keeps its
// value in one of two fields, a signed 64-bit integer or a double, plus the canonical type it was
// created with; that type affects reporting, not comparison. CFNumberCreate widens the caller's
// bytes into one of those fields, and CFNumberGetValue goes through Store to convert them back and
// report whether the result is exact. Equality, ordering and hashing work on the stored value, so
// an integer 2 and a double 2.0 are equal and must hash alike.
struct __CFBoolean final : Object
{
    explicit __CFBoolean(bool value) : Object(kTypeBoolean, true), fValue(value) {}
    CFHashCode Hash() const override { return fValue ? 1 : 0; }
    std::string Describe() const override { return fValue ? "true" : "false"; }
    const bool fValue;
};

struct __CFNumber final : Object
{
    __CFNumber() : Object(kTypeNumber) {}
    bool Equal(const Object* other) const override;
    CFHashCode Hash() const override;
    std::string Describe() const override;

    CFNumberType fType = kCFNumberSInt32Type; // canonical type (SInt8..Float64)
    // Selects the field that holds the value: fFloat when true, fInt otherwise. The other one
    // stays 0 and must not be read.
    bool fIsFloat = false;
    int64_t fInt = 0;
    double fFloat = 0;
};

namespace
{

CF_EARLY __CFBoolean gTrue(true);
CF_EARLY __CFBoolean gFalse(false);

// Gives null for an object that is not a number, which callers turn into 0, false or, in
// CFNumberCompare, a place in the order.
const __CFNumber* Num(CFNumberRef n)
{
    return IsType(n, kTypeNumber) ? n : nullptr;
}

// The canonical type of a C type, as the number reports it.
CFNumberType Canonical(CFNumberType t)
{
    switch (t)
    {
    case kCFNumberSInt8Type:
    case kCFNumberCharType:
        return kCFNumberSInt8Type;
    case kCFNumberSInt16Type:
    case kCFNumberShortType:
        return kCFNumberSInt16Type;
    case kCFNumberSInt32Type:
    case kCFNumberIntType:
        return kCFNumberSInt32Type;
    case kCFNumberSInt64Type:
    case kCFNumberLongType:
    case kCFNumberLongLongType:
    case kCFNumberCFIndexType:
    case kCFNumberNSIntegerType:
        return kCFNumberSInt64Type;
    case kCFNumberFloat32Type:
    case kCFNumberFloatType:
        return kCFNumberFloat32Type;
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType:
    case kCFNumberCGFloatType:
        return kCFNumberFloat64Type;
    default:
        return 0;
    }
}

// Expects a type that has been through Canonical: kCFNumberCharType itself would fall to the
// default and give 8 instead of 1.
size_t ByteSize(CFNumberType canonical)
{
    switch (canonical)
    {
    case kCFNumberSInt8Type:
        return 1;
    case kCFNumberSInt16Type:
        return 2;
    case kCFNumberSInt32Type:
    case kCFNumberFloat32Type:
        return 4;
    default:
        return 8;
    }
}

template <typename T> bool IntegerFromDouble(double d, T& out)
{
    constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
    // 2^bits for the upper bound: exactly representable, unlike the maximum itself.
    constexpr double hi = -2.0 * static_cast<double>(std::numeric_limits<T>::min());
    // NaN is caught first because it compares false with both bounds and would otherwise reach the
    // cast, which is undefined for it.
    if (std::isnan(d))
    {
        out = 0;
        return false;
    }
    if (d < lo)
    {
        out = std::numeric_limits<T>::min();
        return false;
    }
    if (d >= hi)
    {
        out = std::numeric_limits<T>::max();
        return false;
    }
    // Drops the fraction toward zero and reports the loss: 3.7 stores 3 and -3.7 stores -3, both
    // returning false, while 3.0 returns true.
    double t = std::trunc(d);
    out = static_cast<T>(t);
    return t == d;
}

// Out-of-range values keep their low bits rather than being clamped: 300 into int8_t stores 44
// (300 - 256) and returns false. The range test uses v, as the narrowed value can no longer show
// the loss.
template <typename T> bool IntegerFromInt(int64_t v, T& out)
{
    out = static_cast<T>(v);
    return v >= static_cast<int64_t>(std::numeric_limits<T>::min()) &&
           v <= static_cast<int64_t>(std::numeric_limits<T>::max());
}

// True when the integer survives the trip through the floating type unchanged.
template <typename F> bool FloatFromInt(int64_t v, F& out)
{
    // The check is made in long double, which holds any int64_t exactly where it has a 64-bit
    // mantissa. For example, 16777217 becomes 16777216 as a float, so the result is false.
    out = static_cast<F>(v);
    long double back = static_cast<long double>(out);
    return back == static_cast<long double>(v);
}

// Converts the stored value to T, writes it even when inexact and returns the exactness. valuePtr
// must have room for sizeof(T) bytes; memcpy lets it be unaligned.
template <typename T> bool Store(const __CFNumber* n, void* valuePtr)
{
    T v;
    bool exact;
    if constexpr (std::is_floating_point_v<T>)
    {
        if (n->fIsFloat)
        {
            v = static_cast<T>(n->fFloat);
            // NaN does not equal itself, so it is accepted as exact explicitly. Otherwise the
            // value is widened back and compared: 0.5 survives as a float, 0.1 does not.
            exact = std::isnan(n->fFloat) || static_cast<double>(v) == n->fFloat;
        }
        else
        {
            exact = FloatFromInt(n->fInt, v);
        }
    }
    else
    {
        exact = n->fIsFloat ? IntegerFromDouble(n->fFloat, v) : IntegerFromInt(n->fInt, v);
    }
    std::memcpy(valuePtr, &v, sizeof v);
    return exact;
}

// Orders by value and returns -1, 0 or 1. Two integers are compared as integers, without rounding;
// a mixed pair goes through long double, so that a large integer is not first rounded to a double.
int CompareNumbers(const __CFNumber* a, const __CFNumber* b)
{
    if (!a->fIsFloat && !b->fIsFloat)
        return a->fInt < b->fInt ? -1 : a->fInt > b->fInt ? 1 : 0;
    long double x = a->fIsFloat ? a->fFloat : static_cast<long double>(a->fInt);
    long double y = b->fIsFloat ? b->fFloat : static_cast<long double>(b->fInt);
    bool xn = std::isnan(x), yn = std::isnan(y);
    if (xn || yn)
        return xn && yn ? 0 : (xn ? -1 : 1); // NaN sorts first and equals itself
    return x < y ? -1 : x > y ? 1 : 0;
}

} // namespace

// Casts without a check, so other must already be known to be a number.
bool __CFNumber::Equal(const Object* other) const
{
    return CompareNumbers(this, static_cast<const __CFNumber*>(other)) == 0;
}

CFHashCode __CFNumber::Hash() const
{
    // Equal values hash alike whatever their types: integral values hash as integers.
    if (!fIsFloat)
        return static_cast<CFHashCode>(fInt);
    if (std::isnan(fFloat))
        return 0x7ff8;
    double t = std::trunc(fFloat);
    // The bounds are -2^63 and 2^63, the range in which the cast to int64_t is defined. 2.0
    // therefore hashes as 2 and -0.0 as 0; fractions, infinities and larger values go on to have
    // their bytes hashed.
    if (t == fFloat && fFloat >= -9.2233720368547758e18 && fFloat < 9.2233720368547758e18)
        return static_cast<CFHashCode>(static_cast<int64_t>(fFloat));
    return HashBytes(&fFloat, sizeof fFloat);
}

std::string __CFNumber::Describe() const
{
    char buf[64];
    if (fIsFloat)
        std::snprintf(buf, sizeof buf, "%.17g", fFloat);
    else
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(fInt));
    return buf;
}

extern "C"
{

    const CFBooleanRef kCFBooleanTrue = &gTrue;
    const CFBooleanRef kCFBooleanFalse = &gFalse;

    CFTypeID CFBooleanGetTypeID(void)
    {
        return kTypeBoolean;
    }
    Boolean CFBooleanGetValue(CFBooleanRef boolean)
    {
        return IsType(boolean, kTypeBoolean) && boolean->fValue;
    }

    CFTypeID CFNumberGetTypeID(void)
    {
        return kTypeNumber;
    }

    CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType theType, const void* valuePtr)
    {
        CFNumberType canonical = Canonical(theType);
        if (!canonical || !valuePtr)
            return nullptr;
        auto* n = new __CFNumber();
        n->fType = canonical;
        // Each case copies exactly the width of the caller's type, then widens with the sign kept:
        // the byte 0xFF given as kCFNumberSInt8Type is stored as -1.
        switch (theType)
        {
        case kCFNumberSInt8Type:
        case kCFNumberCharType:
        {
            int8_t v;
            std::memcpy(&v, valuePtr, 1);
            n->fInt = v;
            break;
        }
        case kCFNumberSInt16Type:
        case kCFNumberShortType:
        {
            int16_t v;
            std::memcpy(&v, valuePtr, 2);
            n->fInt = v;
            break;
        }
        case kCFNumberSInt32Type:
        case kCFNumberIntType:
        {
            int32_t v;
            std::memcpy(&v, valuePtr, 4);
            n->fInt = v;
            break;
        }
        case kCFNumberFloat32Type:
        case kCFNumberFloatType:
        {
            float v;
            std::memcpy(&v, valuePtr, 4);
            n->fIsFloat = true;
            n->fFloat = v;
            break;
        }
        case kCFNumberFloat64Type:
        case kCFNumberDoubleType:
        case kCFNumberCGFloatType:
        {
            double v;
            std::memcpy(&v, valuePtr, 8);
            n->fIsFloat = true;
            n->fFloat = v;
            break;
        }
        // Only the 64-bit integer types get here, since Canonical has already refused unknown
        // ones.
        default:
        {
            int64_t v;
            std::memcpy(&v, valuePtr, 8);
            n->fInt = v;
            break;
        }
        }
        return n;
    }

    CFNumberType CFNumberGetType(CFNumberRef number)
    {
        const __CFNumber* n = Num(number);
        return n ? n->fType : 0;
    }

    CFIndex CFNumberGetByteSize(CFNumberRef number)
    {
        const __CFNumber* n = Num(number);
        return n ? static_cast<CFIndex>(ByteSize(n->fType)) : 0;
    }

    Boolean CFNumberIsFloatType(CFNumberRef number)
    {
        const __CFNumber* n = Num(number);
        return n && n->fIsFloat;
    }

    Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr)
    {
        const __CFNumber* n = Num(number);
        // False here means nothing was written, whereas false from Store means an inexact value
        // was.
        if (!n || !valuePtr)
            return false;
        switch (theType)
        {
        case kCFNumberSInt8Type:
        case kCFNumberCharType:
            return Store<int8_t>(n, valuePtr);
        case kCFNumberSInt16Type:
        case kCFNumberShortType:
            return Store<int16_t>(n, valuePtr);
        case kCFNumberSInt32Type:
        case kCFNumberIntType:
            return Store<int32_t>(n, valuePtr);
        case kCFNumberSInt64Type:
        case kCFNumberLongType:
        case kCFNumberLongLongType:
        case kCFNumberCFIndexType:
        case kCFNumberNSIntegerType:
            return Store<int64_t>(n, valuePtr);
        case kCFNumberFloat32Type:
        case kCFNumberFloatType:
            return Store<float>(n, valuePtr);
        case kCFNumberFloat64Type:
        case kCFNumberDoubleType:
        case kCFNumberCGFloatType:
            return Store<double>(n, valuePtr);
        default:
            return false;
        }
    }

    CFComparisonResult CFNumberCompare(CFNumberRef number, CFNumberRef otherNumber, void*)
    {
        const __CFNumber* a = Num(number);
        const __CFNumber* b = Num(otherNumber);
        // A non-number sorts before a number, and two non-numbers count as equal.
        if (!a || !b)
            return a ? kCFCompareGreaterThan : b ? kCFCompareLessThan : kCFCompareEqualTo;
        return CompareNumbers(a, b);
    }

} // extern "C"
