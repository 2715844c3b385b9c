/*
 * Turns a frequency into cents above C0, cents into note, octave and deviation, and note numbers
 * into letters and key colours. Bad input passes down the chain as a value: 0 Hz gives minus
 * infinity cents, DecomposeNoteInCents answers that with note −1, and GetNameIndex turns −1 into
 * kNoName. With a 440 Hz reference, 440 Hz lies at 5700 cents, which is note 9 in octave 4.
 */
#include "analysis/TunerNotes.h"

#include <cmath>
#include <limits>

namespace EqualTempered
{

Scale::Scale(double const& referenceFrequency)
    : fReference(referenceFrequency), fC0(referenceFrequency * kC0PerReference)
{
}

double Scale::GetNoteInCents(double const& frequency) const
{
    return 1200 * std::log2(frequency / fC0);
}

int Note::DecomposeNoteInCents(double cents, int& octave, double& deviation)
{
    const double rounded = std::round(cents * 0.01);
    if (!std::isfinite(rounded) || std::fabs(rounded) > 2147483648.0)
    {
        octave = 0;
        deviation = std::numeric_limits<double>::quiet_NaN();
        return -1;
    }
    const int64_t n = int64_t(rounded);
    int64_t note = n % 12;
    int64_t quotient = n / 12;
    // Integer division truncates towards zero, so negative notes are moved down an octave: −130
    // cents gives n = −1, remainder −1 and quotient 0, which become note 11, octave −1, deviation
    // −30.
    if (note < 0)
    {
        note += 12;
        quotient -= 1;
    }
    octave = int(quotient);
    deviation = cents - 100 * double(n);
    return int(note);
}

int Note::GetNameIndex(long note, bool flag)
{
    static constexpr int kSharpNames[12] = {0, 0, 1, 1, 2, 3, 3, 4, 4, 5, 5, 6};
    static constexpr int kFlatNames[12] = {0, 1, 1, 2, 2, 3, 4, 4, 5, 5, 6, 6};
    const long remainder = note % 12;
    if (remainder < 0)
    {
        return kNoName;
    }
    return flag ? kSharpNames[remainder] : kFlatNames[remainder];
}

bool Note::IsBlackKey(long note)
{
    switch (note % 12)
    {
    case 1:
    case 3:
    case 6:
    case 8:
    case 10:
        return true;
    default:
        return false;
    }
}

} // namespace EqualTempered

bool NumberCheck::DoubleIsOK(double x)
{
    const int kind = std::fpclassify(x);
    return kind == FP_NORMAL || kind == FP_ZERO;
}
