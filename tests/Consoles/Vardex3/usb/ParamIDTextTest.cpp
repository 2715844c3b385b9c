// The readable text of parameter identifiers: names of sections, pages and parameters, numbers
// where the page byte is not a page, and "NOTFOUND" for every code without a name.
#include "usb/ParamIDText.h"

#include <gtest/gtest.h>

#include <string>

// Feeds packed identifiers to the printer and compares the whole text, then calls the printers for
// table, page and parameter one by one. The same page or parameter number can have a name in one
// section and none in another, so the cases repeat numbers across sections.
TEST(ParamIDText, NamesEachLevelOrNotFound)
{
    const struct
    {
        // Four bytes, from the top: section, index, page, parameter. 0x02030405 is section 2,
        // index 3, page 4, parameter 5. The index is printed in decimal, so 0xFF gives 255.
        unsigned long id;
        const char* text;
    } cases[] = {
        {0x01000A02, "kInputProperty 0 kComp kCompThresh"},
        {0x02030405, "kBusInputProperty 3 4 kInputBalance"},
        {0x06000005, "kDeviceProperty 0 0 kSampleRate"},
        {0x06000006, "kDeviceProperty 0 0 NOTFOUND"},
        {0x04000D02, "kOutputProperty 0 kMaster kTalkbackOutput"},
        {0x01000D01, "kInputProperty 0 NOTFOUND NOTFOUND"},
        {0x0A000000, "NOTFOUND 0 NOTFOUND NOTFOUND"},
        {0x09000000, "kHostOutputProperty 0 NOTFOUND NOTFOUND"},
        {0x0100001D, "kInputProperty 0 kInput kInputClipIndicator"},
        {0x01000005, "kInputProperty 0 kInput kInputP4M10Level"},
        {0x0100000E, "kInputProperty 0 kInput NOTFOUND"},
        {0x0400000A, "kOutputProperty 0 kOutput NOTFOUND"},
        {0x04000C01, "kOutputProperty 0 kRevSendReturn kReverbSend"},
        {0x01000C03, "kInputProperty 0 kRevSend kReverbSendPan"},
        {0x03070102, "kBusProperty 7 kRevSendReturn kReverbReturn"},
        {0x03000009, "kBusProperty 0 kMix kBusNameDefault"},
        {0x03000200, "kBusProperty 0 NOTFOUND NOTFOUND"},
        {0x05000A1C, "kTalkbackProperty 0 10 kTalkbackLink"},
        {0x0600001A, "kDeviceProperty 0 0 kTalkbackEnable"},
        {0x06000020, "kDeviceProperty 0 0 kPerforceChangelist"},
        {0x06000021, "kDeviceProperty 0 0 NOTFOUND"},
        {0x0700000C, "kReverbProperty 0 kAlgo kReverbHiMult"},
        {0x07000101, "kReverbProperty 0 NOTFOUND NOTFOUND"},
        {0x08030001, "kHostInputProperty 3 kHostInput kHostInputAssign"},
        {0x04FF0605, "kOutputProperty 255 kEQ_HMF kEQType"},
        {0x01000B05, "kInputProperty 0 kLeveler kLevelerGRLevel"},
        {0x01000A0C, "kInputProperty 0 kComp NOTFOUND"},
        {0x01000901, "kInputProperty 0 kDynamics kDynamicsEnable"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(c.text, PrintGlobalIDToUString(c.id).utf8_str()) << std::hex << c.id;
    EXPECT_EQ("NOTFOUND", PrintTable(0).utf8_str());
    // In section 2 the page is printed as a plain number, whereas page 13 of section 1 below is an
    // unknown name.
    EXPECT_EQ("12", PrintPage(2, 12).utf8_str());
    EXPECT_EQ("kEQ_LPF", PrintPage(4, 8).utf8_str());
    EXPECT_EQ("NOTFOUND", PrintPage(1, 13).utf8_str());
    // The arguments are section, page and parameter. Parameter 13 has a name here in section 4,
    // while the table has 12 on the same page of section 1 as NOTFOUND.
    EXPECT_EQ("kCompGainReduction", PrintParam(4, 10, 13).utf8_str());
}
