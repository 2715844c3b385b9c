// Received parameters applied to the model: stored and shown when they differ, rows applied to
// indices 0 to n-1, and the client told about pans, bus assignments, one-byte flags, the scope
// return pair and the effects count.
#include "ProtocolRig.h"

#include "links/ParamHandler.h"
#include "model/DeviceFXReference.h"
#include "model/ParamID.h"
#include "model/ParamIDKarvomk3Converter.h"
#include "model/UIControl.h"
#include "model/Value.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// Attached to a value, it counts how often that value is shown, which lets a test tell a stored
// change from one skipped as equal.
struct CountingControl : UIControl
{
    int shown = 0;
    void SetValue(Value*, float) override { ++shown; }
};

// Turns each client call into a line of text in order of arrival, so a test can compare the whole
// sequence, including calls that should not be there.
struct RecordingClient : ParamHandlerClient
{
    std::vector<std::string> calls;
    // Both numbers are always passed on; a format with one conversion simply ignores the second.
    void Add(char const* f, unsigned long a, unsigned long b = 0)
    {
        char text[64];
        std::snprintf(text, sizeof text, f, a, b);
        calls.emplace_back(text);
    }
    void UpdateDisplayedPan(unsigned long input, unsigned long bus) override
    {
        Add("pan %lu %lu", input, bus);
    }
    void SetVardexBusAssignment(unsigned long bus, unsigned long v) override
    {
        Add("assign %lu %lu", bus, v);
    }
    void AddParamHandlerNotification(unsigned long flags) override { Add("flags %lu", flags); }
    void UpdateEffectsCount(unsigned char v, float count) override
    {
        // The count is written in tenths to keep one decimal in an integer: 2.0 becomes 20.
        Add("effects %lu %lu", v, static_cast<unsigned long>(count * 10));
    }
    // Written in hexadecimal, so 0x00030002 reads as 30002 with its two halves visible.
    void ScopeReturnPairChanged(unsigned long v) override { Add("scope %lX", v); }
};

// Four-byte parameters travel as the raw bits of a float. Copying the bytes avoids a numeric
// conversion: 0.5 becomes 0x3F000000, not 0.
uint32_t Bits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// The declaration order matters: the converter is built on the model, and the handler on the
// client and the converter.
struct Handler : ::testing::Test
{
    DeviceFXReference model{DeviceInfo()};
    ParamIDKarvomk3Converter converter{&model};
    RecordingClient client;
    ParamHandler handler{&client, &converter};
    CountingControl control;

    Value* Watch(Value* v)
    {
        v->SetUIControl(&control);
        return v;
    }
};
} // namespace

TEST_F(Handler, OneByteEqualValueIsNotSetButStillNotified)
{
    Value* mute = Watch(model.GetBusInputChannelValueByName(1, 3, 2));
    mute->SetHardwareValue(3.0f, 0);
    // Setting the starting value may itself count as a showing, so the counter is cleared before
    // the message under test.
    control.shown = 0;
    // This address leads to input 3 on bus 1: the second number is the input plus 2 and the last
    // is the bus. The value equals the stored 3, so nothing is shown, yet the client still gets
    // its flags.
    handler.SetOneByteParam(MakeParamAddress(2, 5, 0, 1), 3);
    EXPECT_EQ(0, control.shown);
    EXPECT_EQ((std::vector<std::string>{"flags 0"}), client.calls);
    handler.SetOneByteParam(MakeParamAddress(2, 5, 0, 1), 1);
    EXPECT_EQ(1.0f, mute->GetHardwareValue());
    // At least one showing is required, not exactly one, so a value may be shown more than once
    // per change.
    EXPECT_GE(control.shown, 1);
}

TEST_F(Handler, FourByteValueIsSetAndShown)
{
    Value* trim = Watch(model.GetInputChannelValueByName(3, 0, 2));
    trim->SetHardwareValue(0.25f, 0);
    control.shown = 0;
    handler.SetFourByteParam(MakeParamAddress(1, 0, 2, 3), Bits(0.5f));
    EXPECT_EQ(0.5f, trim->GetHardwareValue());
    EXPECT_GE(control.shown, 1);
    EXPECT_TRUE(client.calls.empty()) << "no notification for four-byte parameters";
    control.shown = 0;
    handler.SetFourByteParam(MakeParamAddress(1, 0, 2, 3), Bits(0.5f));
    EXPECT_EQ(0, control.shown) << "equal: not broadcast";
}

TEST_F(Handler, RowsUseIndicesFromZeroWhateverTheFirstIndex)
{
    const unsigned char values[] = {1, 0};
    model.GetInputChannelValueByName(5, 0, 6)->SetHardwareValue(0.0f, 0);
    // The address names index 5, but the two values go to inputs 0 and 1. Input 5 was set to 0
    // beforehand to show that it stays untouched.
    handler.SetOneByteParamRow(MakeParamAddress(1, 0, 0, 5), 2, values);
    EXPECT_EQ(1.0f, model.GetInputChannelValueByName(0, 0, 6)->GetHardwareValue());
    EXPECT_EQ(0.0f, model.GetInputChannelValueByName(1, 0, 6)->GetHardwareValue());
    EXPECT_EQ(0.0f, model.GetInputChannelValueByName(5, 0, 6)->GetHardwareValue());
    EXPECT_EQ((std::vector<std::string>{"flags 0", "flags 0"}), client.calls);

    const unsigned long faders[] = {Bits(-6.0f), Bits(-12.0f)};
    // The starting index 9 is ignored here too. The row's second value lands on output 2, not 1,
    // so for this parameter one step in the row is two outputs.
    handler.SetFourByteParamRow(MakeParamAddress(3, 12, 4, 9), 2, faders);
    EXPECT_EQ(-6.0f, model.GetOutputChannelValueByName(0, 0, 11)->GetHardwareValue());
    EXPECT_EQ(-12.0f, model.GetOutputChannelValueByName(2, 0, 11)->GetHardwareValue());
    // An empty row; the call only has to return.
    handler.SetFourByteParamRow(MakeParamAddress(3, 12, 4, 0), 0, faders);
}

TEST_F(Handler, ClientNotifications)
{
    const struct
    {
        const char* name;
        std::function<void(ParamHandler&)> message;
        // The exact calls expected, in order. One-byte messages end with a flags call, even for an
        // unknown address, while four-byte ones never send flags.
        std::vector<std::string> calls;
    } cases[] = {
        {"pan of input 3 on bus 1",
         [](auto& h) { h.SetFourByteParam(MakeParamAddress(2, 5, 2, 1), Bits(10.0f)); },
         {"pan 3 1"}},
        {"balance/width preference (one byte)",
         [](auto& h) { h.SetOneByteParam(MakeParamAddress(2, 2, 4, 0), 1); },
         {"pan 0 0", "flags 4"}},
        {"bus assignment",
         [](auto& h) { h.SetOneByteParam(MakeParamAddress(2, 0, 0, 6), 3); },
         {"assign 6 3", "flags 1"}},
        {"stereo pair", [](auto& h) { h.SetOneByteParam(MakeParamAddress(1, 0, 1, 2), 1); }, {"flags 2"}},
        {"scope return pair",
         [](auto& h) { h.SetFourByteParam(MakeParamAddress(0, 0, 7, 0), 0x00030002); },
         {"scope 30002"}},
        {"unknown address, one byte", [](auto& h) { h.SetOneByteParam(0x07000000, 1); }, {"flags 0"}},
        {"unknown address, four bytes", [](auto& h) { h.SetFourByteParam(0x07000000, 1); }, {}},
        {"effects count", [](auto& h) { h.SetEffectsCount(2.0f, 7); }, {"effects 7 20"}},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The model is shared by all cases, but the record starts empty for each.
        client.calls.clear();
        c.message(handler);
        EXPECT_EQ(c.calls, client.calls);
    }
}

TEST_F(Handler, WithoutClientValuesAreStillStored)
{
    // With no client the notifications have nowhere to go, including those for the scope pair and
    // the effects count, and the bus assignment must still reach the model.
    ParamHandler alone(nullptr, &converter);
    alone.SetFourByteParam(MakeParamAddress(0, 0, 7, 0), 1);
    alone.SetEffectsCount(1.0f, 1);
    alone.SetOneByteParam(MakeParamAddress(2, 0, 0, 2), 4);
    EXPECT_EQ(4.0f, model.GetMixBusValueByName(2, 0, 1)->GetHardwareValue());
    // With no converter an address can't be turned into a value, and the client hears nothing, not
    // even the flags an unknown address would give.
    ParamHandler nothing(&client, nullptr);
    nothing.SetOneByteParam(MakeParamAddress(2, 0, 0, 2), 5);
    EXPECT_TRUE(client.calls.empty());
}

TEST_F(Handler, ThroughTheParserAndTheSendAllHook)
{
    int requests = 0;
    handler.SetSendAllRequestHook([&requests] { ++requests; });
    VardexParamMsgParser parser(&handler);
    // Three messages back to back: 'i' with the value 1 and a four-byte address, 'a' as the
    // request to send everything, and '#' with a little-endian float 1.0 and the number 5. They
    // show up below as the assignment, the single request and "effects 5 10".
    const Bytes stream{'i', 1, 2, 0, 0, 2, 'a', '#', 0, 0, 0x80, 0x3F, 5};
    EXPECT_TRUE(parser.Parse(stream.data(), static_cast<int>(stream.size())));
    EXPECT_EQ(1.0f, model.GetMixBusValueByName(2, 0, 1)->GetHardwareValue());
    EXPECT_EQ(1, requests);
    EXPECT_EQ((std::vector<std::string>{"assign 2 1", "flags 1", "effects 5 10"}), client.calls);
}
