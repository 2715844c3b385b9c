/*
 * Turns the operations that the engine hands to a box and a device into text lines in one shared
 * log, so that a test can compare both what ran and in what order. Clients reach the engine in two
 * ways: PiucTest::Open calls newUserClient directly, while Process sends request messages through
 * a kernel session and collects the notifications sent back. SetUp gives the device and the box
 * their log before the engine starts and empties it at the end. TearDown closes the directly
 * opened clients before the engine rig goes; connections made through a Process are closed by the
 * tests themselves.
 */
#include "PiucFixture.h"

#include <cstring>

#include "clock/MachineClock.h"
#include "IOKitWire/IOKitMessage.h"
#include "libkern/OSContainers.h"
#include "libkern/OSSerialize.h"

namespace piuctest
{
namespace
{
// Lower-case digits without prefix or padding, the form the expected log lines are written in:
// 0xA00 gives "a00". Eight digits and the terminator are the longest result, which fits the
// buffer.
std::string Hex(UInt32 v)
{
    char b[16];
    std::snprintf(b, sizeof b, "%x", v);
    return b;
}
} // namespace

// ---- box

IOReturn RecordingBox::ReadQuadletSync(UInt32 address, UInt32& value)
{
    // Logged before the failure is decided, so a refused read shows in the log too.
    fLog->Add("box ReadQuadletSync " + Hex(address));
    if (address == 0xDEAD)
        return kIOReturnError; // no such register
    // The answer depends on the address, so a test can tell that the right register was asked:
    // address 7 gives 0xFFFFFFF8. The failing path above leaves the value as the caller set it.
    value = address ^ 0xFFFFFFFF;
    return kIOReturnSuccess;
}

IOReturn RecordingBox::WriteQuadletSync(UInt32 address, UInt32 value)
{
    fLog->Add("box WriteQuadletSync " + Hex(address) + " " + Hex(value));
    return kIOReturnSuccess;
}

void RecordingBox::ReadLevelMeters(const FireWireLevelMeterRequest* request,
                                   FireWireLevelMeterResults* results)
{
    // Shows the mix bus as it arrives here, not as the client sent it: the method table test sends
    // 7 and expects "0 2".
    fLog->Add("box ReadLevelMeters " + std::to_string(request->mixBus) + " " +
              std::to_string(request->outputAssignment));
    results->inputLevels[0] = 0x1234;
}

void RecordingBox::GetPresetNames(PresetNames* names)
{
    fLog->Add("box GetPresetNames");
    names->count = 16;
    // Fills the whole slot, so the terminator that the records test finds in the last byte has to
    // come from the code between the box and the client.
    std::memset(names->names[3], 'x', sizeof names->names[3]); // unterminated on purpose
}

void RecordingBox::LoadPreset(UInt32 index)
{
    fLog->Add("box LoadPreset " + std::to_string(index));
}

// The name is appended to a string, so it must be a non-null, terminated text.
void RecordingBox::SaveStateToPreset(UInt32 index, const char* name)
{
    fLog->Add("box SaveStateToPreset " + std::to_string(index) + " " + name);
}

void RecordingBox::SetVardexPacket(const VardexPacket* packet)
{
    fLog->Add("box SetVardexPacket " + std::to_string(packet->byteCount));
}

void RecordingBox::GetVardexPacket(VardexPacket* packet)
{
    fLog->Add("box GetVardexPacket");
    packet->byteCount = 3;
    packet->bytes[0] = 0x42;
}

void RecordingBox::GetLevelMeterPacket(const LevelMeterPacketRequest* request,
                                       LevelMeterPacketResults* results)
{
    fLog->Add("box GetLevelMeterPacket " + std::to_string(request->bytesWanted));
    // The records test expects the client to see 256 here, which shows that the count is limited
    // on the way out.
    results->byteCount = 9999; // more than the record holds
}

void RecordingBox::GetBandwidthRequirements(BandwidthResults* results)
{
    fLog->Add("box GetBandwidthRequirements");
    results->inputBandwidth = 72;
}

void RecordingBox::GetScopeData(ScopePacket* packet)
{
    fLog->Add("box GetScopeData");
    packet->bytesPerChannel = 192;
}

void RecordingBox::ClearClip()
{
    fLog->Add("box ClearClip");
}

void RecordingBox::PushVardexState(VardexState* state)
{
    // A null state is logged as 0, the same line as a state whose first bus has volume 0.
    fLog->Add("box PushVardexState " + std::to_string(state ? state->buses[0].busVolume : 0));
}

void RecordingBox::GetVardexState(VardexState* out, UInt32& pending)
{
    fLog->Add("box GetVardexState");
    out->buses[1].busVolume = 0x7000;
    // The pending word is passed on without being cleared, so repeated reads report the same value
    // until the test changes fPending.
    pending = fPending;
}

void RecordingBox::SaveVardexStatePrefs(OSDictionary* prefs)
{
    fLog->Add("box SaveVardexStatePrefs");
    OSNumber* n = OSNumber::withNumber(77u, 32);
    prefs->setObject("VardexStereoPairingState", n);
    // The dictionary holds its own reference after setObject; this drops the one from withNumber,
    // which would otherwise leak.
    n->release();
}

void RecordingBox::RestoreVardexStatePrefs(OSDictionary*)
{
    fLog->Add("box RestoreVardexStatePrefs");
}

void RecordingBox::SetVardexClient(void* client)
{
    // Logs only whether there is a client, because a pointer value would differ from run to run
    // and could not be compared. The pointer is kept without a reference of its own.
    fLog->Add(client ? "box SetVardexClient client" : "box SetVardexClient none");
    fVardexClient = client;
}

void RecordingBox::MaybeRemoveSequencerVardex(void* client)
{
    // Only the client named by fSequencerClient leaves a line, so the close test can count exactly
    // one removal. The field itself stays set.
    if (client == fSequencerClient)
        fLog->Add("box MaybeRemoveSequencerVardex");
}

void RecordingBox::EnableSequencerVardex(bool enable)
{
    fLog->Add(std::string("box EnableSequencerVardex ") + (enable ? "1" : "0"));
}

void RecordingBox::ResetSequencerVardex()
{
    fLog->Add("box ResetSequencerVardex");
}

void RecordingBox::SetSequencerVardex(UInt32 input, UInt32 output, UInt32 volume, UInt32 pan)
{
    // The input is decimal and the other three are hexadecimal: input 4 with volume 100 and no
    // output or pan reads "4 ffffffff 64 ffffffff".
    fLog->Add("box SetSequencerVardex " + std::to_string(input) + " " + Hex(output) + " " + Hex(volume) +
              " " + Hex(pan));
}

void RecordingBox::SetTalkbackActive(UInt32 on)
{
    fLog->Add("box SetTalkbackActive " + std::to_string(on));
}

void RecordingBox::SetListenbackActive(UInt32 on)
{
    fLog->Add("box SetListenbackActive " + std::to_string(on));
}

void RecordingBox::SetTbLink(UInt32 on)
{
    fLog->Add("box SetTbLink " + std::to_string(on));
}

void RecordingBox::SetTalkbackInputChnl(UInt32 channel)
{
    fLog->Add("box SetTalkbackInputChnl " + std::to_string(channel));
}

void RecordingBox::SetListenbackInputChnl(UInt32 channel)
{
    fLog->Add("box SetListenbackInputChnl " + std::to_string(channel));
}

void RecordingBox::SetTalkbackDimLevel(UInt32 level)
{
    fLog->Add("box SetTalkbackDimLevel " + std::to_string(level));
}

void RecordingBox::SetListenbackDimLevel(UInt32 level)
{
    fLog->Add("box SetListenbackDimLevel " + std::to_string(level));
}

void RecordingBox::SetTalkbackOutput(UInt32 output, UInt32 value)
{
    fLog->Add("box SetTalkbackOutput " + std::to_string(output) + " " + std::to_string(value));
}

void RecordingBox::SetListenbackOutput(UInt32 output, UInt32 value)
{
    fLog->Add("box SetListenbackOutput " + std::to_string(output) + " " + std::to_string(value));
}

void RecordingBox::GetTalkbackState(TalkbackState* out)
{
    fLog->Add("box GetTalkbackState");
    out->talkbackDimLevel = 40;
}

void RecordingBox::SetTalkbackState(const TalkbackState* state)
{
    fLog->Add("box SetTalkbackState " + std::to_string(state->listenbackDimLevel));
}

// The setters differ only in their name, which is both the method defined and, through #name, the
// word in the log: SetPhonesAssign(5) adds "box SetPhonesAssign 5".
#define RECORD_SETTER(name)                                                                                  \
    void RecordingBox::name(UInt32 value)                                                                    \
    {                                                                                                        \
        fLog->Add("box " #name " " + std::to_string(value));                                                 \
    }
RECORD_SETTER(SetPhonesAssign)
RECORD_SETTER(SetMainOutsAssign)
RECORD_SETTER(SetReturnAssign)
RECORD_SETTER(SetMainOutsVolumeAssign)
RECORD_SETTER(SetVardexDelayDuringConversion)
RECORD_SETTER(SetAddAudioDelay)
RECORD_SETTER(SetSMUXSetting)
RECORD_SETTER(SetSampleRateConverters)
RECORD_SETTER(SetAudioBankControl)
#undef RECORD_SETTER

// ---- device

void RecordingDevice::SetOpticalMode(bool input, UInt32 mode)
{
    fLog->Add(std::string("device SetOpticalMode ") + (input ? "in " : "out ") + std::to_string(mode));
}

// The same macro for the device, possible because the box's one was undefined above. Several names
// exist in both classes, and the prefix alone tells which object received the setting.
#define RECORD_SETTER(name)                                                                                  \
    void RecordingDevice::name(UInt32 value)                                                                 \
    {                                                                                                        \
        fLog->Add("device " #name " " + std::to_string(value));                                              \
    }
RECORD_SETTER(SetAudioBankControl)
RECORD_SETTER(SetSampleRateConverters)
RECORD_SETTER(SetAddAudioDelay)
RECORD_SETTER(SetVardexDelayDuringConversion)
RECORD_SETTER(SetMainOutsAssign)
RECORD_SETTER(SetReturnAssign)
#undef RECORD_SETTER

void RecordingDevice::SetOptionWord(UInt32 index, UInt32 value)
{
    fLog->Add("device SetOptionWord " + std::to_string(index) + " " + Hex(value));
}

void RecordingDevice::SetPedalKeys(UInt32 downKey, UInt32 upKey)
{
    // Both keys are hexadecimal; the property test expects ffffffff for an up key whose dictionary
    // has no message.
    fLog->Add("device SetPedalKeys " + Hex(downKey) + " " + Hex(upKey));
}

// The caller gets the reference made by withCapacity and has to release it. The rate of 48000 is
// what the save test looks for in the published preferences.
OSDictionary* RecordingDevice::BuildPrefsProperty()
{
    fLog->Add("device BuildPrefsProperty");
    OSDictionary* d = OSDictionary::withCapacity(9);
    OSNumber* rate = OSNumber::withNumber(48000u, 32);
    d->setObject("SampleRate", rate);
    rate->release();
    return d;
}

void RecordingDevice::InstallPrefs(OSDictionary* prefs)
{
    // Null preferences, a missing rate and a rate of another type all end as a null number and are
    // logged as "-".
    auto* rate = OSDynamicCast(OSNumber, prefs ? prefs->getObject("SampleRate") : nullptr);
    fLog->Add("device InstallPrefs " +
              (rate ? std::to_string(rate->unsigned32BitValue()) : std::string("-")));
}

// ---- process

Process::Process(uint32_t uid)
    : fSession(uid, 4242,
               [inbox = fInbox](uint32_t, IOKitMessage&& m)
               {
                   // The callback holds its own share of the inbox, so the inbox lives as long as
                   // the callback does. The lock pairs with the one in Take, since notifications
                   // may be sent from another thread. The port argument is ignored: messages for
                   // all ports of the process land in one list, in order of arrival.
                   std::lock_guard<std::mutex> g(inbox->lock);
                   inbox->messages.push_back(std::move(m.bytes));
               })
{
}

namespace
{
// Reads the status at the head of a reply and leaves the reader at the fields behind it, so it
// must be called once and before any other read. The starting value is not a success code, so a
// status that is never stored does not pass for success.
uint32_t Code(IOKitMessageReader& r)
{
    uint32_t c = 0xFFFFFFFF;
    r.u32(c);
    return c;
}
} // namespace

// Works in three requests: matching lists the handles of the engine class, the entry id picks the
// wanted engine among them, and the open uses that handle.
uint32_t Process::Open(com_orvo_driver_FWA_Engine* engine, bool crossEndian)
{
    // The engine is found by its registry entry id among the services of its class.
    IOKitMessage find;
    IOKitMessageWriter w(find);
    w.u32(kIOKitReqGetMatchingServices);
    w.str("<dict><key>IOProviderClass</key><string>com_orvo_driver_FWA_Engine</string></dict>");
    IOKitMessage found = fSession.handle(find);
    IOKitMessageReader r(found);
    uint32_t count = 0;
    if (Code(r) != kIOReturnSuccess || !r.u32(count))
        return 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        uint32_t h = 0;
        // Read on every pass, before any skip, because the handles follow one another in the reply
        // and the reader must stay in step with the loop.
        r.u32(h);
        IOKitMessage idReq;
        IOKitMessageWriter iw(idReq);
        iw.u32(kIOKitReqGetEntryID);
        iw.u32(h);
        IOKitMessage idReply = fSession.handle(idReq);
        IOKitMessageReader ir(idReply);
        uint64_t id = 0;
        // An entry that gives no id is passed over like one with another id, and the search goes
        // on.
        if (Code(ir) != kIOReturnSuccess || !ir.u64(id) || id != engine->getRegistryEntryID())
            continue;
        IOKitMessage open;
        IOKitMessageWriter ow(open);
        ow.u32(kIOKitReqServiceOpen);
        ow.u32(h);
        ow.u32(com_orvo_driver_FWA_Engine::kPlugInClientType);
        ow.str(crossEndian ? "<dict><key>IOUserClientCrossEndian</key><data>AQ==</data></dict>" : "");
        IOKitMessage opened = fSession.handle(open);
        IOKitMessageReader orr(opened);
        uint32_t connection = 0;
        if (Code(orr) != kIOReturnSuccess || !orr.u32(connection))
            return 0;
        return connection;
    }
    return 0;
}

// The reference comes back in the messages for this connection, which is how a test tells two
// clients of one process apart. The notification test passes port 0 to take the port away again.
IOReturn Process::SetPort(uint32_t connection, uint32_t port, uint64_t reference)
{
    IOKitMessage m;
    IOKitMessageWriter w(m);
    w.u32(kIOKitReqSetNotificationPort);
    w.u32(connection);
    w.u32(0);
    w.u32(port);
    w.u64(reference);
    IOKitMessage reply = fSession.handle(m);
    IOKitMessageReader r(reply);
    return Code(r);
}

IOReturn Process::Close(uint32_t connection)
{
    IOKitMessage m;
    IOKitMessageWriter w(m);
    w.u32(kIOKitReqServiceClose);
    w.u32(connection);
    IOKitMessage reply = fSession.handle(m);
    IOKitMessageReader r(reply);
    return Code(r);
}

std::vector<std::vector<uint8_t>> Process::Take()
{
    std::lock_guard<std::mutex> g(fInbox->lock);
    std::vector<std::vector<uint8_t>> out;
    // Swapping under the lock empties the inbox in the same step, so no message is lost or
    // returned twice.
    out.swap(fInbox->messages);
    return out;
}

// ---- fixture

void PiucTest::SetUp()
{
    MachineClock::UseVirtualClock(enginetest::kStart);
    fDevice = new RecordingDevice;
    // Must be set before the device starts, because the recording methods write through this
    // pointer without checking it.
    fDevice->fLog = &fLog;
    ASSERT_TRUE(enginetest::StartOnResources(fDevice));
    fBox = new RecordingBox;
    fBox->fLog = &fLog;
    fBox->fPairs = enginetest::MixedLayout();
    ASSERT_TRUE(enginetest::ActivateEngine(fDevice, fBox, fEngine));
    fEngine->ReallyRegisterService();
    // Drops the lines written during start-up, so that a test sees only what it causes itself.
    fLog.Take();
}

void PiucTest::TearDown()
{
    for (com_orvo_driver_FWA_UserClient* c : fClients)
    {
        // A client that its test has already closed may be closed again, as the second close does
        // nothing. The release gives back the reference obtained in Open.
        c->clientClose();
        c->release();
    }
    enginetest::TearDownEngineRig(fDevice, fEngine, fBox);
}

com_orvo_driver_FWA_UserClient* PiucTest::Open(uint32_t uid, bool crossEndian)
{
    // Each call makes a new task, even for the same user. The tasks are held by pointer, so the
    // address given to the engine stays valid when the vector grows.
    fTasks.push_back(std::make_unique<task>());
    task* t = fTasks.back().get();
    t->fUserID = uid;
    // The size already includes the new task, so the ids run 1001, 1002 and so on.
    t->fProcessID = 1000 + static_cast<int32_t>(fTasks.size());
    OSDictionary* props = crossEndian ? Dict("<key>IOUserClientCrossEndian</key><data>AQ==</data>") : nullptr;
    IOUserClient* handler = nullptr;
    const IOReturn r =
        fEngine->newUserClient(t, t, com_orvo_driver_FWA_Engine::kPlugInClientType, props, &handler);
    OSSafeRelease(props);
    auto* c = OSDynamicCast(com_orvo_driver_FWA_UserClient, handler);
    // Does not stop the test, so the caller has to check the result for null before using it.
    EXPECT_EQ(r, kIOReturnSuccess);
    if (c)
        fClients.push_back(c);
    return c;
}

// Relies on the engine adding new clients at the end of its list. Process::Open returns only a
// connection number, so a test calls this directly afterwards to get the client object. The result
// is borrowed, and null when there is none.
com_orvo_driver_FWA_UserClient* PiucTest::Newest() const
{
    OSArray* list = fEngine->GetPlugInClients();
    return list ? OSDynamicCast(com_orvo_driver_FWA_UserClient, list->getLastObject()) : nullptr;
}

IOReturn PiucTest::Call(com_orvo_driver_FWA_UserClient* client, uint32_t selector, const void* in,
                        uint32_t inSize, void* out, uint32_t outSize)
{
    // Starts zeroed, so the fields not set below are empty. The sizes go through as given, which
    // lets the tests pass wrong ones on purpose.
    IOExternalMethodArguments args{};
    args.version = 2;
    args.selector = selector;
    args.structureInput = in;
    args.structureInputSize = inSize;
    args.structureOutput = out;
    args.structureOutputSize = outSize;
    return client->externalMethod(selector, &args);
}

// Takes the text between the dict tags. The caller owns the result, which is null when the text
// does not parse or is not a dictionary; in the second case the parsed object is released here.
OSDictionary* Dict(const std::string& body)
{
    const std::string text = "<dict>" + body + "</dict>";
    OSObject* o = OSUnserializeXML(text.c_str(), text.size());
    auto* d = OSDynamicCast(OSDictionary, o);
    if (!d)
        OSSafeRelease(o);
    return d;
}

UInt32 Number(OSObject* o)
{
    auto* n = OSDynamicCast(OSNumber, o);
    // The marker makes a missing or wrongly typed number fail a comparison instead of passing for
    // 0.
    return n ? n->unsigned32BitValue() : 0xDEADBEEF;
}
} // namespace piuctest
