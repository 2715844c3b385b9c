// The effects path end to end, from the plug-in's side of the 'PIUC' connection (the user-side
// IOKit calls over the in-process transport) to a simulated Karvo mk3 interface streaming in
// loopback: mixer packets reach the DSP's window at 0x10000, and the DSP's packets, the meter bytes
// and the scope records come back in order and whole. (The hop through the plug-in's in-process
// device interface is not part of this test: it starts at the connection.)
#include <algorithm>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "FxPiucClient.h"
#include "IOKit/IOKitTransport.h"
#include "SimBusRig.h"
#include "clock/MachineClock.h"
#include "device/models/com_orvo_driver_FWA_BoxBriskomk3.h"
#include "device/models/com_orvo_driver_FWA_BoxKarvomk3.h"
#include "device/models/com_orvo_driver_FWA_BoxMolvanmk3.h"
#include "device/models/com_orvo_driver_FWA_BoxPexarmk3.h"
#include "device/models/com_orvo_driver_FWA_BoxSorvik.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "firewire/IOFireWireController.h"
#include "SimFireWire/SimAudioStream.h"
#include "SimFireWire/SimFireWireBus.h"
#include "SimFireWire/SimFireWireInterface.h"
#include "SimModels/SimFxDSPModel.h"
#include "support/TestHelpers.h"
#include "workloop/IOLib.h"

namespace
{
using testsupport::kMs;
// Virtual milliseconds a wait for the stream may take before the test gives up.
constexpr int kWaitLimitMs = 3000;

class FxPiucEndToEnd : public ::testing::TestWithParam<UInt32>
{
protected:
    void SetUp() override
    {
        MachineClock::UseVirtualClock(1'000'000'000);
        // The device makes models by name: the driver's list of them keeps every class linked.
        size_t models = 0;
        ASSERT_NE(com_orvo_driver_FWA_Box::ModelClasses(models), nullptr);
        fBus = std::make_unique<SimFireWireBus>();
        ASSERT_TRUE(fBus->Controller()->attach(IOService::getResourceService()));
        fBus->SetIsochObserver(
            [this](const SimFireWireBus::IsochStreamEvent& e)
            {
                if (!e.started || !e.model)
                    return;
                e.model->SetLoopback(true);
                std::lock_guard<std::mutex> g(fModelLock);
                fModel = e.model;
            });
        fIface = fBus->AddInterface(GetParam());
        fSim = dynamic_cast<SimFxDSPModel*>(fIface->Behaviour());
        ASSERT_NE(fSim, nullptr);
        // The scope stream carries the ramp test signal from the first frame, in place of the
        // mixer's samples of the selected pair (silence here), so that records can be followed.
        fSim->SetScopeSignal(SimScopeSignal{});
        MachineClock::Advance(10 * kMs);
        auto* device = new com_orvo_driver_FWA_Device;
        ASSERT_TRUE(simrig::StartDevice(device, fIface)) << "the simulated interface's device does not start";
        fDevice = device;
        simrig::Settle();
        IOKitSetTransport(IOKitCreateInProcessTransport());
    }
    void TearDown() override
    {
        {
            MachineClock::AutoAdvance run;
            fClient.Close();
        }
        IOKitSetTransport(nullptr);
        if (fDevice)
            simrig::StopDevice(fDevice, fIface);
        MachineClock::Advance(1000 * kMs);
        if (fBus)
            fBus->Controller()->detach(IOService::getResourceService());
        {
            std::lock_guard<std::mutex> g(fModelLock);
            fModel.reset();
        }
        fBus.reset();
        MachineClock::UseRealClock();
    }

    // Lets the virtual clock run (the streams move) until done() or the limit; false at the limit.
    static bool RunUntil(const std::function<bool()>& done)
    {
        for (int waited = 0; waited < kWaitLimitMs; waited++)
        {
            if (done())
                return true;
            IOSleep(1);
        }
        return done();
    }

    std::unique_ptr<SimFireWireBus> fBus;
    SimFireWireInterface* fIface = nullptr;
    SimFxDSPModel* fSim = nullptr;
    com_orvo_driver_FWA_Device* fDevice = nullptr;
    FxPiucClient fClient;
    std::mutex fModelLock;
    std::shared_ptr<SimAudioStreamModel> fModel;
};

TEST_P(FxPiucEndToEnd, PacketsMetersAndScopeThroughTheConnection)
{
    MachineClock::AutoAdvance run;
    ASSERT_TRUE(fClient.OpenAsMixerClient());

    // Streaming runs in loopback: the interface takes well-formed packets and sends its own.
    ASSERT_TRUE(RunUntil(
        [&]
        {
            std::lock_guard<std::mutex> g(fModelLock);
            return fModel && fModel->DataPackets() > 100 && fModel->FramesProduced() > 800;
        }))
        << "the streams did not start";
    {
        std::lock_guard<std::mutex> g(fModelLock);
        EXPECT_EQ(fModel->MalformedPackets(), 0u);
        EXPECT_EQ(fModel->DbcErrors(), 0u);
    }

    // Mixer packets: 1 to 248 bytes reach the DSP, in order; the echo comes back whole.
    std::vector<std::vector<uint8_t>> sent;
    for (uint32_t count : {0u, 1u, 100u, 248u, 249u, 256u})
    {
        std::vector<uint8_t> bytes(256);
        for (uint32_t i = 0; i < bytes.size(); i++)
            bytes[i] = uint8_t(count + 3 * i);
        EXPECT_EQ(fClient.SendPacket(count, bytes), kIOReturnSuccess);
        if (count >= 1 && count <= 248)
            sent.emplace_back(bytes.begin(), bytes.begin() + count);
    }
    ASSERT_TRUE(RunUntil([&] { return fSim->PacketsReceived().size() >= sent.size(); }));
    IOSleep(10);
    EXPECT_EQ(fSim->PacketsReceived(), sent);
    std::vector<std::vector<uint8_t>> back;
    for (int i = 0; i < 5; i++)
    {
        std::vector<uint8_t> p;
        ASSERT_TRUE(fClient.ReceivePacket(p));
        if (!p.empty())
            back.push_back(p);
    }
    EXPECT_EQ(back, sent);
    // A packet the DSP sends by itself arrives too.
    ASSERT_TRUE(fSim->SendPacket({0xF0, 0x0D}));
    std::vector<uint8_t> own;
    ASSERT_TRUE(RunUntil([&] { return fClient.ReceivePacket(own) && !own.empty(); }));
    EXPECT_EQ(own, (std::vector<uint8_t>{0xF0, 0x0D}));

    // Meter bytes: one per frame, consecutive across requests: meter frames of the interface's
    // layout, each begun by eight 0xFF, one after the other. The input buffer's first
    // resynchronisations drop what was not yet scanned: the bytes are taken once the stream has
    // settled.
    fSim->SetMeterLevels({.peak = 0.5f, .gain = 0.75f});
    std::vector<uint8_t> meters;
    IOSleep(500);
    do
        ASSERT_TRUE(fClient.Meters(256, meters));
    while (meters.size() == 256);
    const SimFxMeter::Layout layout = fSim->MeterLayout();
    const std::vector<uint8_t> frame = SimFxMeter::Frame(layout, {.peak = 0.5f, .gain = 0.75f});
    const size_t period = frame.size() * layout.multiplier;
    ASSERT_TRUE(RunUntil(
        [&]
        {
            std::vector<uint8_t> got;
            EXPECT_TRUE(fClient.Meters(200, got));
            meters.insert(meters.end(), got.begin(), got.end());
            return meters.size() >= 3 * period;
        }))
        << "meter bytes: " << meters.size();
    const std::vector<uint8_t> sync(8 * layout.multiplier, 0xFF);
    const auto start = std::search(meters.begin(), meters.end(), sync.begin(), sync.end());
    ASSERT_LE(size_t(start - meters.begin()) + period, meters.size()) << "no frame start in the meter bytes";
    for (size_t i = 0; i < period; i++)
        ASSERT_EQ(start[ptrdiff_t(i)], frame[i / layout.multiplier]) << "meter byte " << i << " of a frame";
    for (size_t i = period; i < meters.size(); i++)
        ASSERT_EQ(meters[i], meters[i - period])
            << "meter byte " << i << ": the frames do not follow one another";

    // Scope records: 64 left and 64 right samples of the same frames, consecutive.
    int records = 0;
    uint32_t last = 0;
    ASSERT_TRUE(RunUntil(
        [&]
        {
            uint32_t count = 0;
            std::vector<uint8_t> lefts, rights;
            EXPECT_TRUE(fClient.Scope(count, lefts, rights));
            if (count == 0)
                return records >= 5;
            EXPECT_EQ(count, 192u);
            for (uint32_t s = 0; s < 64; s++)
            {
                const uint8_t* l = lefts.data() + 3 * s;
                const uint8_t* r = rights.data() + 3 * s;
                const uint32_t left = uint32_t(l[0]) << 16 | uint32_t(l[1]) << 8 | l[2];
                const uint32_t right = uint32_t(r[0]) << 16 | uint32_t(r[1]) << 8 | r[2];
                EXPECT_EQ(right, ~left & 0xFFFFFF) << "record " << records << " sample " << s;
                if (s || records)
                {
                    EXPECT_EQ(left, (last + 1) & 0xFFFFFF) << "record " << records << " sample " << s;
                }
                last = left;
            }
            return ++records >= 5;
        }))
        << "scope records: " << records;
}

INSTANTIATE_TEST_SUITE_P(Karvomk3Family, FxPiucEndToEnd, ::testing::Values(21u, 53u),
                         [](const ::testing::TestParamInfo<UInt32>& info) {
                             return info.param == 21 ? std::string("Karvomk3")
                                                     : std::string("Karvomk3Hybrid");
                         });
} // namespace

// The later effects models on the same path.
namespace
{
INSTANTIATE_TEST_SUITE_P(LaterEffectsModels, FxPiucEndToEnd, ::testing::Values(23u, 55u, 25u, 48u, 27u, 57u),
                         [](const ::testing::TestParamInfo<UInt32>& info)
                         {
                             switch (info.param)
                             {
                             case 23:
                                 return std::string("Briskomk3");
                             case 55:
                                 return std::string("Briskomk3Hybrid");
                             case 25:
                                 return std::string("Pexarmk3");
                             case 48:
                                 return std::string("Pexarmk3Hybrid");
                             case 27:
                                 return std::string("Molvanmk3");
                             default:
                                 return std::string("Sorvik");
                             }
                         });
} // namespace
