#pragma once
// The tuner's note arithmetic on the equal-tempered scale: a frequency becomes cents above C0 of a
// scale with a given reference A, and cents become the nearest note (0 C … 11 B), its octave and
// the deviation from it; note letters and black keys for the segment display; a check that a
// double is an ordinary number before it is shown. Stateless; any thread.
#include <cstdint>

namespace EqualTempered
{

class Scale
{
public:
    // 2^(−57/12): C0 lies 57 semitones below the reference A.
    static constexpr double kC0PerReference = 0.03716272234383503;

    explicit Scale(double const& referenceFrequency);
    // 1200·log2(frequency / C0).
    double GetNoteInCents(double const& frequency) const;

    double GetReferenceFrequency() const { return fReference; }
    double GetC0() const { return fC0; }

private:
    double fReference;
    double fC0;
};

class Note
{
public:
    // The letter index of no note.
    static constexpr int kNoName = 7;

    // The nearest note to `cents` (halfway rounds away from zero) as 0..11, its octave (rounded
    // towards minus infinity) and the deviation from it, −50 to +50 cents. A value that is not a
    // finite number, or lies beyond ±2^31 semitones, has no note: −1, octave 0 and a deviation
    // that is not a number.
    static int DecomposeNoteInCents(double cents, int& octave, double& deviation);
    // The letter (0 C, 1 D, 2 E, 3 F, 4 G, 5 A, 6 B) of a note number by its truncating remainder
    // of 12; a black key takes the white key below it when `flag` is set (a sharp), the one above
    // otherwise (a flat). A negative remainder names no note (kNoName).
    static int GetNameIndex(long note, bool flag);
    // The truncating remainder of 12 is 1, 3, 6, 8 or 10 (so never for a negative remainder).
    static bool IsBlackKey(long note);
};

} // namespace EqualTempered

class NumberCheck
{
public:
    // False for not-a-number, infinities and subnormal numbers; true for zero and normal numbers.
    static bool DoubleIsOK(double x);
};

// The right channel of a stereo pair (the odd index); the pair's other functions, StereoComplement,
// IsLeft and GetLeft, are the model's (model/Device.h).
constexpr uint32_t GetRight(uint32_t n)
{
    return n | 1u;
}
