// The Zel4's audio options (see Zel4AudioAPI.h).
#include "setup/Zel4AudioAPI.h"

#include "CoreAudio/AudioHardware.h"
#include "HalPlugIn/FireWireDevice.h"

#include <algorithm>
#include <cstring>

namespace
{
// Passes audio option requests to the driver's device object and tells registered listeners when
// the device reports a change. A Zel4AudioAPIMac gets that object from the sound system or from
// its caller, then attaches a small client whose callback runs NotifyListeners. Without a device
// object the getters return zero or false and the setters do nothing. Option values are item
// indexes: GetOptionNthValue names item n, while GetOption and SetOption carry the chosen index.
constexpr AudioDevicePropertyID kMapi = 0x4D617069; // 'Mapi'
constexpr uint32_t kDeviceInterfaceVersion = 10;
} // namespace

// ---- the interface and its listeners

Zel4AudioAPI::Listener::Listener(Zel4AudioAPI* api) : fAPI(api)
{
    if (fAPI)
        fAPI->AddListener(this);
}

// Calls back into the API, so an API given to a listener must outlive it.
Zel4AudioAPI::Listener::~Listener()
{
    if (fAPI)
        fAPI->RemoveListener(this);
}

Zel4AudioAPI::~Zel4AudioAPI() = default;

bool Zel4AudioAPI::GetVersionString(VersionIndex, UString&)
{
    return false;
}

void Zel4AudioAPI::ListenersChanged(unsigned long) {}

// Duplicates are kept: a listener added twice is told twice per change, and one RemoveListener
// call drops both entries.
void Zel4AudioAPI::AddListener(Listener* listener)
{
    fListeners.push_back(listener);
    // When reached from the Listener constructor, the listener's derived part does not exist yet,
    // so an override must not call AudioConfigChanged on it here.
    ListenersChanged(fListeners.size());
}

void Zel4AudioAPI::RemoveListener(Listener* listener)
{
    fListeners.erase(std::remove(fListeners.begin(), fListeners.end(), listener), fListeners.end());
    ListenersChanged(fListeners.size());
}

void Zel4AudioAPI::NotifyListeners()
{
    // A copy: a listener may add or remove listeners while it is told.
    const std::vector<Listener*> listeners = fListeners;
    // A listener added during this loop is not in the copy and is first told at the next change.
    for (Listener* l : listeners)
        l->AudioConfigChanged();
}

UString MacRomanName(char const (&name)[64])
{
    // The parameter is a reference to the array, so sizeof gives 64 and not a pointer's size. A
    // name that fills the field without a zero byte yields all 64 characters.
    const size_t length = strnlen(name, sizeof name);
    return UString(name, length, UString::kMacRomanEncoding);
}

UString ByteName(char const (&name)[64])
{
    const size_t length = strnlen(name, sizeof name);
    return UString(name, length, UString::kOneByteEncoding);
}

// ---- over the driver's device object

class Zel4AudioAPIMac::Client : public FireWireDevice::Client
{
public:
    explicit Client(Zel4AudioAPIMac& owner) : fOwner(owner) {}
    void ConfigChanged(FireWireDevice*, FireWireDevice::ConfigNotification) override
    {
        // The kind of notification is dropped, so listeners must read again whatever settings they
        // show.
        fOwner.NotifyListeners();
    }

private:
    Zel4AudioAPIMac& fOwner;
};

Zel4AudioAPIMac::Zel4AudioAPIMac(unsigned long deviceID)
{
    void* object = nullptr;
    static_assert(sizeof object >= sizeof kDeviceInterfaceVersion);
    // One buffer serves both ways: it carries the interface version in and receives the object
    // pointer. The version fills its first four bytes and the rest stay zero.
    std::memcpy(&object, &kDeviceInterfaceVersion, sizeof kDeviceInterfaceVersion);
    UInt32 size = sizeof object;
    // The size must match as well as the status, or a partly written buffer, still holding the
    // version, could be taken for a pointer.
    if (AudioDeviceGetProperty(static_cast<AudioDeviceID>(deviceID), 0, false, kMapi, &size, &object) == 0 &&
        size == sizeof object)
        fDevice = static_cast<FireWireDevice*>(object);
    Attach();
}

Zel4AudioAPIMac::Zel4AudioAPIMac(FireWireDevice* device) : fDevice(device)
{
    Attach();
}

void Zel4AudioAPIMac::Attach()
{
    if (!fDevice)
        return;
    fClient = new Client(*this);
    fDevice->SetClient(fClient);
}

Zel4AudioAPIMac::~Zel4AudioAPIMac()
{
    // The slot is cleared before the client is deleted, so the device is not left holding a
    // pointer to freed memory.
    if (fDevice)
        fDevice->SetClient(nullptr);
    delete fClient;
}

bool Zel4AudioAPIMac::IsValid()
{
    return fDevice != nullptr;
}

bool Zel4AudioAPIMac::GetBankEnable(unsigned long bank, bool input)
{
    if (!fDevice)
        return false;
    OrvoException exc{};
    unsigned state = 0;
    // Banks 1 to 3 pass through and any other number becomes 0, so bank 7 reads the same state as
    // bank 0.
    const unsigned b = (bank >= 1 && bank <= 3) ? static_cast<unsigned>(bank) : 0;
    // The device call takes the opposite direction flag, true for output. If it writes nothing,
    // the preset 0 reads as disabled.
    fDevice->GetBankEnable(&exc, b, !input, &state);
    return state != 0;
}

void Zel4AudioAPIMac::SetBankEnables(unsigned long inputMask, unsigned long outputMask)
{
    if (!fDevice)
        return;
    OrvoException exc{};
    // Four input bits go in bits 0 to 3 and four output bits in bits 8 to 11: input 0x3 with
    // output 0x5 gives 0x503. Higher mask bits are dropped.
    const unsigned word = static_cast<unsigned>((inputMask & 0xF) | ((outputMask & 0xF) << 8));
    fDevice->SetBankEnable(&exc, 5, false, word);
}

unsigned long Zel4AudioAPIMac::GetPhonesAssign()
{
    if (!fDevice)
        return 0;
    OrvoException exc{};
    return fDevice->GetPhonesAssign(&exc);
}

void Zel4AudioAPIMac::SetPhonesAssign(unsigned long assignment)
{
    if (!fDevice)
        return;
    OrvoException exc{};
    fDevice->SetPhonesAssign(&exc, static_cast<unsigned>(assignment));
}

unsigned long Zel4AudioAPIMac::GetOption(OptionIndex index)
{
    if (!fDevice)
        return 0;
    OrvoException exc{};
    switch (index)
    {
    case kSampleRateConversion:
        return fDevice->GetCurrentSRCSetting(&exc);
    case kAdditionalAudioDelay:
        return fDevice->GetCurrentAddAudioDelaySetting(&exc);
    case kModelOption0:
    {
        OrvoNthOption option{0, 0};
        fDevice->GetNthOption(&exc, option);
        return option.fValue;
    }
    case kModelOption1:
    {
        OrvoNthOptionItemInfo first{};
        first.fOptionIndex = 1;
        first.fItemIndex = 0;
        // Without a first item the option counts as having the single value 0, which
        // GetOptionNthValue names itself.
        if (!fDevice->GetNthOptionItemInfo(&exc, first))
            return 0;
        OrvoNthOption option{1, 0};
        fDevice->GetNthOption(&exc, option);
        return option.fValue;
    }
    }
    return 0;
}

void Zel4AudioAPIMac::SetOption(OptionIndex index, unsigned long value)
{
    if (!fDevice)
        return;
    OrvoException exc{};
    switch (index)
    {
    case kSampleRateConversion:
        fDevice->SetSRC(&exc, static_cast<unsigned>(value));
        return;
    case kAdditionalAudioDelay:
        fDevice->SetAddAudioDelay(&exc, static_cast<unsigned>(value));
        return;
    case kModelOption0:
    case kModelOption1:
    {
        OrvoNthOption option{index == kModelOption0 ? 0u : 1u, static_cast<uint32_t>(value)};
        fDevice->SetNthOption(&exc, option);
        return;
    }
    }
}

// Callers can count n up from 0 until this returns false; name is then left unchanged.
bool Zel4AudioAPIMac::GetOptionNthValue(OptionIndex index, unsigned long n, UString& name)
{
    if (!fDevice)
        return false;
    OrvoException exc{};
    switch (index)
    {
    case kSampleRateConversion:
    case kAdditionalAudioDelay:
    {
        OrvoBankNthItemInfo info{};
        info.fIndex = static_cast<uint32_t>(n);
        const bool found = index == kSampleRateConversion ? fDevice->GetSRCInfo(&exc, info)
                                                          : fDevice->GetAddAudioDelayInfo(&exc, info);
        if (!found)
            return false;
        name = index == kSampleRateConversion ? MacRomanName(info.fName) : ByteName(info.fName);
        return true;
    }
    case kModelOption0:
    case kModelOption1:
    {
        OrvoNthOptionItemInfo info{};
        info.fOptionIndex = index == kModelOption0 ? 0 : 1;
        info.fItemIndex = static_cast<uint32_t>(n);
        if (fDevice->GetNthOptionItemInfo(&exc, info))
        {
            name = ByteName(info.fName);
            return true;
        }
        // Stands in for a missing item 0 only, so a list the device leaves empty still has one
        // entry, matching the 0 from GetOption.
        if (index == kModelOption1 && n == 0)
        {
            name = UString("System Clock", UString::kUTF8Encoding);
            return true;
        }
        return false;
    }
    }
    return false;
}
