// Test kit of the later effects models: a test class per model whose status channel count the
// test chooses (USB frames on the simulated FireWire bus), a box initialised on the simulated
// interface without a device (layout rows), and a fixture that starts the real device on the
// interface (engine, streams, device-side changes).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SimBusRig.h"
#include "clock/MachineClock.h"
#include "device/com_orvo_driver_FWA_BoxFxScheme.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "device/bus/com_orvo_driver_FWA_FWProvider.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "engine/com_orvo_driver_FWA_Stream.h"
#include "support/TestHelpers.h"
#include "SimFireWire/SimFireWireBus.h"
#include "SimFireWire/SimFireWireInterface.h"
#include "SimModels/SimFxMk3Model.h"

// A model class with the status channel count chosen by the test (2 FireWire, 4 USB).
#define MK3_TEST_BOX(Name, Base)                                                                             \
    class Name : public Base                                                                                 \
    {                                                                                                        \
        OSDeclareDefaultStructors(Name)                                                                      \
    public:                                                                                                  \
        UInt32 GetInputStatusCount() override { return fStatusChannels; }                                    \
        UInt32 GetOutputStatusCount() override { return fStatusChannels; }                                   \
        bool FireWireFrames() override { return fStatusChannels == 2; }                                      \
        UInt32 fStatusChannels = 2;                                                                          \
    };

namespace mk3test
{
// The streams of the table that the current layout enables, as "name:position", in table order.
inline std::string BoxLayout(com_orvo_driver_FWA_BoxFxScheme* box, bool input)
{
    const com_orvo_driver_FWA_BoxFxScheme::Tables& t = box->ModelTables();
    std::string s;
    for (UInt32 i = 0; i < t.streamCount; i++)
    {
        const com_orvo_driver_FWA_BoxFxScheme::StreamSpec& spec = t.streams[i];
        if (spec.input != input || !box->RuleHolds(spec.rule))
            continue;
        const SInt32 at = input ? box->GetInputPosition(spec.slot) : box->GetOutputPosition(spec.slot);
        s += std::string(s.empty() ? "" : " ") + spec.name + ":" + std::to_string(at);
    }
    return s;
}

// A box of a test class initialised on a simulated interface of the box type, with no device.
class BoxRig
{
public:
    bool Init(UInt32 boxType, com_orvo_driver_FWA_BoxFxScheme* box)
    {
        MachineClock::UseVirtualClock(1'000'000'000);
        fBus = std::make_unique<SimFireWireBus>();
        fIface = fBus->AddInterface(boxType);
        fProvider = simrig::AttachProvider(fIface);
        fBox = box;
        if (!fProvider)
            return false;
        MachineClock::AutoAdvance run;
        return box->init(fProvider, nullptr);
    }
    ~BoxRig()
    {
        if (fBox)
        {
            MachineClock::AutoAdvance run;
            fBox->release();
        }
        simrig::ReleaseBoxRig(nullptr, fProvider, nullptr, fBus);
        MachineClock::UseRealClock();
    }
    // Rate and bank word as the host sets them.
    void Set(UInt32 rate, UInt32 banks)
    {
        MachineClock::AutoAdvance run;
        EXPECT_EQ(fBox->SetSampleRate(int(rate)), kIOReturnSuccess);
        fBox->SetAudioBankControl(banks);
    }

    std::unique_ptr<SimFireWireBus> fBus;
    SimFireWireInterface* fIface = nullptr;
    com_orvo_driver_FWA_FWProvider* fProvider = nullptr;
    com_orvo_driver_FWA_BoxFxScheme* fBox = nullptr;
};

// The real device started on a simulated interface.
class Mk3Fixture : public ::testing::Test
{
public:
    void SetUp() override { MachineClock::UseVirtualClock(1'000'000'000); }
    void TearDown() override
    {
        if (fDevice)
            simrig::StopDevice(fDevice, fIface);
        fDevice = nullptr;
        if (fBus)
            simrig::EndBus(fBus);
        else
            MachineClock::UseRealClock();
    }
    void Restart()
    {
        TearDown();
        SetUp();
    }
    // Starts the device; prepare may set the interface's registers first.
    bool Start(UInt32 boxType, const std::function<void(SimRegisterAccess&)>& prepare = {})
    {
        fBus = std::make_unique<SimFireWireBus>();
        fIface = fBus->AddInterface(boxType);
        if (prepare)
            fIface->WithRegisters(prepare);
        fSim = dynamic_cast<SimFxMk3Model*>(fIface->Behaviour());
        MachineClock::Advance(10 * testsupport::kMs);
        auto* device = new com_orvo_driver_FWA_Device;
        if (!simrig::StartDevice(device, fIface))
            return false;
        fDevice = device;
        simrig::Settle();
        fBox = OSDynamicCast(com_orvo_driver_FWA_BoxFxScheme, fDevice->GetBox());
        return fBox && fSim && fDevice->GetEngine();
    }
    static void Run(const std::function<void()>& body)
    {
        MachineClock::AutoAdvance run;
        body();
    }
    void Set(UInt32 rate, UInt32 banks)
    {
        Run(
            [&]
            {
                EXPECT_EQ(fBox->SetSampleRate(int(rate)), kIOReturnSuccess);
                fBox->SetAudioBankControl(banks);
            });
    }
    com_orvo_driver_FWA_Engine* Engine() const { return fDevice->GetEngine(); }
    com_orvo_driver_FWA_Stream* Stream(bool input, UInt32 channel) const
    {
        const IOAudioStreamDirection dir =
            input ? kIOAudioStreamDirectionInput : kIOAudioStreamDirectionOutput;
        for (UInt32 i = 0; i < Engine()->getNumStreams(dir); i++)
            if (auto* s = OSDynamicCast(com_orvo_driver_FWA_Stream, Engine()->getStream(dir, i)))
                if (s->getStartingChannelID() == channel)
                    return s;
        return nullptr;
    }
    // The engine's enabled streams as "name:position", in the order of the model's table.
    std::string EngineLayout(bool input) const
    {
        const com_orvo_driver_FWA_BoxFxScheme::Tables& t = fBox->ModelTables();
        std::string s;
        for (UInt32 i = 0; i < t.streamCount; i++)
        {
            const com_orvo_driver_FWA_BoxFxScheme::StreamSpec& spec = t.streams[i];
            if (spec.input != input)
                continue;
            com_orvo_driver_FWA_Stream* stream = Stream(input, spec.channel);
            if (!stream)
                return std::string("missing ") + spec.name;
            if (stream->getStreamAvailable())
                s += std::string(s.empty() ? "" : " ") + spec.name + ":" +
                     std::to_string(stream->GetStartingChannelNumber());
        }
        return s;
    }
    UInt32 EngineNumber(const char* key) const
    {
        auto* n = OSDynamicCast(OSNumber, Engine()->getProperty(key));
        return n ? n->unsigned32BitValue() : 0xDEADBEEF;
    }
    // Every enabled clock source's name, in order.
    std::string ClockNames()
    {
        std::string all;
        for (unsigned n = 0; n < 10; n++)
        {
            int id = -1;
            char name[32] = {};
            fBox->GetNthClockSource(n, id, name, sizeof name);
            if (id >= 0)
                all += std::string(all.empty() ? "" : ",") + name;
        }
        return all;
    }

    std::unique_ptr<SimFireWireBus> fBus;
    SimFireWireInterface* fIface = nullptr;
    SimFxMk3Model* fSim = nullptr;
    com_orvo_driver_FWA_Device* fDevice = nullptr;
    com_orvo_driver_FWA_BoxFxScheme* fBox = nullptr;
};
} // namespace mk3test

namespace mk3test
{
// One layout row: bus (status channels), rate, bank word, and what the box lays out.
struct LayoutRow
{
    const char* what;
    UInt32 status, rate, banks;
    const char* outputs;
    UInt32 outputCount;
    const char* inputs;
    UInt32 inputCount;
    bool scope;
    SInt32 scopeOffset;
};

// Sets each row on the box and checks the layout, the channel counts and the scope.
inline void CheckRows(BoxRig& rig, UInt32& statusChannels, const std::vector<LayoutRow>& rows)
{
    for (const LayoutRow& r : rows)
    {
        SCOPED_TRACE(r.what);
        statusChannels = r.status;
        rig.Set(r.rate, r.banks);
        rig.fBox->SetupStrmFwIds();
        rig.fBox->UpdateScopeSettings(rig.fBox->GetSampleRateMultiplier());
        EXPECT_EQ(BoxLayout(rig.fBox, false), r.outputs);
        EXPECT_EQ(BoxLayout(rig.fBox, true), r.inputs);
        EXPECT_EQ(rig.fBox->GetNumOutputs(), r.outputCount);
        EXPECT_EQ(rig.fBox->GetNumInputs(), r.inputCount);
        EXPECT_EQ(rig.fBox->IsScopeEnabled(), r.scope);
        if (r.scope)
        {
            EXPECT_EQ(rig.fBox->GetScopeSampleOffset(), r.scopeOffset);
        }
    }
}

// For every rate, the bank words given and both buses: every enabled stream lies inside the frame,
// none overlaps another, and the frame has the channel counts the interface sends and takes.
inline void CheckEveryLayoutFitsTheFrame(BoxRig& rig, UInt32 boxType, UInt32& statusChannels,
                                         const std::vector<UInt32>& banks)
{
    const com_orvo_driver_FWA_BoxFxScheme::Tables& t = rig.fBox->ModelTables();
    for (UInt32 status : {2u, 4u})
        for (UInt32 code = 0; code < 6; code++)
            for (UInt32 word : banks)
            {
                SCOPED_TRACE("status " + std::to_string(status) + " rate code " + std::to_string(code) +
                             " banks " + std::to_string(word));
                statusChannels = status;
                rig.Set(com_orvo_driver_FWA_BoxFxScheme::RateForCode(code << 8), word);
                rig.fBox->SetupStrmFwIds();
                const UInt32 m = rig.fBox->GetSampleRateMultiplier();
                EXPECT_EQ(rig.fBox->GetNumOutputs(),
                          SimFxMk3Model::OutputChannels(boxType, code, word, status));
                EXPECT_EQ(rig.fBox->GetNumInputs(),
                          SimFxMk3Model::InputChannels(boxType, code, word, status));
                for (bool input : {false, true})
                {
                    std::vector<int> owner(96, -1);
                    const UInt32 count = input ? rig.fBox->GetNumInputs() : rig.fBox->GetNumOutputs();
                    for (UInt32 i = 0; i < t.streamCount; i++)
                    {
                        const com_orvo_driver_FWA_BoxFxScheme::StreamSpec& s = t.streams[i];
                        if (s.input != input || !rig.fBox->RuleHolds(s.rule))
                            continue;
                        const UInt32 n = m == 1 ? s.at1x : m == 2 ? s.at2x : s.at4x;
                        const SInt32 at =
                            input ? rig.fBox->GetInputPosition(s.slot) : rig.fBox->GetOutputPosition(s.slot);
                        ASSERT_GT(n, 0u) << s.name << " enabled without a format at this rate";
                        ASSERT_GE(at, SInt32(status)) << s.name << " over the status channels";
                        ASSERT_LE(UInt32(at) + n, status + count) << s.name << " past the frame";
                        for (UInt32 k = 0; k < n; k++)
                        {
                            EXPECT_EQ(owner[size_t(at) + k], -1) << s.name << " shares slot " << at + k;
                            owner[size_t(at) + k] = int(i);
                        }
                    }
                }
            }
}
} // namespace mk3test
