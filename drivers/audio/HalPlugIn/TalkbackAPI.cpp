/*
 * Keeps a local copy of the driver's talkback settings. The constructor fills it from the driver,
 * the setters edit it and raise fChanged, and PushTalkbackState sends the whole block when
 * something is marked as changed. GetTalkbackState replaces the copy with what the driver holds.
 * The switch words take another path: they are read from and written to the driver directly and
 * are no part of the copy. Index errors go to the caller's exception record, or to a throwaway one
 * when the caller passed null.
 */
#include <cstring>

#include "FireWireDeviceImpl.h"

namespace
{
enum : uint32_t
{
    kMethodGetSwitches = 8,
    kMethodPushTalkbackState = 9,
    kMethodGetTalkbackState = 10,
};

OrvoException& TalkbackRecord(OrvoException* exc, OrvoException& spare)
{
    return exc ? *exc : spare;
}
} // namespace

// The copy starts as the driver's own state, so a later push of one edited field sends the others
// back as they were read. If the read fails the constructor throws, and no object exists with an
// unfilled copy.
TalkbackAPIImpl::TalkbackAPIImpl(FireWireDeviceImpl* owner, PlugInDevice* device)
    : fOwner(owner), fDevice(device)
{
    size_t size = sizeof fState;
    const kern_return_t r = fDevice->CallDriverMethod(kMethodGetTalkbackState, nullptr, 0, &fState, &size);
    if (r != kIOReturnSuccess)
        ORVO_THROW(kOrvoKernelError, r);
    (void)fOwner;
}

// Types 0 to 9 and 15 qualify. On the others GetTalkbackState leaves its output untouched and
// PushTalkbackState reports success without a call.
bool TalkbackAPIImpl::SharedStateModel()
{
    const uint32_t type = fDevice->GetDeviceType();
    return type <= 9 || type == 15;
}

// kTalkbackNoInput is recognised before the range test; otherwise 31 is the highest input
// accepted. file and line come from the public setter, so the record names that setter and not
// this helper.
void TalkbackAPIImpl::SetInput(OrvoException* exc, uint32_t& field, unsigned input, const char* file,
                               int line)
{
    OrvoException spare{};
    OrvoException& e = TalkbackRecord(exc, spare);
    if (input == field)
        return;
    fChanged = true;
    if (input == kTalkbackNoInput)
        field = input;
    else if (input > 31)
        InProcessIndexError(e, file, line);
    else if (e.fError == 0)
        field = input;
}

void TalkbackAPIImpl::SetTalkbackInput(OrvoException* exc, unsigned input)
{
    SetInput(exc, fState.fTalkbackInput, input, __FILE__, __LINE__);
}

void TalkbackAPIImpl::SetListenbackInput(OrvoException* exc, unsigned input)
{
    SetInput(exc, fState.fListenbackInput, input, __FILE__, __LINE__);
}

void TalkbackAPIImpl::SetTalkbackDimLevel(OrvoException*, unsigned level)
{
    // A level out of range is replaced, not refused: 0 and 200 both store 1, while 128 is kept.
    const uint32_t stored = level >= 1 && level <= 128 ? level : 1;
    if (stored != fState.fTalkbackDimLevel)
        fState.fTalkbackDimLevel = stored, fChanged = true;
}

void TalkbackAPIImpl::SetListenbackDimLevel(OrvoException*, unsigned level)
{
    // Here the replacement is the upper end: 0 and 200 both store 128.
    const uint32_t stored = level >= 1 && level <= 128 ? level : 128;
    if (stored != fState.fListenbackDimLevel)
        fState.fListenbackDimLevel = stored, fChanged = true;
}

void TalkbackAPIImpl::SetOutput(OrvoException* exc, uint32_t* outputs, unsigned output, unsigned on)
{
    OrvoException spare{};
    OrvoException& e = TalkbackRecord(exc, spare);
    // On models whose first bus is disabled the outputs count from 1.
    const int64_t index = fDevice->HasDisabledBus() ? int64_t(output) - 1 : int64_t(output);
    // The subtraction is done in 64 bits, so output 0 on a model with a disabled bus gives -1 and
    // is refused instead of wrapping to a huge index. There outputs 1 to 16 map to 0 to 15.
    if (index < 0 || index > 15)
    {
        ORVO_RECORD(e, kOrvoMakerError, kOrvoOutOfRange);
        return;
    }
    // An error already in the record blocks the change, so a series of calls sharing one record
    // stops changing outputs after the first failure.
    if (e.fError != 0)
        return;
    const uint32_t value = on ? 1 : 0;
    if (outputs[index] != value)
        outputs[index] = value, fChanged = true;
}

void TalkbackAPIImpl::SetTalkbackOutput(OrvoException* exc, unsigned output, unsigned on)
{
    SetOutput(exc, fState.fTalkbackOutputs, output, on);
}

void TalkbackAPIImpl::SetListenbackOutput(OrvoException* exc, unsigned output, unsigned on)
{
    SetOutput(exc, fState.fListenbackOutputs, output, on);
}

// Uses the same numbering as SetOutput and reads the local copy, so a value set but not yet pushed
// is what comes back. An output out of range gives 0, which only the record tells apart from an
// output that is off.
unsigned TalkbackAPIImpl::GetOutput(OrvoException* exc, const uint32_t* outputs, unsigned output)
{
    OrvoException spare{};
    const int64_t index = fDevice->HasDisabledBus() ? int64_t(output) - 1 : int64_t(output);
    if (index < 0 || index > 15)
    {
        ORVO_RECORD(TalkbackRecord(exc, spare), kOrvoMakerError, kOrvoOutOfRange);
        return 0;
    }
    return outputs[index];
}

unsigned TalkbackAPIImpl::GetTalkbackOutput(OrvoException* exc, unsigned output)
{
    return GetOutput(exc, fState.fTalkbackOutputs, output);
}

unsigned TalkbackAPIImpl::GetListenbackOutput(OrvoException* exc, unsigned output)
{
    return GetOutput(exc, fState.fListenbackOutputs, output);
}

// Asks the driver afresh on each call. The caller must pass a word from 0 to 5, since the reply
// holds six.
unsigned TalkbackAPIImpl::Switches(OrvoException* exc, int word)
{
    OrvoException spare{};
    try
    {
        const uint32_t request = 0;
        uint32_t words[6] = {};
        size_t size = sizeof words;
        if (fDevice->CallDriverMethod(kMethodGetSwitches, &request, sizeof request, words, &size) !=
                kIOReturnSuccess ||
            size != sizeof words)
            return 0;
        return words[word];
    }
    catch (...)
    {
        PackCurrentException(TalkbackRecord(exc, spare));
        return 0;
    }
}

void TalkbackAPIImpl::Switch(OrvoException* exc, int word, uint32_t selector, unsigned on)
{
    OrvoException spare{};
    const uint32_t wanted = on ? 1 : 0;
    // A switch already in the wanted position costs one read and no write.
    if (Switches(exc, word) == wanted)
        return;
    try
    {
        uint32_t status = 0;
        size_t size = sizeof status;
        fDevice->CallDriverMethod(selector, &wanted, sizeof wanted, &status, &size);
    }
    catch (...)
    {
        PackCurrentException(TalkbackRecord(exc, spare));
    }
}

void TalkbackAPIImpl::GetTalkbackState(OrvoException* exc, TalkbackState* out)
{
    OrvoException spare{};
    OrvoException& e = TalkbackRecord(exc, spare);
    if (!SharedStateModel() || !out)
        return;
    size_t size = sizeof *out;
    const kern_return_t r = fDevice->CallDriverMethod(kMethodGetTalkbackState, nullptr, 0, out, &size);
    // The driver fills the caller's buffer directly. The local copy follows only after a
    // successful call and with no earlier error in the record.
    if (r != kIOReturnSuccess)
        ORVO_RECORD(e, kOrvoKernelError, r);
    else if (e.fError == 0)
        fState = *out;
}

kern_return_t TalkbackAPIImpl::PushTalkbackState()
{
    if (!SharedStateModel() || !fChanged)
        return kIOReturnSuccess;
    // A push the driver did not take stays changed for the next commit, which sends it again.
    kern_return_t r = kIOReturnError;
    try
    {
        r = fDevice->CallDriverMethod(kMethodPushTalkbackState, &fState, sizeof fState, nullptr, nullptr);
    }
    catch (...)
    {
        // An exception from the call ends here as an error code, with fChanged still set.
        return kIOReturnError;
    }
    if (r == kIOReturnSuccess)
        fChanged = false;
    return r;
}
