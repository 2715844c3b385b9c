/*
 * Builds the box object that fits the connected interface and drives it through the provider that
 * carries its registers and streams. The factory reads the box type, allocates the model class by
 * name and runs init, which lets the model's hooks supply a parameter record before the first
 * configuration write. Streaming runs from PrepareIsoc through StartIsoc to StopIsoc, with mute,
 * streaming and optical state reaching the hardware as one cached configuration word. Status
 * quadlets from the interface come in through WriteCallback, which splits them into pedal, restart
 * and MIDI handling. The engine is attached later through SetEngine, which also creates the
 * streams.
 */
#include "device/com_orvo_driver_FWA_Box.h"

#include <cstring>
#include <new>

#include "device/MidiInputThread.h"
#include "device/com_orvo_driver_FWA_ClkCtl.h"
#include "device/bus/com_orvo_driver_FWA_Command.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "device/bus/com_orvo_driver_FWA_Provider.h"
#include "support/DriverLog.h"
#include "engine/InputBuffer.h"
#include "engine/InputBufferWatcher.h"
#include "support/ScopeGuards.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "engine/com_orvo_driver_FWA_Stream.h"
#include "libkern/OSAtomic.h"
#include "workloop/IOWorkLoop.h"

OSDefineMetaClassAndAbstractStructors(com_orvo_driver_FWA_Box, OSObject)

namespace
{
// Model classes by box type. Type 3 names two classes, chosen by the transport. A class that is
// not part of the driver yet cannot be allocated by name, so its type answers "no box".
struct ModelEntry
{
    UInt32 fBoxType;
    const char* fClassName;
    const char* fUSBClassName; // when carried over USB, if different
};

const ModelEntry kModels[] = {
    {1, "com_orvo_driver_FWA_BoxKarvo", nullptr},
    {2, "com_orvo_driver_FWA_BoxBrisko", nullptr},
    {3, "com_orvo_driver_FWA_BoxZozovoz2FW", "com_orvo_driver_FWA_BoxZozovoz2USB"},
    {5, "com_orvo_driver_FWA_BoxBriskoHD", nullptr},
    {9, "com_orvo_driver_FWA_BoxMolvan", nullptr},
    {13, "com_orvo_driver_FWA_BoxPexar", nullptr},
    {15, "com_orvo_driver_FWA_BoxDravo", nullptr},
    {17, "com_orvo_driver_FWA_BoxZel3", nullptr},
    {21, "com_orvo_driver_FWA_BoxKarvomk3", nullptr},
    {23, "com_orvo_driver_FWA_BoxBriskomk3", nullptr},
    {25, "com_orvo_driver_FWA_BoxPexarmk3FW", nullptr},
    {27, "com_orvo_driver_FWA_BoxMolvanmk3", nullptr},
    {33, "com_orvo_driver_FWA_BoxZel4", nullptr},
    {48, "com_orvo_driver_FWA_BoxPexarmk3Hybrid", nullptr},
    {51, "com_orvo_driver_FWA_BoxGlendoHybrid", nullptr},
    {53, "com_orvo_driver_FWA_BoxKarvomk3Hybrid", nullptr},
    {55, "com_orvo_driver_FWA_BoxBriskomk3Hybrid", nullptr},
    {57, "com_orvo_driver_FWA_BoxSorvik", nullptr},
    {69, "com_orvo_driver_FWA_BoxFennoHybrid", nullptr},
    {71, "com_orvo_driver_FWA_BoxVizodi", nullptr},
};

const char kConfigAsyncLabel[] = "WriteConfigAsync status: ";
} // namespace

using FWADriverLog::StepFailed;

// ---- factory and life cycle

const char* com_orvo_driver_FWA_Box::ModelClassName(UInt32 boxType, UInt32 transportType)
{
    // The USB name is taken only when the entry has one and the transport is USB. Type 3 over USB
    // gives com_orvo_driver_FWA_BoxZozovoz2USB, while type 5 over USB still gives
    // com_orvo_driver_FWA_BoxBriskoHD. An unlisted type falls through to null, which the factory
    // reports.
    for (const ModelEntry& e : kModels)
        if (e.fBoxType == boxType)
            return e.fUSBClassName && transportType == kTransportUSB ? e.fUSBClassName : e.fClassName;
    return nullptr;
}

// The caller receives the reference made by the allocation and must release it. Each failure
// returns null.
com_orvo_driver_FWA_Box* com_orvo_driver_FWA_Box::box(com_orvo_driver_FWA_Device* device,
                                                      com_orvo_driver_FWA_Provider* provider)
{
    if (!provider)
        return nullptr;
    UInt32 type = 0;
    if (!provider->GetBoxType(type))
    {
        StepFailed(provider, "box creation", "box type not read");
        return nullptr;
    }
    const char* className = ModelClassName(type, provider->GetTransportType());
    if (!className)
    {
        StepFailed(provider, "box creation", "no model for box type %u", unsigned(type));
        return nullptr;
    }
    OSObject* obj = OSMetaClass::allocClassWithName(className);
    if (!obj)
    {
        StepFailed(provider, "box creation", "model %s for box type %u not in the driver", className,
                   unsigned(type));
        return nullptr;
    }
    com_orvo_driver_FWA_Box* b = OSDynamicCast(com_orvo_driver_FWA_Box, obj);
    if (!b)
    {
        StepFailed(provider, "box creation", "%s is not a box", className);
        obj->release();
        return nullptr;
    }
    // The type is known from the start, so the model's InitHook can rely on it.
    b->fBoxType = type;
    // A failed init can stop at many points, and the release then runs free on a partly built box.
    // That is why free tests each pointer before using it; keep this up when adding a resource.
    if (!b->init(provider, device))
    {
        b->release();
        return nullptr;
    }
    return b;
}

bool com_orvo_driver_FWA_Box::init(com_orvo_driver_FWA_Provider* provider, com_orvo_driver_FWA_Device* device)
{
    // These defaults, and those set further down before InitHook, come first so that a model's
    // hook can replace them. The flags set after the hook, such as fMuted and fStreamingOn,
    // overwrite whatever a hook put there.
    fSMUXCompatCapable = false;
    fVideoSettings = 1;
    fSMUXSetting = 0;
    fPendingChangeReports = 0;
    fSMPTEFrameNumber = 0;
    fIsocPrepared = false;
    fSMPTEFrameRate = 0x123;
    fSMPTEFrameFormat = 0x123;
    fClockSourceName[0] = 0;
    fAudioBankControl = 0;

    if (!provider)
        return StepFailed(this, "init", "no provider");
    if (!OSObject::init())
        return StepFailed(this, "init", "object base refused");

    fEngine = nullptr;
    fDevice = device;
    fWaitingMidiClient = nullptr;
    fMidiInputThread = nullptr;
    fClockSourceID = 0;
    fProvider = provider;
    // The box keeps its own reference to the provider until free, because register access and
    // streaming both go through it.
    fProvider->retain();

    UInt32 v = 0;
    if (fProvider->GetFirmwareVersion(v))
    {
        // Repacks the register: bits 27-20 become the top byte, bits 19-12 the next, bits 11-9
        // move to bits 15-13, and the low byte stays; bits 31-28 and bit 8 are dropped. For
        // example, 0x01234567 becomes 0x12344067.
        fFirmwareVersion =
            ((v >> 20) & 0xFF) << 24 | ((v >> 12) & 0xFF) << 16 | ((v >> 9) & 7) << 13 | (v & 0xFF);
        // Runs before InitHook, so a model can note the version here and use it when it sets
        // itself up. It is not called when the version cannot be read.
        GotFirmwareVersionHook(UInt8((v >> 20) & 0xFF), UInt8((v >> 12) & 0xFF));
    }

    fAddressSource = 0;
    fOpticalInputMode = 0;
    fOpticalOutputMode = 0;
    fMainOutsVolumeAssign = 0;
    fSysexLength = 0;

    // A model's hook that refuses writes its own line naming what it could not set up.
    if (!InitHook())
        return false;
    // A model that sets no parameter record cannot be driven.
    if (!fDeviceParameters)
        return StepFailed(this, "init", "model set no parameter record, box type %u", unsigned(fBoxType));

    // Created once and kept, so that WriteConfigAsync needs no allocation for each write. The
    // label is handed over as the completion routine's argument and, being static, outlives the
    // command.
    fConfigCommand = fProvider->CreateWriteQuadCommand(fDeviceParameters->fConfigRegister,
                                                       com_orvo_driver_FWA_Command::NopCompletionProc,
                                                       const_cast<char*>(kConfigAsyncLabel));
    if (!fConfigCommand)
        return StepFailed(this, "init", "configuration write command not created (register 0x%08x)",
                          unsigned(fDeviceParameters->fConfigRegister));

    // The provider learns of the box only now, after the model is set up and the configuration
    // command exists; free undoes this link.
    fProvider->SetBox(this);
    fHardwareVersionKnown = false;
    fInitFinished = false;
    fMuted = true;
    fStreamingOn = false;
    WriteConfigSync();

    // The callback object exists even without a work loop. Its event source then stays null, and
    // RequestWorkEvent drops requests instead of failing.
    fEventCallback = new EventCallback(this);
    IOWorkLoop* loop = fDevice ? fDevice->GetDeviceWorkLoop() : nullptr;
    if (loop)
    {
        fEventCallback->fEventSource =
            com_orvo_driver_FWA_DeviceProxyES::proxyEventSource(fDevice, fEventCallback);
        // If the loop refuses the source, it is released and nulled here, so a non-null source
        // means one that was added to the loop. Init still succeeds, without deferred work.
        if (fEventCallback->fEventSource &&
            loop->addEventSource(fEventCallback->fEventSource) != kIOReturnSuccess)
            OSSafeReleaseNULL(fEventCallback->fEventSource);
    }
    return true;
}

void com_orvo_driver_FWA_Box::free()
{
    // The MIDI thread holds a pointer to this box, so it has to end before anything else is taken
    // down. EndMidiInputThread expects the device lock, hence the guard.
    if (fMidiInputThread)
    {
        FWAScope::LockHeld lock(fDevice ? fDevice->GetDeviceLock() : nullptr);
        EndMidiInputThread();
    }
    fWaitingMidiClient = nullptr;
    if (fEventCallback)
    {
        // The source must leave its loop before the callback is deleted, since it was created with
        // a pointer to that callback.
        if (fEventCallback->fEventSource)
        {
            IOWorkLoop* loop = fEventCallback->fEventSource->getWorkLoop();
            if (loop)
                loop->removeEventSource(fEventCallback->fEventSource);
            OSSafeReleaseNULL(fEventCallback->fEventSource);
        }
        delete fEventCallback;
        fEventCallback = nullptr;
    }
    OSSafeReleaseNULL(fClockControl);
    OSSafeReleaseNULL(fEngine);
    OSSafeReleaseNULL(fConfigCommand);
    if (fProvider)
    {
        // The link is cleared only if it still points here. A box whose init failed before SetBox,
        // or one already replaced, must not unhook another box.
        if (fProvider->GetBox() == this)
            fProvider->SetBox(nullptr);
        OSSafeReleaseNULL(fProvider);
    }
    OSObject::free();
}

// ---- register access

IOReturn com_orvo_driver_FWA_Box::WriteQuadletSync(UInt32 address, UInt32 value)
{
    // With no completion routine given, the result of Submit is taken as the outcome of the write.
    // The command is used once and released here. A missing provider and a failed creation both
    // answer kIOReturnNoMemory; the log line tells them apart.
    com_orvo_driver_FWA_Command* cmd =
        fProvider ? fProvider->CreateWriteQuadCommand(address, nullptr, nullptr) : nullptr;
    if (!cmd)
    {
        StepFailed(this, "register write", "%s (register 0x%08x)",
                   fProvider ? "command not created" : "no provider", unsigned(address));
        return kIOReturnNoMemory;
    }
    cmd->SetData(value);
    IOReturn r = cmd->Submit();
    cmd->release();
    return r;
}

IOReturn com_orvo_driver_FWA_Box::ReadQuadletSync(UInt32 address, UInt32& value)
{
    com_orvo_driver_FWA_Command* cmd =
        fProvider ? fProvider->CreateReadQuadCommand(address, nullptr, nullptr) : nullptr;
    if (!cmd)
    {
        StepFailed(this, "register read", "%s (register 0x%08x)",
                   fProvider ? "command not created" : "no provider", unsigned(address));
        return kIOReturnNoMemory;
    }
    IOReturn r = cmd->Submit();
    // The caller's value is changed only on success, so a default placed in it beforehand survives
    // a failed read.
    if (r == kIOReturnSuccess)
        value = cmd->GetData();
    cmd->release();
    return r;
}

IOReturn com_orvo_driver_FWA_Box::WriteConfigSync()
{
    UInt32 word = BuildConfigWord();
    // An unchanged word costs no bus transaction, so callers can call this after any state change
    // without checking whether it affects the word.
    if (word == fConfigWord)
        return kIOReturnSuccess;
    fConfigWord = word;
    return WriteQuadletSync(fDeviceParameters->fConfigRegister, word);
}

IOReturn com_orvo_driver_FWA_Box::WriteConfigAsync()
{
    if (!fConfigCommand)
        return FWADriverLog::StepFailedWith(this, "configuration write (no command)", kIOReturnNotReady);
    // Sends fConfigWord as it stands, without rebuilding it. A caller that changed some state must
    // store the new word first, as Mute does.
    fConfigCommand->SetData(fConfigWord);
    return fConfigCommand->Submit();
}

void com_orvo_driver_FWA_Box::Mute(bool muted)
{
    fMuted = muted;
    // The word is stored directly instead of through WriteConfigSync, so the write goes out even
    // if the word did not change, and without using the synchronous path.
    fConfigWord = BuildConfigWord();
    WriteConfigAsync();
}

// ---- streaming

bool com_orvo_driver_FWA_Box::QuadletsPerDataBlock(UInt32 n, bool aligned, UInt32& quadlets)
{
    if (aligned)
    {
        // Rounds up to whole groups of four channels, three quadlets each: 10 channels give 13 / 4
        // = 3 groups, so 9 quadlets, and 18 channels give 15.
        quadlets = (n + 3) / 4 * 3;
        return true;
    }
    // Packed 24-bit samples, four channels in three quadlets. The formula covers whole channel
    // pairs only; an odd count would lose the last sample's bytes, so it is refused.
    if (n & 1)
        return false;
    // A left-over pair holds 6 bytes and takes two quadlets, which is what n & 2 adds. For 10
    // channels this is 6 + 2 = 8 quadlets for 30 bytes; for 18 it is 12 + 2 = 14; for 8 it is just
    // 6.
    quadlets = n / 4 * 3 + (n & 2);
    return true;
}

IOReturn com_orvo_driver_FWA_Box::PrepareIsoc(UInt32 interSampleTime)
{
    if (!fProvider)
        return FWADriverLog::StepFailedWith(this, "isochronous preparation (no provider)", kIOReturnNotReady);
    if (!fProvider->CheckBusSpeed())
        return FWADriverLog::StepFailedWith(this, "isochronous preparation (bus speed too low)",
                                            kIOReturnNoBandwidth);

    const bool aligned = ShouldAlignBufferQuadlets();
    com_orvo_driver_FWA_Provider::BufferInfo info{};
    // Status channels travel in the same data block as audio, so they count towards the size and
    // towards the even-count rule.
    if (!QuadletsPerDataBlock(GetNumInputs() + GetInputStatusCount(), aligned, info.fInputQuadletsPerFrame) ||
        !QuadletsPerDataBlock(GetNumOutputs() + GetOutputStatusCount(), aligned,
                              info.fOutputQuadletsPerFrame))
    {
        StepFailed(this, "isochronous preparation", "odd packed channel count (%u in, %u out)",
                   unsigned(GetNumInputs() + GetInputStatusCount()),
                   unsigned(GetNumOutputs() + GetOutputStatusCount()));
        return kIOReturnUnsupported;
    }
    fIsocPrepared = true;
    const UInt32 stamp = fProvider->TimestampQuadletsPerSampleFrame();
    // The timestamp quadlets are added after the channel arithmetic because they are whole
    // quadlets already and must not take part in the packing.
    info.fInputQuadletsPerFrame += stamp;
    info.fOutputQuadletsPerFrame += stamp;

    const UInt32 mult = GetSampleRateMultiplier();
    const UInt32 framesPerPacket = 8 * mult;
    // A multiplier of 0 would make the divisor 0, so it yields no packets instead. With 3072
    // frames, multiplier 1 gives 384 packets of 8 frames and multiplier 2 gives 192 packets of 16.
    const UInt32 packetsPerBuffer = mult ? EngineFramesPerBuffer() / framesPerPacket : 0;
    IOReturn r = fProvider->PrepareIsoc(interSampleTime, info, framesPerPacket, packetsPerBuffer, this);
    if (r == kIOReturnSuccess)
        IsocWasPrepared();
    return r;
}

IOReturn com_orvo_driver_FWA_Box::StartIsoc()
{
    if (!fProvider)
        return FWADriverLog::StepFailedWith(this, "isochronous start (no provider)", kIOReturnNotReady);
    StartIsocHook();
    // The provider's time converter is reset by its own stream start.
    IOReturn r;
    // Where the configuration shares the isochronous control register, this separate write is
    // skipped, because SendIsocControlWord merges the configuration word into the control word.
    if (fDeviceParameters->fConfigRegister != kRegIsocControl)
    {
        r = WriteConfigSync();
        if (r != kIOReturnSuccess)
            return FWADriverLog::StepFailedWith(this, "isochronous start (configuration write)", r);
    }
    // On USB, boxes other than type 3 need the provider running first, then the first-step word,
    // the provider's second step and the final start word. The rest, type 3 on USB included, get
    // the start word before the provider starts.
    if (fProvider->GetBusType() == kBusTypeUSB && fBoxType != 3)
    {
        r = fProvider->StartIsoc();
        if (r != kIOReturnSuccess)
            return r; // the provider's own line names its failing step
        SendIsocControlWord(kIsocControlStartFirstStep);
        fProvider->StartIsoc2();
        SendIsocControlWord(kIsocControlStart);
    }
    else
    {
        SendIsocControlWord(kIsocControlStart);
        r = fProvider->StartIsoc();
        if (r != kIOReturnSuccess)
            return r; // the provider's own line names its failing step
    }
    fIsocStarted = true;
    // Set only once the provider has started, so the configuration word built below can reflect
    // running streams; a failed start returns before this point.
    fStreamingOn = true;
    r = WriteConfigSync();
    if (r != kIOReturnSuccess)
        return FWADriverLog::StepFailedWith(this, "isochronous start (configuration write)", r);
    return r;
}

void com_orvo_driver_FWA_Box::StopIsoc()
{
    // The hook goes first: in the base it ends the MIDI input thread, which must happen before the
    // provider stops the streams that thread reads from.
    StopIsocHook();
    fMuted = true;
    fStreamingOn = false;
    // From here on a status that asks for a restart is ignored by WriteCallback, so stopping does
    // not set off a new start.
    fIsocPrepared = false;
    if (fDeviceParameters->fConfigRegister != kRegIsocControl)
        WriteConfigSync();
    SendIsocControlWord(kIsocControlStop);
    SetSMPTELockTachState(0);
    if (fProvider)
        fProvider->StopIsoc();
}

IOReturn com_orvo_driver_FWA_Box::SendIsocControlWord(UInt32 word)
{
    // The two words share one register for such models, so writing the control bits alone would
    // clear the configuration bits.
    if (fDeviceParameters->fConfigRegister == kRegIsocControl)
        word |= fConfigWord;
    // The provider may replace the word to suit its transport. The Zozovoz2 USB provider answers 0
    // for any word, so 0 is then what gets written.
    if (fProvider)
        word = fProvider->GetIsocControlWord(word);
    return WriteQuadletSync(kRegIsocControl, word);
}

IOReturn com_orvo_driver_FWA_Box::SendExtendedConfig(int value)
{
    UInt32 word = UInt32(value);
    // The bits are added, not ORed, so value must come with 0x80 and 0x40 clear or the sum carries
    // into higher bits. With value 0, input mode 1 and output mode 0, the word is 0x40.
    if (fOpticalInputMode != 1)
        word += 0x80;
    if (fOpticalOutputMode != 1)
        word += 0x40;
    return WriteQuadletSync(kRegExtendedConfig, word);
}

// ---- host address

IOReturn com_orvo_driver_FWA_Box::SendPseudoAddressSpaceAddress()
{
    // Before initialization has finished this succeeds without writing anything;
    // FinishInitialization sends the address once the flag is set.
    if (!fInitFinished || !fProvider)
        return kIOReturnSuccess;
    // The low half is set to all ones first, so that the interface does not pair the new high half
    // with the old low half between the writes below.
    WriteQuadletSync(kRegStatusAddressLow, 0xffffffff);
    UInt32 high = 0, low = 0;
    fProvider->GetPseudoAddressSpaceAddress(high, low);
    WriteQuadletSync(kRegStatusAddressHigh, high);
    return WriteQuadletSync(kRegStatusAddressLow, low);
}

IOReturn com_orvo_driver_FWA_Box::FinishInitialization()
{
    FinishInitHook();
    // Must be set before the call below, which does nothing while the flag is false. For the same
    // reason, sending the address from FinishInitHook has no effect.
    fInitFinished = true;
    return SendPseudoAddressSpaceAddress();
}

// ---- status writes

void com_orvo_driver_FWA_Box::WriteCallback(UInt32 q)
{
    // Bit 31 set means the top byte carries no status, so a status lies in 0x00 to 0x7f. The three
    // lower bytes go to the MIDI parser either way: 0x01ffffff carries status 0x01 and no MIDI,
    // since 0xff is skipped there.
    if (!(q & 0x80000000))
    {
        const UInt8 status = UInt8(q >> 24);
        HandlePedalState(status);
        // CheckStatus stands on the left so that it sees each status, even while no stream is
        // prepared; only the restart depends on fIsocPrepared.
        if (CheckStatus(status) && fIsocPrepared)
        {
            // A restart interrupts every program's sound: the log says who asked for it.
            StepFailed(this, "streaming",
                       "the interface's status 0x%02x asks for a restart; restarting streams",
                       unsigned(status));
            RequestRestart();
        }
    }
    // The lowest byte is the earliest one. The parser keeps state between bytes, so this order
    // must stay.
    ReceiveMIDI(UInt8(q));
    ReceiveMIDI(UInt8(q >> 8));
    ReceiveMIDI(UInt8(q >> 16));
}

void com_orvo_driver_FWA_Box::HandlePedalState(UInt8 status)
{
    const bool state = status & 1;
    // The first status only fixes the rest position, and the device hears nothing. Later changes
    // are reported relative to it, so either polarity works: first 1, then 0 reports true, and a
    // return to 1 reports false.
    if (!fPedalInitialized)
    {
        fPedalInitialized = true;
        fPedalInitialState = state;
        fPedalState = state;
        return;
    }
    if (state == fPedalState)
        return;
    fPedalState = state;
    if (fDevice)
        fDevice->Pedal(state != fPedalInitialState);
}

void com_orvo_driver_FWA_Box::ReceiveMIDI(UInt8 byte)
{
    // 0xff fills unused byte positions, so it is skipped even in the middle of a message and does
    // not end it.
    if (byte == 0xFF)
        return;
    // A length of 0 means no message is being collected. Only 0xf0 starts one, and other bytes are
    // dropped, so just system exclusive data gets through.
    if (fSysexLength == 0)
    {
        if (byte == 0xF0)
        {
            fSysexBuffer[0] = byte;
            fSysexLength = 1;
        }
        return;
    }
    if (byte < 0x80)
    {
        fSysexBuffer[fSysexLength++] = byte;
        // Delivering as soon as the buffer is full keeps the index above within bounds. The length
        // returns to 0, so what remains of a longer message is dropped until the next 0xf0.
        if (fSysexLength >= sizeof fSysexBuffer)
            DeliverMIDI();
        return;
    }
    // Any byte from 0x80 up ends the message and is not stored: f0 01 02 f7 is delivered as f0 01
    // 02.
    DeliverMIDI();
}

void com_orvo_driver_FWA_Box::DeliverMIDI()
{
    if (fDevice)
        fDevice->MIDIReceived(fSysexBuffer, fSysexLength);
    fSysexLength = 0;
}

// ---- device notices and deferred work

void com_orvo_driver_FWA_Box::SetHardwareVersion(UInt32 version)
{
    fHardwareVersion = version;
    fHardwareVersionKnown = true;
    if (fDevice)
        fDevice->GetBoxVersions();
}

void com_orvo_driver_FWA_Box::RequestRestart()
{
    if (fDevice)
        fDevice->RequestRestart();
}

void com_orvo_driver_FWA_Box::RequestWorkEvent(UInt32 bits)
{
    if (!fEventCallback || !fEventCallback->fEventSource)
        return;
    // The bits are set before the signal, so the pass it wakes finds them. Requests made before
    // that pass runs merge into one word and one HandleWorkEvent call.
    OSBitOrAtomic(bits, &fEventCallback->fPendingWork);
    fEventCallback->fEventSource->signalWorkAvailable();
}

void com_orvo_driver_FWA_Box::EventCallback::CheckForWork()
{
    // Take the whole word at once, so bits set meanwhile wait for the next pass.
    UInt32 bits;
    do
    {
        // If bits are added between this read and the swap, the swap fails and the loop reads
        // again. With 1 read and 2 added meanwhile, the second round takes 3 and nothing is lost.
        bits = fPendingWork;
        if (!bits)
            return;
    } while (!OSCompareAndSwap(bits, 0, &fPendingWork));
    fBox->HandleWorkEvent(bits);
}

void com_orvo_driver_FWA_Box::SetLockedUp(bool locked)
{
    // The hook runs whether or not an engine is attached, so a model can follow the lock state
    // from the start.
    SetLockedUpHook(locked);
    // The interface's status writes call this on the bus's loop while the device attaches the
    // engine: the pointer is published with release and read with acquire.
    if (com_orvo_driver_FWA_Engine* engine = __atomic_load_n(&fEngine, __ATOMIC_ACQUIRE))
        engine->SetAudioSyncRunning(locked);
}

void com_orvo_driver_FWA_Box::OutputProgramOverran()
{
    if (fDevice)
        fDevice->OutputProgramOverran(this);
}

void com_orvo_driver_FWA_Box::OutputProgramStarted()
{
    if (fDevice)
        fDevice->OutputProgramStarted(this);
}

OutputProgram* com_orvo_driver_FWA_Box::GetOutputProgram()
{
    return fProvider ? fProvider->GetOutputProgram() : nullptr;
}

InputBuffer* com_orvo_driver_FWA_Box::GetInputBuffer()
{
    return fProvider ? fProvider->GetInputBuffer() : nullptr;
}

UInt64 com_orvo_driver_FWA_Box::GetGUID()
{
    return fProvider ? fProvider->GetGUID() : 0;
}

void com_orvo_driver_FWA_Box::GetDigitalStreamName(char* buffer, UInt32 length)
{
    // The copy is not terminated when the name fills length, and the buffer stays untouched when
    // there is no name. Callers therefore pass a zeroed buffer and one less than its size.
    if (buffer && length && fDeviceParameters && fDeviceParameters->fDigitalStreamName)
        std::strncpy(buffer, fDeviceParameters->fDigitalStreamName, length);
}

bool com_orvo_driver_FWA_Box::NeedBuffersFlushedWhenStopping()
{
    // The parameter record is set by the model's hook, so this and the getters below answer false
    // until it exists.
    return fDeviceParameters && fDeviceParameters->fNeedBuffersFlushedWhenStopping;
}
bool com_orvo_driver_FWA_Box::Supports2X()
{
    return fDeviceParameters && fDeviceParameters->fSupports2X;
}
bool com_orvo_driver_FWA_Box::NeedToDelayLeftAnalogOutputs()
{
    return fDeviceParameters && fDeviceParameters->fNeedToDelayLeftAnalogOutputs;
}
bool com_orvo_driver_FWA_Box::NeedToDelayLeftAnalogAndAESInputs()
{
    return fDeviceParameters && fDeviceParameters->fNeedToDelayLeftAnalogAndAESInputs;
}
bool com_orvo_driver_FWA_Box::CanMonitorDigitalInputs()
{
    return fDeviceParameters && fDeviceParameters->fCanMonitorDigitalInputs;
}

// ---- base behaviour of the virtual operations

bool com_orvo_driver_FWA_Box::Gestalt(UInt32 selector)
{
    // Selector 3 is false here, and StartMidiInputTimer asks for it, so a model has to override
    // this to get MIDI input.
    if (selector == 0)
        return true;
    if (selector == 7)
        return fBoxType == 1 || fBoxType == 2;
    return false;
}
bool com_orvo_driver_FWA_Box::IsHybrid()
{
    return false;
}
UInt32 com_orvo_driver_FWA_Box::GetNumInputs()
{
    // Eight analog channels and a digital pair make 10; optical mode 1 adds eight more for 18.
    // This has to agree with the stream positions set in SetOpticalMode.
    return fOpticalInputMode == 1 ? 18 : 10;
}
UInt32 com_orvo_driver_FWA_Box::GetNumOutputs()
{
    return fOpticalOutputMode == 1 ? 18 : 10;
}
UInt32 com_orvo_driver_FWA_Box::GetInputStatusCount()
{
    return 0;
}
UInt32 com_orvo_driver_FWA_Box::GetOutputStatusCount()
{
    return 0;
}
UInt32 com_orvo_driver_FWA_Box::GetSampleRateMultiplier()
{
    return 1;
}
void com_orvo_driver_FWA_Box::KillQLWrap() {}
bool com_orvo_driver_FWA_Box::InitFromBoxState()
{
    fStateValid = true;
    return true;
}
bool com_orvo_driver_FWA_Box::ShouldAlignBufferQuadlets()
{
    return false;
}
bool com_orvo_driver_FWA_Box::DeviceHasNewPLL()
{
    return false;
}
void com_orvo_driver_FWA_Box::IsocWasStarted()
{
    // Serves a client that asked for MIDI input while there was no input buffer, or whose thread
    // was ended by a stream stop.
    if (fWaitingMidiClient && !fMidiInputThread)
        StartMidiInputTimer(fWaitingMidiClient);
}
void com_orvo_driver_FWA_Box::IsocWasPrepared() {}
void com_orvo_driver_FWA_Box::StopIsocHook()
{
    // Passing false keeps the client remembered, so its input resumes when the streams start
    // again.
    StopMidiInputTimer(false);
}
void com_orvo_driver_FWA_Box::StartIsocHook() {}
void com_orvo_driver_FWA_Box::UpdateVardexFromDevice(const UInt8*, UInt32) {}
bool com_orvo_driver_FWA_Box::CheckBusSpeed() const
{
    return fProvider && fProvider->CheckBusSpeed();
}
void com_orvo_driver_FWA_Box::SetSMPTELockTachState(UInt32) {}
void com_orvo_driver_FWA_Box::WriteSMPTEFrameNumber(unsigned, unsigned, unsigned, unsigned, unsigned,
                                                    unsigned, unsigned, unsigned)
{
}
void com_orvo_driver_FWA_Box::BusResetFinishedHook() {}
void com_orvo_driver_FWA_Box::SetLockedUpHook(bool) {}
void com_orvo_driver_FWA_Box::HandleWorkEvent(UInt32) {}
void com_orvo_driver_FWA_Box::GotFirmwareVersionHook(UInt8, UInt8) {}

// ---- engine binding and streams

namespace
{
// Disable reason of a stream switched off by the box's channel layout (optical mode, banks).
const auto kDisableForChannelLayout = static_cast<com_orvo_driver_FWA_Stream::DisableReason>(2);
} // namespace

UInt32 com_orvo_driver_FWA_Box::EngineFramesPerBuffer() const
{
    // Until an engine is attached, the stored value is used for the packet arithmetic in
    // PrepareIsoc.
    return fEngine ? fEngine->getNumSampleFramesPerBuffer() : fEngineFramesPerBuffer;
}

bool com_orvo_driver_FWA_Box::SetEngine(com_orvo_driver_FWA_Engine* engine)
{
    if (!engine)
        return StepFailed(this, "engine set-up", "no engine");
    // Setting the same engine again takes no second reference, so the single release in free stays
    // balanced, but the set-up below still runs.
    if (engine != fEngine)
    {
        engine->retain();
        if (fEngine)
            fEngine->release();
        __atomic_store_n(&fEngine, engine, __ATOMIC_RELEASE);
    }
    SetLockedUp(false);
    if (!SetUpClockControl())
        return false;
    bool ok;
    // On a bus that is too slow, one two-channel placeholder pair is created instead of the real
    // streams. PrepareIsoc refuses to stream on the same check.
    if (CheckBusSpeed())
        ok = CreateStreams();
    else
        ok = fEngine->CreateStreamPair(0, kAnalogStreamID, "Not available", 2, false, false, 2, -1);
    // A stream that is not created has said so in the engine's log line.
    if (!ok)
        return false;
    MaybeChangeClockSource();
    return true;
}

bool com_orvo_driver_FWA_Box::CreateStreams()
{
    if (!fEngine)
        return StepFailed(this, "stream creation", "no engine");
    char digital[32] = {};
    GetDigitalStreamName(digital, sizeof digital - 1);
    const bool twoX = Supports2X();
    // Streams start at channels 0, 8 and 16, and FindStream later uses the starting channel to
    // identify them. The chain stops at the first pair that cannot be created.
    if (!fEngine->CreateStreamPair(0, kAnalogStreamID, "Analog", 8, NeedToDelayLeftAnalogOutputs(),
                                   NeedToDelayLeftAnalogAndAESInputs(), twoX ? 8 : 0, -1) ||
        !fEngine->CreateStreamPair(8, kOpticalStreamID, "ADAT Optical", 8, false, false, 0, -1) ||
        !fEngine->CreateStreamPair(16, kDigitalStreamID, digital, 2, false,
                                   NeedToDelayLeftAnalogAndAESInputs(), twoX ? 2 : 0, -1))
        return false;
    // Mode 0 in both directions brings the new streams to the 10-channel layout: the optical
    // stream is disabled and the digital pair sits at index 8.
    SetOpticalMode(false, 0);
    SetOpticalMode(true, 0);
    return true;
}

com_orvo_driver_FWA_Stream* com_orvo_driver_FWA_Box::FindStream(IOAudioStreamDirection direction,
                                                                UInt32 startingChannel) const
{
    if (!fEngine)
        return nullptr;
    const UInt32 count = fEngine->getNumStreams(direction);
    // Streams are matched by starting channel, not by their place in the engine's list. One of
    // another class fails the cast and is passed over.
    for (UInt32 i = 0; i < count; i++)
        if (auto* s = OSDynamicCast(com_orvo_driver_FWA_Stream, fEngine->getStream(direction, i)))
            if (s->getStartingChannelID() == startingChannel)
                return s;
    return nullptr;
}

IOAudioStream* com_orvo_driver_FWA_Box::GetAnalogStream(IOAudioStreamDirection direction)
{
    return FindStream(direction, kAnalogStreamID);
}

void com_orvo_driver_FWA_Box::SetStreamIndex(IOAudioStreamDirection direction, UInt32 startingChannel,
                                             SInt32 index)
{
    if (com_orvo_driver_FWA_Stream* s = FindStream(direction, startingChannel))
        s->SetStartingChannelIndexInPacket(index);
}

void com_orvo_driver_FWA_Box::SetOpticalMode(bool input, int mode)
{
    const IOAudioStreamDirection dir = input ? kIOAudioStreamDirectionInput : kIOAudioStreamDirectionOutput;
    if (fEngine)
    {
        // The controls are taken off before the streams change and put back at the end, so a
        // return added in between would leave the engine without them.
        fEngine->RemoveStreamControls();
        if (com_orvo_driver_FWA_Stream* optical = FindStream(dir, kOpticalStreamID))
            optical->SetStreamEnable(mode == 1, kDisableForChannelLayout);
        if (com_orvo_driver_FWA_Stream* digital = FindStream(dir, kDigitalStreamID))
        {
            // Zeroed, with at most 31 characters copied, so the name stays terminated however long
            // it is.
            char name[32] = {};
            if (mode == 2)
                std::strncpy(name, "TOSLink", sizeof name - 1);
            else
                GetDigitalStreamName(name, sizeof name - 1);
            digital->setName(name);
            // With ADAT on the optical port the digital pair follows the eight optical channels.
            digital->SetStartingChannelIndexInPacket(mode == 1 ? 16 : 8);
        }
    }
    // The mode is stored before the configuration write, and also without an engine, because the
    // channel counts and the extended configuration depend on it.
    if (input)
        fOpticalInputMode = UInt32(mode);
    else
        fOpticalOutputMode = UInt32(mode);
    WriteConfigSync();
    if (fEngine)
        fEngine->AddStreamControls();
}

bool com_orvo_driver_FWA_Box::AllowOptical()
{
    return true;
}

// ---- MIDI input for a 'MIDI' client

bool com_orvo_driver_FWA_Box::StartMidiInputTimer(com_orvo_driver_FWA_MUC* client)
{
    // True here means nothing went wrong, not that input is running: a model without MIDI input
    // and a thread that already exists both end up here.
    if (!Gestalt(3) || fMidiInputThread)
        return true;
    if (!GetInputBuffer())
    {
        // Not streaming: the input starts with the stream (IsocWasStarted).
        fWaitingMidiClient = client;
        return true;
    }
    if (!StartMidiInputThread(client))
        return StepFailed(this, "MIDI input start", "input thread not started (box type %u)",
                          unsigned(fBoxType));
    // Remembered after a successful start too, so that IsocWasStarted can start the input again
    // after a stream stop.
    fWaitingMidiClient = client;
    return true;
}

void com_orvo_driver_FWA_Box::StopMidiInputTimer(bool forgetClient)
{
    if (fMidiInputThread)
        EndMidiInputThread();
    if (forgetClient)
        fWaitingMidiClient = nullptr;
}

bool com_orvo_driver_FWA_Box::StartMidiInputThread(com_orvo_driver_FWA_MUC* client)
{
    // Input starts with the bytes that arrive from now on.
    InputBuffer* input = GetInputBuffer();
    // Done before the thread exists, so the reset cannot disturb a position that is already being
    // read from.
    if (InputBufferWatcher* watcher = input ? input->GetWatcher() : nullptr)
        watcher->ResetMidiReadPosition();
    auto* thread = new (std::nothrow) MidiInputThread(this, client);
    if (!thread || !thread->Start())
    {
        delete thread; // never started: nothing to wait for
        return false;
    }
    // Stored only after a successful start, so a non-null pointer means a started thread that has
    // to be ended through EndMidiInputThread.
    fMidiInputThread = thread;
    return true;
}

void com_orvo_driver_FWA_Box::EndMidiInputThread()
{
    // With the device lock held (the thread's deletion waits for it with the lock given up).
    MidiInputThread* thread = fMidiInputThread;
    // Cleared before the deletion, because the lock is given up during the wait; another holder of
    // the lock must not find the thread and delete it a second time.
    fMidiInputThread = nullptr;
    delete thread;
}

// ---- further base behaviour of the virtual operations

int com_orvo_driver_FWA_Box::GetOutputPreQueueCycles()
{
    return 2;
}
int com_orvo_driver_FWA_Box::GetInputPreQueueCycles()
{
    return 3;
}
UInt32 com_orvo_driver_FWA_Box::GetMIDIOutputLatency()
{
    return 0;
}
UInt32 com_orvo_driver_FWA_Box::GetMIDIInputLatency()
{
    return 0;
}
void com_orvo_driver_FWA_Box::GetInitialSampleRate(unsigned&) {}
UInt32 com_orvo_driver_FWA_Box::GetSamplesPerHardwareBufferAt1x()
{
    // A whole number of packets at multiplier 1: 384 packets of the 8 frames used by PrepareIsoc.
    return 3072;
}
void com_orvo_driver_FWA_Box::InitOptionWords() {}
void com_orvo_driver_FWA_Box::SetAudioStatus(bool) {}
void com_orvo_driver_FWA_Box::SetMuteType(bool) {}
void com_orvo_driver_FWA_Box::CheckPLLSlavedToAES() {}
void com_orvo_driver_FWA_Box::CheckPLLSlavedToWord() {}
void com_orvo_driver_FWA_Box::SendBlockReadAddress(bool) {}
bool com_orvo_driver_FWA_Box::GetSMUXCompatCapable() const
{
    return fSMUXCompatCapable;
}
