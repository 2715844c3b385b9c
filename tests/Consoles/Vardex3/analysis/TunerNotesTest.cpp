/*
 * Checks the arithmetic that turns a frequency into a note, an octave and a deviation in cents,
 * together with a few small helpers. A Scale built on a reference frequency measures cents above
 * its C0; DecomposeNoteInCents rounds these to a note number and splits that into a note from 0 to
 * 11, an octave and the remaining cents. GetNameIndex and IsBlackKey then work on the note. The
 * number check and the left/right channel helpers stand apart from this path and share no state
 * with it.
 */
#include "analysis/TunerNotes.h"
#include "model/Device.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

using EqualTempered::Note;
using EqualTempered::Scale;

TEST(TunerNotes, ScaleConstants)
{
    // The exact comparison pins the literal, and the next check ties it to its formula: the
    // reference is note number 9 + 4·12 = 57, so C0 lies 57 semitones below it, and 440 ·
    // 2^(-57/12) gives about 16.3516 Hz.
    EXPECT_EQ(Scale::kC0PerReference, 0.03716272234383503);
    EXPECT_NEAR(Scale::kC0PerReference, std::exp2(-57.0 / 12), 1e-17);
    const Scale scale(440);
    EXPECT_EQ(scale.GetReferenceFrequency(), 440.0);
    EXPECT_DOUBLE_EQ(scale.GetC0(), 16.351597831287414);
    EXPECT_DOUBLE_EQ(scale.GetNoteInCents(440), 5700.0);
}

// Frequencies against a reference, as the main pane turns them into note, octave and deviation.
TEST(TunerNotes, FrequencyBecomesNoteOctaveAndDeviation)
{
    struct Case
    {
        double reference, hz;
        int note, octave;
        double deviation;
    };
    // Where the reference moves, the note moves with it: 450 Hz against 400 lies 203.91 cents
    // above the reference, so the cents are 5903.91 and the note number 59, which is note 11 of
    // octave 4 with 3.91 cents left over.
    const Case cases[] = {
        {.reference = 440, .hz = 440, .note = 9, .octave = 4, .deviation = 0},
        {.reference = 440, .hz = 261.6255653005986, .note = 0, .octave = 4, .deviation = 0},
        {.reference = 442, .hz = 440, .note = 9, .octave = 4, .deviation = -1200 * std::log2(442.0 / 440)},
        {.reference = 440, .hz = 27.5, .note = 9, .octave = 0, .deviation = 0},
        {.reference = 440, .hz = 16.351597831287414, .note = 0, .octave = 0, .deviation = 0},
        {.reference = 440, .hz = 8.175798915643707, .note = 0, .octave = -1, .deviation = 0},
        {.reference = 440, .hz = 4186.009044809578, .note = 0, .octave = 8, .deviation = 0},
        {.reference = 400,
         .hz = 450,
         .note = 11,
         .octave = 4,
         .deviation = 1200 * std::log2(450.0 / 400) - 200},
        {.reference = 480, .hz = 480 * std::exp2(3.0 / 12), .note = 0, .octave = 5, .deviation = 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.hz << " Hz against A = " << c.reference);
        // No case expects 99, so an output that the call leaves unwritten makes the test fail.
        int octave = 99;
        double deviation = 99;
        const int note =
            Note::DecomposeNoteInCents(Scale(c.reference).GetNoteInCents(c.hz), octave, deviation);
        EXPECT_EQ(note, c.note);
        EXPECT_EQ(octave, c.octave);
        EXPECT_NEAR(deviation, c.deviation, 1e-6);
    }
    int octave;
    double deviation;
    Note::DecomposeNoteInCents(Scale(442).GetNoteInCents(440), octave, deviation);
    EXPECT_NEAR(deviation, -7.85, 0.005);
}

TEST(TunerNotes, DecomposeRoundsHalfwayAwayFromZeroAndFloorsTheOctave)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        double cents;
        int note, octave;
        double deviation;
    };
    // The note number is cents/100 with halves rounded away from zero, and the octave is that
    // number divided by 12 and floored. For -1250 cents, -12.5 becomes -13, the octave -2, the
    // note -13 + 24 = 11 and the deviation -1250 + 1300 = 50. The last row is note number
    // 2147483647, the largest signed 32-bit integer, or 12 · 178956970 + 7.
    const Case cases[] = {
        {.cents = 5700, .note = 9, .octave = 4, .deviation = 0},
        {.cents = 5750, .note = 10, .octave = 4, .deviation = -50},
        {.cents = 5749.9, .note = 9, .octave = 4, .deviation = 49.9},
        {.cents = 0, .note = 0, .octave = 0, .deviation = 0},
        {.cents = -30, .note = 0, .octave = 0, .deviation = -30},
        {.cents = -50, .note = 11, .octave = -1, .deviation = 50},
        {.cents = -70, .note = 11, .octave = -1, .deviation = 30},
        {.cents = -1200, .note = 0, .octave = -1, .deviation = 0},
        {.cents = -1250, .note = 11, .octave = -2, .deviation = 50},
        {.cents = 1150, .note = 0, .octave = 1, .deviation = -50},
        {.cents = 214748364700.0, .note = 7, .octave = 178956970, .deviation = 0},
    };
    for (const Case& c : cases)
    {
        int octave = 99;
        double deviation = 99;
        EXPECT_EQ(Note::DecomposeNoteInCents(c.cents, octave, deviation), c.note) << c.cents;
        EXPECT_EQ(octave, c.octave) << c.cents;
        EXPECT_NEAR(deviation, c.deviation, 1e-9) << c.cents;
    }
    // No note for what is not a finite number or lies beyond the range of note numbers.
    for (double cents : {nan, inf, -inf, 1e300, -1e300, 214748364900.0})
    {
        int octave = 99;
        double deviation = 99;
        // A rejected input still writes both outputs, so a caller can recognise the failure by the
        // returned -1 or by the deviation, but not by the octave: 0 is also a valid one.
        EXPECT_EQ(Note::DecomposeNoteInCents(cents, octave, deviation), -1) << cents;
        EXPECT_EQ(octave, 0) << cents;
        EXPECT_FALSE(NumberCheck::DoubleIsOK(deviation)) << cents;
        EXPECT_EQ(Note::GetNameIndex(-1, true), Note::kNoName);
    }
    int octave;
    double deviation;
    EXPECT_EQ(Note::DecomposeNoteInCents(Scale(440).GetNoteInCents(0), octave, deviation), -1) << "0 Hz";
}

TEST(TunerNotes, NameIndexAndBlackKeysByTruncatingRemainder)
{
    struct Case
    {
        long note;
        int sharp, flat;
        bool black;
    };
    // A black key takes the index of the white key below it as a sharp and of the one above it as
    // a flat: note 1 gives 0 or 1. The remainder by 12 keeps the sign of the note, so -11 gets the
    // no-name index 7 and is not black, although a floored remainder would make it note 1. Only
    // multiples of 12, such as -12, still work below zero.
    const Case cases[] = {
        {.note = 0, .sharp = 0, .flat = 0, .black = false},
        {.note = 1, .sharp = 0, .flat = 1, .black = true},
        {.note = 2, .sharp = 1, .flat = 1, .black = false},
        {.note = 3, .sharp = 1, .flat = 2, .black = true},
        {.note = 4, .sharp = 2, .flat = 2, .black = false},
        {.note = 5, .sharp = 3, .flat = 3, .black = false},
        {.note = 6, .sharp = 3, .flat = 4, .black = true},
        {.note = 7, .sharp = 4, .flat = 4, .black = false},
        {.note = 8, .sharp = 4, .flat = 5, .black = true},
        {.note = 9, .sharp = 5, .flat = 5, .black = false},
        {.note = 10, .sharp = 5, .flat = 6, .black = true},
        {.note = 11, .sharp = 6, .flat = 6, .black = false},
        {.note = 13, .sharp = 0, .flat = 1, .black = true},
        {.note = 24, .sharp = 0, .flat = 0, .black = false},
        {.note = -1, .sharp = 7, .flat = 7, .black = false},
        {.note = -11, .sharp = 7, .flat = 7, .black = false},
        {.note = -12, .sharp = 0, .flat = 0, .black = false},
        {.note = -13, .sharp = 7, .flat = 7, .black = false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Note::GetNameIndex(c.note, true), c.sharp) << c.note;
        EXPECT_EQ(Note::GetNameIndex(c.note, false), c.flat) << c.note;
        EXPECT_EQ(Note::IsBlackKey(c.note), c.black) << c.note;
    }
}

TEST(TunerNotes, DoubleIsOKOnlyForZeroAndNormalNumbers)
{
    using L = std::numeric_limits<double>;
    struct Case
    {
        double x;
        bool ok;
    };
    // The smallest positive normal number is min(), so the lowest value has to be written as
    // -max(). Half of min() and 4.9e-324 are subnormal: finite and not zero, yet refused.
    const Case cases[] = {
        {.x = 0.0, .ok = true},
        {.x = -0.0, .ok = true},
        {.x = 1.5, .ok = true},
        {.x = -L::max(), .ok = true},
        {.x = L::min(), .ok = true},
        {.x = 4.9e-324, .ok = false},
        {.x = L::min() / 2, .ok = false},
        {.x = L::quiet_NaN(), .ok = false},
        {.x = L::infinity(), .ok = false},
        {.x = -L::infinity(), .ok = false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NumberCheck::DoubleIsOK(c.x), c.ok) << c.x;
}

TEST(TunerNotes, StereoPairsAreAnEvenLeftAndTheOddRightAfterIt)
{
    struct Case
    {
        uint32_t channel, complement, left, right;
        bool isLeft;
    };
    // The two channels of a pair differ only in the lowest bit. The highest channel number is odd,
    // so its partner lies below it and the pair stays within 32 bits.
    const Case cases[] = {
        {.channel = 0, .complement = 1, .left = 0, .right = 1, .isLeft = true},
        {.channel = 6, .complement = 7, .left = 6, .right = 7, .isLeft = true},
        {.channel = 7, .complement = 6, .left = 6, .right = 7, .isLeft = false},
        {.channel = 0xFFFFFFFF,
         .complement = 0xFFFFFFFE,
         .left = 0xFFFFFFFE,
         .right = 0xFFFFFFFF,
         .isLeft = false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(StereoComplement(c.channel), c.complement) << c.channel;
        EXPECT_EQ(GetLeft(c.channel), c.left) << c.channel;
        EXPECT_EQ(GetRight(c.channel), c.right) << c.channel;
        EXPECT_EQ(IsLeft(c.channel), c.isLeft) << c.channel;
    }
}

} // namespace
