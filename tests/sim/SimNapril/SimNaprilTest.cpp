// The simulated Napril interface through the user-side calls, as a program meets it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "IOKit/IOKitLib.h"
#include "SimNapril/SimNapril.h"
#include "SimNapril/SimNaprilMixer.h"

using namespace SimNapril;

namespace
{
Profile Model(const char* name)
{
    Profile p;
    EXPECT_TRUE(ProfileFor(name, p)) << name;
    return p;
}

std::vector<io_service_t> Services()
{
    std::vector<io_service_t> found;
    io_iterator_t it = IO_OBJECT_NULL;
    if (IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(kServiceClass), &it) !=
        kIOReturnSuccess)
        return found;
    while (io_object_t o = IOIteratorNext(it))
        found.push_back(o);
    IOObjectRelease(it);
    return found;
}

class SimNaprilConnection : public ::testing::Test
{
protected:
    void SetUp() override { Plug("napril2"); }
    void TearDown() override
    {
        if (fConnect)
            IOServiceClose(fConnect);
        fUnit.reset();
    }
    void Plug(const char* model)
    {
        if (fConnect)
            IOServiceClose(fConnect);
        fConnect = IO_OBJECT_NULL;
        fUnit.reset();
        fUnit = Unit::Plug(Model(model));
        ASSERT_TRUE(fUnit);
        std::vector<io_service_t> s = Services();
        ASSERT_EQ(s.size(), 1u);
        ASSERT_EQ(IOServiceOpen(s[0], mach_task_self(), kConnectionType, &fConnect), kIOReturnSuccess);
        for (io_service_t o : s)
            IOObjectRelease(o);
    }
    template <class In, class Out> kern_return_t Call(uint32_t selector, In in, Out& out)
    {
        size_t size = sizeof out;
        return IOConnectCallStructMethod(fConnect, selector, &in, sizeof in, &out, &size);
    }
    uint32_t Write(uint32_t address, uint32_t value)
    {
        StatusOut o{};
        EXPECT_EQ(Call(kWriteQuadlet, WriteQuadletIn{address, value}, o), kIOReturnSuccess);
        return o.status;
    }
    ReadQuadletOut Read(uint32_t address)
    {
        ReadQuadletOut o{};
        EXPECT_EQ(Call(kReadQuadlet, ReadQuadletIn{address}, o), kIOReturnSuccess);
        return o;
    }
    uint32_t WriteBlock(uint32_t address, uint32_t step, std::vector<uint32_t> words)
    {
        WriteBlockIn in{address, step, static_cast<uint32_t>(words.size()), {}};
        std::memcpy(in.data, words.data(), std::min<size_t>(words.size(), 8) * 4);
        StatusOut o{};
        EXPECT_EQ(Call(kWriteQuadletBlock, in, o), kIOReturnSuccess);
        return o.status;
    }

    std::unique_ptr<Unit> fUnit;
    io_connect_t fConnect = IO_OBJECT_NULL;
};
} // namespace

TEST(SimNapril, ModelsByNameAndCRC)
{
    Profile p;
    EXPECT_TRUE(ProfileFor("NAPRIL1", p));
    EXPECT_EQ(p.deviceKind, 15u);
    EXPECT_FALSE(p.presetCRC);
    EXPECT_TRUE(ProfileFor("napril2", p));
    EXPECT_EQ(p.deviceKind, 21u);
    EXPECT_TRUE(p.presetCRC);
    EXPECT_FALSE(ProfileFor("napril3", p));
    EXPECT_EQ(ModelList(), "napril1, napril2");
    // CRC-16/XMODEM of the big-endian bytes of the pairs.
    EXPECT_EQ(PresetCRC({}), 0);
    EXPECT_EQ(PresetCRC({0x31323334, 0x35363738}), 0x9015); // "12345678"
}

TEST(SimNapril, ServicesComeAndGo)
{
    EXPECT_TRUE(Services().empty());
    {
        std::unique_ptr<Unit> a = Unit::Plug(Model("napril1"));
        std::unique_ptr<Unit> b = Unit::Plug(Model("napril2"));
        ASSERT_TRUE(a && b);
        std::vector<io_service_t> s = Services();
        EXPECT_EQ(s.size(), 2u);
        for (io_service_t o : s)
        {
            io_name_t name;
            ASSERT_EQ(IOObjectGetClass(o, name), kIOReturnSuccess);
            EXPECT_STREQ(name, kServiceClass);
            IOObjectRelease(o);
        }
        a->Unplug();
        a->Unplug(); // twice is harmless
        s = Services();
        EXPECT_EQ(s.size(), 1u);
        for (io_service_t o : s)
            IOObjectRelease(o);
    }
    EXPECT_TRUE(Services().empty());
}

TEST(SimNapril, OpensOnlyItsConnectionType)
{
    std::unique_ptr<Unit> u = Unit::Plug(Model("napril1"));
    std::vector<io_service_t> s = Services();
    ASSERT_EQ(s.size(), 1u);
    io_connect_t c = IO_OBJECT_NULL;
    EXPECT_NE(IOServiceOpen(s[0], mach_task_self(), 0x50495543 /* 'PIUC' */, &c), kIOReturnSuccess);
    u->RefuseOpens(true);
    EXPECT_NE(IOServiceOpen(s[0], mach_task_self(), kConnectionType, &c), kIOReturnSuccess);
    u->RefuseOpens(false);
    ASSERT_EQ(IOServiceOpen(s[0], mach_task_self(), kConnectionType, &c), kIOReturnSuccess);
    EXPECT_EQ(u->OpenConnections(), 1u);
    // After an unplug the connection answers nothing.
    u->Unplug();
    ReadQuadletIn in{0};
    ReadQuadletOut out{};
    size_t size = sizeof out;
    EXPECT_NE(IOConnectCallStructMethod(c, kReadQuadlet, &in, sizeof in, &out, &size), kIOReturnSuccess);
    IOServiceClose(c);
    IOObjectRelease(s[0]);
}

TEST_F(SimNaprilConnection, MethodsCheckTheirRecordSizes)
{
    uint8_t in[64] = {}, out[64] = {};
    const struct
    {
        uint32_t selector;
        size_t in, out;
    } sizes[] = {{0, 4, 8}, {1, 8, 4}, {2, 16, 36}, {3, 44, 4}, {5, 4, 8}};
    for (const auto& s : sizes)
    {
        SCOPED_TRACE(s.selector);
        size_t o = s.out;
        EXPECT_EQ(IOConnectCallStructMethod(fConnect, s.selector, in, s.in, out, &o), kIOReturnSuccess);
        o = s.out;
        EXPECT_NE(IOConnectCallStructMethod(fConnect, s.selector, in, s.in - 1, out, &o), kIOReturnSuccess);
        o = s.out + 4;
        EXPECT_NE(IOConnectCallStructMethod(fConnect, s.selector, in, s.in, out, &o), kIOReturnSuccess);
    }
    size_t o = 8;
    EXPECT_EQ(IOConnectCallStructMethod(fConnect, 4, in, 4, out, &o), kIOReturnUnsupported);
}

TEST_F(SimNaprilConnection, AddressSpace)
{
    const Profile& p = fUnit->GetProfile();
    const struct Case
    {
        const char* name;
        uint32_t address;
        uint32_t writeStatus;
        uint32_t readStatus;
    } cases[] = {
        {"firmware version", 0x0, kStatusReadOnly, kStatusOK},
        {"serial number", 0x4, kStatusReadOnly, kStatusOK},
        {"preset control word", 0x8, kStatusOK, kStatusOK},
        {"standalone mode", 0xB20, kStatusOK, kStatusOK},
        {"last control quadlet", 0xFFC, kStatusOK, kStatusOK},
        {"unaligned control", 0xB21, kStatusBadAddress, kStatusBadAddress},
        {"above control", 0x1000, kStatusBadAddress, kStatusBadAddress},
        {"first preset quadlet", 0x10000000, kStatusOK, kStatusOK},
        {"last preset value", 0x10000000 + 8 * 692 + 4, kStatusOK, kStatusOK},
        {"beyond the preset area", 0x10000000 + 8 * 693, kStatusBadAddress, kStatusBadAddress},
        {"blob word 999", 0x30000F9C, kStatusOK, kStatusOK},
        {"blob word 1000", 0x30000FA0, kStatusBadAddress, kStatusBadAddress},
        {"firmware window start", 0x50000000, kStatusOK, kStatusOK},
        {"firmware window end", 0x5000FFFC, kStatusOK, kStatusOK},
        {"beyond the firmware window", 0x50010000, kStatusBadAddress, kStatusBadAddress},
        {"DSP register", 0xF0000123, kStatusOK, kStatusOK},
        {"meter", 0xF0C00011, kStatusReadOnly, kStatusOK},
        {"nowhere", 0x20000000, kStatusBadAddress, kStatusBadAddress},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Write(c.address, 0x1234), c.writeStatus);
        ReadQuadletOut r = Read(c.address);
        EXPECT_EQ(r.status, c.readStatus);
        if (c.writeStatus == kStatusOK)
        {
            EXPECT_EQ(r.value, 0x1234u);
        }
    }
    EXPECT_EQ(Read(0x0).value, p.firmwareVersion);
    EXPECT_EQ(Read(0x4).value, p.serialNumber);

    GetPropertyOut prop{};
    ASSERT_EQ(Call(kGetProperty, GetPropertyIn{2}, prop), kIOReturnSuccess);
    EXPECT_EQ(prop.status, 0u);
    EXPECT_EQ(prop.value, p.driverVersion);
    ASSERT_EQ(Call(kGetProperty, GetPropertyIn{3}, prop), kIOReturnSuccess);
    EXPECT_EQ(prop.value, p.buildNumber);
    ASSERT_EQ(Call(kGetProperty, GetPropertyIn{7}, prop), kIOReturnSuccess);
    EXPECT_EQ(prop.status, kStatusBadProperty);
}

TEST_F(SimNaprilConnection, BlocksStepByRegisterInTheDSPAndByQuadletElsewhere)
{
    EXPECT_EQ(WriteBlock(0xF0000010, 2, {1, 2, 3}), kStatusOK);
    EXPECT_EQ(fUnit->Peek(0xF0000010), 1u);
    EXPECT_EQ(fUnit->Peek(0xF0000012), 2u);
    EXPECT_EQ(fUnit->Peek(0xF0000014), 3u);
    EXPECT_EQ(WriteBlock(0x30000000, 1, {7, 8}), kStatusOK);
    EXPECT_EQ(fUnit->Peek(0x30000004), 8u);

    ReadBlockOut o{};
    ASSERT_EQ(Call(kReadQuadletBlock, ReadBlockIn{0, 0xF0000010, 2, 3}, o), kIOReturnSuccess);
    EXPECT_EQ(o.status, kStatusOK);
    EXPECT_EQ(o.data[0], 1u);
    EXPECT_EQ(o.data[2], 3u);
    EXPECT_EQ(o.data[3], 0u);

    // A run that leaves its space, a bad count or step: refused, nothing written.
    EXPECT_EQ(WriteBlock(0x30000F98, 1, {5, 6, 7}), kStatusBadAddress);
    EXPECT_EQ(fUnit->Peek(0x30000F98), 0u);
    EXPECT_EQ(WriteBlock(0xF0000020, 0, {5}), kStatusBadArgument);
    WriteBlockIn nine{0xF0000020, 1, 9, {}};
    StatusOut s{};
    ASSERT_EQ(Call(kWriteQuadletBlock, nine, s), kIOReturnSuccess);
    EXPECT_EQ(s.status, kStatusBadArgument);
    EXPECT_EQ(WriteBlock(0x4, 1, {5}), kStatusReadOnly);
    EXPECT_TRUE(fUnit->DSPRegisters().size() == 3u);
}

TEST_F(SimNaprilConnection, PackedMeterRead)
{
    const uint32_t base = 0xF0000400 | kMeterBit;
    for (uint32_t j = 0; j < 16; ++j)
        fUnit->Poke(base + 4 * j, (0x1000u + j) << 16 | 0xFFFF);
    ReadBlockOut o{};
    ASSERT_EQ(Call(kReadQuadletBlock, ReadBlockIn{kPackedMeterRead, base, 4, 8}, o), kIOReturnSuccess);
    EXPECT_EQ(o.status, kStatusOK);
    EXPECT_EQ(o.data[0], 0x10001001u);
    EXPECT_EQ(o.data[7], 0x100E100Fu);
    for (const ReadBlockIn bad :
         {ReadBlockIn{kPackedMeterRead, base, 4, 7}, ReadBlockIn{kPackedMeterRead, base, 1, 8},
          ReadBlockIn{kPackedMeterRead, 0xF0000400, 4, 8}, ReadBlockIn{2, base, 4, 8}})
    {
        ASSERT_EQ(Call(kReadQuadletBlock, bad, o), kIOReturnSuccess);
        EXPECT_EQ(o.status, kStatusBadArgument);
    }
}

TEST_F(SimNaprilConnection, FlashSurvivesAPowerCycleAndAValidPresetIsReplayed)
{
    // Two commands: a DSP register and the standalone control quadlet.
    const std::vector<uint32_t> pairs = {0xF0000100, 0x11, 0xB20, 1};
    EXPECT_EQ(WriteBlock(0x10000000, 1, pairs), kStatusOK);
    EXPECT_EQ(Write(0x30000010, 0xABCD), kStatusOK);
    EXPECT_EQ(Write(0xF0000200, 5), kStatusOK);
    const uint32_t crc = PresetCRC(pairs);
    const struct Case
    {
        const char* name;
        const char* model;
        uint32_t control;
        size_t replayed;
    } cases[] = {
        {"second model, matching CRC", "napril2", crc << 16 | 16, 2},
        {"second model, wrong CRC", "napril2", (crc ^ 1) << 16 | 16, 0},
        {"second model, cleared", "napril2", 0, 0},
        {"first model ignores the CRC half", "napril1", 0x0000 << 16 | 16, 2},
        {"length not whole commands", "napril1", 12, 0},
        {"length beyond the area", "napril1", 694 * 8, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Plug(c.model);
        EXPECT_EQ(WriteBlock(0x10000000, 1, pairs), kStatusOK);
        EXPECT_EQ(Write(0x30000010, 0xABCD), kStatusOK);
        EXPECT_EQ(Write(0xF0000200, 5), kStatusOK);
        EXPECT_EQ(Write(0x8, c.control), kStatusOK);
        EXPECT_EQ(fUnit->PowerCycle(), c.replayed);
        EXPECT_EQ(Read(0x30000010).value, 0xABCDu); // flash stays
        EXPECT_EQ(Read(0x8).value, c.control);      // so does the control word
        EXPECT_EQ(Read(0xF0000200).value, 0u);      // registers are lost
        EXPECT_EQ(Read(0xF0000100).value, c.replayed ? 0x11u : 0u);
        EXPECT_EQ(Read(0xB20).value, c.replayed ? 1u : 0u);
    }
}

TEST_F(SimNaprilConnection, InjectedFaultsAndTheLog)
{
    fUnit->InjectFault(kReadQuadlet, Fault::kBadStatus);
    fUnit->InjectFault(kWriteQuadlet, Fault::kKernelError, 2);
    ReadQuadletOut r = Read(0x4);
    EXPECT_EQ(r.status, kStatusInjected);
    EXPECT_EQ(r.value, 0xDEADBEEFu);
    StatusOut s{};
    EXPECT_NE(Call(kWriteQuadlet, WriteQuadletIn{0xF0000001, 9}, s), kIOReturnSuccess);
    EXPECT_NE(Call(kWriteQuadlet, WriteQuadletIn{0xF0000001, 9}, s), kIOReturnSuccess);
    EXPECT_EQ(Write(0xF0000001, 9), kStatusOK); // the faults are used up
    EXPECT_EQ(Read(0x4).value, fUnit->GetProfile().serialNumber);

    const std::vector<Transfer> log = fUnit->Log();
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0].selector, kReadQuadlet);
    EXPECT_EQ(log[0].status, kStatusInjected);
    EXPECT_EQ(log[1].selector, kWriteQuadlet);
    EXPECT_NE(log[1].result, 0);
    EXPECT_EQ(log[3].address, 0xF0000001u);
    EXPECT_EQ(log[3].data, std::vector<uint32_t>{9});
    EXPECT_EQ(log[3].result, 0);
    EXPECT_EQ(fUnit->Peek(0xF0000001), 9u);
    fUnit->ClearLog();
    EXPECT_TRUE(fUnit->Log().empty());
}

TEST_F(SimNaprilConnection, NotificationsReachTheRegisteredPort)
{
    IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
    ASSERT_NE(port, nullptr);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port),
                       kCFRunLoopDefaultMode);
    std::vector<std::vector<uint8_t>> got;
    IONotificationPortSetMessageCallback(
        port,
        [](void* refcon, const void* m, size_t size)
        {
            auto* b = static_cast<const uint8_t*>(m);
            static_cast<std::vector<std::vector<uint8_t>>*>(refcon)->emplace_back(b, b + size);
        },
        &got);
    EXPECT_EQ(fUnit->SendNotification(1, 2), 0u); // no port yet
    ASSERT_EQ(IOConnectSetNotificationPort(fConnect, 0, IONotificationPortGetMachPort(port), 0),
              kIOReturnSuccess);
    EXPECT_EQ(fUnit->SendNotification(0x77, 0x1234), 1u);
    EXPECT_EQ(fUnit->SendNotificationBody({1, 2, 3, 4}), 1u);
    for (int i = 0; i < 100 && got.size() < 2; ++i)
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, true);
    ASSERT_EQ(got.size(), 2u) << "waited 10 s for two driver messages";
    ASSERT_EQ(got[0].size(), 32u);
    uint32_t words[8];
    std::memcpy(words, got[0].data(), 32);
    EXPECT_EQ(words[6], 0x77u);
    EXPECT_EQ(words[7], 0x1234u);
    EXPECT_EQ(got[1].size(), 28u);
    IONotificationPortDestroy(port);
}

TEST_F(SimNaprilConnection, TheLogNamesEachCallsConnectionAndSlowCallsStillAnswer)
{
    std::vector<io_service_t> s = Services();
    ASSERT_EQ(s.size(), 1u);
    io_connect_t second = IO_OBJECT_NULL;
    ASSERT_EQ(IOServiceOpen(s[0], mach_task_self(), kConnectionType, &second), kIOReturnSuccess);
    for (io_service_t o : s)
        IOObjectRelease(o);
    fUnit->SetCallDelay(200);
    EXPECT_EQ(Write(0xF0000002, 5), kStatusOK);
    ReadQuadletOut r{};
    size_t size = sizeof r;
    const ReadQuadletIn in{0xF0000002};
    EXPECT_EQ(IOConnectCallStructMethod(second, kReadQuadlet, &in, sizeof in, &r, &size), kIOReturnSuccess);
    EXPECT_EQ(r.value, 5u);
    fUnit->SetCallDelay(0);
    const std::vector<Transfer> log = fUnit->Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].connection, 1u) << "the first connection opened";
    EXPECT_EQ(log[1].connection, 2u);
    IOServiceClose(second);
}

// The unit's DSP takes what the driver's connection writes into its registers: the mixes' gain
// words, the outputs' and the computer's routing, the volumes (written negated where the model
// negates them), the first stage of the second model, the loopback cable from the line outputs to
// the line inputs. The computer plays a constant pair; each case says what the four recorded
// channels settle on.
TEST_F(SimNaprilConnection, TheDSPMixesRoutesAndRecordsAsItsRegistersSay)
{
    constexpr uint32_t kUnity = 0x20000000, kHalf = 0x10000000, kMinusUnity = 0xE0000000,
                       kMinusHalf = 0xF0000000;
    const struct Case
    {
        const char* what;
        const char* model;
        std::vector<std::pair<uint32_t, uint32_t>> writes; // DSP register numbers or control addresses
        SimLoopMode mode;
        float recorded[4];
    } cases[] = {
        {"nothing written: the inputs, silent", "napril1", {}, SimLoopMode::kCable, {0, 0, 0, 0}},
        {"first model: the first mix of the computer's pair to the computer",
         "napril1",
         {{0x185 + 4, kHalf}, {0x185 + 6 + 5, kUnity}, {0x3AA, 15}, {0x3AB, 16}},
         SimLoopMode::kOff,
         {0.25f, -0.25f, 0, 0}},
        {"first model: the line outputs play the computer's pair at half volume into the cable",
         "napril1",
         {{0x1C4, 15}, {0x1C5, 16}, {0x3B2, kMinusHalf}, {0x3B3, kMinusHalf}},
         SimLoopMode::kCable,
         {0, 0, 0.25f, -0.125f}},
        {"first model: without the cable the line inputs hear nothing",
         "napril1",
         {{0x1C4, 15}, {0x1C5, 16}},
         SimLoopMode::kOff,
         {0, 0, 0, 0}},
        {"first model: an output recorded before its volume",
         "napril1",
         {{0x1C2, 15}, {0x1C3, 16}, {0x3B0, 0}, {0x3AA, 25}, {0x3AB, 26}},
         SimLoopMode::kOff,
         {0.5f, -0.25f, 0, 0}},
        {"second model: the second mix through the first stage to the line outputs",
         "napril2",
         {{0x022 + 12 + 4, kUnity},
          {0x022 + 12 + 6 + 5, kHalf},
          {0x512, 3},
          {0x513, 4},
          {0x004, 3},
          {0x005, 4},
          {0x103, kMinusUnity},
          {0x104, kMinusUnity}},
         SimLoopMode::kCable,
         {0, 0, 0.5f, -0.125f}},
        {"second model: its own routing numbers to the computer, an output before its volume",
         "napril2",
         {{0x002, 13}, {0x003, 14}, {0xC1E, kHalf}, {0x399, 29}, {0x39A, 30}},
         SimLoopMode::kOff,
         {0.5f, -0.25f, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Plug(c.model);
        auto mixer = std::make_shared<Mixer>(fUnit->GetProfile().deviceKind);
        fUnit->AttachMixer(mixer);
        for (const auto& [address, value] : c.writes)
            EXPECT_EQ(
                Write(address < kControlLimit && address >= 0xC1C ? address : kDSPBase + address, value),
                kStatusOK);
        const float played[8] = {0.5f, -0.25f, 0, 0, 0, 0, 0, 0};
        float recorded[4] = {};
        for (int frame = 0; frame < 4; ++frame)
            mixer->Process(played, recorded, c.mode);
        for (int k = 0; k < 4; ++k)
            EXPECT_FLOAT_EQ(recorded[k], c.recorded[k]) << "recorded channel " << k;
    }
}

// The meters the driver reads come from the samples: a tone on the first line input alone shows
// on its meters (before, inside and after its effects) and nowhere else; the compressor meters
// show no gain change; a meter set as the unit itself would still wins.
TEST_F(SimNaprilConnection, MetersReadWhatTheDSPHeard)
{
    for (const char* model : {"napril1", "napril2"})
    {
        SCOPED_TRACE(model);
        Plug(model);
        const bool second = std::string(model) == "napril2";
        auto mixer = std::make_shared<Mixer>(fUnit->GetProfile().deviceKind);
        fUnit->AttachMixer(mixer);
        SimMixerGenerator tone;
        ASSERT_TRUE(tone.Parse("tone 1000 -6.0206"));
        EXPECT_TRUE(mixer->SetGenerator(2, tone));
        EXPECT_FALSE(mixer->SetGenerator(4, tone)) << "the computer's pair has no generator";
        float recorded[4];
        for (int frame = 0; frame < 4800; ++frame)
            mixer->Process(nullptr, recorded, SimLoopMode::kOff);
        const uint32_t base = kDSPBase + (second ? 0x06D : 0x42D);
        auto meter = [&](uint32_t m, uint32_t kind) { return Read((base + 4 * m + kind) | kMeterBit).value; };
        for (uint32_t m = 0; m < mixer->MeterCount(); ++m)
        {
            SCOPED_TRACE("meter " + std::to_string(m));
            const bool lineOne = m == 4 || m == 8 || m == 12;
            const double peak = double(meter(m, 1)) / 2147483648.0,
                         square = double(meter(m, 0)) / 2147483648.0;
            if (lineOne)
            {
                EXPECT_NEAR(peak, 0.5, 0.01);
                EXPECT_NEAR(square, 0.125, 0.005);
            }
            else
            {
                EXPECT_EQ(meter(m, 1), 0u);
                EXPECT_EQ(meter(m, 0), 0u);
            }
        }
        const uint32_t compressor = kDSPBase + (second ? 0x484 : 0x3DA);
        EXPECT_EQ(Read(compressor | kMeterBit).value, 0x7FFFFFFFu);
        fUnit->Poke((base + 4 * 4 + 1) | kMeterBit, 0x1234);
        EXPECT_EQ(meter(4, 1), 0x1234u);
    }
}

// The inputs' EQs and compressors, and the microphone's pad, as their registers say: a generator's
// tone on one physical input comes to the computer (the input after its compressor) at the gain the
// written words give it; words written with the EQ or the compressor off, or a pad bit that says
// the pad is off, leave the tone as it was.
TEST_F(SimNaprilConnection, TheInputsEffectsAndThePadShapeTheirTone)
{
    auto q = [](double x, int fraction) { return uint32_t(int32_t(std::ldexp(x, fraction))); };
    const double w1k = 2.0 * M_PI * 1000.0 / 48000.0;
    // A second-order high-pass at 1 kHz: one section (coefficient, cosine, mode 1), two empty.
    const double r = 2.0 * std::sin(w1k) * std::sin(M_PI / 4.0);
    const uint32_t cosine = q(std::cos(w1k), 31), empty = 0xFFFFFFFFu;
    const std::vector<std::pair<uint32_t, uint32_t>> highPass = {{0x01F, q((2.0 - r) / (r + 2.0), 31)},
                                                                 {0x020, cosine},
                                                                 {0x021, 1},
                                                                 {0x022, 0},
                                                                 {0x023, cosine},
                                                                 {0x024, empty},
                                                                 {0x025, 0},
                                                                 {0x026, cosine},
                                                                 {0x027, empty}};
    // A compressor at -30 dB, knee 2, ratio 3, attack 1 ms, release 50 ms, no make-up: words
    // 0 to 5 from the first register, the two make-up stages at the second and third.
    auto compressor = [&](uint32_t run, uint32_t first, uint32_t second, uint32_t bypass)
    {
        const auto time = [&](double ms) { return q(1.0 - std::exp(-1000.0 / (0.0625 * 48000.0 * ms)), 31); };
        return std::vector<std::pair<uint32_t, uint32_t>>{
            {run, q(-30.0 + 44.0, 23)}, {run + 1, q(2.0, 23)}, {run + 2, q(1.0 / 3.0 - 1.0, 31)},
            {run + 3, time(1)},         {run + 4, time(50)},   {run + 5, bypass},
            {first, 0x08000000},        {second, 0x08000000}};
    };
    // A tone at -20 dBFS RMS over a threshold of -30 dB (beyond the knee): 10 dB over, 2/3 of it
    // taken off.
    const double compressed = -20.0 - 10.0 * 2.0 / 3.0;
    auto with = [](std::vector<std::pair<uint32_t, uint32_t>> a, std::vector<std::pair<uint32_t, uint32_t>> b)
    {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const struct Case
    {
        const char* what;
        const char* model;
        uint32_t input;
        float hertz;
        std::vector<std::pair<uint32_t, uint32_t>> writes; // DSP register numbers or control addresses
        double db;                                         // the recorded tone's RMS level
    } cases[] = {
        {"first model: a band of +12 dB at 1 kHz on the first line input",
         "napril1",
         2,
         1000,
         {{0x003, 1}, {0x033, q(1000.0, 12)}, {0x038, q(12.0, 26)}, {0x03D, q(1.5, 26)}},
         -8.0},
        {"first model: the same band, 100 Hz",
         "napril1",
         2,
         100,
         {{0x003, 1}, {0x033, q(1000.0, 12)}, {0x038, q(12.0, 26)}, {0x03D, q(1.5, 26)}},
         -20.0},
        {"first model: the same band with the EQ off",
         "napril1",
         2,
         1000,
         {{0x003, 0}, {0x033, q(1000.0, 12)}, {0x038, q(12.0, 26)}, {0x03D, q(1.5, 26)}},
         -20.0},
        {"second model: a low shelf of +6 dB far below its corner on the guitar",
         "napril2",
         1,
         20,
         {{0x3A0, 1},
          {0x184, q((std::tan(M_PI * 1000.0 / 48000.0) - 1) / (std::tan(M_PI * 1000.0 / 48000.0) + 1), 31)},
          {0x185, q(std::pow(10.0, 6.0 / 20.0), 29)}},
         -20.0 + 6.0},
        {"first model: a high-pass at 1 kHz takes a 100 Hz tone down 40 dB", "napril1", 2, 100,
         with({{0x003, 1}}, highPass), -60.0},
        {"first model: the microphone's compressor", "napril1", 0, 1000, compressor(0x114, 0x172, 0x178, 0),
         compressed},
        {"first model: the compressor bypassed", "napril1", 0, 1000, compressor(0x114, 0x172, 0x178, 1),
         -20.0},
        {"first model: the line pair's stereo compressor, through its router", "napril1", 3, 1000,
         with(compressor(0x0AF, 0x175, 0x17B, 0), {{0x0BE, 3}, {0x0BF, 4}}), compressed},
        {"first model: the stereo module unheard while the router says mono", "napril1", 3, 1000,
         with(compressor(0x0AF, 0x175, 0x17B, 0), {{0x0BE, 1}, {0x0BF, 2}}), -20.0},
        {"second model: the guitar's compressor with its enable", "napril2", 1, 1000,
         with(compressor(0x48D, 0x114, 0x00B, 0), {{0x498, 1}}), compressed},
        {"second model: the guitar's compressor without its enable", "napril2", 1, 1000,
         with(compressor(0x48D, 0x114, 0x00B, 0), {{0x498, 0}}), -20.0},
        {"first model: the microphone's pad", "napril1", 0, 1000, {{0xC1C, 0x200001}}, -40.0},
        {"first model: the pad off", "napril1", 0, 1000, {{0xC1C, 0x200801}}, -20.0},
        {"second model: the microphone's pad", "napril2", 0, 1000, {{0xC1D, 8}}, -40.0},
        {"second model: the pad off, phantom power on", "napril2", 0, 1000, {{0xC1D, 11}}, -20.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Plug(c.model);
        auto mixer = std::make_shared<Mixer>(fUnit->GetProfile().deviceKind);
        fUnit->AttachMixer(mixer);
        for (const auto& [address, value] : c.writes)
            EXPECT_EQ(
                Write(address >= 0xC1C && address < kControlLimit ? address : kDSPBase + address, value),
                kStatusOK);
        SimMixerGenerator tone;
        ASSERT_TRUE(tone.Parse(("tone " + std::to_string(c.hertz) + " -16.9897").c_str())); // -20 dB RMS
        ASSERT_TRUE(mixer->SetGenerator(c.input, tone));
        float recorded[4];
        double square = 0;
        const int settle = 9600, measure = 48000;
        for (int frame = 0; frame < settle + measure; ++frame)
        {
            mixer->Process(nullptr, recorded, SimLoopMode::kOff);
            if (frame >= settle)
                square += double(recorded[c.input]) * recorded[c.input];
        }
        EXPECT_NEAR(10.0 * std::log10(square / measure), c.db, 0.3);
    }
}
