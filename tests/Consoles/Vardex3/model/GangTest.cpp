// Modifier gangs (an edit with shift, command or option reaching related parameters) and the
// copy and paste of a whole mix, checked by what reaches the device link.
#include "DeviceRig.h"

#include "model/Device.h"
#include "model/ParamID.h"
#include "model/Value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

using namespace devicerig;

namespace
{
// The modifiers are separate bits and are combined with |; shift and option together make 5, which
// the output test looks for in the sends.
constexpr unsigned long kShift = 1, kCommand = 2, kOption = 4;
// With six inputs there are three neighbour pairs, 0/1, 2/3 and 4/5, so a gang has inputs before,
// inside and after a linked pair to deal with.
constexpr unsigned long kInputs = 6, kBusses = 3, kOutputs = 4;

// Expected sends are written in the same form as the link's log, so whole lists can be compared,
// order included.
std::string Send(uint32_t s, uint32_t a, uint32_t b, uint32_t p, float v)
{
    return IDText(MakeGlobalID(s, a, b, p)) + "=" + Number(v);
}

// A model of 6 inputs, 3 mix busses and 4 outputs with the parameters the gangs touch, wired to
// a link whose input strips have the given pairs.
struct GangRig
{
    // The log has to be declared first: the device and the link receive it in the initializer
    // list, and members are constructed in order of declaration.
    Log log;
    TableDevice device;
    StripCore core;

    // A pair is given by its first channel, so {2} links inputs 2 and 3. Features are (input,
    // feature) couples, and panTypes maps an input to its plug-in pan type, 0 when it is not
    // listed.
    GangRig(DevType type, std::vector<unsigned long> inputPairs,
            std::set<std::pair<unsigned long, unsigned long>> features = {},
            std::map<unsigned long, unsigned long> panTypes = {})
        : device(log, type, kInputs, kBusses, kOutputs), core(log, MakeShape(inputPairs))
    {
        device.fInputFeatures = features;
        for (uint32_t i = 0; i < kInputs; ++i)
        {
            // In the cases below 2 is the trim, 3 the pad, 6 the phase and 21 the phantom power.
            for (uint32_t p : {2u, 3u, 6u, 21u})
                device.Add(MakeGlobalID(kSectionInput, i, kPageStrip, p));
            // The band pages run from 2 to 8. Each gets a frequency (1) and an enable (4), since
            // option gangs the enable but not the frequency.
            for (uint32_t page = kPageEQHPF; page <= kPageEQLPF; ++page)
            {
                device.Add(MakeGlobalID(kSectionInput, i, page, 1));
                device.Add(MakeGlobalID(kSectionInput, i, page, 4));
            }
            for (uint32_t b = 0; b < kBusses; ++b)
            {
                for (uint32_t p : {3u, 4u})
                    device.Add(MakeGlobalID(kSectionBusInput, b, i, p));
                auto type = panTypes.find(i);
                // The type matters only to parameter 8, the plug-in pan, which shift gangs only to
                // inputs of the same type.
                device.AddTyped(MakeGlobalID(kSectionBusInput, b, i, 8),
                                type != panTypes.end() ? type->second : 0);
            }
        }
        for (uint32_t b = 0; b < kBusses; ++b)
            device.Add(MakeGlobalID(kSectionMixBus, b, 0, 3));
        for (uint32_t o = 0; o < kOutputs; ++o)
        {
            device.Add(MakeGlobalID(kSectionOutput, o, kPageStrip, 11));
            // Outputs have band enables only, which is all that their option gang touches.
            for (uint32_t page = kPageEQHPF; page <= kPageEQLPF; ++page)
                device.Add(MakeGlobalID(kSectionOutput, o, page, 4));
        }
        // One device parameter is there to show that this section has no gangs.
        device.Add(MakeGlobalID(kSectionDevice, 0, 0, 8));
        device.SetCoreDevice(&core);
    }

    // Only the pairing of the inputs varies between cases; everything else keeps the defaults of
    // Shape.
    static Shape MakeShape(std::vector<unsigned long> const& pairs)
    {
        Shape shape;
        shape.inputs = kInputs;
        shape.outputs = kOutputs;
        shape.inputPairs = pairs;
        return shape;
    }

    // An edit from a control with modifier flags; answers what reached the link.
    std::vector<std::string> Edit(uint32_t id, float value, unsigned long flags, bool withFlags = false)
    {
        // The log is emptied first, so the answer holds the sends of this edit alone.
        log.clear();
        // The edited parameter must exist in the table, because the result of Find is used
        // unchecked. Only the targets of a gang may be missing.
        device.Find(id)->SetUIControlValue(value, flags, nullptr);
        // With withFlags set, each send ends in a slash and its flags, as in "/5".
        return device.Sends(withFlags);
    }
};

// Sends of a gang over several inputs of one page and parameter.
std::vector<std::string> Inputs(std::vector<uint32_t> inputs, uint32_t page, uint32_t p, float v)
{
    // The order of the list is kept, so callers put the source first and then the others in the
    // order the gang visits them.
    std::vector<std::string> out;
    for (uint32_t i : inputs)
        out.push_back(Send(kSectionInput, i, page, p, v));
    return out;
}

} // namespace

TEST(Gangs, InputGangs)
{
    struct Case
    {
        const char* what;
        std::vector<unsigned long> pairs;
        // Feature 64 means that the channels of a pair trim separately, 128 the same for pads and
        // 256 for phantom power. Each frees only its own parameter from the rule that skips a
        // pair's second channel.
        std::set<std::pair<unsigned long, unsigned long>> features;
        uint32_t id;
        float value;
        unsigned long flags;
        std::vector<std::string> sends; // the source's own send first
    };
    // Section 1, input 1, page 0, parameter 2: the trim of the second input.
    const uint32_t trim1 = MakeGlobalID(1, 1, 0, 2);
    // The source sends first, then the gang goes upward through the inputs and leaves the source
    // out. With {2} paired, a shifted trim of 0 from input 1 goes to 0, 2, 4 and 5; input 3 is
    // skipped because the link carries the pair. Shift gangs a trim only when the new value is 0,
    // so a value of 5 stays alone even with all modifiers. Command picks the neighbour in the
    // even/odd couple: 0 reaches 1, and 5 reaches 4.
    const Case cases[] = {
        {"no modifier", {2}, {}, trim1, 0, 0, {Send(1, 1, 0, 2, 0)}},
        {"shifted trim not 0", {2}, {}, trim1, 5, kShift, {Send(1, 1, 0, 2, 5)}},
        {"shifted trim not 0, all bits",
         {2},
         {},
         trim1,
         5,
         kShift | kCommand | kOption,
         {Send(1, 1, 0, 2, 5)}},
        {"shifted trim 0: first channel of the pair only",
         {2},
         {},
         trim1,
         0,
         kShift,
         Inputs({1, 0, 2, 4, 5}, 0, 2, 0)},
        {"shifted trim 0, pair trims separately",
         {2},
         {{2, 64}, {3, 64}},
         trim1,
         0,
         kShift,
         Inputs({1, 0, 2, 3, 4, 5}, 0, 2, 0)},
        {"separate on the first channel only: the input after the pair is still reached",
         {2},
         {{2, 64}},
         trim1,
         0,
         kShift,
         Inputs({1, 0, 2, 3, 4, 5}, 0, 2, 0)},
        {"shifted pad: feature 64 is not the pad's",
         {2},
         {{2, 64}},
         MakeGlobalID(1, 0, 0, 3),
         1,
         kShift,
         Inputs({0, 1, 2, 4, 5}, 0, 3, 1)},
        {"shifted pad, pads separately",
         {2},
         {{2, 128}, {3, 128}},
         MakeGlobalID(1, 0, 0, 3),
         1,
         kShift,
         Inputs({0, 1, 2, 3, 4, 5}, 0, 3, 1)},
        {"shifted phantom, phantoms separately",
         {2, 4},
         {{4, 256}},
         MakeGlobalID(1, 0, 0, 21),
         1,
         kShift,
         Inputs({0, 1, 2, 4, 5}, 0, 21, 1)},
        {"shifted phase reaches every input",
         {2},
         {},
         MakeGlobalID(1, 4, 0, 6),
         1,
         kShift,
         Inputs({4, 0, 1, 2, 3, 5}, 0, 6, 1)},
        {"command on a mono input sets its neighbour",
         {2},
         {},
         MakeGlobalID(1, 0, 0, 6),
         1,
         kCommand,
         Inputs({0, 1}, 0, 6, 1)},
        {"command on the right mono channel",
         {},
         {},
         MakeGlobalID(1, 5, 0, 6),
         1,
         kCommand,
         Inputs({5, 4}, 0, 6, 1)},
        {"command on a pair: the link carries it",
         {2},
         {},
         MakeGlobalID(1, 2, 0, 6),
         1,
         kCommand,
         Inputs({2}, 0, 6, 1)},
        {"command on a pair that trims separately",
         {2},
         {{2, 64}},
         MakeGlobalID(1, 2, 0, 2),
         7,
         kCommand,
         Inputs({2, 3}, 0, 2, 7)},
        {"option off a band page does nothing",
         {2},
         {},
         MakeGlobalID(1, 0, 0, 6),
         1,
         kOption,
         Inputs({0}, 0, 6, 1)},
        {"option on a band's frequency does nothing",
         {2},
         {},
         MakeGlobalID(1, 0, 3, 1),
         100,
         kOption,
         Inputs({0}, 3, 1, 100)},
        {"option on a band enable: every band of the input",
         {2},
         {},
         MakeGlobalID(1, 1, 3, 4),
         1,
         kOption,
         {Send(1, 1, 3, 4, 1), Send(1, 1, 2, 4, 1), Send(1, 1, 4, 4, 1), Send(1, 1, 5, 4, 1),
          Send(1, 1, 6, 4, 1), Send(1, 1, 7, 4, 1), Send(1, 1, 8, 4, 1)}},
        {"option and command on a mono band enable: both channels, every band",
         {},
         {},
         MakeGlobalID(1, 0, 8, 4),
         1,
         kOption | kCommand,
         {Send(1, 0, 8, 4, 1), Send(1, 0, 2, 4, 1), Send(1, 1, 2, 4, 1), Send(1, 0, 3, 4, 1),
          Send(1, 1, 3, 4, 1), Send(1, 0, 4, 4, 1), Send(1, 1, 4, 4, 1), Send(1, 0, 5, 4, 1),
          Send(1, 1, 5, 4, 1), Send(1, 0, 6, 4, 1), Send(1, 1, 6, 4, 1), Send(1, 0, 7, 4, 1),
          Send(1, 1, 7, 4, 1), Send(1, 1, 8, 4, 1)}},
    };
    for (Case const& c : cases)
    {
        // Pairs and features are fixed when the rig is built, so each case needs its own.
        GangRig rig(2, c.pairs, c.features);
        EXPECT_EQ(c.sends, rig.Edit(c.id, c.value, c.flags)) << c.what;
    }

    // Option and shift on a band enable: every input (pairs on their first channel), every band.
    GangRig rig(2, {2});
    // The gang goes page by page and, within a page, input by input. Input 4 on page 5 is the
    // source, already sent first, and is left out when its turn comes: 7 pages x 5 inputs = 35
    // sends in all.
    std::vector<std::string> expected{Send(1, 4, 5, 4, 1)};
    for (uint32_t page = 2; page <= 8; ++page)
        for (uint32_t i : {0u, 1u, 2u, 4u, 5u})
            if (!(page == 5 && i == 4))
                expected.push_back(Send(1, i, page, 4, 1));
    EXPECT_EQ(expected, rig.Edit(MakeGlobalID(1, 4, 5, 4), 1, kOption | kShift));
}

TEST(Gangs, CrossPointGangsAndPanMirroring)
{
    struct Case
    {
        const char* what;
        // The type decides how a pan is mirrored. Type 2 pans mirror around 64, so 40 becomes 128
        // - 40 = 88; type 10 pans mirror around 0, so 40 becomes -40.
        DevType type;
        std::vector<unsigned long> pairs;
        uint32_t id;
        float value;
        unsigned long flags;
        std::vector<std::string> sends;
    };
    // Mirroring under shift and command goes by parity relative to the source: inputs as even or
    // odd as the source get its value, the others the mirrored one. From input 1 with 20 on type
    // 10, inputs 3 and 5 get 20 while 0, 2 and 4 get -20. Parameters 3 and 8 are pans and are
    // mirrored; the fader, 4, is copied as it is. Shift without command copies a pan unchanged.
    const Case cases[] = {
        {"command on a mono pan mirrors it (earlier model)",
         2,
         {},
         MakeGlobalID(2, 0, 2, 3),
         40,
         kCommand,
         {Send(2, 0, 2, 3, 40), Send(2, 0, 3, 3, 88)}},
        {"command on a mono pan mirrors it (effects model)",
         10,
         {},
         MakeGlobalID(2, 0, 2, 3),
         40,
         kCommand,
         {Send(2, 0, 2, 3, 40), Send(2, 0, 3, 3, -40)}},
        {"command on the plug-in pan mirrors it too",
         2,
         {},
         MakeGlobalID(2, 1, 3, 8),
         100,
         kCommand,
         {Send(2, 1, 3, 8, 100), Send(2, 1, 2, 8, 28)}},
        {"command on a paired pan changes only it",
         2,
         {2},
         MakeGlobalID(2, 0, 2, 3),
         40,
         kCommand,
         {Send(2, 0, 2, 3, 40)}},
        {"command on a fader copies it",
         2,
         {},
         MakeGlobalID(2, 0, 2, 4),
         9,
         kCommand,
         {Send(2, 0, 2, 4, 9), Send(2, 0, 3, 4, 9)}},
        {"shift and command on a pan: odd inputs mirrored, pair partners skipped",
         2,
         {2},
         MakeGlobalID(2, 1, 0, 3),
         40,
         kShift | kCommand,
         {Send(2, 1, 0, 3, 40), Send(2, 1, 1, 3, 88), Send(2, 1, 2, 3, 40), Send(2, 1, 4, 3, 40),
          Send(2, 1, 5, 3, 88)}},
        {"shift and command from an odd input",
         10,
         {},
         MakeGlobalID(2, 0, 1, 3),
         20,
         kShift | kCommand,
         {Send(2, 0, 1, 3, 20), Send(2, 0, 0, 3, -20), Send(2, 0, 2, 3, -20), Send(2, 0, 3, 3, 20),
          Send(2, 0, 4, 3, -20), Send(2, 0, 5, 3, 20)}},
        {"shift alone on a pan copies it",
         2,
         {2},
         MakeGlobalID(2, 0, 1, 3),
         40,
         kShift,
         {Send(2, 0, 1, 3, 40), Send(2, 0, 0, 3, 40), Send(2, 0, 2, 3, 40), Send(2, 0, 4, 3, 40),
          Send(2, 0, 5, 3, 40)}},
        {"option: the same cross-point in every mix",
         2,
         {2},
         MakeGlobalID(2, 0, 1, 4),
         9,
         kOption,
         {Send(2, 0, 1, 4, 9), Send(2, 1, 1, 4, 9), Send(2, 2, 1, 4, 9)}},
        {"option and command: the stereo gang in every mix",
         2,
         {},
         MakeGlobalID(2, 1, 0, 3),
         40,
         kOption | kCommand,
         {Send(2, 1, 0, 3, 40), Send(2, 0, 0, 3, 40), Send(2, 0, 1, 3, 88), Send(2, 1, 1, 3, 88),
          Send(2, 2, 0, 3, 40), Send(2, 2, 1, 3, 88)}},
    };
    for (Case const& c : cases)
    {
        GangRig rig(c.type, c.pairs);
        EXPECT_EQ(c.sends, rig.Edit(c.id, c.value, c.flags)) << c.what;
    }

    // Option and shift: every input of every mix.
    GangRig rig(2, {2});
    // The walk is mix by mix, with the second channel of the pair skipped in each: 3 busses x 5
    // inputs = 15 sends, including the source, which goes first.
    std::vector<std::string> expected{Send(2, 0, 1, 4, 9)};
    for (uint32_t b = 0; b < kBusses; ++b)
        for (uint32_t i : {0u, 1u, 2u, 4u, 5u})
            if (!(b == 0 && i == 1))
                expected.push_back(Send(2, b, i, 4, 9));
    EXPECT_EQ(expected, rig.Edit(MakeGlobalID(2, 0, 1, 4), 9, kOption | kShift));
}

TEST(Gangs, PlugInPansOnlyReachPansOfTheSameType)
{
    // Inputs 1 and 4 carry another pan type than the source (input 0).
    GangRig rig(2, {}, {}, {{1, 5}, {4, 5}});
    // The source has type 0, so inputs 1 and 4 with type 5 are passed over.
    EXPECT_EQ((std::vector<std::string>{Send(2, 0, 0, 8, 30), Send(2, 0, 2, 8, 30), Send(2, 0, 3, 8, 30),
                                        Send(2, 0, 5, 8, 30)}),
              rig.Edit(MakeGlobalID(2, 0, 0, 8), 30, kShift));
    // Other parameters are not filtered by type.
    EXPECT_EQ(6u, rig.Edit(MakeGlobalID(2, 0, 0, 3), 30, kShift).size());
    // Without a source nothing is compared.
    rig.log.clear();
    // Called directly with a null source, the gang has no type to compare and no source to leave
    // out, so all six inputs are sent, input 0 among them.
    rig.device.ApplyAllBusInputs(MakeGlobalID(2, 0, 0, 8), 30, kShift, nullptr);
    EXPECT_EQ(6u, rig.device.Sends().size());
}

TEST(Gangs, BusOutputAndOtherSections)
{
    struct Case
    {
        const char* what;
        uint32_t id;
        float value;
        unsigned long flags;
        std::vector<std::string> sends;
    };
    // Mix busses answer only to option, and outputs to shift or, on a band enable, to option. In
    // the shifted output row the source is output 1, the second channel of its pair: it sends its
    // own edit, and the gang then visits the first channels 0 and 2.
    const Case cases[] = {
        {"option on a mix bus fader: every bus",
         MakeGlobalID(3, 1, 0, 3),
         9,
         kOption,
         {Send(3, 1, 0, 3, 9), Send(3, 0, 0, 3, 9), Send(3, 2, 0, 3, 9)}},
        {"shift on a mix bus does nothing",
         MakeGlobalID(3, 1, 0, 3),
         9,
         kShift | kCommand,
         {Send(3, 1, 0, 3, 9)}},
        {"shift on an output: first channel of every output pair",
         MakeGlobalID(4, 1, 0, 11),
         1,
         kShift,
         {Send(4, 1, 0, 11, 1), Send(4, 0, 0, 11, 1), Send(4, 2, 0, 11, 1)}},
        {"command on an output does nothing", MakeGlobalID(4, 1, 0, 11), 1, kCommand, {Send(4, 1, 0, 11, 1)}},
        {"option on an output band enable: every band",
         MakeGlobalID(4, 2, 6, 4),
         0,
         kOption,
         {Send(4, 2, 6, 4, 0), Send(4, 2, 2, 4, 0), Send(4, 2, 3, 4, 0), Send(4, 2, 4, 4, 0),
          Send(4, 2, 5, 4, 0), Send(4, 2, 7, 4, 0), Send(4, 2, 8, 4, 0)}},
        {"device parameters have no gangs",
         MakeGlobalID(6, 0, 0, 8),
         1,
         kShift | kCommand | kOption,
         {Send(6, 0, 0, 8, 1)}},
    };
    for (Case const& c : cases)
    {
        GangRig rig(2, {2});
        EXPECT_EQ(c.sends, rig.Edit(c.id, c.value, c.flags)) << c.what;
    }

    // Option and shift on an output band enable: every output pair, every band; the flags
    // travel to the link with every target.
    GangRig rig(2, {2});
    // The 5 is option (4) plus shift (1). The suffix is expected on the source and on each target
    // alike.
    std::vector<std::string> expected{Send(4, 0, 2, 4, 1) + "/5"};
    // Only outputs 0 and 2 are visited, as the first channels of their pairs. With 7 pages that
    // makes 14 sends, the source being one of them.
    for (uint32_t page = 2; page <= 8; ++page)
        for (uint32_t o : {0u, 2u})
            if (!(page == 2 && o == 0))
                expected.push_back(Send(4, o, page, 4, 1) + "/5");
    EXPECT_EQ(expected, rig.Edit(MakeGlobalID(4, 0, 2, 4), 1, kOption | kShift, true));
}

TEST(Gangs, MissingTargetsAreSkipped)
{
    // A model that lacks some parameters: the gang sets the ones it has.
    GangRig rig(2, {});
    // The phase parameters of inputs 3 and 0 are removed after the rig was built, which leaves
    // holes in the middle and at the start of the gang's walk.
    rig.device.fValues.erase(MakeGlobalID(1, 3, 0, 6));
    rig.device.fValues.erase(MakeGlobalID(1, 0, 0, 6));
    EXPECT_EQ(Inputs({5, 1, 2, 4}, 0, 6, 1), rig.Edit(MakeGlobalID(1, 5, 0, 6), 1, kShift));
    // The neighbour of input 1 is input 0, whose parameter is gone, so only the source is sent.
    EXPECT_EQ(Inputs({1}, 0, 6, 0), rig.Edit(MakeGlobalID(1, 1, 0, 6), 0, kCommand));
    // For this type the complement of 17 is 111, and taking it from 128 gives 17 back.
    EXPECT_EQ(17.0f, 128.0f - rig.device.PanComplement(17.0f));
}

namespace
{
// The mix copy rig: a model of 3 inputs and 3 busses with every snapshot parameter, except
// cross-point 7 of input 2 in bus 0 (absent where it is copied from, present where pasted).
struct CopyRig
{
    Log log;
    // Three inputs, three busses and two outputs; valid bus numbers are therefore 0 to 2, and 3 is
    // the first one out of range.
    TableDevice device{log, 2, 3, 3, 2};
    StripCore core{log, Shape()};

    CopyRig()
    {
        for (uint32_t b = 0; b < 3; ++b)
        {
            for (uint32_t i = 0; i < 3; ++i)
                for (uint32_t p = 1; p <= 7; ++p)
                    if (!(b == 0 && i == 2 && p == 7))
                        device.Add(MakeGlobalID(2, b, i, p))->SetHardwareValue(Seed(b, i, p), 0);
            // Each entry is the page and the parameter of a bus value that belongs to a mix copy.
            const uint32_t busValues[4][2] = {{0, 2}, {0, 3}, {1, 1}, {1, 2}};
            for (auto const& v : busValues)
                device.Add(MakeGlobalID(3, b, v[0], v[1]))->SetHardwareValue(Seed(b, 10 + v[0], v[1]), 0);
            device.Add(MakeGlobalID(3, b, 0, 1))->SetHardwareValue(99, 0); // not part of a mix copy
        }
        device.SetCoreDevice(&core);
        // Filling the table and connecting the link must not show up in what the tests read from
        // the log.
        log.clear();
    }
    // The digits tell bus, input and parameter of a cross-point: Seed(1, 2, 5) = 125, so a number
    // pasted from the wrong place can be recognised. Bus values use 10 plus their page as the
    // input, as in Seed(0, 10, 3) = 103.
    static float Seed(uint32_t b, uint32_t i, uint32_t p) { return static_cast<float>(100 * b + 10 * i + p); }
    float At(uint32_t id) { return device.Find(id)->GetHardwareValue(); }
};
} // namespace

TEST(MixCopy, PasteWritesTheSnapshotInOneTransaction)
{
    CopyRig rig;
    // 255 stands for no copy being held.
    EXPECT_EQ(255ul, rig.device.GetCopyFromBus());
    rig.device.SetCopyFromBus(0);
    EXPECT_EQ(0ul, rig.device.GetCopyFromBus());
    EXPECT_TRUE(rig.log.empty()) << "copying sends nothing";

    // Later changes to the copied bus do not reach the paste.
    rig.device.Find(MakeGlobalID(2, 0, 1, 4))->SetHardwareValue(-1, 0);
    rig.device.CopyToBus(2);

    // The checks below index the second entry from the end, so a shorter log has to stop the test
    // here.
    ASSERT_GE(rig.log.size(), 3u);
    EXPECT_EQ("begin", rig.log.front());
    // The transaction is closed before the waiting commit, and both come after the last parameter.
    EXPECT_EQ("end", rig.log[rig.log.size() - 2]);
    EXPECT_EQ("commit-wait", rig.log.back());
    std::vector<std::string> expected;
    // Cross-points come first, input by input. Parameter 7 of input 2 does not exist in bus 0, so
    // the snapshot holds 0 for it, and that 0 is written to bus 2, which has the parameter.
    for (uint32_t i = 0; i < 3; ++i)
        for (uint32_t p = 1; p <= 7; ++p)
            expected.push_back(Send(2, 2, i, p, i == 2 && p == 7 ? 0 : CopyRig::Seed(0, i, p)));
    // The four bus values follow after all cross-points, in this order.
    for (auto const& v : {std::pair<uint32_t, uint32_t>{0, 2}, {0, 3}, {1, 1}, {1, 2}})
        expected.push_back(Send(3, 2, v.first, v.second, CopyRig::Seed(0, 10 + v.first, v.second)));
    EXPECT_EQ(expected, rig.device.Sends(true)) << "plain edits: no modifier flags, so no gangs";
    EXPECT_EQ(99.0f, rig.At(MakeGlobalID(3, 2, 0, 1)));
    EXPECT_EQ(CopyRig::Seed(1, 0, 1), rig.At(MakeGlobalID(2, 1, 0, 1))) << "other busses untouched";

    // The copy survives pastes; pasting into the copied bus rewrites the snapshot there.
    rig.log.clear();
    // Bus 0 still holds the -1 set above, so getting 14 back proves that the paste wrote the
    // snapshot and did not read the bus again.
    rig.device.CopyToBus(0);
    EXPECT_EQ(CopyRig::Seed(0, 1, 4), rig.At(MakeGlobalID(2, 0, 1, 4)));
    EXPECT_EQ(0ul, rig.device.GetCopyFromBus());
}

TEST(MixCopy, BusNumbersOutsideTheModelAndClearing)
{
    struct Case
    {
        const char* what;
        // A refused number leaves the former copy in place, while 255 drops it; the sequence {1,
        // 3} still holds bus 1, and {1, 255} holds nothing.
        std::vector<unsigned long> copies; // SetCopyFromBus calls, in order
        unsigned long pasteTo;
        unsigned long held; // GetCopyFromBus afterwards
        bool pasted;
    };
    const Case cases[] = {
        {"nothing held", {}, 1, 255, false},
        {"paste to 255", {0}, 255, 0, false},
        {"paste to the bus count", {0}, 3, 0, false},
        {"copy from the bus count keeps the former copy", {1, 3}, 2, 1, true},
        {"copy from 1000 keeps the former copy", {1, 1000}, 2, 1, true},
        {"255 clears the copy", {1, 255}, 2, 255, false},
        {"a bus out of range with nothing held", {7}, 2, 255, false},
    };
    for (Case const& c : cases)
    {
        CopyRig rig;
        for (unsigned long bus : c.copies)
            rig.device.SetCopyFromBus(bus);
        rig.device.CopyToBus(c.pasteTo);
        EXPECT_EQ(c.held, rig.device.GetCopyFromBus()) << c.what;
        // Copying sends nothing, so anything in the log must come from the paste.
        EXPECT_EQ(c.pasted, !rig.log.empty()) << c.what;
        if (c.pasted)
        {
            // Each row that pastes holds bus 1 and pastes into bus 2, and this check relies on
            // that: 125 has to arrive there. A new pasting row needs the same two busses.
            EXPECT_EQ(CopyRig::Seed(1, 2, 5), rig.At(MakeGlobalID(2, 2, 2, 5))) << c.what;
        }
    }
}

TEST(MixCopy, NonFiniteSnapshotNumbersAreNotPasted)
{
    CopyRig rig;
    // One cross-point gets NaN and one bus value infinity, so both parts of the snapshot are
    // covered.
    rig.device.Find(MakeGlobalID(2, 0, 0, 4))->SetHardwareValue(std::numeric_limits<float>::quiet_NaN(), 0);
    rig.device.Find(MakeGlobalID(3, 0, 0, 3))->SetHardwareValue(std::numeric_limits<float>::infinity(), 0);
    rig.device.SetCopyFromBus(0);
    rig.device.CopyToBus(1);
    // The targets keep their own numbers, 104 here and 203 for the bus value, while the next
    // parameter, 5, is pasted as usual: a bad number drops only itself, not the rest of the paste.
    EXPECT_EQ(CopyRig::Seed(1, 0, 4), rig.At(MakeGlobalID(2, 1, 0, 4)));
    EXPECT_EQ(CopyRig::Seed(1, 10, 3), rig.At(MakeGlobalID(3, 1, 0, 3)));
    EXPECT_EQ(CopyRig::Seed(0, 0, 5), rig.At(MakeGlobalID(2, 1, 0, 5)));
}

// A link that fails while pasting still sees its transaction closed.
class FailingCore : public StripCore
{
public:
    using StripCore::StripCore;
    void SetValueByParamID(unsigned long id, float value, unsigned long flags) override
    {
        // The send is logged before the exception, so the log shows exactly how far the paste got.
        StripCore::SetValueByParamID(id, value, flags);
        throw std::runtime_error("link failed");
    }
};

TEST(MixCopy, TransactionClosedWhenTheLinkThrows)
{
    CopyRig rig;
    // The failing link shares the rig's log, so its entries can be checked together with the rest.
    FailingCore failing(rig.log, Shape());
    rig.device.SetCopyFromBus(0);
    // The link is exchanged only after the copy was taken, and the log is cleared afterwards, so
    // only the paste is recorded.
    rig.device.SetCoreDevice(&failing);
    rig.log.clear();
    // The exception must reach the caller; closing the transaction does not swallow it.
    EXPECT_THROW(rig.device.CopyToBus(1), std::runtime_error);
    // The first send is cross-point parameter 1 of input 0, with Seed(0, 0, 1) = 1, and nothing
    // follows it but the closing "end". The "commit-wait" of a successful paste is absent.
    EXPECT_EQ((Log{"begin", "hw:" + Send(2, 1, 0, 1, 1), "end"}), rig.log);
}
