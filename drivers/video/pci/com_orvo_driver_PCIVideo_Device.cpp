/*
 * Drives a PCI video and audio card: brings it up and down, carries quadlet traffic to it and
 * turns its interrupts into notices for clients. Commands go out one at a time through a packet in
 * shared host memory; answers and events come back in a ring of status records, counted by
 * InterruptFilter and handled by InterruptAction on the interrupt work loop. Work that must block
 * or reach clients is posted as bits to CheckForWork on the device's own work loop. The interrupt
 * loop's gate guards the command queue and signal state; paths that need both gates take
 * workLoop's first.
 */
#include "com_orvo_driver_PCIVideo_Device.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "DevicePersonality.h"
#include "PCIVideoGate.h"
#include "com_orvo_driver_PCIVideo_AudioEngine.h"
#include "com_orvo_driver_PCIVideo_Isoch.h"
#include "com_orvo_driver_PCIVideo_Serial.h"
#include "com_orvo_driver_PCIVideo_UserClient.h"
#include "audio/IOAudioEngine.h"
#include "com_orvo_driver_PCIVideo_ProxyEventSource.h"
#include "engine/TBTScatterGather.h"
#include "iocore/IOMemoryDescriptor.h"
#include "libkern/OSArray.h"
#include "libkern/OSData.h"
#include "libkern/OSDictionary.h"
#include "pci/IOPCIDevice.h"
#include "workloop/IOCommandGate.h"
#include "workloop/IOFilterInterruptEventSource.h"
#include "workloop/IOLib.h"
#include "workloop/IOTimerEventSource.h"
#include "workloop/IOWorkLoop.h"
#include "workloop/MachTime.h"

OSDefineMetaClassAndAbstractStructors(com_orvo_driver_PCIVideo_NotificationTarget, OSObject)
OSDefineMetaClassAndStructors(com_orvo_driver_PCIVideo_Device, IOAudioDevice)

std::atomic<UInt32> gInterruptCount{0};
// The interrupt count as it stood at the latest command timeout, stored by CommandTimedOut.
UInt32 gLastIntCount = 0;
const char* gLoadFailedPrefixString = "Orvo PCI Video Driver: ";

using namespace PCIVideoHost;

namespace
{
constexpr const char* kDeviceSourcePath = "drivers/video/pci/com_orvo_driver_PCIVideo_Device";
constexpr const char* kConfigSpaceVolatile = "IOPMPCIConfigSpaceVolatile";
constexpr const char* kPlugInPath = "Dunsel.kext/Contents/PlugIns/Quorlin.bundle";
constexpr UInt32 kUserClientType = 0x636E6667; // 'cnfg'
constexpr UInt16 kMSIEnable = 0x0001;
constexpr UInt32 kVideoCommands = 5400;

// The load-failure line, with the source line of the step that failed.
bool DeviceLoadFailed(int line)
{
    // Returns false so that a failing step can log and leave initHardware or HardwareInit in one
    // statement.
    IOLog("%sCouldn't load.  File %s, line %d\n", gLoadFailedPrefixString, kDeviceSourcePath, line);
    return false;
}
// A macro, because __LINE__ has to expand at the step that failed; inside the function it would
// give the same line each time.
#define PCIVIDEO_LOAD_FAILED() DeviceLoadFailed(__LINE__)

UInt64 DeviceNowNs()
{
    UInt64 ns = 0;
    absolutetime_to_nanoseconds(mach_absolute_time(), &ns);
    return ns;
}

// Completion of an asynchronous command nobody waits for.
void AsyncCompletionProc(IOReturn, void*, com_orvo_driver_PCIVideo_BusCmd* command)
{
    // Drops the reference CreateCommand gave the submitter. Complete holds another across this
    // call, so the command is still whole when the routine returns.
    command->release();
}

using Gate = PCIVideoGate;
} // namespace

// ---- life

bool com_orvo_driver_PCIVideo_Device::init(OSDictionary* properties)
{
    if (!IOAudioDevice::init(properties))
        return false;
    fUserClients = OSArray::withCapacity(1);
    // Until this changes, a read of kQuadPid gives 0xFFFFFFFF.
    fOwnerPid = -1;
    return fUserClients != nullptr;
}

void com_orvo_driver_PCIVideo_Device::SetModelName(const char* name)
{
    // The prefix and its space take 5 characters and the terminator 1, so names longer than 34
    // characters are cut.
    char model[40];
    std::snprintf(model, sizeof model, "Orvo %s", name);
    if (fPCIDevice)
        fPCIDevice->setProperty("model", model);
}

bool com_orvo_driver_PCIVideo_Device::start(IOService* provider)
{
    fPCIDevice = OSDynamicCast(IOPCIDevice, provider);
    // A general name for the time being; initHardware replaces it once the card's model has been
    // read.
    SetModelName("Lumac Card");
    if (fPCIDevice)
        fPCIDevice->setProperty(kConfigSpaceVolatile, false);
    // The base class runs initHardware, which can give up at any step. stop then takes down
    // whatever was built, which is why it tests its members before using them.
    if (!IOAudioDevice::start(provider))
    {
        stop(provider);
        return false;
    }
    // Programs find the card by its class to open its 'cnfg' connection.
    registerService();
    return true;
}

void com_orvo_driver_PCIVideo_Device::free()
{
    // stop has already taken down the hardware side. The isoch sender goes before the interrupt
    // work loop it was created with.
    OSSafeReleaseNULL(fUserClients);
    OSSafeReleaseNULL(fAudioEngine);
    OSSafeReleaseNULL(fIsochTransmit);
    delete fIsochReceive;
    fIsochReceive = nullptr;
    OSSafeReleaseNULL(fInterruptWorkLoop);
    delete fSynchronizer;
    fSynchronizer = nullptr;
    delete fPersonality;
    fPersonality = nullptr;
    delete fConfigCache;
    fConfigCache = nullptr;
    IOAudioDevice::free();
}

IOBufferMemoryDescriptor* com_orvo_driver_PCIVideo_Device::AllocateDescriptorBuffer(UInt32 size, UInt32 chunk)
{
    // Counts blocks of n descriptors of 16 bytes plus 16 bytes more. With n = 31 a block is 512
    // bytes and 8 fit a page; size 0x30000 in chunks of 512 gives 385 entries, then 13 blocks,
    // then 2 pages. The added ones keep each integer division from rounding the buffer too small.
    const UInt32 n = fDescriptorsPerBlock ? fDescriptorsPerBlock : 1;
    const UInt32 blocksPerPage = 4096 / (16 * n + 16);
    const UInt32 pages = ((size / chunk + 1) / n + 1) / (blocksPerPage ? blocksPerPage : 1) + 1;
    return IOBufferMemoryDescriptor::withOptions(kIODirectionInOut, pages * 4096, 4096);
}

bool com_orvo_driver_PCIVideo_Device::initHardware(IOService* provider)
{
    // Builds the software side first, then starts the card, then reads its model to decide which
    // packet, serial and audio parts to create. The event sources and timers must be on their
    // loops before HardwareInit, whose synchronous commands are answered, or timed out, through
    // them.
    if (!IOAudioDevice::initHardware(provider))
        return PCIVIDEO_LOAD_FAILED();
    fPCIDevice = OSDynamicCast(IOPCIDevice, provider);
    if (!fPCIDevice)
        return PCIVIDEO_LOAD_FAILED();
    // HardwareInit sends this index to the card, so it has to be set beforehand.
    fSampleRateIndex = 1;

    fSynchronizer = new Synchronizer;
    // Answers need a loop of their own: a synchronous command sent from the device's work loop
    // sleeps there while this one handles the status record. On a shared loop SubmitNow would
    // refuse the command.
    fInterruptWorkLoop = IOWorkLoop::workLoop();
    if (!fInterruptWorkLoop)
        return PCIVIDEO_LOAD_FAILED();

    // Read requests: 128 << the PCI Express device control field, at most 512.
    fMaxReadRequest = 512;
    // Without a PCI Express capability the limit stays at 512.
    UInt8 express = 0;
    if (fPCIDevice->findPCICapability(kIOPCIPCIExpressCapability, &express))
    {
        const UInt16 control = fPCIDevice->configRead16(express + 8);
        // The request size sits in bits 14 to 12 of the device control register: a field of 2
        // gives 512, while 5 gives 4096 and is cut to 512 below.
        fMaxReadRequest = 128u << ((control >> 12) & 7);
        if (fMaxReadRequest > 512)
            fMaxReadRequest = 512;
    }
    // Sized so that one block fills one read request: 512 gives 31 descriptors, and 31 * 16 + 16
    // is 512 again. The smallest request, 128, gives 7.
    fDescriptorsPerBlock = (fMaxReadRequest - 16) / 16;

    // The mask asks for page-aligned memory below 4 GB, because the card is told the address in
    // 32-bit registers.
    fHostBlock = IOBufferMemoryDescriptor::inTaskWithPhysicalMask(kernel_task, kIODirectionInOut,
                                                                  kHostBlockBytes, 0xFFFFF000ULL);
    if (!fHostBlock)
        return PCIVIDEO_LOAD_FAILED();
    fBlock = static_cast<HOST_BLOCK*>(fHostBlock->getBytesNoCopy());
    fStatusRing = fBlock->status;
    fHostBlockList = new ScatterGatherList(fHostBlock, 0, kHostBlockBytes);

    const UInt32 n = fDescriptorsPerBlock;
    // Rounds up to whole blocks: with n = 31, 5400 commands need 175 blocks of 512 bytes, and 16
    // times that is 1,433,600 bytes.
    const UInt32 videoBytes = (kVideoCommands + n - 1) / n * 16 * (16 * n + 16);
    fVideoDescriptors = IOBufferMemoryDescriptor::withOptions(kIODirectionInOut, videoBytes, 4096);
    if (!fVideoDescriptors)
        return PCIVIDEO_LOAD_FAILED();
    fAudioDescriptors[0] = AllocateDescriptorBuffer(0x30000, fMaxReadRequest);
    fAudioDescriptors[1] = AllocateDescriptorBuffer(0x38000, 512);
    if (!fAudioDescriptors[0] || !fAudioDescriptors[1])
        return PCIVIDEO_LOAD_FAILED();

    // A spin lock, since the filter takes it at interrupt time, where sleeping is not possible.
    fSimpleLock = IOSimpleLockAlloc();
    if (!fSimpleLock)
        return PCIVIDEO_LOAD_FAILED();

    // The first message-signalled source; else source 0 as a line-based interrupt.
    fMSIInUse = false;
    fInterruptIndex = 0;
    for (int i = 0;; i++)
    {
        int type = 0;
        // The walk ends at the first index the provider has no source for.
        if (fPCIDevice->getInterruptType(i, &type) != kIOReturnSuccess)
            break;
        if (type & kIOInterruptTypePCIMessaged)
        {
            fMSIInUse = true;
            fInterruptIndex = i;
            break;
        }
    }

    // No action routine is given: the filter signals fInterruptAction itself and returns false, so
    // this source has nothing further to run.
    fInterruptSource = IOFilterInterruptEventSource::filterInterruptEventSource(
        this, nullptr, InterruptFilter, fPCIDevice, fInterruptIndex);
    if (!fInterruptSource)
        return PCIVIDEO_LOAD_FAILED();
    fInterruptAction = com_orvo_driver_PCIVideo_ProxyEventSource::proxyEventSource(this, InterruptActionProc);
    if (!fInterruptAction || fInterruptWorkLoop->addEventSource(fInterruptAction) != kIOReturnSuccess)
        return PCIVIDEO_LOAD_FAILED();
    // This one belongs to the device's own loop, where handlers may send synchronous commands; on
    // the interrupt loop those are refused.
    fCheckForWork = com_orvo_driver_PCIVideo_ProxyEventSource::proxyEventSource(this, CheckForWorkProc);
    if (!fCheckForWork || workLoop->addEventSource(fCheckForWork) != kIOReturnSuccess)
        return PCIVIDEO_LOAD_FAILED();
    fDefaultModeTimer = IOTimerEventSource::timerEventSource(this, DefaultModeProc);
    if (!fDefaultModeTimer || workLoop->addEventSource(fDefaultModeTimer) != kIOReturnSuccess)
        return PCIVIDEO_LOAD_FAILED();
    fWatchdogTimer = IOTimerEventSource::timerEventSource(this, WatchdogProc);
    if (!fWatchdogTimer || fInterruptWorkLoop->addEventSource(fWatchdogTimer) != kIOReturnSuccess)
        return PCIVIDEO_LOAD_FAILED();
    // On the interrupt loop, so that a timeout runs under the gate that guards the command queue.
    fCommandTimer = IOTimerEventSource::timerEventSource(this, CommandTimeoutProc);
    if (!fCommandTimer || fInterruptWorkLoop->addEventSource(fCommandTimer) != kIOReturnSuccess)
        return PCIVIDEO_LOAD_FAILED();
    fWatchdogTimeoutMS = kIdleWatchdogMS;

    // Must exist before HardwareInit, which stores the sample rate in it through SetSampleRate.
    fConfigCache = new ConfigCache;

    // The device gate is held here (the audio device's start runs this under it).
    if (!HardwareInit())
        return false;

    UInt32 mode = 0;
    if (ReadQuadletSync(kQuadMode, mode) != kIOReturnSuccess)
        return PCIVIDEO_LOAD_FAILED();
    // Seeded from the card, because ReadConfigQuadlets later answers kQuadMode from this copy
    // without asking again.
    fMode = mode;
    if (ReadQuadletSync(kQuadSettings, fSettings) != kIOReturnSuccess)
        return PCIVIDEO_LOAD_FAILED();
    fCanSwitchDefault = true;
    fVideoActive = false;
    SwitchToDefaultMode(true);

    UInt32 modelId = 0;
    if (ReadQuadletSync(kQuadModelID, modelId) != kIOReturnSuccess)
        return PCIVIDEO_LOAD_FAILED();
    fPersonality = DevicePersonality::CreatePersonality(modelId & 0x1FF, this);
    if (!fPersonality)
        return PCIVIDEO_LOAD_FAILED();
    // In this mode configuration reads and writes go straight to the card, past the cache and the
    // checks, and periodic clock records are ignored.
    fFirmwareUpdateMode = fPersonality->IsFirmwareUpdateMode();
    if (fPersonality->SupportsIsochType(0) || fPersonality->SupportsIsochType(1) ||
        fPersonality->SupportsIsochType(2))
    {
        // The RS-422 port rides on packet types 1 and 2; it is started once the device is named.
        if ((fPersonality->SupportsIsochType(1) || fPersonality->SupportsIsochType(2)))
        {
            fSerial = new com_orvo_driver_PCIVideo_Serial;
            // A port that fails to initialise is dropped and the card carries on without it; the
            // packet objects below then get a null port.
            if (!fSerial->init())
                OSSafeReleaseNULL(fSerial);
        }
        auto* transmit =
            com_orvo_driver_PCIVideo_IsochTransmit::Create(fInterruptWorkLoop, fSerial, &fBlock->command);
        if (!transmit)
            return PCIVIDEO_LOAD_FAILED();
        // The interrupt work loop is already handling status records: hand it both ends under
        // its gate.
        fInterruptWorkLoop->closeGate();
        fIsochTransmit = transmit;
        fIsochReceive = new IsochReceive(fSerial);
        fInterruptWorkLoop->openGate();
    }
    SetModelName(fPersonality->GetDeviceName());

    // The published id keeps 6 bits while the personality is chosen by 9: a model word of 0x145
    // selects by 0x145 but is published as 5.
    setProperty("model-id", (unsigned long long)(modelId & 0x3F), 32);
    if (fFirmwareUpdateMode)
        setProperty("FirmwareUpdateMode", true);
    if (fPersonality->IsThunderboltDevice())
        setProperty("IsThunderboltDevice", true);

    if (fPersonality->GetNumberOfStreams() > 0)
    {
        setDeviceName(fPersonality->GetDeviceName());
        setDeviceShortName(fPersonality->GetDeviceShortName());
        setManufacturerName("Orvo");
        // Walks up the registry from this device; the property on any ancestor marks the card as
        // reached over Thunderbolt.
        bool tunnelled = false;
        for (IORegistryEntry* e = this; e && !tunnelled; e = e->getParentEntry())
            tunnelled = e->getProperty("IOPCITunnelled") != nullptr;
        setDeviceTransportType(tunnelled ? kIOAudioDeviceTransportTypeThunderbolt
                                         : kIOAudioDeviceTransportTypePCI);
        setProperty("IOAudioEngineCoreAudioPlugIn", kPlugInPath);
        if (ReadQuadletSync(kQuadUniqueID, fUniqueID) != kIOReturnSuccess)
            return PCIVIDEO_LOAD_FAILED();
        // Passes the stored bank setting through the personality before the engine is built, so a
        // value the model does not allow is corrected or refused first.
        ValidateCSR(kQuadAudioBanks);

        auto* engine = new com_orvo_driver_PCIVideo_AudioEngine;
        if (!engine->init(this, fMaxReadRequest))
        {
            engine->release();
            return PCIVIDEO_LOAD_FAILED();
        }
        // Stored before activation so that free releases it even when activation fails.
        fAudioEngine = engine;
        if (activateAudioEngine(engine) != kIOReturnSuccess)
            return PCIVIDEO_LOAD_FAILED();
    }

    // The port comes after the audio engine: the engine is the device's first client.
    if (fSerial)
    {
        if (!fSerial->attach(this) || !fSerial->start(this))
        {
            // A port that cannot start is not a load failure: it is unhooked from the packet
            // queues and released.
            fSerial->detach(this);
            DetachSerialPort();
        }
        else
        {
            // The card may already hold a serial mode, so the port is brought into line with it at
            // once.
            UInt32 serialMode = 0;
            if (ReadQuadletSync(kQuadSerialMode, serialMode) == kIOReturnSuccess)
                UpdateSerialDriverMode(serialMode);
        }
    }
    fOwner = nullptr;
    fPendingClient = nullptr;
    fOwnerPriority = 0;
    // From here Sleep also changes the mode before it stops the card.
    fStarted = true;
    return true;
}

bool com_orvo_driver_PCIVideo_Device::HardwareInit()
{
    // Runs at load and again on each wake, so it sets up all that the card needs from nothing.
    // Memory access comes first, or the registers could not be reached; bus mastering lets the
    // card write its status records to host memory.
    fPCIDevice->setMemoryEnable(true);
    fPCIDevice->setBusMasterEnable(true);
    if (fMSIInUse)
    {
        UInt8 msi = 0;
        if (!fPCIDevice->findPCICapability(kIOPCIMSICapability, &msi))
            return PCIVIDEO_LOAD_FAILED();
        // The MSI message control word lies 2 bytes into the capability; the enable bit is set
        // only if it is not on already.
        const UInt16 control = fPCIDevice->configRead16(msi + 2);
        if (!(control & kMSIEnable))
            fPCIDevice->configWrite16(msi + 2, UInt16(control | kMSIEnable));
    }
    fWindow0 = fPCIDevice->mapDeviceMemoryWithRegister(kIOPCIConfigBaseAddress0);
    fWindow2 = fPCIDevice->mapDeviceMemoryWithRegister(kIOPCIConfigBaseAddress2);
    if (!fWindow0 || !fWindow2)
        return PCIVIDEO_LOAD_FAILED();

    {
        IOInterruptState s = IOSimpleLockLockDisableInterrupt(fSimpleLock);
        // The filter recognises a new record by a changed sequence byte. These zeros match the
        // cleared ring below; an old value left here would make an empty slot look like an answer.
        fStatusWriteIndex = fStatusReadIndex = fPendingRecords = 0;
        for (UInt32& seq : fLastSequence)
            seq = 0;
        IOSimpleLockUnlockEnableInterrupt(fSimpleLock, s);
    }

    UInt64 contiguous = 0;
    ScatterGatherCursor cursor(fHostBlockList);
    // The card is given one base address, so the block has to be a single physical run. It may end
    // exactly at 4 GB but not pass it.
    const UInt64 address = cursor.GetPhysicalSegment(0, contiguous);
    if (!address || contiguous < kHostBlockBytes || (address + kHostBlockBytes) > 0x100000000ULL)
        return PCIVIDEO_LOAD_FAILED();
    // Cleared before the card learns the address, so that it cannot find an old command packet.
    std::memset(fBlock, 0, kHostBlockBytes);
    fCommandSequence = 0;

    // The card finds the command packet from the block's address and writes its answers at the
    // status ring's. Both casts keep the whole address, thanks to the 4 GB check above.
    fPCIDevice->ioWrite32(kWindow0Enable, 1, fWindow0);
    fPCIDevice->ioWrite32(kWindow0HostBlock, UInt32(address), fWindow0);
    fPCIDevice->ioWrite32(kWindow0StatusRing, UInt32(address + kStatusRingOffset), fWindow0);

    if (fInterruptWorkLoop->addEventSource(fInterruptSource) != kIOReturnSuccess ||
        fPCIDevice->registerInterruptSource(fInterruptSource) != kIOReturnSuccess)
        return PCIVIDEO_LOAD_FAILED();
    fInterruptSource->enable();
    {
        Gate g(fInterruptWorkLoop);
        // SubmitCommand answers kIOReturnBusy until this is set, so it must come before the first
        // command below.
        fHardwareRunning = true;
    }

    fInterruptConfig = kInterruptConfigLow;
    // The first command clears all old enable bits but bit 0 and turns on command answers; its own
    // reply proves the path before the other events are enabled.
    if (SetInterruptConfig(kEventCommandDone, 0xFFFFFFFE, 0, true) != kIOReturnSuccess)
        return PCIVIDEO_LOAD_FAILED();
    // Nothing is cleared this time: the remaining events join the mask, with an interval of 30
    // until AdjustTimerPollingInterval picks another.
    if (SetInterruptConfig(kEnabledEvents, 0, 30, true) != kIOReturnSuccess)
        return PCIVIDEO_LOAD_FAILED();
    // Sent on wake as well, from the index the driver kept.
    if (SetSampleRate(fSampleRateIndex) != kIOReturnSuccess)
        return PCIVIDEO_LOAD_FAILED();
    if (WriteQuadletSync(kQuadHardwareStart, 2) != kIOReturnSuccess)
        return PCIVIDEO_LOAD_FAILED();
    return true;
}

void com_orvo_driver_PCIVideo_Device::HardwareStop()
{
    // Two ways in: an offline card gets no more commands and its queue is failed at once, while a
    // running one is told to stop first. Both then share the teardown below.
    if (fInterruptWorkLoop && fOffline)
    {
        Gate g(fInterruptWorkLoop);
        if (fWatchdogTimer)
            fWatchdogTimer->cancelTimeout();
        if (fCommandTimer)
            fCommandTimer->cancelTimeout();
        FlushCommands(kIOReturnOffline);
    }
    else if (fInterruptWorkLoop && fHardwareRunning)
    {
        SetInterruptConfig(0, 0xFFFFFFFE, 0, true);
        {
            // Only the watchdog is stopped here. The command timer stays in use, because it ends
            // the wait for the write below if the card does not answer.
            Gate g(fInterruptWorkLoop);
            if (fWatchdogTimer)
                fWatchdogTimer->cancelTimeout();
        }
        WriteQuadletSync(kQuadStopCard, 0);
    }
    if (fInterruptWorkLoop)
    {
        Gate g(fInterruptWorkLoop);
        // Cleared before the flush: a completion that submits again is then refused, and the queue
        // really empties.
        fHardwareRunning = false;
        if (fCommandTimer)
            fCommandTimer->cancelTimeout();
        // Nothing may wait for an answer that no longer comes.
        FlushCommands(fOffline ? kIOReturnOffline : kIOReturnNotReady);
    }
    if (fInterruptSource)
    {
        fInterruptSource->disable();
        // Waits for a filter call in progress: after this no filter runs until the next start.
        if (fPCIDevice)
            fPCIDevice->unregisterInterruptSource(fInterruptSource);
        if (fInterruptWorkLoop)
            fInterruptWorkLoop->removeEventSource(fInterruptSource);
    }
    // Unmapped only now, because the filter writes its acknowledgement through fWindow2 on
    // line-based interrupts.
    for (IOMemoryMap** map : {&fWindow0, &fWindow2})
    {
        if (*map)
            (*map)->release();
        *map = nullptr;
    }
}

void com_orvo_driver_PCIVideo_Device::stop(IOService* provider)
{
    // The meters go dark and the engine stops (and its DMA with it) while the card can still be told.
    if (auto* engine = OSDynamicCast(com_orvo_driver_PCIVideo_AudioEngine, fAudioEngine))
        engine->StopLevelMetersImmediately();
    deactivateAllAudioEngines();
    // The port goes before the card: its tty closes and its last packets are dropped.
    if (fSerial)
    {
        fSerial->terminate();
        DetachSerialPort();
    }
    // Held until the end of the teardown, so that CheckForWork and the default mode timer cannot
    // run between the steps.
    if (workLoop)
        workLoop->closeGate();
    // A configuration read of all ones means that no device answers. Marking the card offline lets
    // later commands fail at once, where each would otherwise run into its timeout.
    if (fPCIDevice && fPCIDevice->configRead16(kIOPCIConfigVendorID) == 0xFFFF)
    {
        Gate g(fInterruptWorkLoop);
        fOffline = true;
    }
    if (fHardwareRunning)
    {
        StopVideoDMA();
        StopAudioDMA();
        SwitchToDefaultMode(true);
    }
    // The ring and the audio lists go after the DMA that uses them has been stopped.
    ReleaseFrameRing();
    DestroyAudioLists();
    if (fIsochTransmit)
        fIsochTransmit->Stop();
    HardwareStop();
    if (fCheckForWork)
    {
        // CheckForWork goes only after HardwareStop, when no interrupt can post new work through
        // it.
        workLoop->removeEventSource(fCheckForWork);
        fCheckForWork->release();
        fCheckForWork = nullptr;
    }
    if (fInterruptSource)
    {
        fInterruptSource->release();
        fInterruptSource = nullptr;
    }
    if (fInterruptAction)
    {
        fInterruptWorkLoop->removeEventSource(fInterruptAction);
        fInterruptAction->release();
        fInterruptAction = nullptr;
    }
    for (IOTimerEventSource** timer : {&fWatchdogTimer, &fCommandTimer, &fDefaultModeTimer})
    {
        if (!*timer)
            continue;
        (*timer)->cancelTimeout();
        // A timer has no loop if adding it failed during initHardware; it is then only cancelled
        // and released.
        if (IOWorkLoop* loop = (*timer)->getWorkLoop())
            loop->removeEventSource(*timer);
        (*timer)->release();
        *timer = nullptr;
    }
    // The interrupt source is disabled and detached above, so no filter call can still be using
    // the lock when it is freed.
    if (fSimpleLock)
    {
        // The member is cleared before the lock is freed, as the filter and InterruptAction both
        // test it for null.
        IOSimpleLock* lock = fSimpleLock;
        fSimpleLock = nullptr;
        IOSimpleLockFree(lock);
    }
    delete fHostBlockList;
    fHostBlockList = nullptr;
    // SendNextCommand and InterruptAction test these pointers, so they are cleared before the
    // memory behind them goes.
    fBlock = nullptr;
    fStatusRing = nullptr;
    OSSafeReleaseNULL(fHostBlock);
    OSSafeReleaseNULL(fVideoDescriptors);
    OSSafeReleaseNULL(fAudioDescriptors[0]);
    OSSafeReleaseNULL(fAudioDescriptors[1]);
    if (workLoop)
        workLoop->openGate();
    // The gate is open again by now, so the base class stops without it.
    IOAudioDevice::stop(provider);
}

// ---- clients

IOReturn com_orvo_driver_PCIVideo_Device::newUserClient(task_t task, void* securityID, UInt32 type,
                                                        OSDictionary* properties, IOUserClient** handler)
{
    // Cleared first, so that no failure leaves the caller with a stale pointer.
    if (handler)
        *handler = nullptr;
    // Clients of the other byte order are turned away, whatever type they ask for.
    if (properties && OSDynamicCast(OSData, properties->getObject("IOUserClientCrossEndian")))
        return kIOReturnUnsupported;
    if (type != kUserClientType)
        return kIOReturnError;
    if (!handler)
        return kIOReturnBadArgument;
    IOUserClient* client = nullptr;
    if (com_orvo_driver_PCIVideo_UserClient::createUserClient(this, task, securityID, type, properties,
                                                              &client) != kIOReturnSuccess)
        return kIOReturnError;
    // What is registered is the client's port, the object that receives the notices, and not the
    // user client itself.
    AddUserClient(static_cast<com_orvo_driver_PCIVideo_UserClient*>(client)->GetPort());
    *handler = client;
    return kIOReturnSuccess;
}

IOReturn com_orvo_driver_PCIVideo_Device::AddUserClient(com_orvo_driver_PCIVideo_NotificationTarget* client)
{
    if (!client || !workLoop)
        return kIOReturnBadArgument;
    {
        // The array retains the port. The count is kept beside it so that the polling code can
        // read it without this gate.
        Gate g(workLoop);
        fUserClients->setObject(client);
        fClientCount = int(fUserClients->getCount());
    }
    // With a locked clock, the first client shortens the interval from 3750 to 375.
    AdjustTimerPollingInterval();
    // The card's meters run while any connection is open.
    if (auto* engine = OSDynamicCast(com_orvo_driver_PCIVideo_AudioEngine, fAudioEngine))
        engine->EnableAudioForLevelMeters(true);
    return kIOReturnSuccess;
}

void com_orvo_driver_PCIVideo_Device::UserClientClosed(com_orvo_driver_PCIVideo_NotificationTarget* client)
{
    if (!workLoop)
        return;
    {
        Gate g(workLoop);
        // Priority 0 withdraws the client's claim on the video before it leaves the list.
        SetIsocUserClientPriority(client, 0, nullptr, nullptr);
        for (unsigned int i = 0; i < fUserClients->getCount(); i++)
            if (fUserClients->getObject(i) == client)
            {
                // Taking it out drops the array's reference, and the loop ends because the indexes
                // have shifted.
                fUserClients->removeObject(i);
                fClientCount = int(fUserClients->getCount());
                break;
            }
    }
    // Runs after the count has changed, so that the last client's departure lets the polling slow
    // down again.
    AdjustTimerPollingInterval();
    if (auto* engine = OSDynamicCast(com_orvo_driver_PCIVideo_AudioEngine, fAudioEngine);
        engine && fClientCount == 0)
        engine->EnableAudioForLevelMeters(false);
}

void com_orvo_driver_PCIVideo_Device::NotifyVideoTaskAudioStarted()
{
    // Only the owner is told. With no owner the cast gives null and nothing is sent.
    Gate g(workLoop);
    if (auto* owner = OSDynamicCast(com_orvo_driver_PCIVideo_NotificationTarget, fOwner))
        owner->SendNotification(kNotifyAudioStarted, 0, 0, 0, 0);
}

void com_orvo_driver_PCIVideo_Device::UpdateDownmixMode()
{
    // Three conditions have to hold: video is running, the mode is a capture mode and bit 1 of the
    // settings is on. The factory setting of 2 has that bit on.
    if (auto* engine = OSDynamicCast(com_orvo_driver_PCIVideo_AudioEngine, fAudioEngine))
        engine->SetDownmixMode(fVideoActive && PCIVideoMode::IsCapture(fMode) && (fSettings & 2) != 0);
}

void com_orvo_driver_PCIVideo_Device::NotifyUserClients(OSObject* except, UInt32 type, UInt64 a, UInt64 b,
                                                        UInt64 c, UInt64 d)
{
    // Held for the whole walk, so that no client can join or leave during it. A null except
    // reaches every client; a writer usually passes itself, as it knows its own change.
    Gate g(workLoop);
    for (unsigned int i = 0; i < fUserClients->getCount(); i++)
    {
        auto* client = OSDynamicCast(com_orvo_driver_PCIVideo_NotificationTarget, fUserClients->getObject(i));
        if (client && client != except)
            client->SendNotification(type, a, b, c, d);
    }
}

// ---- power

IOReturn com_orvo_driver_PCIVideo_Device::powerStateDidChangeTo(IOPMPowerFlags, unsigned long state,
                                                                IOService*)
{
    if (state == 1 && fPCIDevice)
        fPCIDevice->removeProperty(kConfigSpaceVolatile);
    return kIOPMAckImplied;
}

IOReturn com_orvo_driver_PCIVideo_Device::performPowerStateChange(IOAudioDevicePowerState oldState,
                                                                  IOAudioDevicePowerState newState, UInt32*)
{
    // After a failed wake the card is left alone. Only changes into or out of sleep matter here,
    // and a failure is kept in fWakeFailed because this returns success either way.
    if (fWakeFailed)
        return kIOReturnSuccess;
    if (oldState == kIOAudioDeviceSleep)
        WakeUp();
    else if (newState == kIOAudioDeviceSleep)
        Sleep();
    return kIOReturnSuccess;
}

void com_orvo_driver_PCIVideo_Device::Sleep()
{
    NotifyUserClients(nullptr, kNotifyGenlock, 0, 0);
    StopVideoDMA();
    StopAudioDMA();
    // Kept before the mode is changed below; WakeUp puts it back.
    fSavedMode = fMode;
    if (fStarted)
    {
        // Keeps the low 27 bits of the mode and sets bit 30: 0x08000005 becomes 0x40000005.
        SetMode((fMode & 0x7FFFFFF) | 0x40000000, kModeForced, true);
        // Gives the card at most two seconds to settle; it is stopped even if no lock came.
        WaitForGenlock(2000);
    }
    HardwareStop();
    Gate g(fInterruptWorkLoop);
    // The pairing of card clock and host clock does not outlast the stop, so measurement starts
    // afresh. Clearing fHaveVSync keeps a frame length from being worked out across the sleep.
    fSynchronizer->Reset();
    fWeightLocked = false;
    fHaveVSync = false;
}

void com_orvo_driver_PCIVideo_Device::WakeUp()
{
    UInt32 packing = 0;
    // Read before the cache is emptied. The card comes up without its packing, so the last value
    // is written back at the end if there was one.
    const bool hadPacking = fConfigCache->Lookup(kQuadPacking, packing);
    fConfigCache->Reset();
    // Wakes the threads in WaitForPower; they test the power state again for themselves before
    // going on.
    if (commandGate)
        commandGate->commandWakeup(&fPowerEvent, false);
    {
        Gate g(fInterruptWorkLoop);
        // Cleared so that the first record that reports a lock counts as a change and is passed on
        // to clients.
        fGenlocked = fMuted = fLockedAndUnmuted = false;
    }
    if (!HardwareInit() || SetMode(fSavedMode, kModeForced, true) != kIOReturnSuccess)
    {
        // From now on quadlet calls return kIOReturnNoPower and WaitForPower stops waiting.
        fWakeFailed = true;
        return;
    }
    if (hadPacking && WriteQuadletSync(kQuadPacking, packing) != kIOReturnSuccess)
        fWakeFailed = true;
}

void com_orvo_driver_PCIVideo_Device::WaitForPower(const char*)
{
    // The command gate is given up during the sleep, so other work can pass. A wakeup that comes
    // too early only goes round the loop again.
    while (!fWakeFailed && getPowerState() == kIOAudioDeviceSleep && commandGate)
        commandGate->commandSleep(&fPowerEvent, THREAD_UNINT);
}

bool com_orvo_driver_PCIVideo_Device::WaitForGenlock(UInt32 ms)
{
    if (!fInterruptWorkLoop)
        return false;
    // sleepGate opens the gate while it waits, which lets InterruptAction in to change the flag.
    Gate g(fInterruptWorkLoop);
    AbsoluteTime deadline = 0;
    // One absolute deadline for the whole wait, so that repeated wakeups do not extend it.
    clock_interval_to_deadline(ms, kMillisecondScale, &deadline);
    while (!fLockedAndUnmuted)
        if (fInterruptWorkLoop->sleepGate(&fLockedAndUnmuted, deadline, THREAD_UNINT) == THREAD_TIMED_OUT)
            break;
    // Read again after a timeout, so a lock that came at the last moment still counts.
    return fLockedAndUnmuted;
}

bool com_orvo_driver_PCIVideo_Device::WaitForUnmute(UInt32 ms)
{
    if (!fInterruptWorkLoop)
        return false;
    Gate g(fInterruptWorkLoop);
    AbsoluteTime deadline = 0;
    clock_interval_to_deadline(ms, kMillisecondScale, &deadline);
    // With no unmute pending this succeeds at once; otherwise InterruptAction wakes it when the
    // flag drops.
    while (fUnmutePending)
        if (fInterruptWorkLoop->sleepGate(&fUnmutePending, deadline, THREAD_UNINT) == THREAD_TIMED_OUT)
            break;
    return !fUnmutePending;
}

IOReturn com_orvo_driver_PCIVideo_Device::SubmitIsochPacket(UInt64 payload, UInt8 type, UInt64 due)
{
    // The model decides which packet types may be sent; a type it lacks is refused before it
    // reaches the queue.
    if (!fIsochTransmit || !fPersonality || !fPersonality->SupportsIsochType(type))
        return kIOReturnUnsupported;
    return fIsochTransmit->SubmitIsochPacket(payload, type, due);
}

bool com_orvo_driver_PCIVideo_Device::GetReceivedIsochPacket(UInt64& payload, UInt8& type, UInt64& time)
{
    if (!fIsochReceive)
        return false;
    Gate g(fInterruptWorkLoop);
    return fIsochReceive->GetReceivedIsochPacket(payload, type, time);
}

int com_orvo_driver_PCIVideo_Device::GetIsochPacketQueueLevel(UInt8 type)
{
    return fIsochTransmit ? fIsochTransmit->GetIsochPacketQueueLevel(type) : 0;
}

int com_orvo_driver_PCIVideo_Device::GetIsochPacketQueueSize()
{
    return IsochQueue::kMaxEntries;
}

void com_orvo_driver_PCIVideo_Device::UpdateSerialDriverMode(UInt32 serialMode)
{
    // Any of the low four bits turns this on: 0x13 does, 0x10 does not.
    if (fSerial)
        fSerial->EnableSlave((serialMode & 0xF) != 0);
}

void com_orvo_driver_PCIVideo_Device::SyncLevelMetersToTimecodePolling()
{
    if (auto* engine = OSDynamicCast(com_orvo_driver_PCIVideo_AudioEngine, fAudioEngine))
        engine->SyncLevelMetersToTimecodePolling();
}

// Unhooks the port from the packet queues (under their gate) and lets it go.
void com_orvo_driver_PCIVideo_Device::DetachSerialPort()
{
    {
        // Both queues forget the port before its reference is dropped, so packet handling cannot
        // reach a released object.
        Gate ig(fInterruptWorkLoop);
        if (fIsochTransmit)
            fIsochTransmit->SetSerial(nullptr);
        if (fIsochReceive)
            fIsochReceive->SetSerial(nullptr);
    }
    OSSafeReleaseNULL(fSerial);
}

void com_orvo_driver_PCIVideo_Device::SendTimeCodeToClients(UInt32 timecode, UInt64 hostTime)
{
    {
        // Code and time are stored together under the gate. If several arrive before CheckForWork
        // runs, clients get the latest pair only.
        Gate g(fInterruptWorkLoop);
        fLastTimeCode = timecode;
        fLastTimeCodeHost = hostTime;
    }
    PostActionsToWorkLoop(kActionTimeCode);
}

UInt32 com_orvo_driver_PCIVideo_Device::GetSampleRate() const
{
    const UInt32 rate = SampleRateOfIndex(fSampleRateIndex);
    // An index missing from the rate table falls back to 48000.
    return rate ? rate : 48000;
}

// ---- commands

com_orvo_driver_PCIVideo_PCIBusCmd*
com_orvo_driver_PCIVideo_Device::CreateCommand(UInt32 address, PCIVideoBusCmdCompletion completion,
                                               void* refcon)
{
    return com_orvo_driver_PCIVideo_PCIBusCmd::withAddress(this, address, completion, refcon);
}

IOReturn com_orvo_driver_PCIVideo_Device::ReadQuadletSync(UInt32 address, UInt32& q0)
{
    // A command carries four quadlets in any case; the other three are read and dropped.
    UInt32 q1 = 0, q2 = 0, q3 = 0;
    return ReadQuadletsSync(address, q0, q1, q2, q3);
}

IOReturn com_orvo_driver_PCIVideo_Device::ReadQuadletsSync(UInt32 address, UInt32& q0, UInt32& q1, UInt32& q2,
                                                           UInt32& q3)
{
    // Tested here as well as in the configuration calls, because driver code also comes here
    // directly.
    if (fWakeFailed)
        return kIOReturnNoPower;
    com_orvo_driver_PCIVideo_PCIBusCmd* c = CreateCommand(address, nullptr, nullptr);
    if (!c)
        return kIOReturnNoMemory;
    c->SetOptions(com_orvo_driver_PCIVideo_PCIBusCmd::kOptionRead);
    // With no completion routine this sleeps until the answer or the timeout, so it fails with
    // kIOReturnUnsupported when called under the interrupt loop's gate.
    const IOReturn r = c->Submit();
    if (r == kIOReturnSuccess)
    {
        // Copied on success only: after an error the caller's variables keep what they had.
        q0 = c->GetData(0);
        q1 = c->GetData(1);
        q2 = c->GetData(2);
        q3 = c->GetData(3);
    }
    c->release();
    return r;
}

IOReturn com_orvo_driver_PCIVideo_Device::WriteQuadletSync(UInt32 address, UInt32 q0, UInt32 q1, UInt32 q2,
                                                           UInt32 q3)
{
    if (fWakeFailed)
        return kIOReturnNoPower;
    com_orvo_driver_PCIVideo_PCIBusCmd* c = CreateCommand(address, nullptr, nullptr);
    if (!c)
        return kIOReturnNoMemory;
    c->SetData(q0, 0);
    c->SetData(q1, 1);
    c->SetData(q2, 2);
    c->SetData(q3, 3);
    const IOReturn r = c->Submit();
    // Drops the caller's own reference; the queue's went when the command was taken off.
    c->release();
    return r;
}

IOReturn com_orvo_driver_PCIVideo_Device::SubmitCommand(com_orvo_driver_PCIVideo_PCIBusCmd* command)
{
    if (!command || !fInterruptWorkLoop)
        return kIOReturnNotReady;
    // Makes the state checks and the queue change one step with respect to answers and flushes.
    Gate g(fInterruptWorkLoop);
    if (fOffline)
        return kIOReturnOffline;
    if (!fHardwareRunning)
        return kIOReturnBusy;
    // Only the head is with the card. If others are queued, this one just waits its turn, because
    // each answer or timeout sends the next.
    const bool wasEmpty = fQueueHead == nullptr;
    command->Enqueue(fQueueHead);
    if (!wasEmpty)
        return kIOReturnSuccess;
    const IOReturn r = SendNextCommand();
    if (r != kIOReturnSuccess)
        command->Dequeue(fQueueHead); // not sent: its caller has the error
    return r;
}

IOReturn com_orvo_driver_PCIVideo_Device::SendNextCommand()
{
    // Needs the interrupt loop's gate, which the callers hold. Sends the head without removing it:
    // it stays queued until its answer, its timeout or a flush.
    if (fOffline)
        return kIOReturnOffline;
    com_orvo_driver_PCIVideo_PCIBusCmd* head = fQueueHead;
    // An empty queue counts as success, so callers that have just removed the last command need no
    // special case.
    if (!head || !fBlock)
        return kIOReturnSuccess;
    HOST_CMD_PACKET& packet = fBlock->command;
    packet.address = head->GetAddress();
    packet.options = head->GetOptions();
    for (int i = 0; i < 4; i++)
        packet.data[i] = head->GetData(i);
    // Moves on for each command, so that two identical ones still show the card a changed byte.
    fCommandSequence = UInt8((fCommandSequence + 1) & kSequenceCounterMask);
    // The card takes the packet when the sequence byte changes: released, so that a card which
    // reads it with acquire order sees everything else in place.
    std::atomic_ref<UInt8>(packet.sequence)
        .store(UInt8(fCommandSequence | kSequenceSetBit), std::memory_order_release);
    // Covers the head alone; a waiting command gets its full time when its turn comes.
    fCommandTimer->setTimeoutMS(kCommandTimeoutMS);
    return kIOReturnSuccess;
}

void com_orvo_driver_PCIVideo_Device::CompleteHeadCommand(const STATUS_RECORD& record, UInt64 arrival)
{
    com_orvo_driver_PCIVideo_PCIBusCmd* head = fQueueHead;
    if (!head)
        return; // an answer nobody waits for (its command timed out)
    // The answer overwrites the data that was sent, so a read finds its result in the same four
    // quadlets.
    for (int i = 0; i < 4; i++)
        head->SetData(record.data[i], i);
    fCommandTimer->cancelTimeout();
    // Dequeue drops the queue's reference, which may be the last one; this keeps the command for
    // the lines below.
    head->retain();
    head->Dequeue(fQueueHead);
    // Set before Complete, so that the completion routine can already read the arrival time.
    head->SetTimeStamp(arrival);
    // The next command goes out before this one's routine runs, which keeps the card busy; a
    // command sent again by its routine joins the back of the queue. If sending fails, the others
    // would get no answer, so all are flushed.
    if (SendNextCommand() != kIOReturnSuccess)
        FlushCommands(fOffline ? kIOReturnOffline : kIOReturnNotReady);
    head->Complete(kIOReturnSuccess);
    head->release();
}

void com_orvo_driver_PCIVideo_Device::CommandTimeoutProc(OSObject* owner, IOTimerEventSource*)
{
    if (auto* self = OSDynamicCast(com_orvo_driver_PCIVideo_Device, owner))
        self->CommandTimedOut();
}

void com_orvo_driver_PCIVideo_Device::CommandTimedOut()
{
    // One lost answer does not hold up the queue: the head is taken off, the next is sent, and
    // then the head's submitter gets kIOReturnTimeout.
    gLastIntCount = gInterruptCount.load();
    com_orvo_driver_PCIVideo_PCIBusCmd* head = fQueueHead;
    if (!head)
        return;
    head->retain();
    head->Dequeue(fQueueHead);
    if (SendNextCommand() != kIOReturnSuccess)
        FlushCommands(fOffline ? kIOReturnOffline : kIOReturnNotReady);
    head->Complete(kIOReturnTimeout);
    head->release();
}

void com_orvo_driver_PCIVideo_Device::FlushCommands(IOReturn status)
{
    // Ends only because new commands are refused meanwhile: each caller reaches this with fOffline
    // set or fHardwareRunning cleared. Without that, a completion that submits again could keep
    // the queue filled for good.
    while (com_orvo_driver_PCIVideo_PCIBusCmd* head = fQueueHead)
    {
        head->retain();
        head->Dequeue(fQueueHead);
        head->Complete(status);
        head->release();
    }
}

IOReturn com_orvo_driver_PCIVideo_Device::SetInterruptConfig(UInt32 setBits, UInt32 clearBits,
                                                             UInt32 interval, bool synchronous)
{
    if (!fInterruptWorkLoop)
        return kIOReturnNotReady;
    UInt32 config = 0, mask = 0;
    {
        // The gate covers the bookkeeping only and is left before the command goes out, as a
        // synchronous command sent under it would be refused.
        Gate g(fInterruptWorkLoop);
        // Clearing comes before setting, so a bit named in both ends up on.
        fInterruptEnableMask = setBits | (fInterruptEnableMask & ~clearBits);
        fInterruptInterval = UInt16(interval);
        // The interval fills the upper 16 bits: 30 gives 0x001E0000 with the fixed low part added.
        fInterruptConfig = (interval << 16) | kInterruptConfigLow;
        config = fInterruptConfig;
        mask = fInterruptEnableMask;
    }
    // The synchronous form reports the card's answer but cannot be used from the interrupt loop;
    // AdjustTimerPollingInterval, which also runs there, takes the other.
    if (synchronous)
        return WriteQuadletSync(kQuadInterruptConfig, config, mask);
    com_orvo_driver_PCIVideo_PCIBusCmd* c = CreateCommand(kQuadInterruptConfig, AsyncCompletionProc, nullptr);
    if (!c)
        return kIOReturnNoMemory;
    c->SetData(config, 0);
    c->SetData(mask, 1);
    // After a success c must not be touched again, since its completion may already have released
    // it.
    const IOReturn r = c->Submit();
    if (r != kIOReturnSuccess)
        c->release(); // a sent one is released by its completion
    return r;
}

// ---- interrupts

bool com_orvo_driver_PCIVideo_Device::InterruptFilter(OSObject* owner, IOFilterInterruptEventSource*)
{
    auto* self = static_cast<com_orvo_driver_PCIVideo_Device*>(owner);
    IOSimpleLock* lock = self->fSimpleLock;
    if (!lock)
        return false;
    // Taken before the lock, so that waiting for it does not shift the arrival time used for clock
    // measurement.
    const UInt64 now = DeviceNowNs();
    gInterruptCount.fetch_add(1, std::memory_order_relaxed);
    bool ours = false;
    IOInterruptState s = IOSimpleLockLockDisableInterrupt(lock);
    if (self->fStatusRing)
    {
        const int i = self->fStatusWriteIndex;
        // Each call looks at one slot, the next to be written. A byte that differs from the one
        // last seen in that slot means a new record; an equal one means the interrupt was not for
        // this ring.
        const UInt8 sequence = self->fStatusRing[i].sequence;
        if (sequence != self->fLastSequence[i])
        {
            // May pass the size of the ring when the work loop falls behind; InterruptAction
            // corrects the count.
            self->fPendingRecords++;
            self->fArrivalTime[i] = now;
            self->fLastSequence[i] = sequence;
            self->fStatusWriteIndex = (i + 1) % int(kStatusRecords);
            // A line-based interrupt stays raised until the card is told; a message-signalled one
            // needs no such write.
            if (!self->fMSIInUse && self->fWindow2)
                self->fPCIDevice->ioWrite32(kWindow2Acknowledge, 0, self->fWindow2);
            ours = true;
        }
    }
    IOSimpleLockUnlockEnableInterrupt(lock, s);
    if (ours && self->fInterruptAction)
        self->fInterruptAction->signalWorkAvailable();
    // False in every case: the real work was signalled above and runs on the interrupt work loop.
    return false;
}

void com_orvo_driver_PCIVideo_Device::InterruptActionProc(OSObject* owner, IOWorkLoop*)
{
    if (auto* self = OSDynamicCast(com_orvo_driver_PCIVideo_Device, owner))
        self->InterruptAction();
}

void com_orvo_driver_PCIVideo_Device::InterruptAction()
{
    // Runs under the interrupt loop's gate and drains all pending records, since several
    // interrupts may merge into one signal.
    for (;;)
    {
        if (!fSimpleLock || !fStatusRing)
            return;
        int index = 0;
        UInt64 arrival = 0;
        {
            IOInterruptState s = IOSimpleLockLockDisableInterrupt(fSimpleLock);
            // For example, 19 pending with the read index at 5: three records are lost, the index
            // moves to (5 + 19 - 16) % 16 = 8 and 16 remain.
            if (fPendingRecords > int(kStatusRecords))
            {
                // Overrun: the oldest records are gone; keep the newest 16.
                fStatusReadIndex =
                    (fStatusReadIndex + fPendingRecords - int(kStatusRecords)) % int(kStatusRecords);
                fPendingRecords = kStatusRecords;
            }
            const bool any = fPendingRecords > 0;
            if (any)
            {
                fPendingRecords--;
                index = fStatusReadIndex;
                arrival = fArrivalTime[index];
                fStatusReadIndex = (fStatusReadIndex + 1) % int(kStatusRecords);
            }
            // The lock covers the indexes only; copying and handling go on with interrupts
            // enabled.
            IOSimpleLockUnlockEnableInterrupt(fSimpleLock, s);
            if (!any)
                break;
        }
        STATUS_RECORD record;
        // Worked on as a copy, because the card writes to the slot again when the ring comes
        // round.
        std::memcpy(&record, const_cast<STATUS_RECORD*>(&fStatusRing[index]), sizeof record);
        const UInt32 flags = record.flags;
        // Keeps the flags of the last 64 records; the 65th overwrites the first.
        fHandledFlags[fRecordsHandled % 64] = flags;
        fRecordsHandled++;

        // The data words hold either clock values or a command's answer, so one record goes down
        // one branch only.
        if (flags & kEventPeriodic)
            GrabPeriodicInfo(record.data[1], record.data[0], arrival);
        else if (flags & kEventCommandDone)
            CompleteHeadCommand(record, arrival);

        const bool genlocked = (flags & kStateGenlocked) != 0;
        const bool muted = (flags & kStateMuted) != 0;
        // Each record repeats the state bits, so only a change is stored and posted.
        if (genlocked != fGenlocked || muted != fMuted)
        {
            fGenlocked = genlocked;
            fMuted = muted;
            fLockedAndUnmuted = genlocked && !muted;
            PostActionsToWorkLoop(kActionGenlock);
            if (fLockedAndUnmuted)
                fInterruptWorkLoop->wakeupGate(&fLockedAndUnmuted, false);
        }
        const bool restart = (flags & kEventVideoRestart) != 0;
        // Acts on the rising edge: a bit that stays on through several records asks for one
        // restart.
        if (restart && !fRestartBit)
            PostActionsToWorkLoop(kActionRestartVideo);
        fRestartBit = restart;
        const bool audio = (flags & kStateAudioEnabled) != 0;
        if (audio != fAudioEnabled)
        {
            fAudioEnabled = audio;
            PostActionsToWorkLoop(kActionEnableAudio);
        }
        const bool unmute = (flags & kStateUnmutePending) != 0;
        // The falling edge means the unmute is done, which is what WaitForUnmute sleeps for.
        if (fUnmutePending && !unmute)
            fInterruptWorkLoop->wakeupGate(&fUnmutePending, false);
        fUnmutePending = unmute;
        if (flags & kEventVideoDMAStarted)
        {
            fVideoStartTime = arrival;
            fInterruptWorkLoop->wakeupGate(&fVideoStartTime, false);
        }
        // Posted and not handled here, because finding the new value takes a synchronous read,
        // which this loop may not make.
        if (flags & kEventInputStatusChanged)
            PostActionsToWorkLoop(kActionAutoDetect96);
        if (flags & kEventInputStatus2Changed)
            PostActionsToWorkLoop(kActionAutoDetect164);
        if (flags & kEventInputFormatChanged)
            PostActionsToWorkLoop(kActionAutoDetectAudio);
        if ((flags & kEventPacketSent) && fIsochTransmit)
            fIsochTransmit->SendNextIsochPacket(arrival);
        if ((flags & kEventPacketReceived) && fIsochReceive)
        {
            UInt64 payload = 0;
            std::memcpy(&payload, record.packetData, sizeof payload);
            fIsochReceive->ReceiveIsochData(payload, record.packetType, arrival);
        }
    }
    // Armed again after each batch, so it fires only when records stop coming for the whole
    // period. Once the hardware is stopped it stays off.
    if (fWatchdogTimer && fHardwareRunning)
        fWatchdogTimer->setTimeoutMS(fWatchdogTimeoutMS);
}

// ---- time

void com_orvo_driver_PCIVideo_Device::GrabPeriodicInfo(UInt32 vsyncHw, UInt32 hwNow, UInt64 hostNow)
{
    if (fFirmwareUpdateMode)
        return;
    // Pairs the card's clock with the host's at the moment of the interrupt; these pairs are what
    // the later time conversions rest on.
    fSynchronizer->AddMeasurement(hostNow, hwNow);
    // Until there is a reference, a card time cannot be turned into host time, so neither the
    // vsync nor a frame notice is produced.
    if (fSynchronizer->HaveReference())
    {
        GrabVSyncTimeStamp(vsyncHw, GetNominalNsecPerFrame());
        if (fVideoDMARunning)
            PostActionsToWorkLoop(kActionFrame);
    }
    // Taken once per run: the flag keeps later records from adjusting the interval again until
    // Sleep clears it.
    if (fSynchronizer->GetWeight() >= Synchronizer::kLockedWeight && !fWeightLocked)
    {
        fWeightLocked = true;
        AdjustTimerPollingInterval();
    }
}

void com_orvo_driver_PCIVideo_Device::GrabVSyncTimeStamp(UInt32 hw, UInt32 nominal)
{
    const UInt64 host = fSynchronizer->HardwareTimeToHostTime(hw);
    // The first vsync only sets the starting point; a frame length needs two.
    if (fHaveVSync && nominal)
    {
        // Unsigned, so a wrap of the 32-bit counter does no harm: from 0xFFFFFFF0 to 0x10 is 0x20.
        const UInt32 d = hw - fLastVSyncHw;
        const SInt64 hostDelta = fSynchronizer->HardwareDeltaToHostDelta(int(d));
        // Rounds to whole frames, as records may skip some. With a nominal 40,000,000 ns, a gap of
        // 80,100,000 gives 2 frames. The same vsync reported twice gives 0 and leaves the last
        // length alone.
        const SInt64 frames = (hostDelta + nominal / 2) / SInt64(nominal);
        if (frames > 0)
        {
            const SInt64 per = fSynchronizer->HardwareDeltaToHostDelta(int(d / UInt32(frames)));
            const SInt64 error = per > SInt64(nominal) ? per - SInt64(nominal) : SInt64(nominal) - per;
            // A measured length is believed only within 1 percent: 40,050,000 against 40,000,000
            // is kept, as the error is under 400,000; a larger one falls back to the nominal
            // value.
            fNsPerFrame = error < SInt64(nominal / 100) ? UInt32(per) : nominal;
        }
    }
    fLastVSyncHw = hw;
    fLastVSyncHost = host;
    fHaveVSync = true;
}

void com_orvo_driver_PCIVideo_Device::GetVSyncInfo(UInt64& host, UInt32& nsPerFrame, bool& locked)
{
    // One hold for all three, so that the time and the frame length belong to the same vsync.
    Gate g(fInterruptWorkLoop);
    host = fLastVSyncHost;
    nsPerFrame = fNsPerFrame;
    locked = fGenlocked;
}

void com_orvo_driver_PCIVideo_Device::AdjustTimerPollingInterval()
{
    if (!fInterruptWorkLoop)
        return;
    // 22 applies until the clock weight is locked. After that it is 375 with clients and 3750
    // without, and firmware update mode takes 750 before any of these.
    UInt32 interval = 22;
    bool changed = false;
    {
        Gate g(fInterruptWorkLoop);
        const bool locked = fSynchronizer && fSynchronizer->GetWeight() >= Synchronizer::kLockedWeight;
        const bool clients = fClientCount.load() > 0;
        UInt32 watchdog = kCommandTimeoutMS;
        if (fFirmwareUpdateMode)
            interval = 750;
        else if (locked && clients)
            interval = 375;
        else if (locked)
        {
            interval = 3750;
            // Records re-arm the watchdog, so the slowest polling needs the longer period.
            watchdog = kIdleWatchdogMS;
        }
        fWatchdogTimeoutMS = watchdog;
        // Compares with the interval last sent, so an unchanged choice costs no command.
        changed = interval != fInterruptInterval && fHardwareRunning;
    }
    // Sent after the gate is left and without waiting, because this also runs on the interrupt
    // loop. The zeros leave the enable mask as it is.
    if (changed)
        SetInterruptConfig(0, 0, interval, false);
}

// ---- deferred actions

void com_orvo_driver_PCIVideo_Device::PostActionsToWorkLoop(UInt32 actions)
{
    // Bits are set before the signal, so the handler finds them. Equal requests merge: two frames
    // posted before it runs give one notice, with the newest vsync.
    fPendingActions.fetch_or(actions);
    if (fCheckForWork)
        fCheckForWork->signalWorkAvailable();
}

void com_orvo_driver_PCIVideo_Device::CheckForWorkProc(OSObject* owner, IOWorkLoop*)
{
    if (auto* self = OSDynamicCast(com_orvo_driver_PCIVideo_Device, owner))
        self->CheckForWork();
}

void com_orvo_driver_PCIVideo_Device::CheckForWork()
{
    const UInt32 actions = fPendingActions.load();
    // Clears just the bits taken, and does so before handling them: a bit posted in between stays
    // for the next pass.
    fPendingActions.fetch_and(~actions);
    if (actions & kActionFrame)
    {
        UInt64 host = 0;
        UInt32 per = 0;
        bool locked = false;
        GetVSyncInfo(host, per, locked);
        NotifyUserClients(nullptr, kNotifyFrame, host, per);
    }
    if (actions & kActionGenlock)
    {
        bool locked = false, muted = false;
        {
            // Takes the state as it is now and not as it was when posted. The gate is left before
            // clients are told, since a notice needs no state from the interrupt loop.
            Gate g(fInterruptWorkLoop);
            locked = fGenlocked;
            muted = fMuted;
        }
        NotifyUserClients(nullptr, kNotifyGenlock, locked, muted);
    }
    if (actions & kActionEnableAudio)
        if (auto* engine = OSDynamicCast(com_orvo_driver_PCIVideo_AudioEngine, fAudioEngine))
        {
            bool enabled = false;
            {
                Gate g(fInterruptWorkLoop);
                enabled = fAudioEnabled;
            }
            // A quick off and on therefore ends with the final state and does not replay each
            // step.
            engine->EnableAudioDMA(enabled);
        }
    if (actions & kActionManualStart)
        if (auto* engine = OSDynamicCast(com_orvo_driver_PCIVideo_AudioEngine, fAudioEngine))
            engine->DoManualStartAfterResume();
    if (actions & kActionRestartVideo)
        NotifyUserClients(nullptr, kNotifyRestartVideo);
    if (actions & kActionTimeCode)
    {
        UInt32 code = 0;
        UInt64 host = 0;
        {
            Gate g(fInterruptWorkLoop);
            code = fLastTimeCode;
            host = fLastTimeCodeHost;
        }
        NotifyUserClients(nullptr, kNotifyTimeCode, code, host);
    }
    if (actions & kActionAutoDetect96)
        HandleAutoDetect(kQuadInputStatus);
    if (actions & kActionAutoDetect164)
        HandleAutoDetect(kQuadInputStatusB);
    if (actions & kActionAutoDetectAudio)
    {
        // One flag stands for two registers, so both are read; HandleAutoDetect stays silent about
        // one that has not changed.
        HandleAutoDetect(kQuadInputStatusC);
        HandleAutoDetect(kQuadInputStatusD);
    }
    if (actions & kActionWatchdog)
        WatchdogTimerFired();
}

void com_orvo_driver_PCIVideo_Device::WatchdogProc(OSObject* owner, IOTimerEventSource*)
{
    // Fires on the interrupt loop and is passed on, because telling clients takes the other loop's
    // gate, which must not be taken under this one.
    if (auto* self = OSDynamicCast(com_orvo_driver_PCIVideo_Device, owner))
        self->PostActionsToWorkLoop(kActionWatchdog);
}

void com_orvo_driver_PCIVideo_Device::DefaultModeProc(OSObject* owner, IOTimerEventSource*)
{
    // This timer sits on the device's own loop, so the mode can be changed directly.
    if (auto* self = OSDynamicCast(com_orvo_driver_PCIVideo_Device, owner))
        self->SwitchToDefaultMode(false);
}

void com_orvo_driver_PCIVideo_Device::WatchdogTimerFired()
{
    // A sleeping card sends no records, so silence says nothing then.
    if (getPowerState() == kIOAudioDeviceSleep)
        return;
    {
        Gate g(fInterruptWorkLoop);
        if (fOffline)
            return; // told once
        // Set before the flush, so that completions that submit again are refused with
        // kIOReturnOffline.
        fOffline = true;
        // Commands already queued would otherwise wait for answers that never come.
        if (fCommandTimer)
            fCommandTimer->cancelTimeout();
        FlushCommands(kIOReturnOffline);
    }
    NotifyUserClients(nullptr, kNotifyOffline);
}

// ---- configuration quadlets

IOReturn com_orvo_driver_PCIVideo_Device::ReadConfigQuadlets(UInt32 address, UInt32& q0, UInt32& q1,
                                                             UInt32& q2, UInt32& q3, bool wait)
{
    // Answers from driver state or the cache where it can, and from the card otherwise. The gate
    // keeps a lookup and the insert after it in one piece.
    Gate g(workLoop);
    // Callers that can wait sit out a sleep here; ValidateCSR passes false, as it also runs while
    // the card is being set up.
    if (wait)
        WaitForPower("ReadConfigQuadlets");
    if (fWakeFailed)
        return kIOReturnNoPower;
    if (fFirmwareUpdateMode)
        return ReadQuadletsSync(address, q0, q1, q2, q3);
    q0 = q1 = q2 = q3 = 0;
    switch (address)
    {
    // These four addresses are answered from the driver's own members and never reach the cache or
    // the card.
    case kQuadMode:
        q0 = fMode;
        return kIOReturnSuccess;
    case kQuadIsoc:
        // A client waiting to take over counts before the present owner.
        q0 = fPendingClient ? fPendingPriority : fOwnerPriority;
        return kIOReturnSuccess;
    case kQuadPid:
        q0 = UInt32(fOwnerPid);
        return kIOReturnSuccess;
    case kQuadVact:
        q0 = fVideoActive ? 1 : 0;
        return kIOReturnSuccess;
    default:
        break;
    }
    if (fConfigCache->Lookup(address, q0, q1, q2))
        return kIOReturnSuccess;
    const IOReturn r = ReadQuadletsSync(address, q0, q1, q2, q3);
    // Failed reads are not stored, so the next call asks the card again.
    if (r == kIOReturnSuccess)
        fConfigCache->Insert(address, q0, q1, q2);
    return r;
}

IOReturn com_orvo_driver_PCIVideo_Device::WriteConfigQuadlets(OSObject* client, UInt32 address, UInt32 q0,
                                                              UInt32 q1, UInt32 q2, UInt32 q3, bool wait)
{
    Gate g(workLoop);
    if (wait)
        WaitForPower("WriteConfigQuadlets");
    if (fWakeFailed)
        return kIOReturnNoPower;
    if (fFirmwareUpdateMode)
        return WriteQuadletSync(address, q0, q1, q2, q3);

    IOReturn r = kIOReturnSuccess;
    // The writer is normally left out of the notice; paths that change more than it asked for set
    // this to null.
    OSObject* except = client;
    switch (address)
    {
    case kQuadMode:
        // Any connection may write the mode, so only the standards the card has are taken.
        if (PCIVideoMode::Standard(q0) >= PCIVideoMode::kStandardCount)
            return kIOReturnBadArgument;
        // The last argument is true for writes by the driver itself and by the client that owns
        // the video.
        r = SetMode(q0, kModeSend, !client || client == fOwner);
        break;
    case kQuadFactoryReset:
        r = WriteQuadletSync(address, q0, q1, q2, 0);
        // Without the reset bit this is an ordinary write; with it, the driver's copies are
        // refreshed after the card has accepted.
        if (r == kIOReturnSuccess && (q0 & kFactoryResetBit))
        {
            HandleFactoryReset();
            except = nullptr; // the writer hears of it too
        }
        break;
    default:
    {
        // The driver ends its own DMA before the card is told to stop video, and clients hear that
        // it must be restarted.
        if (address == kQuadStopVideo && fVideoDMARunning)
        {
            StopVideoDMA();
            NotifyUserClients(nullptr, kNotifyRestartVideo);
        }
        // The check works on copies and may change them, so a value can be corrected as well as
        // refused. Before a personality exists, every value passes.
        UInt32 v0 = q0, v1 = q1, v2 = q2;
        const bool accepted = !fPersonality || fPersonality->ValidateCSRValue(address, v0, v1, v2);
        if (!accepted)
            r = kIOReturnBadArgument;
        else
        {
            r = WriteQuadletSync(address, v0, v1, v2, 0);
            // Stores the corrected values, the ones the card was really given.
            if (r == kIOReturnSuccess)
                fConfigCache->Insert(address, v0, v1, v2);
            // A writer whose values were changed is told as well, or it would go on believing its
            // own.
            if (v0 != q0 || v1 != q1 || v2 != q2)
                except = nullptr;
            // The notice and the settings handling below use what was written, not what was asked
            // for.
            q0 = v0;
            q1 = v1;
            q2 = v2;
        }
        if (address == kQuadSerialMode && r == kIOReturnSuccess)
            UpdateSerialDriverMode(q0);
        // Only a write the card took changes the settings.
        if (address == kQuadSettings && r == kIOReturnSuccess)
        {
            const UInt32 old = fSettings;
            fSettings = q0;
            // Only bit 0 matters for the default mode: 2 to 3 switches it, 2 to 0 changes the
            // downmix alone. Running video is not disturbed.
            if (((old ^ q0) & 1) && !fVideoActive)
                SwitchToDefaultMode(false);
            UpdateDownmixMode();
        }
        break;
    }
    }
    if (r == kIOReturnSuccess)
        NotifyUserClients(except, kNotifyQuadlet, address, q0, q1, q2);
    return r;
}

IOReturn com_orvo_driver_PCIVideo_Device::ValidateCSR(UInt32 address)
{
    if (!fPersonality)
        return kIOReturnUnsupported;
    UInt32 q0 = 0, q1 = 0, q2 = 0, q3 = 0;
    // Reads the current value and writes it back, so the personality can correct it. The null
    // client means that all clients hear of the result.
    const IOReturn r = ReadConfigQuadlets(address, q0, q1, q2, q3, false);
    if (r != kIOReturnSuccess)
        return r;
    return WriteConfigQuadlets(nullptr, address, q0, q1, q2, 0, false);
}

void com_orvo_driver_PCIVideo_Device::HandleAutoDetect(UInt32 address)
{
    UInt32 value = 0;
    if (ReadQuadletSync(address, value) != kIOReturnSuccess)
        return;
    {
        Gate g(workLoop);
        UInt32 cached = 0;
        // Several flags can lead to the same register, so an unchanged value ends here without a
        // notice.
        if (fConfigCache->Lookup(address, cached) && cached == value)
            return;
        fConfigCache->Insert(address, value, 0, 0);
    }
    NotifyUserClients(nullptr, kNotifyQuadlet, address, value);
}

IOReturn com_orvo_driver_PCIVideo_Device::SetSampleRate(UInt32 index)
{
    // The rate table gives 0 for an index it does not know, and nothing is changed then.
    if (!SampleRateOfIndex(index))
        return kIOReturnBadArgument;
    // Kept by the driver because HardwareInit and HandleFactoryReset send it to the card again.
    fSampleRateIndex = index;
    // The index goes into the bits from 8 up: index 1 is written as 0x100.
    const IOReturn r = WriteQuadletSync(kQuadSampleRate, index << 8);
    if (r == kIOReturnSuccess)
    {
        fConfigCache->Insert(kQuadSampleRate, index << 8, 0, 0);
        NotifyUserClients(nullptr, kNotifySampleRate, index);
    }
    return r;
}

void com_orvo_driver_PCIVideo_Device::SampleRateChanged()
{
    // Runs the bank setting through the personality's check again, now that the rate is a
    // different one.
    ValidateCSR(kQuadAudioBanks);
}

void com_orvo_driver_PCIVideo_Device::HandleFactoryReset()
{
    // Emptied first: the card has gone back to its own defaults, and a cached value would hide
    // that from the checks below.
    fConfigCache->Reset();
    UInt32 mode = 0;
    if (ReadQuadletSync(kQuadMode, mode) == kIOReturnSuccess)
        fMode = mode;
    // Bit 1, the downmix setting, is on and bit 0 off; the same value is written so that driver
    // and card agree.
    fSettings = 2;
    WriteQuadletSync(kQuadSettings, 2);
    SwitchToDefaultMode(true);
    ValidateCSR(kQuadAudioBanks);
    // The rate and the start command repeat the end of HardwareInit, because the reset undid them
    // on the card.
    SetSampleRate(fSampleRateIndex);
    WriteQuadletSync(kQuadHardwareStart, 2);
    // The port follows whatever serial mode the card holds after the reset; if the read fails, it
    // stays as it was.
    UInt32 serial = 0;
    if (ReadQuadletSync(kQuadSerialMode, serial) == kIOReturnSuccess)
        UpdateSerialDriverMode(serial);
}
