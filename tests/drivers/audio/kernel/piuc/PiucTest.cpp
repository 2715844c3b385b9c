// The 'PIUC' connection on the kernel side: the method table with its size checks and targets,
// the mapped blocks, the property keys in their order, ownership by the connection's user,
// preferences (checked, saved and restored), change sets, names, notifications.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "KernelLogCapture.h"
#include "PiucFixture.h"
#include "iocore/IOMemoryDescriptor.h"
#include "libkern/OSContainers.h"
#include "support/BoundedWait.h"

namespace piuctest
{
namespace
{
constexpr IOReturn kNotPrivileged = 0xE00002C1;
constexpr IOReturn kIOError = 0xE00002CA;

UInt32 Word(const std::vector<uint8_t>& m, size_t offset)
{
    UInt32 v = 0;
    std::memcpy(&v, m.data() + offset, 4);
    return v;
}

UInt32 BlockWord(IOMemoryDescriptor* md, IOByteCount offset)
{
    UInt32 v = 0;
    md->readBytes(offset, &v, 4);
    return v;
}
} // namespace

// Every method with its exact sizes reaches its engine operation (or the client's own); one
// byte more or less is refused before anything runs; the out record is written in full.
TEST_F(PiucTest, MethodTableChecksSizesAndWritesWholeRecords)
{
    com_orvo_driver_FWA_UserClient* c = Open(501);
    ASSERT_NE(c, nullptr);
    struct Case
    {
        uint32_t selector;
        uint32_t in, out;
        const char* logged; // what the box or device sees, or null
    };
    const Case cases[] = {
        {0, 8, 144, "box ReadLevelMeters 0 2"},
        {1, 140, 132, nullptr},
        {2, 4, 0, "box PushVardexState 0"},
        {3, 0, 4, "box GetVardexState"},
        {4, 0, 516, "box GetPresetNames"},
        {5, 4, 4, "box SetTalkbackActive 1"},
        {6, 4, 4, "box SetListenbackActive 1"},
        {7, 4, 4, "box SetTbLink 1"},
        {8, 4, 24, nullptr},
        {9, 144, 0, "box SetTalkbackState 0"},
        {10, 0, 144, "box GetTalkbackState"},
        {11, 8, 4, "box WriteQuadletSync 7 2"},
        {12, 4, 8, "box ReadQuadletSync 7"},
        {13, 260, 0, "box SetVardexPacket 7"},
        {14, 0, 260, "box GetVardexPacket"},
        {15, 8, 260, "box GetLevelMeterPacket 7"},
        {16, 0, 24, "box GetBandwidthRequirements"},
        {17, 0, 388, "box GetScopeData"},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.selector);
        // Requests: word 0 = 7 (mix bus 7 means bus 0), word 1 = 2; everything else zero.
        std::vector<uint8_t> in(k.in + 1, 0);
        if (k.in >= 4)
        {
            const UInt32 w0 = (k.selector >= 5 && k.selector <= 7) ? 1u : 7u;
            std::memcpy(in.data(), &w0, 4);
        }
        if (k.in >= 8)
        {
            const UInt32 w1 = 2;
            std::memcpy(in.data() + 4, &w1, 4);
        }
        std::vector<uint8_t> out(k.out + 1, 0xAA);
        fLog.Take();
        // Wrong sizes first: nothing runs.
        if (k.in)
        {
            EXPECT_EQ(Call(c, k.selector, in.data(), k.in + 1, out.data(), k.out), kIOReturnBadArgument);
        }
        if (k.out)
        {
            EXPECT_EQ(Call(c, k.selector, in.data(), k.in, out.data(), k.out - 1), kIOReturnBadArgument);
        }
        EXPECT_TRUE(fLog.Take().empty());
        const IOReturn r = Call(c, k.selector, in.data(), k.in, out.data(), k.out);
        EXPECT_EQ(r, k.selector == 1 ? kIOReturnUnsupported : kIOReturnSuccess);
        std::vector<std::string> log = fLog.Take();
        if (k.logged)
        {
            ASSERT_FALSE(log.empty());
            EXPECT_EQ(log.front(), k.logged);
        }
        // No byte of the record keeps the caller's filler.
        for (uint32_t i = 0; i < k.out; ++i)
            ASSERT_NE(out[i], 0xAA) << "byte " << i;
        EXPECT_EQ(out[k.out], 0xAA); // and nothing past it
    }
    // Index 18 has no method.
    uint8_t buf[4] = {};
    EXPECT_EQ(Call(c, 18, buf, 4, buf, 4), kIOReturnUnsupported);
}

// What the records carry: clamped counts, terminated preset names, the talkback word set,
// quadlet answers, the mixer state copied through the shared block.
TEST_F(PiucTest, RecordsCarryTheBoxAnswersWithinTheirBounds)
{
    com_orvo_driver_FWA_UserClient* c = Open(501);
    ASSERT_NE(c, nullptr);

    PresetNames names;
    ASSERT_EQ(Call(c, 4, nullptr, 0, &names, sizeof names), kIOReturnSuccess);
    EXPECT_EQ(names.count, 16u);
    EXPECT_EQ(names.names[3][kPresetNameSlotSize - 1], 0);
    EXPECT_EQ(std::strlen(names.names[3]), kPresetNameSlotSize - 1);

    LevelMeterPacketRequest lr{100000, 0};
    LevelMeterPacketResults lres;
    ASSERT_EQ(Call(c, 15, &lr, sizeof lr, &lres, sizeof lres), kIOReturnSuccess);
    EXPECT_EQ(lres.byteCount, 256u);

    // A mixer packet that claims more bytes than it holds does not reach the box.
    VardexPacket tooLong;
    tooLong.byteCount = 257;
    EXPECT_EQ(Call(c, 13, &tooLong, sizeof tooLong, nullptr, 0), kIOReturnBadArgument);

    ReadQuadletRequest q{0xF0000B14};
    ReadQuadletResult qr;
    ASSERT_EQ(Call(c, 12, &q, sizeof q, &qr, sizeof qr), kIOReturnSuccess);
    EXPECT_EQ(qr.value, 0xF0000B14u ^ 0xFFFFFFFFu);
    EXPECT_EQ(qr.status, 0u);
    // A read the box could not make is answered as an error, not as a value of 0.
    ReadQuadletRequest missing{0xDEAD};
    std::memset(static_cast<void*>(&qr), 0xAA, sizeof qr);
    EXPECT_EQ(Call(c, 12, &missing, sizeof missing, &qr, sizeof qr), kIOReturnError);
    EXPECT_EQ(qr.value, 0u);
    EXPECT_EQ(qr.status, 0u);

    UserKernelGetTalkbackControlRequest gq{};
    UserKernelGetTalkbackControlResults g;
    ASSERT_EQ(Call(c, 8, &gq, sizeof gq, &g, sizeof g), kIOReturnSuccess);
    EXPECT_EQ(g.valid, 1u);
    EXPECT_EQ(g.talkbackActive, 1u);
    EXPECT_EQ(g.listenbackActive, 0u);
    EXPECT_EQ(g.linked, 1u);
    EXPECT_EQ(g.talkbackInputChannel, 5u);
    EXPECT_EQ(g.listenbackInputChannel, 6u);

    // Push hands the shared block to the box; get fills it and reports the box's "changed".
    auto* state = static_cast<VardexState*>(fEngine->GetVardexStateBlock()->getBytesNoCopy());
    state->buses[0].busVolume = 0x4000;
    VardexStateWord w{};
    ASSERT_EQ(Call(c, 2, &w, sizeof w, nullptr, 0), kIOReturnSuccess);
    fBox->fPending = 1;
    ASSERT_EQ(Call(c, 3, nullptr, 0, &w, sizeof w), kIOReturnSuccess);
    EXPECT_EQ(w.changed, 1u);
    EXPECT_EQ(state->buses[1].busVolume, 0x7000);
    EXPECT_EQ(fLog.Take(),
              (std::vector<std::string>{"box GetPresetNames", "box GetLevelMeterPacket 256",
                                        "box ReadQuadletSync f0000b14", "box ReadQuadletSync dead",
                                        "box PushVardexState 16384", "box GetVardexState"}));
}

// Without a box the methods succeed with cleared records, except the talkback switches, which
// answer an I/O error.
TEST_F(PiucTest, WithoutABoxRecordsStayClearedAndTalkbackSwitchesFail)
{
    com_orvo_driver_FWA_UserClient* c = Open(501);
    ASSERT_NE(c, nullptr);
    fEngine->SetBox(nullptr);
    SetTalkbackControlRequest on{1};
    SetTalkbackControlResults res;
    for (uint32_t sel : {5u, 6u, 7u})
        EXPECT_EQ(Call(c, sel, &on, 4, &res, 4), kIOError) << sel;
    ScopePacket scope;
    std::memset(static_cast<void*>(&scope), 0xAA, sizeof scope);
    EXPECT_EQ(Call(c, 17, nullptr, 0, &scope, sizeof scope), kIOReturnSuccess);
    EXPECT_EQ(scope.bytesPerChannel, 0u);
    EXPECT_EQ(scope.right[191], 0);
    EXPECT_TRUE(fLog.Take().empty());
}

// Types 1 and 2 are read-only views of the host-order or, for the other byte order, the
// big-endian copy; type 3 is the one read-write mixer block of every client.
TEST_F(PiucTest, MemoryTypesByByteOrder)
{
    com_orvo_driver_FWA_UserClient* host = Open(501);
    com_orvo_driver_FWA_UserClient* cross = Open(501, true);
    ASSERT_TRUE(host && cross);
    EXPECT_FALSE(host->IsCrossEndian());
    EXPECT_TRUE(cross->IsCrossEndian());
    struct Case
    {
        UInt32 type;
        IOByteCount length;
        IOOptionBits options;
        UInt32 hostWord0, crossWord0;
    };
    // Word 0: version 3 of the status block; input channel count 18 of the box.
    const Case cases[] = {{1, 36, 0x1000, 3, __builtin_bswap32(3u)},
                          {2, 8, 0x1000, 18, __builtin_bswap32(18u)},
                          {3, 4468, 1, 0, 0}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.type);
        for (com_orvo_driver_FWA_UserClient* c : {host, cross})
        {
            IOOptionBits options = 0;
            IOMemoryDescriptor* md = nullptr;
            ASSERT_EQ(c->clientMemoryForType(k.type, &options, &md), kIOReturnSuccess);
            ASSERT_NE(md, nullptr);
            EXPECT_EQ(md->getLength(), k.length);
            EXPECT_EQ(options, k.options);
            EXPECT_EQ(BlockWord(md, 0), c == host ? k.hostWord0 : k.crossWord0);
            md->release();
        }
    }
    for (UInt32 type : {0u, 4u, 0x50495543u})
    {
        IOOptionBits options = 0;
        IOMemoryDescriptor* md = nullptr;
        EXPECT_EQ(host->clientMemoryForType(type, &options, &md), kIOReturnUnsupported);
        EXPECT_EQ(md, nullptr);
    }
}

// The transport status: every boundary writes the sample number, state and parameter in both
// orders; an external transport becoming available shows as state word 1.
TEST_F(PiucTest, TransportStatusIsWrittenInBothOrders)
{
    IOBufferMemoryDescriptor* host = fEngine->GetTransportStatusBlock(false);
    IOBufferMemoryDescriptor* be = fEngine->GetTransportStatusBlock(true);
    fEngine->SetHardwareSampleNumber(0x0000000123456789ll);
    auto* h = static_cast<const HardwareTransportStatus*>(host->getBytesNoCopy());
    auto* b = static_cast<const HardwareTransportStatus*>(be->getBytesNoCopy());
    EXPECT_EQ(h->hardwareSampleNumber, 0x0000000123456789ll);
    EXPECT_EQ(static_cast<UInt64>(b->hardwareSampleNumber), __builtin_bswap64(0x0000000123456789ull));
    EXPECT_EQ(h->transportState, 1u);
    EXPECT_EQ(b->transportState, __builtin_bswap32(1u));
    fEngine->SetExternalTransportAvailable(true);
    EXPECT_EQ(h->transportState, 1u);
    EXPECT_EQ(h->sampleOffset, 0);
    EXPECT_EQ(h->timeCodeFormatStatus, 4u);
    EXPECT_TRUE(fEngine->BadSMPTEFormatDetected(1, false)); // no manager: nothing to switch
}

// The keys of a property dictionary are applied in the table's order, whatever order they came in.
TEST_F(PiucTest, PropertyKeysApplyInTheirOrder)
{
    com_orvo_driver_FWA_UserClient* c = Open(501);
    ASSERT_NE(c, nullptr);
    OSDictionary* d = Dict("<key>ReturnAssignKey</key><integer>12</integer>"
                           "<key>LoadPreset</key><integer>3</integer>"
                           "<key>MainOutsAssignKey</key><integer>11</integer>"
                           "<key>VardexDelayDuringConversion</key><integer>10</integer>"
                           "<key>AddAudioDelay</key><integer>9</integer>"
                           "<key>SMUXCurrentSetting</key><integer>8</integer>"
                           "<key>SampleRateConvKey</key><integer>7</integer>"
                           "<key>AudioBankControlKey</key><integer>6</integer>"
                           "<key>PhonesAssign</key><integer>5</integer>"
                           "<key>ClearClip</key><true/>"
                           "<key>OptionMeterWord</key><integer>0xa00</integer>"
                           "<key>OptionMainWord</key><integer>0x8000000</integer>"
                           "<key>MainOutsVolumeAssignKey</key><integer>2</integer>"
                           "<key>OpticalOutput</key><integer>1</integer>"
                           "<key>OpticalInput</key><string>not a number</string>"
                           "<key>PedalPrefs</key><dict><key>PedalDown</key><dict><key>Message</key>"
                           "<integer>0x7B1C</integer><key>Modifiers</key><integer>0x10100</integer></dict>"
                           "<key>PedalUp</key><dict><key>Modifiers</key><integer>1</integer></dict></dict>"
                           "<key>EnableVardex</key><true/>");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(c->setProperties(d), kIOReturnSuccess);
    d->release();
    const std::vector<std::string> expected = {
        "device SetPedalKeys 7b1c0100 ffffffff",
        "device SetOpticalMode out 1",
        "box SetMainOutsVolumeAssign 2",
        "device SetOptionWord 0 8000000",
        "device SetOptionWord 1 a00",
        "box ClearClip",
        "box SetPhonesAssign 5",
        "device SetAudioBankControl 6",
        "device SetSampleRateConverters 7",
        "box SetSMUXSetting 8",
        "device SetAddAudioDelay 9",
        "device SetVardexDelayDuringConversion 10",
        "device SetMainOutsAssign 11",
        "device SetReturnAssign 12",
        "device StartIsocAndWait", // counted as a non-audio client: the engine starts
        "box status on",
        "box SetVardexClient client",
        "box LoadPreset 3",
        "device FinishMeterGlitchKludge",
    };
    EXPECT_EQ(fLog.Take(), expected);
    EXPECT_EQ(Number(fEngine->getProperty("PhonesAssign")), 5u);
    EXPECT_EQ(Number(fEngine->getProperty("OptionMeterWord")), 0xA00u);
    EXPECT_EQ(Number(fEngine->getProperty("MainOutsVolumeAssignKey")), 2u);
    // The client keeps the engine streaming once, however often it says so.
    EXPECT_TRUE(c->IsCountedAsNonAudioClient());
    EXPECT_EQ(fEngine->GetNonAudioUserClients(), 1u);
    OSDictionary* again = Dict("<key>StartIsoc</key><true/>");
    c->setProperties(again);
    again->release();
    EXPECT_EQ(fEngine->GetNonAudioUserClients(), 1u);
    // Not a dictionary: refused.
    OSArray* notDict = OSArray::withCapacity(1);
    EXPECT_EQ(c->setProperties(notDict), kIOReturnBadArgument);
    notDict->release();
}

TEST_F(PiucTest, PedalKeyDictionaries)
{
    struct Case
    {
        const char* body;
        UInt32 key;
    };
    const Case cases[] = {
        {"<key>Message</key><integer>0x7B1C</integer><key>Modifiers</key><integer>0x100</integer>",
         0x7B1C0100},
        {"<key>Message</key><integer>0x31</integer>", 0x00310000},
        {"<key>Message</key><integer>0x31</integer><key>Modifiers</key><string>x</string>", 0x00310000},
        {"<key>Modifiers</key><integer>0x100</integer>", 0xFFFFFFFF},
        {"<key>Message</key><string>0x31</string>", 0xFFFFFFFF},
    };
    for (const Case& k : cases)
    {
        OSDictionary* d = Dict(k.body);
        EXPECT_EQ(com_orvo_driver_FWA_UserClient::ParsePedalKeyDictionary(d), k.key) << k.body;
        OSSafeRelease(d);
    }
    OSString* s = OSString::withCString("x");
    EXPECT_EQ(com_orvo_driver_FWA_UserClient::ParsePedalKeyDictionary(s), 0xFFFFFFFFu);
    s->release();
}

// The user of a connection is the one it was opened with: "ProcessUID" cannot name another,
// and only the console user's own process installs that user's preferences.
TEST_F(PiucTest, OwnershipFollowsTheConnectionsUser)
{
    com_orvo_driver_FWA_UserClient* c = Open(501);
    ASSERT_NE(c, nullptr);
    const std::string prefs =
        "<key>Preferences</key><dict><key>SampleRate</key><integer>96000</integer></dict>";
    struct Step
    {
        const char* what;
        std::string body;
        IOReturn result;
        UInt32 owner; // 0: none
        bool installs;
    };
    const Step steps[] = {
        {"another user's id",
         "<key>ProcessUID</key><integer>0</integer><key>ConsoleUID</key><integer>0</integer>" + prefs,
         kNotPrivileged, 0, false},
        {"own id, console user's prefs",
         "<key>ProcessUID</key><integer>501</integer><key>ConsoleUID</key>"
         "<integer>501</integer>" +
             prefs,
         kIOReturnSuccess, 501, true},
        {"same owner again",
         "<key>ProcessUID</key><integer>501</integer><key>ConsoleUID</key>"
         "<integer>501</integer>" +
             prefs,
         kIOReturnSuccess, 501, false},
        {"prefs of another console user",
         "<key>ProcessUID</key><integer>501</integer><key>ConsoleUID</key>"
         "<integer>502</integer>" +
             prefs,
         kNotPrivileged, 501, false},
        {"no console id removes the owner", "<key>ProcessUID</key><integer>501</integer>", kIOReturnSuccess,
         0, false},
    };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.what);
        OSDictionary* d = Dict(s.body);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(c->setProperties(d), s.result);
        d->release();
        OSNumber* owner = fEngine->GetOwner();
        EXPECT_EQ(owner ? owner->unsigned32BitValue() : 0u, s.owner);
        std::vector<std::string> log = fLog.Take();
        const bool installed = !log.empty() && log.front() == "device InstallPrefs 96000";
        EXPECT_EQ(installed, s.installs);
    }
    EXPECT_TRUE(c->HasUserID());
    EXPECT_EQ(c->GetUserID(), 501u);
}

// A stored preferences dictionary is checked key by key: a key of the wrong type or size is
// dropped with a line that names it, and the rest is installed.
TEST_F(PiucTest, PreferencesAreCheckedKeyByKeyBeforeTheyAreInstalled)
{
    std::string longName(600, 'A');
    std::string names65;
    for (int i = 0; i < 65; ++i)
        names65 += "<data>QQ==</data>";
    std::string outputs17;
    for (int i = 0; i < 17; ++i)
        outputs17 += "<integer>1</integer>";
    std::string keys65;
    for (int i = 0; i < 65; ++i)
        keys65 += "<key>K" + std::to_string(i) + "</key><integer>1</integer>";
    const std::string usual =
        "<key>SampleRate</key><integer>48000</integer><key>InputNames</key><array><data>QQA=</data></array>"
        "<key>TalkbackOutputs</key><array><integer>0</integer><integer>1</integer></array>"
        "<key>PassThru</key><dict><key>Enabled</key><false/></dict>";
    struct Case
    {
        const char* what;
        std::string prefs;
        const char* dropped; // the key the check drops, none when every key is kept
        bool usable = true;  // false: refused as a whole
    };
    const Case cases[] = {
        {.what = "empty", .prefs = "", .dropped = nullptr},
        {.what = "usual keys", .prefs = usual, .dropped = nullptr},
        {.what = "65 names",
         .prefs = usual + "<key>OutputNames</key><array>" + names65 + "</array>",
         .dropped = "OutputNames"},
        {.what = "a name that is text",
         .prefs = "<key>OutputNames</key><array><string>A</string></array>",
         .dropped = "OutputNames"},
        {.what = "a name too long",
         .prefs = "<key>OutputNames</key><array><data>" + std::string(800, 'Q') + "</data></array>",
         .dropped = "OutputNames"},
        {.what = "rate as text",
         .prefs =
             "<key>SampleRate</key><string>48000</string><key>TalkbackDimLevel</key><integer>3</integer>",
         .dropped = "SampleRate"},
        {.what = "17 talkback outputs",
         .prefs = "<key>TalkbackOutputs</key><array>" + outputs17 + "</array>",
         .dropped = "TalkbackOutputs"},
        {.what = "balance element not a number",
         .prefs = "<key>BalanceVardexInputState</key><array><integer>1</integer><true/></array>",
         .dropped = "BalanceVardexInputState"},
        {.what = "pass-thru not a dictionary",
         .prefs = usual.substr(0, usual.find("<key>PassThru")) + "<key>PassThru</key><integer>1</integer>",
         .dropped = "PassThru"},
        {.what = "nested too deep",
         .prefs = "<key>Other</key><dict><key>a</key><dict><key>b</key><integer>1</integer></dict></dict>",
         .dropped = "Other"},
        {.what = "long text elsewhere",
         .prefs = "<key>Other</key><string>" + longName + longName + "</string>",
         .dropped = "Other"},
        {.what = "more keys than a device keeps", .prefs = keys65, .dropped = nullptr, .usable = false},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        OSDictionary* d = Dict(k.prefs);
        ASSERT_NE(d, nullptr);
        testsupport::KernelLogCapture log;
        OSDictionary* usable = com_orvo_driver_FWA_Engine::CopyUsablePrefs(d);
        const std::vector<std::string> lines = log.Take();
        EXPECT_EQ(usable != nullptr, k.usable);
        EXPECT_EQ(com_orvo_driver_FWA_Engine::ValidatePrefs(d), k.usable && !k.dropped);
        if (usable)
        {
            // Every other key is kept, with its value.
            EXPECT_EQ(usable->getCount(), d->getCount() - (k.dropped ? 1 : 0));
            for (unsigned int i = 0; i < d->getCount(); ++i)
            {
                auto* key = OSDynamicCast(OSString, d->iteratorObjectAt(i));
                if (!k.dropped || !key->isEqualTo(k.dropped))
                {
                    EXPECT_EQ(usable->getObject(key), d->getObject(key)) << key->getCStringNoCopy();
                }
            }
            if (k.dropped)
            {
                EXPECT_EQ(usable->getObject(k.dropped), nullptr);
                ASSERT_FALSE(lines.empty());
                EXPECT_NE(lines.back().find(k.dropped), std::string::npos) << lines.back();
            }
            else
                EXPECT_TRUE(lines.empty()) << lines.front();
            usable->release();
        }
        else
            EXPECT_EQ(lines.size(), 1u);
        d->release();
    }

    // Through the connection: the rest is installed and the owner taken, so that later changes
    // are saved; a dictionary refused as a whole installs nothing but takes the owner as well.
    com_orvo_driver_FWA_UserClient* c = Open(501);
    OSDictionary* d =
        Dict("<key>ProcessUID</key><integer>501</integer><key>ConsoleUID</key><integer>501</integer>"
             "<key>Preferences</key><dict><key>SampleRate</key><string>x</string>"
             "<key>TalkbackInputChnl</key><integer>4</integer></dict>");
    EXPECT_EQ(c->setProperties(d), kIOReturnSuccess);
    d->release();
    ASSERT_NE(fEngine->GetOwner(), nullptr);
    EXPECT_EQ(fEngine->GetOwner()->unsigned32BitValue(), 501u);
    const std::vector<std::string> installed = fLog.Take();
    ASSERT_FALSE(installed.empty());
    EXPECT_EQ(installed.front(), "device InstallPrefs -") << "the text rate is not installed";
    EXPECT_NE(std::find(installed.begin(), installed.end(), "box SetTalkbackInputChnl 4"), installed.end());

    OSDictionary* none = Dict("<key>ProcessUID</key><integer>501</integer>");
    EXPECT_EQ(c->setProperties(none), kIOReturnSuccess);
    none->release();
    EXPECT_EQ(fEngine->GetOwner(), nullptr);
    d = Dict("<key>ProcessUID</key><integer>501</integer><key>ConsoleUID</key><integer>501</integer>"
             "<key>Preferences</key><dict>" +
             keys65 + "</dict>");
    EXPECT_EQ(c->setProperties(d), kIOReturnBadArgument);
    d->release();
    ASSERT_NE(fEngine->GetOwner(), nullptr);
    EXPECT_EQ(fLog.Count("device InstallPrefs -"), 0u);
}

// Restoring: device part first, names (defaults when absent), preferred channels, stream
// controls, talkback, then the mixer's driver-kept settings.
TEST_F(PiucTest, RestoreInstallsEveryPartAndDefaultsTheNames)
{
    OSDictionary* prefs =
        Dict("<key>SampleRate</key><integer>44100</integer>"
             "<key>OutputNames</key><array><data>QgA=</data></array>"
             "<key>PreferredInput</key><integer>3</integer>"
             "<key>TalkbackInputChnl</key><integer>4</integer>"
             "<key>ListenbackDimLevel</key><string>x</string>"
             "<key>TalkbackOutputs</key><array><integer>0</integer><integer>1</integer></array>");
    ASSERT_TRUE(com_orvo_driver_FWA_Engine::ValidatePrefs(prefs) == false); // a text dim level
    prefs->removeObject("ListenbackDimLevel");
    ASSERT_TRUE(com_orvo_driver_FWA_Engine::ValidatePrefs(prefs));
    fEngine->RestoreStateFromPrefs(prefs);
    prefs->release();
    EXPECT_EQ(fLog.Take(),
              (std::vector<std::string>{"device InstallPrefs 44100", "box SetTalkbackInputChnl 4",
                                        "box SetTalkbackOutput 0 0", "box SetTalkbackOutput 1 1",
                                        "box RestoreVardexStatePrefs"}));
    OSArray* out = fEngine->GetOutputNames();
    ASSERT_EQ(out->getCount(), 64u);
    EXPECT_EQ(OSDynamicCast(OSData, out->getObject(0))->getLength(), 2u);
    EXPECT_EQ(OSDynamicCast(OSData, out->getObject(63))->getLength(), 0u);
    EXPECT_EQ(fEngine->GetInputNames()->getCount(), 64u);
    EXPECT_EQ(Number(fEngine->getProperty("PreferredInput")), 3u);
}

// Names: a short array is filled up to 64; a bad one from the client is refused whole.
TEST_F(PiucTest, NamesAreFilledUpAndChecked)
{
    com_orvo_driver_FWA_UserClient* c = Open(501);
    std::string ten;
    for (int i = 0; i < 10; ++i)
        ten += "<data>QQA=</data>";
    OSDictionary* d = Dict("<key>InputNames</key><array>" + ten + "</array>");
    EXPECT_EQ(c->setProperties(d), kIOReturnSuccess);
    d->release();
    auto* published = OSDynamicCast(OSArray, fEngine->getProperty("InputNames"));
    ASSERT_NE(published, nullptr);
    ASSERT_EQ(published->getCount(), 64u);
    EXPECT_EQ(OSDynamicCast(OSData, published->getObject(9))->getLength(), 2u);
    for (unsigned i = 10; i < 64; ++i)
        EXPECT_EQ(OSDynamicCast(OSData, published->getObject(i))->getLength(), 0u);
    EXPECT_EQ(fLog.Count("device SavePrefs"), 1u);

    OSDictionary* bad = Dict("<key>OutputNames</key><array><integer>1</integer></array>");
    EXPECT_EQ(c->setProperties(bad), kIOReturnBadArgument);
    bad->release();
    EXPECT_EQ(OSDynamicCast(OSData, fEngine->GetOutputNames()->getObject(0))->getLength(), 0u);
}

// Change sets stop at their first element that is not a dictionary; preferred channels report
// a change only when they change.
TEST_F(PiucTest, ChangeSetsAndPreferredChannels)
{
    com_orvo_driver_FWA_UserClient* c = Open(501);
    OSDictionary* d = Dict(
        "<key>Set</key><array>"
        "<dict><key>Property</key><string>PreferredInput</string><key>Value</key><integer>3</integer></dict>"
        "<string>stop here</string>"
        "<dict><key>Property</key><string>PreferredOutput</string><key>Value</key><integer>5</integer></dict>"
        "</array>");
    c->setProperties(d);
    d->release();
    EXPECT_EQ(Number(fEngine->getProperty("PreferredInput")), 3u);
    EXPECT_EQ(fEngine->getProperty("PreferredOutput"), nullptr);
    EXPECT_EQ(fLog.Count("device SavePrefs"), 1u);

    OSNumber* one = OSNumber::withNumber(1u, 32);
    EXPECT_TRUE(fEngine->SetPreferredChannel("PreferredInput", one));
    EXPECT_EQ(fEngine->getProperty("PreferredInput"), nullptr);
    EXPECT_FALSE(fEngine->SetPreferredChannel("PreferredInput", one));
    one->release();

    // Sequencer entries only for the client the box names; inputs past 31 name no entry.
    fLog.Take();
    fBox->fSequencerClient = c;
    UInt32 flags = 0;
    OSDictionary* seq =
        Dict("<key>Property</key><string>SequencerVardex</string><key>Value</key><dict>"
             "<key>Reset</key><true/><key>Enable</key><true/><key>Input</key><integer>4</integer>"
             "<key>Volume</key><integer>100</integer></dict>");
    fEngine->SetPropertyFromPlugIn(c, seq, flags);
    seq->release();
    OSDictionary* far = Dict("<key>Property</key><string>SequencerVardex</string><key>Value</key><dict>"
                             "<key>Input</key><integer>32</integer></dict>");
    fEngine->SetPropertyFromPlugIn(c, far, flags);
    fEngine->SetPropertyFromPlugIn(nullptr, far, flags);
    far->release();
    OSDictionary* preset =
        Dict("<key>Property</key><string>SavePreset</string><key>Value</key><integer>2</integer>"
             "<key>SavePresetName</key><string>Live</string>");
    fEngine->SetPropertyFromPlugIn(c, preset, flags);
    preset->release();
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(fLog.Take(),
              (std::vector<std::string>{"box ResetSequencerVardex", "box EnableSequencerVardex 1",
                                        "box SetSequencerVardex 4 ffffffff 64 ffffffff",
                                        "box SaveStateToPreset 2 Live"}));
}

// The video client task keeps the engine running once; a task that is neither registered task
// changes nothing.
TEST_F(PiucTest, VideoClientTask)
{
    task a{501, 1, false}, b{501, 2, false};
    fEngine->MaybeSetVideoTask(0, &a);
    EXPECT_EQ(fEngine->getProperty("VideoClientAudioTask"), nullptr);
    fEngine->MaybeSetVideoTask(1, &a);
    fEngine->MaybeSetVideoTask(1, &a);
    EXPECT_EQ(fEngine->GetNonAudioUserClients(), 1u);
    EXPECT_EQ(Number(fEngine->getProperty("VideoClientAudioTask")), 1u);
    fEngine->MaybeSetVideoTask(1, &b); // replaces a: still one
    EXPECT_EQ(fEngine->GetNonAudioUserClients(), 1u);
    fEngine->MaybeSetVideoTask(0, &a);
    EXPECT_EQ(fEngine->GetNonAudioUserClients(), 1u);
    fEngine->MaybeSetVideoTask(0, &b);
    EXPECT_EQ(fEngine->GetNonAudioUserClients(), 0u);
    EXPECT_EQ(fEngine->getProperty("VideoClientAudioTask"), nullptr);
}

// Setters: box, registry number, notification flags; nothing without a box.
TEST_F(PiucTest, SettersReachTheBoxAndTheRegistry)
{
    fEngine->SetAudioBankControl(3);
    EXPECT_EQ(Number(fEngine->getProperty("AudioBankControlKey")), 3u);
    EXPECT_EQ(Number(fEngine->getProperty("Gestalt")), 6u); // mixer and phones
    EXPECT_EQ(Number(fEngine->getProperty("MidiSupported")), 0u);
    auto* model = OSDynamicCast(OSString, fEngine->getProperty("MidiModelName"));
    ASSERT_NE(model, nullptr);
    EXPECT_STREQ(model->getCStringNoCopy(), "Recorder");
    EXPECT_EQ(Number(fEngine->getProperty("SerialNumberKey")), 0x0ABCDEF1u);
    EXPECT_EQ(Number(fEngine->getProperty("OpticalInput")), 1u);
    EXPECT_EQ(Number(fEngine->getProperty("OpticalOutput")), 2u);
    EXPECT_NE(fEngine->getProperty("IOUserClientCrossEndianCompatible"), nullptr);
    fEngine->SetMainOutsVolumeAssign(-1);
    EXPECT_EQ(Number(fEngine->getProperty("MainOutsVolumeAssignKey")), 0xFFFFFFFFu);
    fLog.Take();
    fEngine->SetBox(nullptr);
    fEngine->SetPhonesAssign(7);
    EXPECT_NE(Number(fEngine->getProperty("PhonesAssign")), 7u);
    EXPECT_TRUE(fLog.Take().empty());
}

// Notifications reach the port the process registered: the 36-byte message with its reference,
// type and flags, converted for a client of the other byte order except the reference.
TEST_F(PiucTest, NotificationsAndTheirByteOrder)
{
    Process p(501);
    const uint32_t host = p.Open(fEngine);
    ASSERT_NE(host, 0u);
    com_orvo_driver_FWA_UserClient* hostClient = Newest();
    const uint32_t cross = p.Open(fEngine, true);
    ASSERT_NE(cross, 0u);
    com_orvo_driver_FWA_UserClient* crossClient = Newest();
    ASSERT_NE(hostClient, crossClient);
    EXPECT_TRUE(crossClient->IsCrossEndian());
    EXPECT_EQ(p.SetPort(host, 77, 0x11223344), kIOReturnSuccess);
    EXPECT_EQ(p.SetPort(cross, 78, 0x55667788), kIOReturnSuccess);

    fEngine->NotifyPlugIn(2, 0x88);
    std::vector<std::vector<uint8_t>> m = p.Take();
    ASSERT_EQ(m.size(), 2u);
    for (const auto& msg : m)
    {
        ASSERT_EQ(msg.size(), 36u);
        EXPECT_EQ(Word(msg, 4), 36u);
        EXPECT_EQ(Word(msg, 20), 0u); // id
    }
    EXPECT_EQ(Word(m[0], 8), 77u);
    EXPECT_EQ(Word(m[0], 24), 0x11223344u);
    EXPECT_EQ(Word(m[0], 28), 2u);
    EXPECT_EQ(Word(m[0], 32), 0x88u);
    EXPECT_EQ(Word(m[1], 24), 0x55667788u);
    EXPECT_EQ(Word(m[1], 28), __builtin_bswap32(2u));
    EXPECT_EQ(Word(m[1], 32), __builtin_bswap32(0x88u));

    // "Set" with "Sync" answers sync done once applied; without "Sync" nothing.
    OSDictionary* sync = Dict("<key>Set</key><array/><key>Sync</key><true/>");
    hostClient->setProperties(sync);
    sync->release();
    m = p.Take();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(Word(m[0], 28), 1u);
    OSDictionary* noSync = Dict("<key>Set</key><array/>");
    hostClient->setProperties(noSync);
    noSync->release();
    EXPECT_TRUE(p.Take().empty());

    // A client without a port is skipped.
    EXPECT_EQ(p.SetPort(cross, 0, 0), kIOReturnSuccess);
    fEngine->NotifyPlugIn(2, 1);
    EXPECT_EQ(p.Take().size(), 1u);
    EXPECT_EQ(p.Close(host), kIOReturnSuccess);
    EXPECT_EQ(p.Close(cross), kIOReturnSuccess);
    EXPECT_EQ(fEngine->GetPlugInClients()->getCount(), 0u);
}

// Saving goes to the owner's client only, once until it answers "SavingPrefs"; the dictionary
// holds the device's part, names, talkback and the mixer's settings.
TEST_F(PiucTest, SavePreferencesAsksTheOwnersClientOnce)
{
    Process other(502), owner(501);
    const uint32_t oc = other.Open(fEngine);
    com_orvo_driver_FWA_UserClient* otherClient = Newest();
    const uint32_t c = owner.Open(fEngine);
    com_orvo_driver_FWA_UserClient* ownerClient = Newest();
    ASSERT_TRUE(oc && c);
    other.SetPort(oc, 5, 1);
    owner.SetPort(c, 6, 2);
    OSDictionary* uid = Dict("<key>ProcessUID</key><integer>502</integer>");
    otherClient->setProperties(uid);
    uid->release();
    OSDictionary* own =
        Dict("<key>ProcessUID</key><integer>501</integer><key>ConsoleUID</key><integer>501</integer>"
             "<key>Preferences</key><dict/>");
    EXPECT_EQ(ownerClient->setProperties(own), kIOReturnSuccess);
    own->release();
    other.Take();
    owner.Take();

    fEngine->SavePrefs();
    fEngine->SavePrefs();
    EXPECT_TRUE(other.Take().empty());
    std::vector<std::vector<uint8_t>> m = owner.Take();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(Word(m[0], 28), 3u);
    EXPECT_TRUE(ownerClient->SavePrefs(501)); // still this client's, pending
    EXPECT_FALSE(otherClient->SavePrefs(501));
    OSDictionary* saving = Dict("<key>SavingPrefs</key><true/>");
    ownerClient->setProperties(saving);
    saving->release();
    fEngine->SavePrefs();
    EXPECT_EQ(owner.Take().size(), 1u);

    auto* prefs = OSDynamicCast(OSDictionary, fEngine->getProperty("Preferences"));
    ASSERT_NE(prefs, nullptr);
    EXPECT_EQ(Number(prefs->getObject("SampleRate")), 48000u);
    EXPECT_EQ(OSDynamicCast(OSArray, prefs->getObject("InputNames"))->getCount(), 64u);
    EXPECT_EQ(Number(prefs->getObject("TalkbackDimLevel")), 64u);
    auto* tb = OSDynamicCast(OSArray, prefs->getObject("TalkbackOutputs"));
    ASSERT_NE(tb, nullptr);
    ASSERT_EQ(tb->getCount(), 16u);
    EXPECT_EQ(Number(tb->getObject(1)), 1u);
    EXPECT_EQ(Number(prefs->getObject("VardexStereoPairingState")), 77u);
    EXPECT_EQ(Number(prefs->getObject("StreamControlsEnableKey")), 0u);
    EXPECT_TRUE(com_orvo_driver_FWA_Engine::ValidatePrefs(prefs)); // what is saved comes back

    // The launch request goes to the owner's client as well.
    EXPECT_FALSE(otherClient->SendLaunchSMPTEAppNotification(501));
    EXPECT_TRUE(ownerClient->SendLaunchSMPTEAppNotification(501));
    m = owner.Take();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(Word(m[0], 28), 4u);
    other.Close(oc);
    owner.Close(c);
}

// Closing drops what the client held: the mixer writes, the sequencer entries, its count.
TEST_F(PiucTest, CloseReleasesWhatTheClientHeld)
{
    com_orvo_driver_FWA_UserClient* c = Open(501);
    fBox->fSequencerClient = c;
    OSDictionary* d = Dict("<key>EnableVardex</key><true/>");
    c->setProperties(d);
    d->release();
    EXPECT_EQ(fBox->fVardexClient, c);
    EXPECT_EQ(fEngine->GetNonAudioUserClients(), 1u);
    fLog.Take();
    EXPECT_EQ(c->clientClose(), kIOReturnSuccess);
    EXPECT_EQ(fEngine->GetNonAudioUserClients(), 0u);
    EXPECT_EQ(fBox->fVardexClient, nullptr);
    EXPECT_EQ(fLog.Count("box MaybeRemoveSequencerVardex"), 1u);
    EXPECT_EQ(fEngine->GetPlugInClients()->getCount(), 0u);
    EXPECT_EQ(c->clientClose(), kIOReturnSuccess); // a second close does nothing
    uint8_t buf[8] = {};
    EXPECT_EQ(Call(c, 12, buf, 4, buf, 8), kIOReturnUnsupported);
}
} // namespace piuctest

namespace piuctest
{
// Each setting tells the plug-in what changed with its own configuration-change bits.
TEST_F(PiucTest, ConfigurationChangeFlags)
{
    Process p(501);
    const uint32_t c = p.Open(fEngine);
    ASSERT_NE(c, 0u);
    ASSERT_EQ(p.SetPort(c, 9, 1), kIOReturnSuccess);
    task video{501, 77, false};
    struct Case
    {
        const char* what;
        std::function<void()> action;
        UInt32 flags;
    };
    const Case cases[] = {
        {"phones", [&] { fEngine->SetPhonesAssign(2); }, 0x1},
        {"main outs", [&] { fEngine->SetMainOutsAssign(2); }, 0x1},
        {"return", [&] { fEngine->SetReturnAssign(2); }, 0x1},
        {"main outs volume", [&] { fEngine->SetMainOutsVolumeAssign(1); }, 0x400},
        {"delay during conversion", [&] { fEngine->SetVardexDelayDuringConversion(1); }, 0x800},
        {"audio delay", [&] { fEngine->SetAddAudioDelay(3); }, 0x800},
        {"S/MUX", [&] { fEngine->SetSMUXSetting(1); }, 0x800},
        {"stream controls", [&] { fEngine->SetStreamControlsEnable(1); }, 0x800},
        {"converters", [&] { fEngine->SetSampleRateConverters(1); }, 0x1FFF},
        {"banks", [&] { fEngine->SetAudioBankControl(1); }, 0x1FFF},
        {"video task", [&] { fEngine->MaybeSetVideoTask(2, &video); }, 0x1000},
        {"video task gone", [&] { fEngine->MaybeSetVideoTask(0, &video); }, 0x1000},
    };
    p.Take();
    for (const Case& k : cases)
    {
        k.action();
        std::vector<std::vector<uint8_t>> m = p.Take();
        ASSERT_EQ(m.size(), 1u) << k.what;
        EXPECT_EQ(Word(m[0], 28), 2u) << k.what;
        EXPECT_EQ(Word(m[0], 32), k.flags) << k.what;
    }
    // Unchanged stream controls: nothing.
    fEngine->SetStreamControlsEnable(1);
    EXPECT_TRUE(p.Take().empty());
    p.Close(c);
}
} // namespace piuctest

namespace piuctest
{
// Clients opening, naming channels and closing while the engine tells its clients and saves:
// every client and names array in use stays alive while it is used (the sanitizer build watches).
TEST_F(PiucTest, ClientsComeAndGoWhileTheEngineNotifies)
{
    OSNumber* owner = OSNumber::withNumber(501u, 32);
    fEngine->SetOwner(owner);
    owner->release();
    task t{501, 9, false};
    std::atomic<bool> done{false};
    std::thread notifier(
        [&]
        {
            while (!done.load())
            {
                fEngine->NotifyPlugIn(2, 0x1);
                fEngine->SavePrefs();
            }
        });
    for (int i = 0; i < 200; ++i)
    {
        IOUserClient* handler = nullptr;
        ASSERT_EQ(
            fEngine->newUserClient(&t, &t, com_orvo_driver_FWA_Engine::kPlugInClientType, nullptr, &handler),
            kIOReturnSuccess);
        auto* c = OSDynamicCast(com_orvo_driver_FWA_UserClient, handler);
        OSDictionary* d = Dict("<key>ProcessUID</key><integer>501</integer>"
                               "<key>InputNames</key><array><data>QQA=</data></array>");
        c->setProperties(d);
        d->release();
        c->clientClose();
        c->release();
    }
    done = true;
    testsupport::JoinWithin(notifier, testsupport::kGuardMs, "the thread sending notifications");
    EXPECT_EQ(fEngine->GetPlugInClients()->getCount(), 0u);
}
} // namespace piuctest
