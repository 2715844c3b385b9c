/*
 * Carries an application's calls on a device to its PlugInDevice and turns what a forwarded call
 * raises into an error record and a fallback answer. Property changes meant for the driver are
 * queued by AddPendingMod and sent together by CommitChanges, which can also wait for the driver
 * to confirm them. The mixer, talkback and time-code objects are made on first request and deleted
 * with the device. Because the device can be destroyed in the middle of a wait, the flags of that
 * wait live in a separately shared block. SyncMessageReceived and ConfigChanged are the way back,
 * ending a wait or informing the registered client.
 */
#include "FireWireDeviceImpl.h"

#include <climits>
#include <new>

namespace
{
// A record to write into when the caller passed none.
OrvoException& Record(OrvoException* exc, OrvoException& spare)
{
    return exc ? *exc : spare;
}

// Runs a forwarded call; anything it raises is packed into the record and the fallback answered.
template <typename R, typename F> R Forward(OrvoException* exc, R fallback, F&& call)
{
    // Stands in when the caller passed no record, so the code below can write errors without
    // checking for null; what lands here is dropped on return.
    OrvoException spare{};
    try
    {
        return call(Record(exc, spare));
    }
    catch (...)
    {
        // Must run inside the handler, while the exception is still current. It writes to the same
        // record the call was given.
        PackCurrentException(Record(exc, spare));
        return fallback;
    }
}

template <typename F> void ForwardVoid(OrvoException* exc, F&& call)
{
    // Forward needs a value to return, so the call is wrapped to yield a 0 that is then thrown
    // away.
    Forward(exc, 0,
            [&](OrvoException& e)
            {
                call(e);
                return 0;
            });
}

size_t BufferSize(int size)
{
    // A negative int converted straight to size_t would become an enormous length. Here -1 gives 0
    // and 64 gives 64.
    return size > 0 ? static_cast<size_t>(size) : 0;
}

// A generic item number the models know (0 or 1 so far); others are out of range.
bool ItemInRange(OrvoException& exc, long item)
{
    // Checks only that the number survives the later cast to uint32_t: -1 is refused here instead
    // of turning into 4294967295. Whether a number that passes names an item is left to the model.
    if (item >= 0 && item <= long(UINT32_MAX))
        return true;
    ORVO_RECORD(exc, kOrvoMakerError, kOrvoOutOfRange);
    return false;
}

// The limit for one whole commit, not for one pass of the run loop.
const CFTimeInterval kCommitWaitSeconds = 5.0;
} // namespace

// The wait block is held by a shared pointer so that a CommitChanges still on the stack can keep
// it alive after this object is gone.
FireWireDeviceImpl::FireWireDeviceImpl(PlugInDevice* device)
    : fDevice(device), fWait(std::make_shared<Wait>())
{
}

FireWireDeviceImpl::~FireWireDeviceImpl()
{
    // A commit waiting on this object's run loop stops at once and touches nothing of it.
    fWait->fGone = true;
    // The loop is set only while a commit is waiting. fGone is raised before the stop, so the wait
    // sees it as soon as the loop returns.
    if (CFRunLoopRef loop = fWait->fLoop.load())
        CFRunLoopStop(loop);
    // The client hears of the end while the interface objects still exist, so it can let go of
    // them before they are deleted below.
    if (fClient)
        fClient->ConfigChanged(this, kDeviceDestroyed);
    delete fVardex;
    fVardex = nullptr;
    delete fTalkback;
    fTalkback = nullptr;
    delete fSMPTE;
    fSMPTE = nullptr;
    // Changes that were queued but not committed are discarded unsent.
    if (fPending)
        CFRelease(fPending);
}

// Queues one change and returns its dictionary for the caller to complete. The reference is
// borrowed: the caller must not release it, nor use it once a commit has sent and released the
// list. Two calls for one property make two entries, in call order.
CFMutableDictionaryRef FireWireDeviceImpl::AddPendingMod(CFStringRef property)
{
    // The list is made on first use; a null fPending is how CommitChanges knows that nothing is
    // queued.
    if (!fPending)
    {
        fPending = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
        ORVO_DEMAND(fPending);
    }
    CFMutableDictionaryRef change = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    ORVO_DEMAND(change);
    CFDictionarySetValue(change, CFSTR("Property"), property);
    CFArrayAppendValue(fPending, change);
    CFRelease(change); // the list holds it
    return change;
}

// Pushes talkback and mixer changes, then sends the queued property changes as one request and, if
// asked, waits for the confirmation. A failed push does not stop the later steps. A wait that runs
// out of time simply ends, with no error recorded.
void FireWireDeviceImpl::CommitChanges(OrvoException* exc, bool wait)
{
    OrvoException spare{};
    OrvoException& e = Record(exc, spare);
    // A push the driver refuses is kept for the next commit and recorded for the caller.
    if (fTalkback)
        if (const kern_return_t r = fTalkback->SendChangesToDevice(); r != kIOReturnSuccess)
            ORVO_RECORD(e, kOrvoKernelError, r);
    if (fVardex)
        if (const kern_return_t r = fVardex->SendChangesToDevice(); r != kIOReturnSuccess)
            ORVO_RECORD(e, kOrvoKernelError, r);
    // With an empty queue there is no request to confirm, so the call returns at once even when
    // wait is true.
    if (!fPending)
        return;
    try
    {
        CFMutableDictionaryRef request = CFDictionaryCreateMutable(
            kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        ORVO_DEMAND(request);
        // The request retains the list, so releasing the request later leaves fPending valid for a
        // retry.
        CFDictionarySetValue(request, CFSTR("Set"), fPending);
        if (wait)
            CFDictionarySetValue(request, CFSTR("Sync"), kCFBooleanTrue);
        try
        {
            fDevice->SendProperties(request);
        }
        catch (...)
        {
            CFRelease(request);
            throw; // the list stays queued for the next commit
        }
        CFRelease(request);
    }
    catch (...)
    {
        PackCurrentException(e);
        // Returning here skips the release below, which is what keeps the list queued after a
        // failure.
        return;
    }
    CFRelease(fPending);
    fPending = nullptr;
    if (!wait)
        return;

    // The driver's notifications are served in the private mode too; this object may be destroyed
    // while one is (its device closed), so the wait holds only the shared flags from here on.
    const std::shared_ptr<Wait> w = fWait;
    // A confirmation left over from an earlier commit would otherwise end this wait immediately.
    w->fSyncReceived = false;
    // Published so that the destructor can find this loop and stop it.
    w->fLoop = CFRunLoopGetCurrent();
    // A fixed end time keeps unrelated notifications from extending the wait: if one arrives after
    // 2 seconds, the next pass gets the remaining 3.
    const CFAbsoluteTime deadline = CFAbsoluteTimeGetCurrent() + kCommitWaitSeconds;
    for (;;)
    {
        const CFTimeInterval left = deadline - CFAbsoluteTimeGetCurrent();
        if (left <= 0 || w->fGone)
            break;
        // The last argument makes the loop return after handling one source, so the flags are
        // looked at after each notification. Sources not registered for this private mode stay
        // unserved meanwhile.
        CFRunLoopRunInMode(CFSTR("com_orvo_driver_FWAudio_PlugIn_RunLoopMode"), left, true);
        if (w->fSyncReceived || w->fGone)
            break;
    }
    // Goes through w because this object may already be deleted. Clearing it also keeps a later
    // destructor from stopping a loop that no longer waits.
    w->fLoop = nullptr;
}

// Runs from within the loop pass in CommitChanges, which sees the flag when that pass returns.
// With no commit waiting it has no effect, since the next wait clears the flag first.
void FireWireDeviceImpl::SyncMessageReceived()
{
    fWait->fSyncReceived = true;
}

void FireWireDeviceImpl::SetClient(Client* client)
{
    // The client is not owned and is not deleted here, so it must outlive the device or be
    // replaced; null turns the notifications off.
    std::lock_guard<std::recursive_mutex> g(PlugIn::Instance().Lock());
    fClient = client;
}

void FireWireDeviceImpl::ConfigChanged(uint32_t flags)
{
    // Without a time-code object there is nothing to read again, and clearing the bit keeps a
    // change of 0x20 alone from reaching the client.
    if (!fSMPTE)
        flags &= ~0x20u;
    if (flags & 0x20)
    {
        try
        {
            // Done before the client is told, so that a client reading back the time-code settings
            // gets the new ones.
            fSMPTE->FindProperties();
        }
        catch (...)
        {
            // The settings are read again with the next change; the client still hears this one.
        }
    }
    // Bits 0x200 and 0x2 do not concern the client by themselves: 0x202 is dropped, while 0x22
    // with a time-code object present is reported because 0x20 remains. The client gets no flags,
    // just the notice to read again.
    if (fClient && (flags & ~0x202u))
        fClient->ConfigChanged(this, kConfigChanged);
}

bool FireWireDeviceImpl::CardGestalt(OrvoException* exc, unsigned selector)
{
    OrvoException spare{};
    if (selector > 2)
    {
        ORVO_RECORD(Record(exc, spare), kOrvoMakerError, kOrvoOutOfRange);
        return false;
    }
    // Selector n reads bit n, the same bits that gate the getters: 0 time code, 1 mixer and
    // talkback, 2 phones assignment. A gestalt of 5 answers true for 0 and 2 and false for 1.
    return (fDevice->GetGestalt() >> selector) & 1;
}

namespace
{
// The interface getters' pattern: the gestalt bit, then the object, made on the first call; a
// constructor that raises leaves none, and the next call tries again.
template <typename T>
T* Demand(OrvoException* exc, T*& object, bool supported, FireWireDeviceImpl* owner, PlugInDevice* device)
{
    OrvoException spare{};
    OrvoException& e = Record(exc, spare);
    if (!supported)
    {
        ORVO_RECORD(e, kOrvoMakerError, kOrvoNotSupported);
        return nullptr;
    }
    if (!object)
    {
        try
        {
            // object refers to the owner's field, which is assigned only after the constructor has
            // finished, so a failure leaves it null.
            object = new T(owner, device);
        }
        catch (const std::bad_alloc&)
        {
            // Running out of memory gets its own record, marked as a system error; other
            // exceptions are packed as they come.
            FillException(e, kOrvoOSError, kOrvoOutOfMemory, __FILE__, __LINE__);
            return nullptr;
        }
        catch (...)
        {
            PackCurrentException(e);
            return nullptr;
        }
    }
    // Later calls return this same object. It stays the device's property, so the application must
    // not delete it.
    return object;
}
} // namespace

VardexAPI* FireWireDeviceImpl::GetVardexAPI(OrvoException* exc)
{
    // Once the object exists, CommitChanges also pushes its changes; before the first request
    // there is nothing to push.
    return Demand(exc, fVardex, fDevice->GetGestalt() & 2, this, fDevice);
}

TalkbackAPI* FireWireDeviceImpl::GetTalkbackAPI(OrvoException* exc)
{
    // Talkback has no gestalt bit of its own and is offered wherever the mixer is.
    return Demand(exc, fTalkback, fDevice->GetGestalt() & 2, this, fDevice);
}

SMPTEAPI* FireWireDeviceImpl::GetSMPTEAPI(OrvoException* exc)
{
    // Creating this object is also what lets bit 0x20 through in ConfigChanged.
    return Demand(exc, fSMPTE, fDevice->GetGestalt() & 1, this, fDevice);
}

void FireWireDeviceImpl::GetVersionString(OrvoException* exc, char* buffer, int size)
{
    ForwardVoid(exc,
                [&](OrvoException&)
                {
                    // A null buffer is passed over silently, with nothing written to the error
                    // record.
                    if (buffer)
                        fDevice->GetVersionString(buffer, BufferSize(size));
                });
}

unsigned FireWireDeviceImpl::GetOpticalSource(OrvoException* exc, bool input)
{
    // The fallback 0 can also be a real answer, so a caller who must tell them apart has to pass a
    // record.
    return Forward(exc, 0u, [&](OrvoException&) { return fDevice->GetOpticalSource(input); });
}

void FireWireDeviceImpl::SetOpticalSource(OrvoException* exc, bool input, unsigned mode)
{
    ForwardVoid(exc, [&](OrvoException& e) { fDevice->SetOpticalSource(e, input, mode); });
}

bool FireWireDeviceImpl::GetNthOpticalSourceDesc(OrvoException* exc, unsigned n, char* buffer, int size)
{
    return Forward(exc, false,
                   [&](OrvoException&)
                   { return buffer && fDevice->GetNthOpticalSourceDesc(n, buffer, BufferSize(size)); });
}

void FireWireDeviceImpl::GetNthOption(OrvoException* exc, OrvoNthOption& option)
{
    ForwardVoid(exc, [&](OrvoException& e) { fDevice->GetNthOption(e, option); });
}

void FireWireDeviceImpl::SetNthOption(OrvoException* exc, OrvoNthOption& option)
{
    ForwardVoid(exc, [&](OrvoException& e) { fDevice->SetNthOption(e, option); });
}

bool FireWireDeviceImpl::GetNthOptionInfo(OrvoException* exc, OrvoNthOptionInfo& info)
{
    return Forward(exc, false, [&](OrvoException&) { return fDevice->GetNthOptionInfo(info); });
}

bool FireWireDeviceImpl::GetNthOptionItemInfo(OrvoException* exc, OrvoNthOptionItemInfo& info)
{
    return Forward(exc, false, [&](OrvoException& e) { return fDevice->GetNthOptionItemInfo(e, info); });
}

bool FireWireDeviceImpl::GetDeviceIsAudioCapable(OrvoException* exc)
{
    return Forward(exc, false, [&](OrvoException&) { return fDevice->GetDeviceIsAudioCapable(); });
}

unsigned FireWireDeviceImpl::GetPhonesAssign(OrvoException* exc)
{
    // The return type is spelled out because the two returns could otherwise deduce different
    // types. An unsupported device records the error and answers 0 without asking the model.
    return Forward(exc, 0u,
                   [&](OrvoException& e) -> unsigned
                   {
                       if (!(fDevice->GetGestalt() & 4))
                       {
                           ORVO_RECORD(e, kOrvoMakerError, kOrvoNotSupported);
                           return 0;
                       }
                       return fDevice->GetPhonesAssign(e);
                   });
}

void FireWireDeviceImpl::SetPhonesAssign(OrvoException* exc, unsigned assignment)
{
    ForwardVoid(exc,
                [&](OrvoException& e)
                {
                    // The same gestalt bit as in the getter; without it the model is not called
                    // and nothing changes.
                    if (!(fDevice->GetGestalt() & 4))
                        ORVO_RECORD(e, kOrvoMakerError, kOrvoNotSupported);
                    else
                        fDevice->SetPhonesAssign(e, assignment);
                });
}

void FireWireDeviceImpl::LoadPreset(OrvoException* exc, unsigned preset)
{
    ForwardVoid(exc, [&](OrvoException&) { fDevice->LoadPreset(preset); });
}

void FireWireDeviceImpl::GetPresetNames(OrvoException* exc, PresetNames* names)
{
    ForwardVoid(exc,
                [&](OrvoException&)
                {
                    if (names)
                        fDevice->GetPresetNames(names);
                });
}

void FireWireDeviceImpl::SaveStateToPreset(OrvoException* exc, unsigned preset, char* name)
{
    ForwardVoid(exc,
                [&](OrvoException&)
                {
                    // Without a name nothing is saved and no error is recorded.
                    if (name)
                        fDevice->SaveStateToPreset(preset, name);
                });
}

unsigned FireWireDeviceImpl::GetMainOutsVolumeAssign(OrvoException* exc)
{
    return Forward(exc, 0u, [&](OrvoException&) { return fDevice->GetMainOutsVolumeAssign(); });
}

void FireWireDeviceImpl::SetMainOutsVolumeAssign(OrvoException* exc, unsigned value)
{
    ForwardVoid(exc, [&](OrvoException& e) { fDevice->SetMainOutsVolumeAssign(e, value); });
}

unsigned FireWireDeviceImpl::ReadQuadlet(OrvoException* exc, unsigned address)
{
    return Forward(exc, 0u, [&](OrvoException&) { return fDevice->ReadQuadlet(address); });
}

void FireWireDeviceImpl::WriteQuadlet(OrvoException* exc, unsigned address, unsigned value)
{
    ForwardVoid(exc, [&](OrvoException&) { fDevice->WriteQuadlet(address, value); });
}

unsigned FireWireDeviceImpl::GetSMUXMode(OrvoException* exc)
{
    return Forward(exc, 0u, [&](OrvoException&) { return fDevice->GetSMUXMode(); });
}

void FireWireDeviceImpl::SetSMUXMode(OrvoException* exc, unsigned mode)
{
    ForwardVoid(exc, [&](OrvoException&) { fDevice->SetSMUXMode(mode); });
}

unsigned FireWireDeviceImpl::GetAudioBanksEnabled(OrvoException* exc)
{
    return Forward(exc, 0u, [&](OrvoException&) { return fDevice->GetAudioBanksEnabled(); });
}

bool FireWireDeviceImpl::GetNumBanks(OrvoException* exc, bool output, unsigned* count)
{
    return Forward(exc, false,
                   [&](OrvoException& e)
                   {
                       // A local starting at 0 gives the model a valid place to write even if
                       // count is null. The caller receives the value also when the answer is
                       // false, but an exception leaves *count untouched.
                       uint32_t n = 0;
                       const bool ok = fDevice->GetNumBanks(e, output, &n);
                       if (count)
                           *count = n;
                       return ok;
                   });
}

bool FireWireDeviceImpl::GetBankEnable(OrvoException* exc, unsigned bank, bool output, unsigned* state)
{
    return Forward(exc, false,
                   [&](OrvoException& e)
                   {
                       // Handled like the bank count: null is accepted, and *state is written
                       // unless the model raises.
                       uint32_t s = 0;
                       const bool ok = fDevice->GetBankEnable(e, bank, output, &s);
                       if (state)
                           *state = s;
                       return ok;
                   });
}

bool FireWireDeviceImpl::SetBankEnable(OrvoException* exc, unsigned bank, bool output, unsigned state)
{
    return Forward(exc, false,
                   [&](OrvoException& e) { return fDevice->SetBankEnable(e, bank, output, state); });
}

bool FireWireDeviceImpl::GetBankNthInfo(OrvoException* exc, unsigned bank, bool output,
                                        OrvoBankNthItemInfo& info)
{
    return Forward(exc, false,
                   [&](OrvoException& e) { return fDevice->GetBankNthInfo(e, bank, output, info); });
}

bool FireWireDeviceImpl::GetSRCInfo(OrvoException* exc, OrvoBankNthItemInfo& info)
{
    return Forward(exc, false, [&](OrvoException& e) { return fDevice->GetSRCInfo(e, info); });
}

bool FireWireDeviceImpl::SetSRC(OrvoException* exc, unsigned choice)
{
    return Forward(exc, false, [&](OrvoException& e) { return fDevice->SetSRC(e, choice); });
}

unsigned FireWireDeviceImpl::GetCurrentSRCSetting(OrvoException* exc)
{
    return Forward(exc, 0u, [&](OrvoException& e) { return fDevice->GetCurrentSRCSetting(e); });
}

bool FireWireDeviceImpl::GetInputEnabled(OrvoException* exc, unsigned input)
{
    return Forward(exc, false, [&](OrvoException& e) { return fDevice->GetInputEnabled(e, input); });
}

unsigned FireWireDeviceImpl::GetCurrentAddAudioDelaySetting(OrvoException* exc)
{
    return Forward(exc, 0u, [&](OrvoException& e) { return fDevice->GetCurrentAddAudioDelaySetting(e); });
}

bool FireWireDeviceImpl::GetAddAudioDelayInfo(OrvoException* exc, OrvoBankNthItemInfo& info)
{
    return Forward(exc, false, [&](OrvoException& e) { return fDevice->GetAddAudioDelayInfo(e, info); });
}

bool FireWireDeviceImpl::SetAddAudioDelay(OrvoException* exc, unsigned choice)
{
    return Forward(exc, false, [&](OrvoException& e) { return fDevice->SetAddAudioDelay(e, choice); });
}

int FireWireDeviceImpl::GetVardexDelayingDuringConversion(OrvoException* exc)
{
    return Forward(exc, 0,
                   [&](OrvoException& e)
                   { return static_cast<int>(fDevice->GetVardexDelayingDuringConversion(e)); });
}

bool FireWireDeviceImpl::SetVardexDelayingDuringConversion(OrvoException* exc, int value)
{
    // A negative value reaches the model as a large unsigned number: -1 arrives as 0xFFFFFFFF.
    return Forward(exc, false,
                   [&](OrvoException& e)
                   { return fDevice->SetVardexDelayingDuringConversion(e, static_cast<uint32_t>(value)); });
}

unsigned FireWireDeviceImpl::GetAudioOnlyMode(OrvoException* exc)
{
    // The fallback is 1 here, not 0 as in the other unsigned getters, so a failed read is answered
    // as if the mode were 1.
    return Forward(exc, 1u, [&](OrvoException&) { return fDevice->GetAudioOnlyMode(); });
}

int FireWireDeviceImpl::GetGenericItemInfo(OrvoException* exc, long item, OrvoGenericNthItemInfo& info)
{
    return Forward(exc, 0,
                   [&](OrvoException& e)
                   {
                       // The range test has to come before the cast, which would otherwise map a
                       // negative number onto a valid-looking one.
                       if (!ItemInRange(e, item))
                           return 0;
                       return static_cast<int>(
                           fDevice->GetGenericItemInfo(e, static_cast<uint32_t>(item), info));
                   });
}

bool FireWireDeviceImpl::SetGenericItem(OrvoException* exc, long item, unsigned value)
{
    return Forward(exc, false,
                   [&](OrvoException& e) {
                       // The && stops at an item out of range, so the model is not called with a
                       // wrapped number.
                       return ItemInRange(e, item) &&
                              fDevice->SetGenericItem(e, static_cast<uint32_t>(item), value);
                   });
}

unsigned FireWireDeviceImpl::GetCurrentGenericItemSetting(OrvoException* exc, long item)
{
    return Forward(exc, 0u,
                   [&](OrvoException& e) -> unsigned
                   {
                       if (!ItemInRange(e, item))
                           return 0;
                       return fDevice->GetCurrentGenericItemSetting(e, static_cast<uint32_t>(item));
                   });
}

int FireWireDeviceImpl::GetBandwidthRequirements(OrvoException* exc, BandwidthResults* results)
{
    // The model's yes or no becomes 1 or 0, so 0 stands for a refusal as well as for an exception;
    // only the latter is packed into the record here.
    return Forward(exc, 0,
                   [&](OrvoException&) { return fDevice->GetBandwidthRequirements(results) ? 1 : 0; });
}
