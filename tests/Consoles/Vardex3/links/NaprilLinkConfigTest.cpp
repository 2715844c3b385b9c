// Configurations from the configurations file loaded on the Napril link, and numbers no band
// takes sent to it: nothing overflows, a number no setting takes is passed over with a message
// naming it, and the rest of the configuration still loads.
#include "NaprilLinkRig.h"

#include "ConfigFileRig.h"
#include "model/ParamID.h"

#include <cstdlib>

using namespace NaprilParam;

namespace
{
using NaprilConfigLoad = NaprilLinkRig;

// Input 0's low-mid band type as `eqType` (the text of the file), then settings that load after
// it: input 0's mid band gain, input 1's trim and mix 0's fader.
std::string Sections(std::string const& eqType)
{
    return "<XSET name=\"Input\"><XSET name=\"0\">" + PageXML("PageEQLMF", "EQType", eqType) +
           PageXML("PageEQMF", "EQGain", "5") + "</XSET><XSET name=\"1\">" +
           PageXML("PageInput", "Trim", "10") + "</XSET></XSET><XSET name=\"Bus\"><XSET name=\"0\">" +
           PageXML("PageMix", "BusFader", "0.5") + "</XSET></XSET>\n";
}

TEST_F(NaprilConfigLoad, NumbersNoBandTakesArePassedOverWithAMessageAndTheRestLoads)
{
    const struct Case
    {
        const char* stored;
        bool applied;
    } cases[] = {
        {.stored = "2147483648", .applied = false},  // 2^31: once overflowed the link's order
        {.stored = "4294967296", .applied = false},  // 2^32
        {.stored = "-2147483649", .applied = false}, // below any int
        {.stored = "16777216", .applied = false},    // 2^24, the first number no setting takes
        {.stored = "1e300", .applied = false},       // beyond a float
        {.stored = "nan", .applied = false},
        {.stored = "-inf", .applied = false},
        {.stored = "16777215", .applied = true}, // huge for a band type, but a number the links bring into
                                                 // range
        {.stored = "-1000", .applied = true},
        {.stored = "2", .applied = true},
    };
    ConfigFileRig store;
    SimNapril::Unit& unit = BuildOn("napril2");
    ConfigManager manager(fModel.get(), nullptr);
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.stored);
        store.fNotices.clear();
        Edit(kSectionInput, 0, kPageEQLMF, kEQType, 1.0f);
        Edit(kSectionInput, 0, kPageEQMF, kEQGain, 0.0f);
        Edit(kSectionInput, 1, 0, kInputTrim, 0.0f);
        Edit(kSectionMixBus, 0, 0, kBusFader, 1.0f);
        fLink->CommitChanges(true);
        unit.ClearLog();
        store.WriteFile("Hostile", Sections(c.stored));

        ASSERT_TRUE(ConfigFileRig::LoadTheOnlyConfiguration(manager));
        const float type = Hw(kSectionInput, 0, kPageEQLMF, kEQType);
        if (c.applied)
        {
            EXPECT_EQ(type, static_cast<float>(std::strtod(c.stored, nullptr)));
            EXPECT_TRUE(store.fNotices.empty()) << store.fNotices.front();
        }
        else
        {
            EXPECT_EQ(type, 1.0f) << "the band keeps its type";
            ASSERT_EQ(store.fNotices.size(), 1u);
            EXPECT_NE(store.fNotices[0].find("\"Hostile\""), std::string::npos) << store.fNotices[0];
            EXPECT_NE(store.fNotices[0].find("\"EQType\" of PageEQLMF (input 0)"), std::string::npos)
                << store.fNotices[0];
        }
        EXPECT_EQ(Hw(kSectionInput, 0, kPageEQMF, kEQGain), 5.0f);
        EXPECT_EQ(Hw(kSectionInput, 1, 0, kInputTrim), 10.0f);
        EXPECT_EQ(Hw(kSectionMixBus, 0, 0, kBusFader), 0.5f);
        EXPECT_GT(Writes(unit), 0u) << "the load reached the interface";
    }
}

using NaprilBandTypes = NaprilLinkRig;

// Controls, control surfaces and OSC clients reach the link without the configurations' check:
// a band type of any size is brought into the register model's range, never overflowing. A pass
// filter's type beyond its steepest is the steepest (type 5).
TEST_F(NaprilBandTypes, AnyTypeNumberReachesTheRegistersWithoutOverflow)
{
    const float huge[] = {2147483648.0f, 2147483520.0f, 4294967296.0f, -2147483648.0f, -3e9f, 1e30f, -1e30f};
    for (const char* name : {"napril1", "napril2"})
    {
        SCOPED_TRACE(name);
        SimNapril::Unit& unit = BuildOn(name);
        for (unsigned long section : {kSectionInput, kSectionOutput})
        {
            for (unsigned long page = kPageEQHPF; page <= kPageEQLPF; ++page)
            {
                SCOPED_TRACE(testing::Message() << "section " << section << " page " << page);
                if (V(section, 0, page, kEQType) == nullptr)
                    continue;
                Edit(section, 0, page, kEQBandEnabled, 1.0f);
                auto writesFor = [&](float type)
                {
                    Edit(section, 0, page, kEQType, 0.0f);
                    fLink->CommitChanges(true);
                    unit.ClearLog();
                    Edit(section, 0, page, kEQType, type);
                    fLink->CommitChanges(true);
                    return Written(unit);
                };
                const RegPairs steepest = writesFor(5.0f);
                for (float type : huge)
                {
                    SCOPED_TRACE(type);
                    const RegPairs written = writesFor(type);
                    EXPECT_FALSE(written.empty());
                    if ((page == kPageEQHPF || page == kPageEQLPF) && type > 0)
                    {
                        EXPECT_EQ(written, steepest);
                    }
                }
            }
        }
    }
}
} // namespace
