// The band data read from an effects model: every getter from its Value, the fallbacks for a
// missing device, strip or Value (the frequency's 500 kept unconverted, so the kernel leaves the
// band out), the order held to 1 to 6, the type rules per section, and a curve drawn from it.
#include "EQTable.h"

#include "model/DeviceRig.h"

#include "eq/DataForUI.h"

#include "model/DeviceFXReference.h"
#include "model/ValueControlPoints.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace EQTest;

namespace
{

// An effects model that can hide section 3's frequency Value.
class BandModel : public DeviceFXReference
{
public:
    using DeviceFXReference::DeviceFXReference;
    // Filters by page and parameter alone, so the frequency disappears on input strips whatever
    // the strip number. Output strips go through another method and keep theirs.
    Value* GetInputChannelStripValueByName(unsigned long strip, unsigned long page, unsigned long parameter,
                                           unsigned long member) override
    {
        // Page 5 is section 3, because pages run two ahead of sections, and parameter 1 is the
        // frequency.
        if (fHideFrequency && page == 5 && parameter == 1)
            return nullptr;
        return DeviceFXReference::GetInputChannelStripValueByName(strip, page, parameter, member);
    }
    // May be flipped in the middle of a test: fData shows the change at its next getter call, with
    // no refresh.
    bool fHideFrequency = false;
};

// The member order matters: fCore is built from fLog and fData from the address of fModel, so each
// must be declared after what it takes.
class ModelBands : public ::testing::Test
{
protected:
    ModelBands() : fCore(fLog, Shape()), fModel(Info())
    {
        fModel.SetCoreDevice(&fCore);
        fData.SetStrip(1, false);
    }
    // Four inputs and two outputs make input strips 0 to 3 and output strips 0 to 1 valid, so the
    // fallback test's input strip 4 and output strip 2 are the first ones past the end.
    static devicerig::Shape Shape()
    {
        devicerig::Shape shape;
        shape.inputs = 4;
        shape.outputs = 2;
        return shape;
    }
    static DeviceInfo Info()
    {
        DeviceInfo info;
        info.fDevType = 20;
        return info;
    }
    // Finds a band's Value on page section + 2, member 0. Parameters are 1 frequency, 2 gain, 3
    // width, 4 enable and 5 type, which on section 0 holds the order instead. Band(3, 2) is page
    // 5, parameter 2: the gain of section 3.
    Value* Band(unsigned long section, unsigned long param, unsigned long strip = 1, bool output = false)
    {
        return output ? fModel.GetOutputChannelStripValueByName(strip, section + 2, param, 0)
                      : fModel.GetInputChannelStripValueByName(strip, section + 2, param, 0);
    }
    // A change made by another control, in the Value's own units.
    static void Set(Value* v, float hardware)
    {
        // A failed ASSERT returns from this helper alone; the calling test carries on after it.
        ASSERT_NE(nullptr, v);
        v->SetUIControlValue(v->ConvertToUIControlValue(hardware), 0, nullptr);
    }

    devicerig::Log fLog;
    devicerig::StripCore fCore;
    BandModel fModel;
    DataForUI fData{&fModel, 44100};
};

TEST_F(ModelBands, ReadsEveryParameterFromTheStripsValues)
{
    Set(Band(3, 1), 2500);
    Set(Band(3, 2), -7.5f);
    Set(Band(3, 3), 2.2f);
    Set(Band(3, 4), 1);
    Set(Band(3, 5), 2);
    EXPECT_EQ(7, fData.GetNumSections());
    EXPECT_FLOAT_EQ(float(kTwoPi / 44100), fData.GetRadiansPerHz());
    // The getter gives radians per sample, not Hz: 2500 * 2 pi / 44100 is about 0.356.
    EXPECT_FLOAT_EQ(2500 * fData.GetRadiansPerHz(), fData.GetFreq(3));
    EXPECT_FLOAT_EQ(-7.5f, fData.GetGain(3));
    EXPECT_FLOAT_EQ(2.2f, fData.GetWidth(3));
    EXPECT_TRUE(fData.GetEnabled(3));
    // The stored 2 selects the third peak type, 5 + 2 = 7.
    EXPECT_EQ(7, fData.GetType(3));
    EXPECT_FALSE(fData.GetEnabled(2)) << "a band is off until switched on";

    DataForUI other(&fModel, 44100);
    other.SetStrip(0, false);
    EXPECT_FALSE(other == fData) << "strip 0 has its own settings";
    // Equality follows the settings read, not the object: once both look at input strip 1 they
    // match.
    other.SetStrip(1, false);
    EXPECT_TRUE(other == fData);

    fData.SetStrip(1, true);
    Set(Band(5, 1, 1, true), 9000);
    EXPECT_FLOAT_EQ(9000 * fData.GetRadiansPerHz(), fData.GetFreq(5)) << "output strips on their own table";
}

struct TypeCase
{
    int section = 0;
    float stored = 0;
    int type = 0;
};

// Sections 0 and 6 are fixed at types 4 and 3 whatever is stored. On sections 1 to 5 a stored 0 to
// 3 gives 5 plus its whole part, so 2.9 gives 7. A stored 4 means a shelf on the outer two, type 1
// on section 1 and type 2 on section 5, and falls back to 5 between them.
TEST_F(ModelBands, TypeRulesPerSection)
{
    const TypeCase cases[] = {
        {.section = 0, .stored = 3, .type = 4}, {.section = 6, .stored = 3, .type = 3},
        {.section = 1, .stored = 0, .type = 5}, {.section = 1, .stored = 3, .type = 8},
        {.section = 1, .stored = 4, .type = 1}, {.section = 5, .stored = 4, .type = 2},
        {.section = 2, .stored = 4, .type = 5}, {.section = 3, .stored = 4, .type = 5},
        {.section = 4, .stored = 4, .type = 5}, {.section = 4, .stored = 2.9f, .type = 7},
        {.section = 5, .stored = 7, .type = 5}, {.section = 2, .stored = -1, .type = 5},
    };
    for (TypeCase const& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "section " << c.section << " stored " << c.stored);
        Set(Band(c.section, 5), c.stored);
        EXPECT_EQ(c.type, fData.GetType(c.section));
    }
    // Section numbers outside 0 to 6 must give the default peak type.
    EXPECT_EQ(5, fData.GetType(7));
    EXPECT_EQ(5, fData.GetType(-1));
}

struct OrderCase
{
    float stored = 0;
    int order = 0;
};

TEST_F(ModelBands, OrderIsTheStoredValuePlusOneHeldToOneToSix)
{
    const OrderCase cases[] = {
        {.stored = 0, .order = 1},
        {.stored = 1, .order = 2},
        {.stored = 2.7f, .order = 3},
        {.stored = 5, .order = 6},
        {.stored = 9, .order = 6},
        {.stored = 1e9f, .order = 6},
        {.stored = -3, .order = 1},
        {.stored = -0.5f, .order = 1},
        {.stored = std::numeric_limits<float>::quiet_NaN(), .order = 1},
    };
    for (OrderCase const& c : cases)
    {
        SCOPED_TRACE(c.stored);
        // Written straight into the Value, without the control conversion that Set goes through.
        // The NaN case needs care in the getter, since converting NaN to int is undefined in C++.
        Band(0, 5)->SetHardwareValue(c.stored, 0);
        EXPECT_EQ(c.order, fData.GetOrder(0));
    }
}

TEST_F(ModelBands, FallbacksWithoutDeviceStripOrValue)
{
    DataForUI none(nullptr, 44100);
    DataForUI pastTheStrips(&fModel, 44100);
    pastTheStrips.SetStrip(4, false);
    DataForUI pastTheOutputs(&fModel, 44100);
    pastTheOutputs.SetStrip(2, true);
    // Crosses the three ways of having no Value with two real sections and two section numbers out
    // of range. The fallback order is 2, not the lower bound of 1 that a bad stored value gives.
    for (DataForUI const* d : {&none, &pastTheStrips, &pastTheOutputs})
        for (int s : {1, 3, 7, -2})
        {
            SCOPED_TRACE(s);
            EXPECT_EQ(DataForUI::kMissingFreq, d->GetFreq(s)) << "500, not converted";
            EXPECT_EQ(0.0f, d->GetGain(s));
            EXPECT_EQ(1.0f, d->GetWidth(s));
            EXPECT_EQ(2, d->GetOrder(s));
            EXPECT_EQ(5, d->GetType(s));
            EXPECT_FALSE(d->GetEnabled(s));
        }
    EXPECT_EQ(4, none.GetType(0)) << "the pass sections' types need no Value";
    EXPECT_EQ(3, none.GetType(6));
    // The pass sections have no gain or width Values; the enable Value is no control-point Value.
    EXPECT_EQ(0.0f, fData.GetGain(0));
    EXPECT_EQ(1.0f, fData.GetWidth(6));
    EXPECT_EQ(nullptr, dynamic_cast<ValuePreemptiveWithControlPoints*>(Band(3, 4)));
}

// The 500 of a missing frequency lies far above any drawable limit, so a band the model cannot
// place is left out of the curve rather than drawn at some frequency.
TEST_F(ModelBands, ABandWithoutAFrequencyValueIsLeftOut)
{
    Set(Band(3, 4), 1);
    Set(Band(3, 1), 1000);
    Set(Band(3, 2), 12);
    const KQEQKernel kernel(44100, 0);
    EXPECT_NEAR(12, ResponseAt(kernel, fData, 1000), 0.02) << "with its Value: drawn at 1000 Hz";
    fModel.fHideFrequency = true;
    EXPECT_EQ(DataForUI::kMissingFreq, fData.GetFreq(3));
    // The band is still switched on, so the flat curve below comes from the missing frequency
    // alone.
    EXPECT_TRUE(fData.GetEnabled(3));
    const DataForUI& data = fData;
    for (float db : Response(kernel, data, LogFrequencies(64), 127))
        ASSERT_EQ(0.0f, db);
}

TEST_F(ModelBands, KernelDrawsTheModelsBandsAtAnyRate)
{
    Set(Band(0, 4), 1);
    Set(Band(0, 1), 80);
    Set(Band(0, 5), 3); // order 4
    Set(Band(2, 4), 1);
    Set(Band(2, 1), 500);
    Set(Band(2, 2), 6);
    for (float rate : {44100.0f, 96000.0f})
    {
        SCOPED_TRACE(rate);
        // The data and the kernel must be given the same rate, or the band's radians per sample
        // would stand for another frequency in the kernel.
        fData.SetSampleRate(rate);
        const KQEQKernel kernel(rate, 0);
        // Order 4 is two second-order pieces, each 3.01 dB down at the corner, hence -6.02.
        EXPECT_NEAR(-6.02, ResponseAt(kernel, fData, 80, 1), 0.02);
        EXPECT_NEAR(6, ResponseAt(kernel, fData, 500, 1 << 2), 0.02);
        // Sections add in dB: at 500 Hz the full curve is the high-pass's own small loss plus the
        // peak's 6 dB.
        EXPECT_NEAR(ResponseAt(kernel, fData, 500, 1) + 6, ResponseAt(kernel, fData, 500, 127), 0.02);
    }
}

} // namespace
