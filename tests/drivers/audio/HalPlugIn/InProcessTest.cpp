// The in-process device and mixer interfaces against a stand-in for the driver: the shared mixer
// block and its two-read handshake, the setters' checks and marks, merges of the driver's changes,
// pushes, packet limits, and waiting commits that meet other devices' notifications or a device
// that goes away.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FireWireDeviceImpl.h"

namespace
{
// Copies the string out as UTF-8 through a zeroed 256-byte stack buffer and returns it by value,
// so the caller need not care about the CFString's lifetime. The keys compared in this class are
// short and fit easily.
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
    // Registry properties answered as 32-bit numbers. A key that is not in the map reads as
    // absent, not as 0. Device overwrites the "Gestalt" entry before the plug-in reads it.
    std::map<std::string, int32_t> fNumbers{{"Gestalt", 3}};
    // MapMemory hands out the address of this very block, so the plug-in and the test work on the
    // same bytes. A test writes here to play the hardware, and a push is read from here.
    VardexState fBlock{};
    bool fMapped = false;
    uint32_t fFactoryReset = 0;
    std::vector<uint32_t> fCalls;           // selectors in order
    std::vector<VardexState> fPushed;       // the block at each push
    std::vector<VardexPacket> fPacketsSent; // method 13
    std::vector<std::string> fSent;         // property keys
    std::vector<std::string> fChanges;      // "Property/Setting=Value" of each change sent in a "Set"
    std::function<void()> fOnSet;
    TalkbackState fTalkback{};
    std::vector<TalkbackState> fTalkbackPushed;
    // Indexed by selector minus 4: method 5 fills word 1, method 6 word 2 and method 7 word 3.
    // Method 8 reads the same words back, so a switch that was sent can be seen by a later getter.
    uint32_t fSwitches[4] = {};                           // words 1-3 of method 8
    std::vector<std::pair<uint32_t, uint32_t>> fSwitched; // methods 5-7 and their word
    // Answer of method 1. With anything but success the reply is left unwritten, so fGranted and
    // fRateOwner matter only when the call succeeds.
    kern_return_t fFrameRateStatus = kIOReturnSuccess;
    uint32_t fGranted = 1;
    std::string fRateOwner;
    std::map<std::string, int32_t> fSMPTE; // the "SMPTE" dictionary; none when fNoSMPTE
    bool fNoSMPTE = false;
    // Makes a "Set" throw after its key has been noted but before its changes are read. The
    // attempt therefore shows in fSent and leaves nothing in fChanges.
    bool fRefuseSet = false;
    // A refused push is still recorded before this result is returned, so a test can count refused
    // attempts and compare them with the repeat.
    kern_return_t fPushResult = kIOReturnSuccess; // of the mixer and talkback pushes (2 and 9)

    // Follows the Copy rule: each non-null result is a new reference that the caller releases. The
    // "SMPTE" dictionary is built afresh from fSMPTE on each call, so a test can change the
    // driver's answer between two reads.
    CFTypeRef CopyProperty(CFStringRef key) override
    {
        if (Text(key) == "SMPTE")
        {
            if (fNoSMPTE)
                return nullptr;
            CFMutableDictionaryRef d = CFDictionaryCreateMutable(
                kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
            for (const auto& [k, v] : fSMPTE)
            {
                CFStringRef name =
                    CFStringCreateWithCString(kCFAllocatorDefault, k.c_str(), kCFStringEncodingUTF8);
                AddNumberToDictionary(d, name, v);
                // The dictionary was made with the CFType callbacks and retains its keys, so only
                // the reference from creating the name is dropped here.
                CFRelease(name);
            }
            return d;
        }
        auto n = fNumbers.find(Text(key));
        return n == fNumbers.end() ? nullptr
                                   : CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &n->second);
    }
    // Notes each key, then unpacks the changes of a "Set" into text that tests can compare whole.
    // An ORVO_THROW here is how a refused property reaches the plug-in.
    void SendProperty(CFStringRef key, CFTypeRef value) override
    {
        fSent.push_back(Text(key));
        if (fRefuseSet && Text(key) == "Set")
            ORVO_THROW(kOrvoKernelError, kIOReturnNotPermitted);
        if (Text(key) == "Set" && value && CFGetTypeID(value) == CFArrayGetTypeID())
            for (CFIndex i = 0; i < CFArrayGetCount(static_cast<CFArrayRef>(value)); ++i)
            {
                auto c =
                    static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(value), i));
                char property[64] = {}, setting[64] = {};
                GetStringProperty(c, CFSTR("Property"), property, sizeof property);
                GetStringProperty(c, CFSTR("Setting"), setting, sizeof setting);
                CFTypeRef v = CFDictionaryGetValue(c, CFSTR("Value"));
                // The value may be a CFBoolean or a number, and the type is checked first because
                // the two are read by different calls. A numeric change gives
                // "SMPTE/FreewheelAddress=10"; a boolean with no setting text gives
                // "SMPTEGen/=true".
                const std::string text =
                    v && CFGetTypeID(v) == CFBooleanGetTypeID()
                        ? (CFBooleanGetValue(static_cast<CFBooleanRef>(v)) ? "true" : "false")
                        : std::to_string(GetNumericProperty(c, CFSTR("Value")));
                fChanges.push_back(std::string(property) + "/" + setting + "=" + text);
            }
        // The hook runs last, so it already finds this "Set" in fSent and its changes in fChanges.
        if (Text(key) == "Set" && fOnSet)
            fOnSet();
    }
    Float64 NominalSampleRate() override { return 48000; }
    // Plays the driver's numbered methods. The size expectations do not stop the call when they
    // fail, so a wrong size is reported under the running test while the method still answers.
    kern_return_t CallMethod(uint32_t selector, const void* in, size_t inSize, void* out,
                             size_t* outSize) override
    {
        fCalls.push_back(selector);
        switch (selector)
        {
        case 2:
            EXPECT_EQ(inSize, 4u);
            // A copy is kept, because the plug-in goes on writing to the same shared block after
            // the push.
            fPushed.push_back(fBlock);
            return fPushResult;
        case 3:
            EXPECT_EQ(*outSize, 4u);
            std::memcpy(out, &fFactoryReset, 4);
            // The flag is cleared once it has been read, so a test that sets it to 1 causes one
            // reset and not one on every later read.
            fFactoryReset = 0;
            return kIOReturnSuccess;
        case 13:
            EXPECT_EQ(inSize, sizeof(VardexPacket));
            fPacketsSent.push_back(*static_cast<const VardexPacket*>(in));
            return kIOReturnSuccess;
        case 0:
            EXPECT_EQ(*outSize, sizeof(FireWireLevelMeterResults));
            // The level meters fail by design, which gives the tests a method call whose error
            // must reach the caller's record.
            return kIOReturnNotResponding;
        case 1:
        {
            EXPECT_EQ(inSize, 140u);
            EXPECT_EQ(*outSize, 132u);
            if (fFrameRateStatus != kIOReturnSuccess)
                return fFrameRateStatus;
            // The 132-byte reply is a 4-byte granted word followed by 128 bytes of owner text. At
            // most 127 of those are copied over the cleared buffer, so the text keeps its
            // terminating zero however long fRateOwner is.
            std::memset(out, 0, 132);
            std::memcpy(out, &fGranted, 4);
            std::memcpy(static_cast<char*>(out) + 4, fRateOwner.c_str(),
                        std::min<size_t>(fRateOwner.size(), 127));
            return kIOReturnSuccess;
        }
        case 5:
        case 6:
        case 7:
        {
            uint32_t word = 0;
            std::memcpy(&word, in, 4);
            fSwitched.emplace_back(selector, word);
            fSwitches[selector - 4] = word;
            return kIOReturnSuccess;
        }
        case 8:
        {
            const uint32_t words[6] = {0, fSwitches[1], fSwitches[2], fSwitches[3], 0, 0};
            EXPECT_EQ(*outSize, sizeof words);
            std::memcpy(out, words, sizeof words);
            return kIOReturnSuccess;
        }
        case 9:
            EXPECT_EQ(inSize, sizeof(TalkbackState));
            fTalkbackPushed.push_back(*static_cast<const TalkbackState*>(in));
            return fPushResult;
        case 10:
            EXPECT_EQ(*outSize, sizeof(TalkbackState));
            std::memcpy(out, &fTalkback, sizeof fTalkback);
            return kIOReturnSuccess;
        default:
            return kIOReturnUnsupported;
        }
    }
    void* MapMemory(uint32_t type, size_t& size) override
    {
        // Only type 3 can be mapped here. The size is set to that of the whole VardexState, and no
        // copy is made.
        if (type != 3)
            return nullptr;
        fMapped = true;
        size = sizeof fBlock;
        return &fBlock;
    }
    void UnmapMemory(uint32_t type, void* at) override
    {
        // The plug-in has to give back the same type and address it was handed, or the test that
        // owns this driver fails.
        EXPECT_EQ(type, 3u);
        EXPECT_EQ(at, &fBlock);
        fMapped = false;
    }
};

// A model by its device name on the stand-in, with its in-process objects.
struct Device
{
    // Declared before the device and so destroyed after it: members go in reverse order, and the
    // device may still call the driver while it is torn down, for instance to unmap the block.
    Driver driver;
    std::unique_ptr<PlugInDevice> device;
    // Not owned. It comes from the device and is gone once the device is reset.
    FireWireDeviceImpl* api = nullptr;
    // Shared by the calls of one test. An error left in it makes later setters do nothing, so
    // tests clear it after an expected failure or use a record of their own.
    OrvoException exc{};

    // The order counts: the gestalt number has to be in the driver, and the driver attached,
    // before ReadGestalt asks for it. The in-process object is requested only after that.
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
        // A separate record keeps a failure here out of exc. The expectation does not end the
        // test, so callers still check the pointer for null.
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
    // These values are in the block before the first read, so they differ from the plug-in's
    // cleared copy and the read cannot match at once. The volume must come back in the read that
    // syncs.
    d.driver.fBlock.fBuses[3].fInputs[4].fVolume = 0x1234;
    d.driver.fBlock.fInputOptions[2].fTrim = 9;

    // Right after creation the setters change nothing, without error.
    m->SetVardexVolume(&d.exc, 0, 0, 0x100);
    // Bus 99, input 99 and volume 0x9000 would each be refused by a synced mixer. No error appears
    // here, so the sync state is considered before the ranges.
    m->SetVardexVolume(&d.exc, 99, 99, 0x9000);
    EXPECT_EQ(d.exc.fError, 0);

    VardexState s;
    m->GetVardexState(&d.exc, &s);
    EXPECT_EQ(s.fSynced, 0u);
    EXPECT_EQ(s.fBuses[0].fInputChanged, 0u) << "the first read differs from the cleared copy";
    m->GetVardexState(&d.exc, &s);
    EXPECT_EQ(s.fSynced, 0u) << "the read that syncs still says 0";
    EXPECT_EQ(s.fBuses[3].fInputs[4].fVolume, 0x1234);
    // The read that completes the handshake marks everything as changed, so the caller takes over
    // the whole state: the top bit of each bus, all 32 input bits, the top three global bits and
    // 0xFF for an input's options.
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
    // A commit pushes even while the mixer is unsynced. That push is what shows whether the mute
    // set just before was dropped.
    d.api->CommitChanges(&d.exc, false);
    // This has to be fatal, since back() on an empty vector is undefined.
    ASSERT_FALSE(d.driver.fPushed.empty());
    EXPECT_EQ(d.driver.fPushed.back().fBuses[1].fInputs[1].fFlags, 0);
    m->GetVardexState(&d.exc, &s);
    EXPECT_EQ(s.fBuses[1].fInputChanged, 0xFFFFFFFFu) << "the second read after the reset syncs";
    EXPECT_EQ(d.exc.fError, 0);
}

// A push the driver refuses loses nothing: the commit says so, and the next commit sends the
// same changes again, mixer marks and talkback alike.
TEST(InProcessMixer, APushTheDriverRefusesIsReportedAndSentAgain)
{
    Device d("Orvo Zozovoz2");
    VardexAPI* m = d.Mixer();
    ASSERT_NE(m, nullptr);
    d.Sync(m);
    OrvoException e{};
    TalkbackAPI* t = d.api->GetTalkbackAPI(&e);
    ASSERT_NE(t, nullptr);
    m->SetVardexVolume(&d.exc, 0, 6, 0x3400);
    t->SetTalkbackDimLevel(&e, 64);
    ASSERT_EQ(d.exc.fError, 0);
    // This one result answers both the mixer push and the talkback push, so a single commit has
    // both refused.
    d.driver.fPushResult = kIOReturnNotResponding;
    d.api->CommitChanges(&d.exc, false);
    EXPECT_EQ(d.exc.fKind, kOrvoKernelError);
    EXPECT_EQ(d.exc.fError, int32_t(kIOReturnNotResponding));

    d.driver.fPushResult = kIOReturnSuccess;
    // Cleared so that the zero expected below can only come from the second commit.
    d.exc = {};
    d.api->CommitChanges(&d.exc, false);
    EXPECT_EQ(d.exc.fError, 0);
    // Two entries: the refused push and its repeat. The second must still carry input 6 of bus 0,
    // whose mark is 1 << 6, or 0x40.
    ASSERT_EQ(d.driver.fPushed.size(), 2u);
    EXPECT_EQ(d.driver.fPushed[1].fBuses[0].fInputs[6].fVolume, 0x3400);
    EXPECT_EQ(d.driver.fPushed[1].fBuses[0].fInputChanged, 1u << 6) << "the refused push's marks";
    ASSERT_EQ(d.driver.fTalkbackPushed.size(), 2u);
    EXPECT_EQ(d.driver.fTalkbackPushed[1].fTalkbackDimLevel, 64u);
    d.api->CommitChanges(&d.exc, false);
    EXPECT_EQ(d.driver.fPushed.back().fBuses[0].fInputChanged, 0u) << "taken: the marks are gone";
    // The third commit adds a mixer push but no talkback push: the mixer block goes out on every
    // commit here, the talkback state only when it has changed.
    EXPECT_EQ(d.driver.fTalkbackPushed.size(), 2u);
}

TEST(InProcessMixer, ACommitBeforeTheFirstReadPushesNoChangeMarks)
{
    Device d("Orvo Zozovoz2");
    // Filling the block with a nonzero pattern means that mark fields passed through from the
    // driver would show up. The zeros expected below prove that the plug-in writes them itself.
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
    // Each case makes one kind of call and judges it by the block pushed afterwards. Pairing input
    // 3 shows the arithmetic: inputs 2 and 3 form pair 1, so fStereoPairs is 1 << 1 = 2 and both
    // inputs are marked, 0x04 | 0x08 = 0x0C. Boost on input 2 sets bit 2 and its change mark in
    // bit 30 of the same word.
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
             // Input 5 shares its balance with input 4, so both get 40 and both are marked: bits 4
             // and 5 make 0x10 | 0x20 = 0x30.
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
             // The mute goes first so that the assignment has something to overwrite. The pushed
             // flags are 0x17 and not 0x37, so bit 0x20 of the argument is not taken over.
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
             // A record that already holds an error makes the setter return without touching
             // either the record or the mixer.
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
        // A new device for each case keeps the marks of one out of the push of the next. It must
        // be synced first, since setters are ignored until then.
        Device d("Orvo Zozovoz2");
        VardexAPI* m = d.Mixer();
        ASSERT_NE(m, nullptr);
        d.Sync(m);
        OrvoException e{};
        c.call(m, &e);
        EXPECT_EQ(e.fError, c.error);
        EXPECT_EQ(e.fKind, c.kind);
        // Code 3 with kind 0 is the index error. It leaves the kind alone but names its source
        // file in the record, which tells it from a range error of kind kOrvoMakerError.
        if (c.error == 3 && c.kind == 0)
        {
            EXPECT_NE(std::string(e.fFile).find("VardexAPI.cpp "), std::string::npos) << e.fFile;
        }
        // The commit uses the device's own record, because e may hold the error the case asked
        // for.
        d.api->CommitChanges(&d.exc, false);
        ASSERT_EQ(d.driver.fPushed.size(), 1u);
        // The driver's block starts out all zero, so a refused setter must lead to a push that is
        // equal byte for byte to a cleared state.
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
    // On this model pairing input 3 writes option 1 and mark 1 for both inputs of the pair, 2 and
    // 3, and leaves the shared pairing word at 0.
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
    // A marker value: if it survives the call, the caller's state was not written at all.
    s.fSynced = 77;
    k->GetVardexState(&karvo.exc, &s);
    karvo.api->CommitChanges(&karvo.exc, false);
    EXPECT_EQ(s.fSynced, 77u);
    // Not even the factory reset is asked for, so a packet model costs no driver call here.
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
    // 0x0C marks inputs 2 and 3. Input 2 also has a change of the caller waiting, input 3 does
    // not, so this one read has to take both paths of the merge.
    d.driver.fBlock.fBuses[1].fInputChanged = 0x0C;
    d.driver.fBlock.fInputOptions[5].fTrim = 12;
    d.driver.fBlock.fInputOptions[5].fChanged = 0x10;
    VardexState s;
    m->GetVardexState(&d.exc, &s);
    EXPECT_EQ(s.fBuses[1].fInputChanged, 0x0Cu) << "the caller sees what the hardware changed";
    // Emptying the block makes sure that what is pushed next comes from the plug-in's merged copy
    // and not from values left lying in shared memory.
    d.driver.fBlock = {};
    d.api->CommitChanges(&d.exc, false);
    ASSERT_EQ(d.driver.fPushed.size(), 1u);
    const VardexState& p = d.driver.fPushed[0];
    EXPECT_EQ(p.fBuses[1].fInputs[2].fVolume, 0x2000);
    EXPECT_EQ(p.fBuses[1].fInputs[3].fVolume, 0x6000);
    // Only the caller's own change is marked in the push. Input 3 carries the driver's new volume,
    // but its mark is not sent back to the driver it came from.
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
    // 248 is the largest count allowed. 249 fails by one, and 0xFFFFFFFF checks that a huge
    // unsigned count is not taken for a small or negative one. A count of 0 sends nothing and is
    // no error.
    for (const Case& c : {Case{248, 0, true}, Case{249, 4, false}, Case{256, 4, false},
                          Case{0xFFFFFFFF, 4, false}, Case{0, 0, false}, Case{1, 0, true}})
    {
        SCOPED_TRACE(c.count);
        VardexPacket p{};
        p.fCount = c.count;
        p.fData[0] = 0xA5;
        OrvoException e{};
        // All cases share one device, so each compares against the number of packets sent before
        // it.
        const size_t before = d.driver.fPacketsSent.size();
        m->SetNextVardexPacket(&e, &p);
        EXPECT_EQ(e.fError, c.error);
        EXPECT_EQ(e.fKind, 0u) << "only the code is set";
        EXPECT_EQ(d.driver.fPacketsSent.size(), before + (c.sent ? 1 : 0));
    }
    // A null packet has to be survived, so it is passed here without a count to compare.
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
    // Declared outside the block that holds the device, because the device tells its client when
    // it ends and the client must still exist then.
    struct Heard : FireWireDevice::Client
    {
        std::vector<uint32_t> what;
        void ConfigChanged(FireWireDevice*, FireWireDevice::ConfigNotification w) override
        {
            what.push_back(w);
        }
    } heard;
    {
        // Gestalt 1 sets bit 0 alone, so CardGestalt answers true for 0 and false for 1. Selector
        // 3 is outside the range and gives an error, not just false.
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
        // Of the four changes sent below, only 0x1000 reaches the client, and it arrives as
        // notification 0.
        d.device->ConfigChanged(0x2);
        d.device->ConfigChanged(0x200 | 0x2);
        d.device->ConfigChanged(0x20); // no time-code interface: nobody hears it
        EXPECT_TRUE(heard.what.empty());
        d.device->ConfigChanged(0x1000);
        EXPECT_EQ(heard.what, std::vector<uint32_t>{0});
    }
    // The 0 was heard inside the block; the 1 is added when the device is destroyed at its end.
    EXPECT_EQ(heard.what, (std::vector<uint32_t>{0, 1})) << "the device's end is told once";

    Device d("Orvo Zozovoz2");
    OrvoException e{};
    VardexAPI* first = d.api->GetVardexAPI(&e);
    // The mixer object is made once, and later calls return the same pointer.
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
    // Built by hand, since Device would attach its own working driver. It is declared after
    // noBlock and so is destroyed before it.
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
        // The timer calls back through this pointer, so a Timer has to stay where it was built.
        // The context may be a local, because the run loop timer keeps its own copy of it.
        CFRunLoopTimerContext context{0, this, nullptr, nullptr, nullptr};
        timer = CFRunLoopTimerCreate(
            kCFAllocatorDefault, CFAbsoluteTimeGetCurrent() + after, 0, 0, 0,
            [](CFRunLoopTimerRef, void* info) { static_cast<Timer*>(info)->fire(); }, &context);
        // The mode name must match the one the waiting commit runs, or the timer does not fire
        // during the wait. The interval of 0 makes it fire once.
        CFRunLoopAddTimer(CFRunLoopGetCurrent(), timer, CFSTR("com_orvo_driver_FWAudio_PlugIn_RunLoopMode"));
    }
    ~Timer()
    {
        // Invalidating comes first: the run loop holds its own reference and could otherwise still
        // fire into a destroyed Timer.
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
    // The other device's sync comes at 0.01 s and the device's own at 0.05 s. A commit that
    // accepted any sync would return between the two, and "returned" would land second in the
    // list.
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
    // A waiting commit sends the changes with "Set" and then a "Sync", whose answer ends the wait.
    EXPECT_EQ(a.driver.fSent, (std::vector<std::string>{"Set", "Sync"}));
    EXPECT_EQ(a.exc.fError, 0);

    // A failed send keeps the list for the next commit and does not wait.
    struct Refusing : Driver
    {
        // Throws for every key. The commit has to turn the exception into an error in the caller's
        // record and not let it escape.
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
    // Put back before the test ends as well as for the next commit: refusing is declared after the
    // device and is destroyed before it.
    a.device->SetEngineStandIn(&a.driver);
    a.driver.fSent.clear();
    a.exc = {};
    a.api->CommitChanges(&a.exc, false);
    // Nothing new was queued, so this "Set" proves that the failed commit kept its list. There is
    // no "Sync", because this commit does not wait.
    EXPECT_EQ(a.driver.fSent, std::vector<std::string>{"Set"});
}

TEST(InProcessDevice, ADeviceClosedDuringAWaitingCommitEndsTheWait)
{
    auto a = std::make_unique<Device>("Orvo Zozovoz2");
    // A plain pointer, taken because the object dies during the commit. It must not be used after
    // CommitChanges returns.
    FireWireDeviceImpl* api = a->api;
    api->AddPendingMod(CFSTR("SMPTEGen"));
    bool closed = false;
    Timer close(0.01,
                [&]
                {
                    // CommitChanges is still on the stack when its own object is destroyed here,
                    // so after the wait it may not touch its members. The driver lives on, since
                    // only the device pointer is reset.
                    a->device.reset(); // the device and its in-process object go away inside the wait
                    closed = true;
                });
    OrvoException e{};
    api->CommitChanges(&e, true);
    EXPECT_TRUE(closed);
    // A device that closes ends the wait without an error. The record belongs to the test and
    // outlives the in-process object.
    EXPECT_EQ(e.fError, 0);
}

TEST(InProcessTalkback, RoutingIsKeptLocallyAndPushedWhenChanged)
{
    Device d("Orvo Karvo"); // a shared-state model whose first bus is disabled
    // Set before the talkback object is requested, because that object reads the driver's state
    // when it is made.
    d.driver.fTalkback.fTalkbackInput = 3;
    d.driver.fTalkback.fTalkbackDimLevel = 20;
    d.driver.fTalkback.fListenbackDimLevel = 30;
    OrvoException e{};
    TalkbackAPI* t = d.api->GetTalkbackAPI(&e);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetTalkbackInput(&e), 3u) << "read from the driver when made";

    struct Level
    {
        unsigned given, talkback, listenback;
    };
    // Levels run from 1 to 128. A value outside that is replaced and not refused: both 0 and 129
    // become 1 for talkback and 128 for listenback.
    for (const Level& l : {Level{0, 1, 128}, Level{128, 128, 128}, Level{129, 1, 128}, Level{64, 64, 64}})
    {
        SCOPED_TRACE(l.given);
        t->SetTalkbackDimLevel(&e, l.given);
        t->SetListenbackDimLevel(&e, l.given);
        EXPECT_EQ(t->GetTalkbackDimLevel(&e), l.talkback);
        EXPECT_EQ(t->GetListenbackDimLevel(&e), l.listenback);
    }
    t->SetTalkbackInput(&e, kTalkbackNoInput);
    EXPECT_EQ(t->GetTalkbackInput(&e), kTalkbackNoInput);
    t->SetListenbackInput(&e, 40);
    EXPECT_EQ(e.fError, kOrvoOutOfRange);
    EXPECT_EQ(e.fKind, 0u) << "the index error sets only the code";
    EXPECT_EQ(t->GetListenbackInput(&e), 0u) << "the old input stays";
    e = {};
    t->SetTalkbackOutput(&e, 1, 5); // outputs count from 1 here
    // Any nonzero value is stored as 1, so the 5 given above reads back as 1.
    EXPECT_EQ(t->GetTalkbackOutput(&e, 1), 1u);
    EXPECT_EQ(e.fError, 0);
    t->SetTalkbackOutput(&e, 0, 1);
    EXPECT_EQ(e.fError, kOrvoOutOfRange);
    EXPECT_EQ(e.fKind, kOrvoMakerError);
    e = {};
    d.api->CommitChanges(&e, false);
    ASSERT_EQ(d.driver.fTalkbackPushed.size(), 1u);
    // The first usable output has number 1 in the calls but index 0 in the pushed state.
    EXPECT_EQ(d.driver.fTalkbackPushed[0].fTalkbackOutputs[0], 1u);
    EXPECT_EQ(d.driver.fTalkbackPushed[0].fTalkbackDimLevel, 64u);
    // The same values again change nothing, and the next commit sends nothing.
    t->SetTalkbackDimLevel(&e, 64);
    t->SetTalkbackOutput(&e, 1, 1);
    t->SetTalkbackInput(&e, kTalkbackNoInput);
    d.api->CommitChanges(&e, false);
    EXPECT_EQ(d.driver.fTalkbackPushed.size(), 1u);

    // The switches go to the driver at once, and only when they change.
    t->SetTalkbackEnable(&e, 5);
    // The first call stores 5 as 1 and sends it, so this repeat changes nothing. The link is
    // already 0 and setting it to 0 sends nothing either, which leaves one entry: method 5 with
    // word 1.
    t->SetTalkbackEnable(&e, 5);
    t->SetTalkbackLink(&e, 0);
    EXPECT_EQ(d.driver.fSwitched, (std::vector<std::pair<uint32_t, uint32_t>>{{5, 1}}));
    EXPECT_EQ(t->GetTalkbackEnable(&e), 1u);
    EXPECT_EQ(e.fError, 0);

    // A packet model: no routing reads or pushes, the switches still reach the driver.
    Device k("Orvo Karvomk3");
    TalkbackAPI* kt = k.api->GetTalkbackAPI(&e);
    ASSERT_NE(kt, nullptr);
    TalkbackState s{};
    // A marker: on a packet model the call must leave the caller's state as it is.
    s.fTalkbackInput = 9;
    kt->GetTalkbackState(&e, &s);
    EXPECT_EQ(s.fTalkbackInput, 9u);
    kt->SetTalkbackOutput(&e, 15, 1); // no disabled bus: 15 is the last
    EXPECT_EQ(e.fError, 0);
    kt->SetTalkbackOutput(&e, 16, 1);
    EXPECT_EQ(e.fError, kOrvoOutOfRange);
    e = {};
    k.api->CommitChanges(&e, false);
    EXPECT_TRUE(k.driver.fTalkbackPushed.empty());
    kt->SetListenbackEnable(&e, 1);
    // Method 6 carries the listenback switch, and it is sent without a commit.
    EXPECT_EQ(k.driver.fSwitched, (std::vector<std::pair<uint32_t, uint32_t>>{{6, 1}}));
}

TEST(InProcessTimeCode, PortsNamesAndQueuedSettings)
{
    Device d("Orvo Glendo", 1 | 8); // device type 7, with a dedicated time-code port
    d.driver.fSMPTE = {{"FrameRate", 3}, {"Source", 0x201}};
    OrvoException e{};
    SMPTEAPI* t = d.api->GetSMPTEAPI(&e);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(d.driver.fSent, std::vector<std::string>{"StartIsoc"});
    std::vector<unsigned> sources;
    for (unsigned n = 0; n < 4; ++n)
        sources.push_back(t->GetNthSMPTESource(&e, n));
    // The dedicated port, 256, comes first and the two lines follow. Index 3 is past the end and
    // gives 0, so a caller can count up until it meets 0.
    EXPECT_EQ(sources, (std::vector<unsigned>{256, 0x200, 0x201, 0}));
    EXPECT_EQ(t->GetNthSMPTEDestination(&e, 4), 0x203u);
    EXPECT_EQ(t->GetNthSMPTEDestination(&e, 5), 0u);
    // Known contents make it visible whether a call wrote to the buffer.
    char name[16] = "untouched";
    unsigned char analog = 7;
    t->GetSMPTEDestinationInfo(&e, 0x202, &analog, name, sizeof name);
    EXPECT_STREQ(name, "Main 1");
    EXPECT_EQ(analog, 1);
    std::strcpy(name, "untouched");
    // 0x203 is a valid destination on this model but not one of its sources, so the name is left
    // alone without an error. An id such as 5, tried next, is an error.
    t->GetSMPTESourceInfo(&e, 0x203, name, sizeof name);
    EXPECT_STREQ(name, "untouched") << "only two lines on this model";
    EXPECT_EQ(e.fError, 0);
    t->GetSMPTESourceInfo(&e, 5, name, sizeof name);
    EXPECT_EQ(e.fError, kOrvoOutOfRange);
    EXPECT_EQ(e.fKind, kOrvoMakerError);
    e = {};
    EXPECT_EQ(t->GetFrameRate(&e), 3);
    EXPECT_EQ(t->GetSMPTESource(&e), 0x201u);
    EXPECT_EQ(t->GetSMPTEOutputLevel(&e), 0u) << "a missing key reads as 0";

    Device other("Orvo Zozovoz2", 1);
    SMPTEAPI* o = other.api->GetSMPTEAPI(&e);
    ASSERT_NE(o, nullptr);
    // Without a dedicated port the list starts straight at the first line, 0x200.
    EXPECT_EQ(o->GetNthSMPTESource(&e, 0), 0x200u);
    EXPECT_EQ(o->GetNthSMPTESource(&e, 8), 0u);
    // The length passed is 7 although the buffer has 16 bytes: six characters and the terminating
    // zero fit, which leaves "Analog".
    o->GetSMPTESourceInfo(&e, 0x203, name, 7);
    EXPECT_STREQ(name, "Analog") << "cut to the buffer";
    EXPECT_EQ(e.fError, 0);

    // Settings are queued and sent with the next commit only.
    t->SetFreewheelTimes(&e, 10, 20);
    t->SetSMPTEGenerationMode(&e, kSMPTEGeneratorStripe);
    t->StartGeneratingSMPTE(&e, 1ull << 40);
    EXPECT_TRUE(d.driver.fChanges.empty());
    d.api->CommitChanges(&e, false);
    // The changes go out in the order of the setter calls. SetFreewheelTimes queues two of them,
    // one for each time.
    EXPECT_EQ(d.driver.fChanges,
              (std::vector<std::string>{"SMPTE/FreewheelAddress=10", "SMPTE/FreewheelClock=20",
                                        "SMPTE/SMPTEGenMode=2", "SMPTEGen/=true"}));
    EXPECT_EQ(e.fError, 0);

    // Without the driver's dictionary the getters say what is missing.
    Device none("Orvo Zozovoz2", 1);
    none.driver.fNoSMPTE = true;
    SMPTEAPI* n = none.api->GetSMPTEAPI(&e);
    ASSERT_NE(n, nullptr);
    // A missing dictionary returns 0 together with an error, while a single missing key in an
    // existing dictionary returns 0 without one.
    EXPECT_EQ(n->GetSMPTEDestination(&e), 0u);
    EXPECT_EQ(e.fKind, kOrvoMakerError);
    EXPECT_EQ(e.fError, kOrvoMissingData);
}

TEST(InProcessTimeCode, SetFrameRateAnswersWhatTheDriverDid)
{
    struct Case
    {
        const char* name;
        kern_return_t status;
        uint32_t granted;
        bool result;
        int32_t error;
        uint32_t kind;
        const char* owner;
    };
    const Case cases[] = {
        {.name = "granted",
         .status = 0,
         .granted = 1,
         .result = true,
         .error = 0,
         .kind = 0,
         .owner = "mine"},
        {.name = "owned by another program",
         .status = 0,
         .granted = 0,
         .result = false,
         .error = 0,
         .kind = 0,
         .owner = "Sequen"},
        {.name = "failed call",
         .status = kIOReturnNotResponding,
         .granted = 1,
         .result = false,
         .error = int32_t(kIOReturnNotResponding),
         .kind = kOrvoKernelError,
         .owner = "mine"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Device d("Orvo Zozovoz2", 1);
        d.driver.fFrameRateStatus = c.status;
        d.driver.fGranted = c.granted;
        d.driver.fRateOwner = "Sequencer";
        OrvoException e{};
        SMPTEAPI* t = d.api->GetSMPTEAPI(&e);
        ASSERT_NE(t, nullptr);
        // Seven bytes hold six characters and the zero, so "Sequencer" is cut to "Sequen". The
        // text "mine" stays when the rate was granted or the call failed, since the owner is
        // filled in only when another program holds the rate.
        char owner[7] = "mine";
        // True needs both a successful call and a nonzero granted word. A refusal by the owner
        // returns false with no error, which is how a caller tells it from a failed call.
        EXPECT_EQ(t->SetFrameRate(&e, OrvoCoreAudio::FrameRate(1), OrvoCoreAudio::kFrameFormatKeep, owner,
                                  sizeof owner),
                  c.result);
        EXPECT_EQ(e.fError, c.error);
        EXPECT_EQ(e.fKind, c.kind);
        EXPECT_STREQ(owner, c.owner);
    }
}

struct Notified : FireWireDevice::Client
{
    // The two kinds of notification are kept apart, so a test can see that one arrived without the
    // other.
    std::vector<uint32_t> config, user;
    void ConfigChanged(FireWireDevice*, FireWireDevice::ConfigNotification w) override
    {
        config.push_back(w);
    }
    void NotifyUser(FireWireDevice::UserNotification w) override { user.push_back(w); }
};

template <typename F> bool RunUntil(F&& f)
{
    // Runs the default mode for up to 6000 turns of at most about 0.01 s, roughly a minute in all,
    // and stops as soon as the condition holds. The condition is asked once more at the end, so
    // the last turn still counts.
    for (int i = 0; i < 6000 && !f(); ++i)
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
    return f();
}

TEST(InProcessTimeCode, ANotificationWaitsForTheClientAndItsRetryEndsWithTheDevice)
{
    Device d("Orvo Zozovoz2", 1);
    d.driver.fSMPTE = {{"Notifications", 2}};
    OrvoException e{};
    // The cast to the implementation class is needed for RetryPending, which the test uses to look
    // at the retry directly.
    auto* t = static_cast<SMPTEAPIImpl*>(d.api->GetSMPTEAPI(&e));
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->RetryPending()) << "no client yet";
    // Retried until a client exists; then it hears the change once and the driver is answered.
    Notified client;
    // From here on the device holds a pointer to a local that is destroyed before it, so the
    // client has to be taken off again before the test ends.
    d.api->SetClient(&client);
    ASSERT_TRUE(RunUntil([&] { return !client.user.empty(); })) << "the retry never delivered";
    EXPECT_EQ(client.user, std::vector<uint32_t>{FireWireDevice::kNotifyUserFrameRateChanged});
    // The answer to the driver is the same value, 2, written back under "Notifications".
    EXPECT_EQ(d.driver.fChanges, std::vector<std::string>{"SMPTE/Notifications=2"});
    EXPECT_FALSE(t->RetryPending());
    // A time-code change reaches the client now that the time-code interface exists.
    d.driver.fSMPTE = {};
    // The same 0x20 goes unheard on a device whose time-code interface was never requested. Here
    // it arrives as notification 0.
    d.device->ConfigChanged(0x20);
    EXPECT_EQ(client.config, std::vector<uint32_t>{0});
    // An acknowledgement the driver refuses does not keep the change from the client.
    d.driver.fSMPTE = {{"Notifications", 2}};
    d.driver.fRefuseSet = true;
    d.device->ConfigChanged(0x20);
    EXPECT_EQ(client.config, (std::vector<uint32_t>{0, 0}));
    // One notification came from the retry and one from this change, whose acknowledgement the
    // driver refused.
    EXPECT_EQ(client.user.size(), 2u);
    // Without this the device would tell its end to a client that has already been destroyed.
    d.api->SetClient(nullptr);

    // A retry pending when the device goes away never fires.
    auto gone = std::make_unique<Device>("Orvo Zozovoz2", 1);
    gone->driver.fSMPTE = {{"Notifications", 2}};
    auto* g = static_cast<SMPTEAPIImpl*>(gone->api->GetSMPTEAPI(&e));
    ASSERT_NE(g, nullptr);
    // A precondition for what follows: with no retry pending, destroying the device would prove
    // nothing.
    ASSERT_TRUE(g->RetryPending());
    // Destroys the driver along with the device, so a retry that fired later would reach into
    // freed objects.
    gone.reset();
    bool later = false;
    CFRunLoopTimerContext context{0, &later, nullptr, nullptr, nullptr};
    // A one-shot timer at 0.3 s keeps the loop turning after the device is gone, which gives a
    // leftover retry the chance to fire. It is added to the common modes, which include the
    // default mode that RunUntil runs.
    CFRunLoopTimerRef marker = CFRunLoopTimerCreate(
        kCFAllocatorDefault, CFAbsoluteTimeGetCurrent() + 0.3, 0, 0, 0,
        [](CFRunLoopTimerRef, void* info) { *static_cast<bool*>(info) = true; }, &context);
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), marker, kCFRunLoopCommonModes);
    EXPECT_TRUE(RunUntil([&] { return later; })) << "the loop ran past the retry's time";
    // Once a timer that does not repeat has fired it is no longer valid, so only the reference
    // from creating it is left to drop.
    CFRelease(marker);
}
} // namespace
