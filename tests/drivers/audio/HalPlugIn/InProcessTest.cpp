// The in-process device and mixer interfaces against a stand-in for the driver: the shared mixer
// block and its two-read handshake, the setters' checks and marks, merges of the driver's changes,
// pushes, packet limits, and waiting commits that meet other devices' notifications or a device
// that goes away.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FireWireDeviceImpl.h"

namespace
{
std::string Text(CFStringRef s)
{
    char buf[256] = {};
    CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8);
    return buf;
}

// The driver as the plug-in sees it: registry numbers, the shared mixer block, the methods.
class Driver : public EngineStandIn
{
public:
    std::map<std::string, int32_t> fNumbers{{"Gestalt", 3}};
    VardexState fBlock{};
    bool fMapped = false;
    uint32_t fFactoryReset = 0;
    std::vector<uint32_t> fCalls;           // selectors in order
    std::vector<VardexState> fPushed;       // the block at each push
    std::vector<VardexPacket> fPacketsSent; // method 13
    std::vector<std::string> fSent;         // property keys
    CFMutableArrayRef fLastSet = nullptr;
    std::function<void()> fOnSet;

    ~Driver() override
    {
        if (fLastSet)
            CFRelease(fLastSet);
    }
    CFTypeRef CopyProperty(CFStringRef key) override
    {
        auto n = fNumbers.find(Text(key));
        return n == fNumbers.end() ? nullptr
                                   : CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &n->second);
    }
    void SendProperty(CFStringRef key, CFTypeRef value) override
    {
        fSent.push_back(Text(key));
        if (Text(key) == "Set" && fOnSet)
            fOnSet();
        (void)value;
    }
    Float64 NominalSampleRate() override { return 48000; }
    kern_return_t CallMethod(uint32_t selector, const void* in, size_t inSize, void* out,
                             size_t* outSize) override
    {
        fCalls.push_back(selector);
        switch (selector)
        {
        case 2:
            EXPECT_EQ(inSize, 4u);
            fPushed.push_back(fBlock);
            return kIOReturnSuccess;
        case 3:
            EXPECT_EQ(*outSize, 4u);
            std::memcpy(out, &fFactoryReset, 4);
            fFactoryReset = 0;
            return kIOReturnSuccess;
        case 13:
            EXPECT_EQ(inSize, sizeof(VardexPacket));
            fPacketsSent.push_back(*static_cast<const VardexPacket*>(in));
            return kIOReturnSuccess;
        case 0:
            EXPECT_EQ(*outSize, sizeof(FireWireLevelMeterResults));
            return kIOReturnNotResponding;
        default:
            return kIOReturnUnsupported;
        }
    }
    void* MapMemory(uint32_t type, size_t& size) override
    {
        if (type != 3)
            return nullptr;
        fMapped = true;
        size = sizeof fBlock;
        return &fBlock;
    }
    void UnmapMemory(uint32_t type, void* at) override
    {
        EXPECT_EQ(type, 3u);
        EXPECT_EQ(at, &fBlock);
        fMapped = false;
    }
};

// A model by its device name on the stand-in, with its in-process objects.
struct Device
{
    Driver driver;
    std::unique_ptr<PlugInDevice> device;
    FireWireDeviceImpl* api = nullptr;
    OrvoException exc{};

    explicit Device(const char* name, int32_t gestalt = 3)
    {
        AudioDriverPlugInHostInfo info{};
        driver.fNumbers["Gestalt"] = gestalt;
        device.reset(CreateDeviceForName(name, info));
        device->SetEngineStandIn(&driver);
        device->ReadGestalt();
        api = device->DemandInProcessDevice();
    }
    VardexAPI* Mixer()
    {
        OrvoException e{};
        VardexAPI* m = api->GetVardexAPI(&e);
        EXPECT_EQ(e.fError, 0);
        return m;
    }
    // Reads until the handshake is done: the two reads of an unchanged device.
    void Sync(VardexAPI* m)
    {
        VardexState s;
        m->GetVardexState(&exc, &s);
        m->GetVardexState(&exc, &s);
        ASSERT_EQ(exc.fError, 0);
    }
};

TEST(InProcessMixer, TheTwoReadHandshakeAndAFactoryReset)
{
    Device d("Orvo Zozovoz2");
    VardexAPI* m = d.Mixer();
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(d.driver.fMapped);
    EXPECT_EQ(d.driver.fSent, std::vector<std::string>{"EnableVardex"});
    d.driver.fBlock.fBuses[3].fInputs[4].fVolume = 0x1234;
    d.driver.fBlock.fInputOptions[2].fTrim = 9;

    // Right after creation the setters change nothing, without error.
    m->SetVardexVolume(&d.exc, 0, 0, 0x100);
    m->SetVardexVolume(&d.exc, 99, 99, 0x9000);
    EXPECT_EQ(d.exc.fError, 0);

    VardexState s;
    m->GetVardexState(&d.exc, &s);
    EXPECT_EQ(s.fSynced, 0u);
    EXPECT_EQ(s.fBuses[0].fInputChanged, 0u) << "the first read differs from the cleared copy";
    m->GetVardexState(&d.exc, &s);
    EXPECT_EQ(s.fSynced, 0u) << "the read that syncs still says 0";
    EXPECT_EQ(s.fBuses[3].fInputs[4].fVolume, 0x1234);
    EXPECT_EQ(s.fBuses[15].fBusChanged, 0x80000000u);
    EXPECT_EQ(s.fBuses[15].fInputChanged, 0xFFFFFFFFu);
    EXPECT_EQ(s.fGlobalFlags & 0xE0000000u, 0xE0000000u);
    EXPECT_EQ(s.fInputOptions[31].fChanged, 0xFF);
    m->GetVardexState(&d.exc, &s);
    EXPECT_EQ(s.fSynced, 1u);
    EXPECT_EQ(s.fBuses[15].fBusChanged, 0u) << "the driver's own marks only";

    // A factory reset unsyncs: setters are ignored until the handshake is done again.
    d.driver.fFactoryReset = 1;
    d.driver.fBlock.fBuses[3].fInputs[4].fVolume = 0;
    m->GetVardexState(&d.exc, &s);
    EXPECT_EQ(s.fSynced, 0u);
    EXPECT_EQ(s.fBuses[1].fInputChanged, 0u);
    m->SetVardexMute(&d.exc, 1, 1, true);
    d.api->CommitChanges(&d.exc, false);
    ASSERT_FALSE(d.driver.fPushed.empty());
    EXPECT_EQ(d.driver.fPushed.back().fBuses[1].fInputs[1].fFlags, 0);
    m->GetVardexState(&d.exc, &s);
    EXPECT_EQ(s.fBuses[1].fInputChanged, 0xFFFFFFFFu) << "the second read after the reset syncs";
    EXPECT_EQ(d.exc.fError, 0);
}

TEST(InProcessMixer, ACommitBeforeTheFirstReadPushesNoChangeMarks)
{
    Device d("Orvo Zozovoz2");
    std::memset(&d.driver.fBlock, 0x5A, sizeof d.driver.fBlock);
    VardexAPI* m = d.Mixer();
    ASSERT_NE(m, nullptr);
    d.api->CommitChanges(&d.exc, false);
    ASSERT_EQ(d.driver.fPushed.size(), 1u) << "a shared-state model pushes on every commit";
    const VardexState& p = d.driver.fPushed[0];
    for (int b = 0; b < 16; ++b)
    {
        SCOPED_TRACE("bus " + std::to_string(b));
        EXPECT_EQ(p.fBuses[b].fInputChanged, 0u);
        EXPECT_EQ(p.fBuses[b].fBusChanged, 0u);
        EXPECT_EQ(p.fBalanceWidthChanged[b], 0u);
    }
    EXPECT_EQ(p.fGlobalFlags, 0u);
    EXPECT_EQ(p.fPairingChanged, 0u);
    for (const VardexInputOptions& o : p.fInputOptions)
        EXPECT_EQ(o.fChanged, 0);
    EXPECT_EQ(d.exc.fError, 0);
}

TEST(InProcessMixer, SettersCheckTheirArgumentsAndMarkWhatChanged)
{
    struct Case
    {
        const char* name;
        std::function<void(VardexAPI*, OrvoException*)> call;
        int32_t error;
        uint32_t kind;                                   // 0: left as it was (the index error)
        std::function<bool(const VardexState&)> changed; // on the pushed block
    };
    const Case cases[] = {
        {.name = "volume at the limit",
         .call = [](VardexAPI* m, OrvoException* e) { m->SetVardexVolume(e, 2, 3, 0x8000); },
         .error = 0,
         .kind = 0,
         .changed = [](const VardexState& s)
         { return s.fBuses[2].fInputs[3].fVolume == 0x8000 && s.fBuses[2].fInputChanged == 1u << 3; }},
        {.name = "volume above the limit",
         .call = [](VardexAPI* m, OrvoException* e) { m->SetVardexVolume(e, 2, 3, 0x8001); },
         .error = 3,
         .kind = kOrvoMakerError,
         .changed = nullptr},
        {.name = "pan at the limit",
         .call = [](VardexAPI* m, OrvoException* e) { m->SetVardexPan(e, 0, 0, 128); },
         .error = 0,
         .kind = 0,
         .changed = [](const VardexState& s) { return s.fBuses[0].fInputs[0].fPan == 128; }},
        {.name = "pan above the limit",
         .call = [](VardexAPI* m, OrvoException* e) { m->SetVardexPan(e, 0, 0, 129); },
         .error = 3,
         .kind = kOrvoMakerError,
         .changed = nullptr},
        {.name = "solo of input 32",
         .call = [](VardexAPI* m, OrvoException* e) { m->SetVardexSolo(e, 0, 32, true); },
         .error = 3,
         .kind = 0,
         .changed = nullptr},
        {.name = "solo on bus 16",
         .call = [](VardexAPI* m, OrvoException* e) { m->SetVardexSolo(e, 16, 0, true); },
         .error = 3,
         .kind = kOrvoMakerError,
         .changed = nullptr},
        {.name = "balance of input 5",
         .call = [](VardexAPI* m, OrvoException* e) { m->SetVardexInputBalance(e, 7, 5, 40); },
         .error = 0,
         .kind = 0,
         .changed =
             [](const VardexState& s)
         {
             return s.fBuses[7].fInputs[5].fBalance == 40 && s.fBuses[7].fInputs[4].fBalance == 40 &&
                    s.fBalanceWidthChanged[7] == 0x30;
         }},
        {.name = "pairing of input 3",
         .call = [](VardexAPI* m, OrvoException* e) { m->SetVardexInputStereoPairingState(e, 3, true); },
         .error = 0,
         .kind = 0,
         .changed = [](const VardexState& s) { return s.fStereoPairs == 2 && s.fPairingChanged == 0x0C; }},
        {.name = "bus assignment keeps the mute",
         .call =
             [](VardexAPI* m, OrvoException* e)
         {
             m->SetVardexBusMute(e, 4, true);
             m->SetVardexBusAssignment(e, 4, 0x37);
         },
         .error = 0,
         .kind = 0,
         .changed = [](const VardexState& s)
         { return s.fBuses[4].fFlags == 0x17 && s.fBuses[4].fBusChanged == 0x80000000u; }},
        {.name = "boost of an input with boost",
         .call = [](VardexAPI* m, OrvoException* e) { m->SetVardexBoost(e, 2, true); },
         .error = 0,
         .kind = 0,
         .changed = [](const VardexState& s) { return s.fGlobalFlags == ((1u << 2) | (1u << 30)); }},
        {.name = "pad on a model without pads",
         .call = [](VardexAPI* m, OrvoException* e) { m->SetInputPad(e, 0, true); },
         .error = 4,
         .kind = kOrvoMakerError,
         .changed = nullptr},
        {.name = "an earlier error in the record",
         .call =
             [](VardexAPI* m, OrvoException* e)
         {
             e->fError = -1;
             m->SetVardexMute(e, 0, 0, true);
         },
         .error = -1,
         .kind = 0,
         .changed = nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Device d("Orvo Zozovoz2");
        VardexAPI* m = d.Mixer();
        ASSERT_NE(m, nullptr);
        d.Sync(m);
        OrvoException e{};
        c.call(m, &e);
        EXPECT_EQ(e.fError, c.error);
        EXPECT_EQ(e.fKind, c.kind);
        if (c.error == 3 && c.kind == 0)
        {
            EXPECT_NE(std::string(e.fFile).find("VardexAPI.cpp "), std::string::npos) << e.fFile;
        }
        d.api->CommitChanges(&d.exc, false);
        ASSERT_EQ(d.driver.fPushed.size(), 1u);
        VardexState cleared{};
        if (c.changed)
            EXPECT_TRUE(c.changed(d.driver.fPushed[0]));
        else
            EXPECT_EQ(std::memcmp(&d.driver.fPushed[0], &cleared, sizeof cleared), 0) << "nothing changed";
    }
}

TEST(InProcessMixer, ModelRulesForPairingAndBoost)
{
    Device glendo("Orvo Glendo"); // device type 7: pairs in the input options
    VardexAPI* m = glendo.Mixer();
    ASSERT_NE(m, nullptr);
    glendo.Sync(m);
    m->SetVardexInputStereoPairingState(&glendo.exc, 3, true);
    m->SetVardexBoost(&glendo.exc, 3, true); // no boost on this model: nothing, no error
    glendo.api->CommitChanges(&glendo.exc, false);
    ASSERT_EQ(glendo.driver.fPushed.size(), 1u);
    const VardexState& p = glendo.driver.fPushed[0];
    for (int i : {2, 3})
    {
        EXPECT_EQ(p.fInputOptions[i].fOptions, 1);
        EXPECT_EQ(p.fInputOptions[i].fChanged, 1);
    }
    EXPECT_EQ(p.fStereoPairs, 0u);
    EXPECT_EQ(p.fGlobalFlags, 0u);
    EXPECT_EQ(glendo.exc.fError, 0);

    // A packet model shares no mixer block: reads and pushes do nothing.
    Device karvo("Orvo Karvomk3");
    VardexAPI* k = karvo.Mixer();
    ASSERT_NE(k, nullptr);
    VardexState s{};
    s.fSynced = 77;
    k->GetVardexState(&karvo.exc, &s);
    karvo.api->CommitChanges(&karvo.exc, false);
    EXPECT_EQ(s.fSynced, 77u);
    EXPECT_TRUE(karvo.driver.fCalls.empty());
}

TEST(InProcessMixer, PendingChangesWinOverTheDriversChangesOfTheSameEntry)
{
    Device d("Orvo Zozovoz2");
    VardexAPI* m = d.Mixer();
    ASSERT_NE(m, nullptr);
    d.Sync(m);
    m->SetVardexVolume(&d.exc, 1, 2, 0x2000);
    // The front panel changes the same entry and another one.
    d.driver.fBlock.fBuses[1].fInputs[2].fVolume = 0x7000;
    d.driver.fBlock.fBuses[1].fInputs[3].fVolume = 0x6000;
    d.driver.fBlock.fBuses[1].fInputChanged = 0x0C;
    d.driver.fBlock.fInputOptions[5].fTrim = 12;
    d.driver.fBlock.fInputOptions[5].fChanged = 0x10;
    VardexState s;
    m->GetVardexState(&d.exc, &s);
    EXPECT_EQ(s.fBuses[1].fInputChanged, 0x0Cu) << "the caller sees what the hardware changed";
    d.driver.fBlock = {};
    d.api->CommitChanges(&d.exc, false);
    ASSERT_EQ(d.driver.fPushed.size(), 1u);
    const VardexState& p = d.driver.fPushed[0];
    EXPECT_EQ(p.fBuses[1].fInputs[2].fVolume, 0x2000);
    EXPECT_EQ(p.fBuses[1].fInputs[3].fVolume, 0x6000);
    EXPECT_EQ(p.fBuses[1].fInputChanged, 1u << 2);
    EXPECT_EQ(p.fInputOptions[5].fTrim, 12);
    EXPECT_EQ(d.exc.fError, 0);
}

TEST(InProcessMixer, PacketsAreLimitedToOneSizeAllAlongThePath)
{
    Device d("Orvo Karvomk3");
    VardexAPI* m = d.Mixer();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->GetVardexPacketSize(), 248u);
    struct Case
    {
        uint32_t count;
        int32_t error;
        bool sent;
    };
    for (const Case& c : {Case{248, 0, true}, Case{249, 4, false}, Case{256, 4, false},
                          Case{0xFFFFFFFF, 4, false}, Case{0, 0, false}, Case{1, 0, true}})
    {
        SCOPED_TRACE(c.count);
        VardexPacket p{};
        p.fCount = c.count;
        p.fData[0] = 0xA5;
        OrvoException e{};
        const size_t before = d.driver.fPacketsSent.size();
        m->SetNextVardexPacket(&e, &p);
        EXPECT_EQ(e.fError, c.error);
        EXPECT_EQ(e.fKind, 0u) << "only the code is set";
        EXPECT_EQ(d.driver.fPacketsSent.size(), before + (c.sent ? 1 : 0));
    }
    m->SetNextVardexPacket(&d.exc, nullptr);

    // A failed driver call: kind 3 with its code.
    FireWireLevelMeterRequest request{};
    FireWireLevelMeterResults results{};
    OrvoException e{};
    m->ReadLevelMeters(&e, &request, &results);
    EXPECT_EQ(e.fKind, kOrvoKernelError);
    EXPECT_EQ(e.fError, int32_t(kIOReturnNotResponding));
}

TEST(InProcessDevice, GettersGestaltAndConfigurationChanges)
{
    struct Heard : FireWireDevice::Client
    {
        std::vector<uint32_t> what;
        void ConfigChanged(FireWireDevice*, FireWireDevice::ConfigNotification w) override
        {
            what.push_back(w);
        }
    } heard;
    {
        Device d("Orvo Zozovoz2", 1); // time code only
        OrvoException e{};
        EXPECT_EQ(d.api->GetVardexAPI(&e), nullptr);
        EXPECT_EQ(e.fKind, kOrvoMakerError);
        EXPECT_EQ(e.fError, kOrvoNotSupported);
        e = {};
        EXPECT_TRUE(d.api->CardGestalt(&e, 0));
        EXPECT_FALSE(d.api->CardGestalt(&e, 1));
        EXPECT_EQ(e.fError, 0);
        EXPECT_FALSE(d.api->CardGestalt(&e, 3));
        EXPECT_EQ(e.fError, kOrvoOutOfRange);
        e = {};
        EXPECT_EQ(d.api->GetPhonesAssign(&e), 0u);
        EXPECT_EQ(e.fError, kOrvoNotSupported);

        d.api->SetClient(&heard);
        d.device->ConfigChanged(0x2);
        d.device->ConfigChanged(0x200 | 0x2);
        d.device->ConfigChanged(0x20); // no time-code interface: nobody hears it
        EXPECT_TRUE(heard.what.empty());
        d.device->ConfigChanged(0x1000);
        EXPECT_EQ(heard.what, std::vector<uint32_t>{0});
    }
    EXPECT_EQ(heard.what, (std::vector<uint32_t>{0, 1})) << "the device's end is told once";

    Device d("Orvo Zozovoz2");
    OrvoException e{};
    VardexAPI* first = d.api->GetVardexAPI(&e);
    EXPECT_EQ(d.api->GetVardexAPI(&e), first);
    EXPECT_EQ(e.fError, 0);

    // A mixer block that cannot be mapped: 'nope', and the next call tries again.
    Device broken("Orvo Zozovoz2");
    broken.device.reset(); // drop the objects made with the working stand-in
    struct NoBlock : Driver
    {
        void* MapMemory(uint32_t, size_t&) override { return nullptr; }
    } noBlock;
    AudioDriverPlugInHostInfo info{};
    std::unique_ptr<PlugInDevice> dev(CreateDeviceForName("Orvo Zozovoz2", info));
    dev->SetEngineStandIn(&noBlock);
    dev->ReadGestalt();
    e = {};
    EXPECT_EQ(dev->DemandInProcessDevice()->GetVardexAPI(&e), nullptr);
    EXPECT_EQ(e.fKind, kOrvoHALError);
    EXPECT_EQ(e.fError, kAudioHardwareIllegalOperationError);
}

// Timers on this thread's run loop in the plug-in's private mode, fired inside a waiting commit.
struct Timer
{
    std::function<void()> fire;
    CFRunLoopTimerRef timer = nullptr;
    Timer(double after, std::function<void()> f) : fire(std::move(f))
    {
        CFRunLoopTimerContext context{0, this, nullptr, nullptr, nullptr};
        timer = CFRunLoopTimerCreate(
            kCFAllocatorDefault, CFAbsoluteTimeGetCurrent() + after, 0, 0, 0,
            [](CFRunLoopTimerRef, void* info) { static_cast<Timer*>(info)->fire(); }, &context);
        CFRunLoopAddTimer(CFRunLoopGetCurrent(), timer, CFSTR("com_orvo_driver_FWAudio_PlugIn_RunLoopMode"));
    }
    ~Timer()
    {
        CFRunLoopTimerInvalidate(timer);
        CFRelease(timer);
    }
};

TEST(InProcessDevice, AWaitingCommitEndsOnlyWithItsOwnDevicesSync)
{
    Device a("Orvo Zozovoz2"), other("Orvo Zozovoz2");
    // Nothing queued: nothing sent and no wait.
    a.api->CommitChanges(&a.exc, true);
    EXPECT_TRUE(a.driver.fSent.empty());

    a.api->AddPendingMod(CFSTR("SMPTEGen"));
    std::vector<std::string> order;
    Timer first(0.01,
                [&]
                {
                    order.push_back("other device's sync");
                    other.device->SyncMessageReceived();
                });
    Timer second(0.05,
                 [&]
                 {
                     order.push_back("own sync");
                     a.device->SyncMessageReceived();
                 });
    a.api->CommitChanges(&a.exc, true);
    order.push_back("returned");
    EXPECT_EQ(order, (std::vector<std::string>{"other device's sync", "own sync", "returned"}));
    EXPECT_EQ(a.driver.fSent, (std::vector<std::string>{"Set", "Sync"}));
    EXPECT_EQ(a.exc.fError, 0);

    // A failed send keeps the list for the next commit and does not wait.
    struct Refusing : Driver
    {
        void SendProperty(CFStringRef, CFTypeRef) override
        {
            ORVO_THROW(kOrvoKernelError, kIOReturnNotPermitted);
        }
    } refusing;
    a.device->SetEngineStandIn(&refusing);
    a.api->AddPendingMod(CFSTR("SMPTEGen"));
    a.api->CommitChanges(&a.exc, true);
    EXPECT_EQ(a.exc.fKind, kOrvoKernelError);
    EXPECT_EQ(a.exc.fError, int32_t(kIOReturnNotPermitted));
    a.device->SetEngineStandIn(&a.driver);
    a.driver.fSent.clear();
    a.exc = {};
    a.api->CommitChanges(&a.exc, false);
    EXPECT_EQ(a.driver.fSent, std::vector<std::string>{"Set"});
}

TEST(InProcessDevice, ADeviceClosedDuringAWaitingCommitEndsTheWait)
{
    auto a = std::make_unique<Device>("Orvo Zozovoz2");
    FireWireDeviceImpl* api = a->api;
    api->AddPendingMod(CFSTR("SMPTEGen"));
    bool closed = false;
    Timer close(0.01,
                [&]
                {
                    a->device.reset(); // the device and its in-process object go away inside the wait
                    closed = true;
                });
    OrvoException e{};
    api->CommitChanges(&e, true);
    EXPECT_TRUE(closed);
    EXPECT_EQ(e.fError, 0);
}
} // namespace
