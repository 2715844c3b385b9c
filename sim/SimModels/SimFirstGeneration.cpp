/*
 * Models how the first-generation interfaces answer configuration writes, test-set clock inputs
 * and a started stream. A shared base keeps the state under fState and leaves the bit layouts to
 * two subclasses, which decode the configuration word into rate, clock source, mute and
 * pass-through. A write or a changed input updates that state first, then the readable registers,
 * and last queues an update that brings the running input stream into line. Methods ending in
 * Locked expect fState to be held already, while the public getters take it themselves, so code
 * holding the lock must call the Locked forms.
 */
#include "SimModels/SimFirstGeneration.h"

#include "SimModels/SimBoxInterface.h"

namespace
{
constexpr uint32_t kSingleRateLimit = 56000; // above it a signal counts as double rate

// Gives only 1 or 2: 48000 yields 1, 88200 and 96000 yield 2. The limit lies between the two
// groups, so an external clock somewhat off its nominal rate still lands in the right one.
uint32_t MultiplierOf(uint32_t rate)
{
    return rate > kSingleRateLimit ? 2 : 1;
}
} // namespace

// ---- SimFirstGenerationBehaviour ----

void SimFirstGenerationBehaviour::SetClockInput(SimClockInput input, uint32_t rateHz)
{
    // kCount doubles as "no input" and is one past the end of fInputs, so it must not be used as
    // an index.
    if (input >= SimClockInput::kCount)
        return;
    // A rate of 0 means no signal. Both parts are refreshed because an input can change the
    // effective rate, and the ADAT sync input also decides whether the sample address is known.
    ChangeState([&] { fInputs[size_t(input)] = rateHz; }, kStreamRate | kStreamAddress);
}

uint32_t SimFirstGenerationBehaviour::ClockInput(SimClockInput input) const
{
    std::lock_guard<std::mutex> lock(fState);
    return input < SimClockInput::kCount ? fInputs[size_t(input)] : 0;
}

void SimFirstGenerationBehaviour::SetHardwareVersion(uint8_t version)
{
    ChangeState([&] { fHardwareVersion = version; }, kStreamVersion);
}

// The one path for changes that come from outside the register handlers. With an interface
// attached, the register access is entered first and fState second, the same order as in
// OnRegisterWrite; taking them the other way round could deadlock.
void SimFirstGenerationBehaviour::ChangeState(const std::function<void()>& change, uint32_t parts)
{
    SimBoxInterface* iface = Interface();
    // Without an interface there are no registers or stream to update, so only the state changes;
    // PowerOn or StreamStarted can pass it on later.
    if (!iface)
    {
        std::lock_guard<std::mutex> lock(fState);
        change();
        return;
    }
    iface->WithRegisters(
        [&](SimRegisterAccess& regs)
        {
            {
                std::lock_guard<std::mutex> lock(fState);
                change();
                UpdateRegistersLocked(regs);
            }
            // Done after fState is released, since the queued update takes the same non-recursive
            // mutex. With parts at 0 only the registers are refreshed and the stream is left
            // alone.
            if (parts)
                FollowLater(regs, parts);
        });
}

uint8_t SimFirstGenerationBehaviour::HardwareVersion() const
{
    std::lock_guard<std::mutex> lock(fState);
    return fHardwareVersion;
}

uint32_t SimFirstGenerationBehaviour::ConfigWord() const
{
    std::lock_guard<std::mutex> lock(fState);
    return fConfig;
}

bool SimFirstGenerationBehaviour::ConfigWritten() const
{
    std::lock_guard<std::mutex> lock(fState);
    return fConfigWritten;
}

uint32_t SimFirstGenerationBehaviour::ConfiguredRate() const
{
    std::lock_guard<std::mutex> lock(fState);
    return RateFromBitsLocked();
}

uint32_t SimFirstGenerationBehaviour::RateMultiplier() const
{
    std::lock_guard<std::mutex> lock(fState);
    return MultiplierOf(RateFromBitsLocked());
}

uint32_t SimFirstGenerationBehaviour::ClockCode() const
{
    std::lock_guard<std::mutex> lock(fState);
    return ClockCodeLocked();
}

SimClockInput SimFirstGenerationBehaviour::SelectedInput() const
{
    std::lock_guard<std::mutex> lock(fState);
    return InputOfCodeLocked(ClockCodeLocked());
}

uint32_t SimFirstGenerationBehaviour::EffectiveRate() const
{
    std::lock_guard<std::mutex> lock(fState);
    return EffectiveRateLocked();
}

bool SimFirstGenerationBehaviour::Muted() const
{
    std::lock_guard<std::mutex> lock(fState);
    return MutedLocked();
}

SimPassThru SimFirstGenerationBehaviour::PassThru() const
{
    std::lock_guard<std::mutex> lock(fState);
    return PassThruLocked();
}

// The TosLink setting wins and gives 2. Otherwise bit 7 of the extended word decides, with
// inverted sense: set gives 0, clear gives 1, so an extended word of 0 reads as mode 1.
uint32_t SimFirstGenerationBehaviour::OpticalInputMode() const
{
    std::lock_guard<std::mutex> lock(fState);
    if (TosLinkBitsLocked(true))
        return 2;
    return (fExtended & 0x80) ? 0 : 1;
}

uint32_t SimFirstGenerationBehaviour::OpticalOutputMode() const
{
    std::lock_guard<std::mutex> lock(fState);
    if (TosLinkBitsLocked(false))
        return 2;
    return (fExtended & 0x40) ? 0 : 1;
}

// The rate the stream really runs at. A selected input with a signal overrides the configured
// rate; with no input selected, time code, or a silent input, the configured rate applies.
// Example: 48000 configured and a digital input at 44100 gives 44100, and setting that input to 0
// gives 48000 again.
uint32_t SimFirstGenerationBehaviour::EffectiveRateLocked() const
{
    const SimClockInput input = InputOfCodeLocked(ClockCodeLocked());
    if (input == SimClockInput::kCount || input == SimClockInput::kTimeCode)
        return RateFromBitsLocked();
    const uint32_t rate = fInputs[size_t(input)];
    return rate ? rate : RateFromBitsLocked();
}

bool SimFirstGenerationBehaviour::OnRegisterWrite(SimRegisterAccess& regs, uint32_t address, uint32_t value)
{
    // The extended word only feeds the optical mode getters, so it is stored without touching the
    // registers or the stream.
    if (address == 0xf0000b10)
    {
        std::lock_guard<std::mutex> lock(fState);
        fExtended = value;
        return false;
    }
    if (address != fConfigRegister)
        return false;
    {
        std::lock_guard<std::mutex> lock(fState);
        fConfig = ConfigBitsOf(address, value);
        fConfigWritten = true;
        UpdateRegistersLocked(regs);
    }
    // Only the rate can follow from a configuration write; whether the sample address is known
    // depends on the ADAT sync input alone.
    FollowLater(regs, kStreamRate);
    return false; // the register echoes what was written
}

void SimFirstGenerationBehaviour::DescribeStreams(SimRegisterAccess&, SimStreamSetup& setup)
{
    std::lock_guard<std::mutex> lock(fState);
    setup.sampleRate = EffectiveRateLocked();
    // The packet size follows the configured rate, not the effective one, so an external clock
    // does not change it: 96000 configured gives 16 frames per packet even when the selected input
    // runs at 48000.
    setup.framesPerPacket = 8 * MultiplierOf(RateFromBitsLocked());
}

void SimFirstGenerationBehaviour::StreamStarted(SimStreamControls& model)
{
    UpdateStream(model, kStreamAll);
}

// Copies the values under the lock and calls the model after releasing it, so no stream call runs
// while fState is held.
void SimFirstGenerationBehaviour::UpdateStream(SimStreamControls& model, uint32_t parts)
{
    uint32_t rate;
    bool addressKnown;
    {
        std::lock_guard<std::mutex> lock(fState);
        rate = EffectiveRateLocked();
        addressKnown = fInputs[size_t(SimClockInput::kADATSync)] != 0;
    }
    if (parts & kStreamRate)
        model.SetSampleRate(rate);
    if (parts & kStreamAddress)
        model.SetSampleAddressKnown(addressKnown);
}

void SimFirstGenerationBehaviour::FollowLater(SimRegisterAccess& regs, uint32_t parts)
{
    SimBoxInterface* iface = Interface();
    if (!iface)
        return;
    // The update reads the state when it runs, not when it is queued, so several changes in a row
    // all end at the latest values. The lambda holds this and the interface as plain pointers, so
    // both must outlive it; the stream is looked up at that time and may be absent.
    regs.Later(
        [this, iface, parts]
        {
            if (std::shared_ptr<SimStreamControls> model = iface->InputStream())
                UpdateStream(*model, parts);
        });
}

// ---- Karvo ----

namespace
{
constexpr uint32_t kKarvoRate48 = 0x4;
// The clock code is not contiguous: it is bits 0-1 plus bit 5, which is why the optical input has
// code 0x21 rather than 4.
constexpr uint32_t kKarvoClockMask = 0x23;
constexpr uint32_t kKarvoUnmuted = 0x80;
constexpr uint32_t kKarvoPassThruOff = 0x40;
constexpr uint32_t kKarvoTosLinkIn = 0x8000;
constexpr uint32_t kKarvoTosLinkOut = 0x4000;
} // namespace

SimKarvoBehaviour::SimKarvoBehaviour() : SimFirstGenerationBehaviour(0xf0000b00) {}

uint32_t SimKarvoBehaviour::ConfigBitsOf(uint32_t, uint32_t value) const
{
    // The isochronous control word carries the configuration in its low 16 bits.
    return value & 0xFFFF;
}

uint32_t SimKarvoBehaviour::RateFromBitsLocked() const
{
    return (fConfig & kKarvoRate48) ? 48000 : 44100;
}

uint32_t SimKarvoBehaviour::ClockCodeLocked() const
{
    return fConfig & kKarvoClockMask;
}

SimClockInput SimKarvoBehaviour::InputOfCodeLocked(uint32_t code) const
{
    switch (code)
    {
    case 2:
        return SimClockInput::kDigital;
    case 1:
        return SimClockInput::kADATSync;
    case 0x21:
        return SimClockInput::kADATOptical;
    case 3:
        return SimClockInput::kTimeCode;
    // Code 0 and unassigned combinations such as 0x22 select no input, which makes the rate fall
    // back to the configured one.
    default:
        return SimClockInput::kCount;
    }
}

bool SimKarvoBehaviour::MutedLocked() const
{
    return !(fConfig & kKarvoUnmuted);
}

SimPassThru SimKarvoBehaviour::PassThruLocked() const
{
    SimPassThru p;
    // The bit switches pass-through off, so a clear bit means on. The channels are three bits
    // each: a word of 0x1A00 gives left 2 and right 3. When off, the fields are not decoded.
    p.on = !(fConfig & kKarvoPassThruOff);
    if (p.on)
    {
        p.left = (fConfig >> 8) & 7;
        p.right = (fConfig >> 11) & 7;
    }
    return p;
}

uint32_t SimKarvoBehaviour::TosLinkBitsLocked(bool input) const
{
    return fConfig & (input ? kKarvoTosLinkIn : kKarvoTosLinkOut);
}

void SimKarvoBehaviour::DescribeStreams(SimRegisterAccess& regs, SimStreamSetup& setup)
{
    SimFirstGenerationBehaviour::DescribeStreams(regs, setup);
    setup.inputStatusChannels = 2;
}

void SimKarvoBehaviour::UpdateStream(SimStreamControls& model, uint32_t parts)
{
    // The base call must come before the lock below, because it takes fState itself.
    SimFirstGenerationBehaviour::UpdateStream(model, parts);
    uint8_t version;
    bool held;
    {
        std::lock_guard<std::mutex> lock(fState);
        version = fHardwareVersion;
        held = fOverflowHeld;
    }
    if (parts & kStreamVersion)
        model.SetHardwareVersion(uint8_t(version & 0x1F));
    if (parts & kStreamOverflow)
        model.SetOverflow(held);
}

// A single event that is not remembered: without a running stream it is lost and the result is
// false.
bool SimKarvoBehaviour::SignalInputOverflow()
{
    SimBoxInterface* iface = Interface();
    std::shared_ptr<SimStreamControls> model = iface ? iface->InputStream() : nullptr;
    if (!model)
        return false;
    model->SignalOverflow();
    return true;
}

// Unlike SignalInputOverflow this is kept, so a false result means only that no stream was there
// to take it; a later stream update that includes kStreamOverflow applies the held value.
bool SimKarvoBehaviour::SetInputOverflowHeld(bool on)
{
    {
        std::lock_guard<std::mutex> lock(fState);
        fOverflowHeld = on;
    }
    SimBoxInterface* iface = Interface();
    std::shared_ptr<SimStreamControls> model = iface ? iface->InputStream() : nullptr;
    if (!model)
        return false;
    model->SetOverflow(on);
    return true;
}

// ---- Brisko ----

namespace
{
constexpr uint32_t kRegPLLState = 0xf0000b18;
constexpr uint32_t kRegTaskBits = 0xf0000b1c;
constexpr uint32_t kRegOptionWord1 = 0xf0000b24;
constexpr uint32_t kRegHardwareVersion = 0xf0000b28;
constexpr uint32_t kBriskoRateMask = 0x18;
constexpr uint32_t kBriskoClockMask = 0x7;
constexpr uint32_t kBriskoUnmuted = 0x20000000;
constexpr uint32_t kBriskoAlternateMute = 0x1000000;
constexpr uint32_t kBriskoPassThruOn = 0x4000;
constexpr uint32_t kBriskoHighBank = 0x100000;
constexpr uint32_t kTaskClipAcknowledge = 1;
constexpr uint32_t kTaskLoadOptionWord1 = 4;
// PLL values the interface reports (see the header).
constexpr uint32_t kWordPLLNone = 0xFF;
constexpr uint32_t kWordPLLSingle = 160;
constexpr uint32_t kWordPLLDouble = 64;
constexpr uint32_t kAESPLLNone = 0;
constexpr uint32_t kAESPLLSingle = 200;
constexpr uint32_t kAESPLLDouble = 100;
} // namespace

SimBriskoBehaviour::SimBriskoBehaviour() : SimFirstGenerationBehaviour(0xf0000b14) {}

// Fills the PLL register before the first clock or configuration change, so that a driver reading
// it early finds the state of the inputs.
void SimBriskoBehaviour::PowerOn(SimRegisterAccess& regs)
{
    std::lock_guard<std::mutex> lock(fState);
    UpdateRegistersLocked(regs);
}

uint32_t SimBriskoBehaviour::RateFromBitsLocked() const
{
    static const uint32_t kRates[4] = {44100, 48000, 88200, 96000};
    // The mask leaves two bits, so the index stays within 0-3: 0x10 gives index 2, 88200.
    return kRates[(fConfig & kBriskoRateMask) >> 3];
}

uint32_t SimBriskoBehaviour::ClockCodeLocked() const
{
    return fConfig & kBriskoClockMask;
}

SimClockInput SimBriskoBehaviour::InputOfCodeLocked(uint32_t code) const
{
    switch (code)
    {
    case 2:
        return SimClockInput::kDigital;
    case 4:
        return SimClockInput::kWordClock;
    case 5:
        return SimClockInput::kADATSync;
    case 1:
        return SimClockInput::kADATOptical;
    case 3:
        return SimClockInput::kTimeCode;
    default:
        return SimClockInput::kCount;
    }
}

bool SimBriskoBehaviour::MutedLocked() const
{
    // Sound passes only with bit 29 set and bit 24 clear; either one alone in the wrong state
    // mutes.
    return (fConfig & (kBriskoUnmuted | kBriskoAlternateMute)) != kBriskoUnmuted;
}

SimPassThru SimBriskoBehaviour::PassThruLocked() const
{
    SimPassThru p;
    p.on = (fConfig & kBriskoPassThruOn) != 0;
    if (p.on)
    {
        // Three bits reach channels 0-7 only, so one shared bank bit moves both sides up by 8: a
        // word of 0x105A00 gives left 10 and right 11. The two sides cannot be in different banks.
        const uint32_t bank = (fConfig & kBriskoHighBank) ? 8 : 0;
        p.left = ((fConfig >> 8) & 7) + bank;
        p.right = ((fConfig >> 11) & 7) + bank;
    }
    return p;
}

// Digital and word clock inputs go through the PLL; the other sources use the base rule.
uint32_t SimBriskoBehaviour::EffectiveRateLocked() const
{
    const SimClockInput input = InputOfCodeLocked(ClockCodeLocked());
    if (input == SimClockInput::kDigital || input == SimClockInput::kWordClock)
    {
        const uint32_t rate = fInputs[size_t(input)];
        if (!rate)
            return RateFromBitsLocked();
        // The PLL follows the input, divided when asked, times the configured multiplier.
        const uint32_t divided = (fConfig & kDivideBy2) ? rate / 2 : rate;
        // With 96000 configured, a 48000 input gives 48000 * 2 = 96000. A 96000 input with the
        // divide bit set gives the same, 96000 / 2 * 2.
        return divided * MultiplierOf(RateFromBitsLocked());
    }
    return SimFirstGenerationBehaviour::EffectiveRateLocked();
}

// Reports both inputs whichever one is selected, so a driver can look for a signal before
// switching to it. Example: version 2, word clock at 48000 and no digital signal gives 0x0200A000,
// where A0 is 160 and the low byte 0 is the digital "none".
uint32_t SimBriskoBehaviour::PLLRegisterLocked() const
{
    uint32_t word = kWordPLLNone, aes = kAESPLLNone;
    if (uint32_t w = fInputs[size_t(SimClockInput::kWordClock)])
        word = MultiplierOf(w) == 2 ? kWordPLLDouble : kWordPLLSingle;
    if (uint32_t a = fInputs[size_t(SimClockInput::kDigital)])
        aes = MultiplierOf(a) == 2 ? kAESPLLDouble : kAESPLLSingle;
    // Overrides come last so that they replace the value derived from the input; -1 means no
    // override. They change only the reported value, not the effective rate.
    if (fWordPLLOverride >= 0)
        word = uint32_t(fWordPLLOverride) & 0xFF;
    if (fAESPLLOverride >= 0)
        aes = uint32_t(fAESPLLOverride) & 0xFF;
    return uint32_t(fHardwareVersion & 0xF) << 24 | word << 8 | aes;
}

void SimBriskoBehaviour::UpdateRegistersLocked(SimRegisterAccess& regs)
{
    regs.Put(kRegPLLState, PLLRegisterLocked());
}

uint32_t SimBriskoBehaviour::PLLRegister() const
{
    std::lock_guard<std::mutex> lock(fState);
    return PLLRegisterLocked();
}

bool SimBriskoBehaviour::DividePLLBy2() const
{
    std::lock_guard<std::mutex> lock(fState);
    return (fConfig & kDivideBy2) != 0;
}

uint32_t SimBriskoBehaviour::DigitalMode() const
{
    std::lock_guard<std::mutex> lock(fState);
    return (fConfig >> 5) & 7;
}

uint32_t SimBriskoBehaviour::OptionWord1() const
{
    std::lock_guard<std::mutex> lock(fState);
    return fOptionWord1;
}

uint32_t SimBriskoBehaviour::OptionWord1Loads() const
{
    std::lock_guard<std::mutex> lock(fState);
    return fOptionWord1Loads;
}

bool SimBriskoBehaviour::InitFinished() const
{
    std::lock_guard<std::mutex> lock(fState);
    return fInitFinished;
}

uint8_t SimBriskoBehaviour::LatchedClip() const
{
    std::lock_guard<std::mutex> lock(fState);
    return fClip;
}

uint32_t SimBriskoBehaviour::ClipClears() const
{
    std::lock_guard<std::mutex> lock(fState);
    return fClipClears;
}

uint8_t SimBriskoBehaviour::StatusBits() const
{
    std::lock_guard<std::mutex> lock(fState);
    return fClip;
}

void SimBriskoBehaviour::SendStatusLater(SimRegisterAccess& regs, uint8_t status)
{
    SimBoxInterface* iface = Interface();
    if (iface)
        regs.Later([iface, status] { iface->SendStatusByte(status); });
}

// Adds to the clips already latched; they stay until the driver writes one of the clearing task
// bits. The status byte goes out after the register access has ended, and its result tells whether
// it was sent.
bool SimBriskoBehaviour::Clip(uint8_t bits)
{
    SimBoxInterface* iface = Interface();
    if (!iface)
        return false;
    iface->WithRegisters(
        [&](SimRegisterAccess&)
        {
            std::lock_guard<std::mutex> lock(fState);
            fClip = uint8_t(fClip | (bits & kClipBits));
        });
    return iface->SendStatusByte(0);
}

void SimBriskoBehaviour::SetClockInput(SimClockInput input, uint32_t rateHz)
{
    // Compared before the base call, which stores the new rate and would make the two always
    // equal. Setting the same rate again sends no status.
    const bool wordChanged = input == SimClockInput::kWordClock && ClockInput(input) != rateHz;
    SimFirstGenerationBehaviour::SetClockInput(input, rateHz);
    if (wordChanged && Interface())
        Interface()->SendStatusByte(kWordClockBit);
}

void SimBriskoBehaviour::OverrideWordClockPLL(int value)
{
    // All negative values become -1. The 0 means the stream is not updated, as only the PLL
    // register changes.
    if (Interface())
        ChangeState([&] { fWordPLLOverride = value < 0 ? -1 : value; }, 0);
}

void SimBriskoBehaviour::OverrideAESPLL(int value)
{
    if (Interface())
        ChangeState([&] { fAESPLLOverride = value < 0 ? -1 : value; }, 0);
}

bool SimBriskoBehaviour::OnRegisterWrite(SimRegisterAccess& regs, uint32_t address, uint32_t value)
{
    switch (address)
    {
    case kRegPLLState:
        return true; // read-only: the write is only logged
    case kRegHardwareVersion:
    {
        std::lock_guard<std::mutex> lock(fState);
        // Only a write of 1 sets the flag, and other values do not take it back.
        if (value == 1)
            fInitFinished = true;
        return true; // the register keeps its value
    }
    case kRegTaskBits:
    {
        bool clear = false;
        {
            std::lock_guard<std::mutex> lock(fState);
            // The option word takes effect here, not when its register is written: this bit copies
            // whatever the register holds at the moment.
            if (value & kTaskLoadOptionWord1)
            {
                fOptionWord1 = regs.Get(kRegOptionWord1);
                ++fOptionWord1Loads;
            }
            // Loading the option word also clears the clips. A value of 5 has both bits set and
            // still counts as one load and one clear.
            if (value & (kTaskClipAcknowledge | kTaskLoadOptionWord1))
            {
                fClip = 0;
                ++fClipClears;
                clear = true;
            }
        }
        // A fresh status byte tells the driver that the clip report is gone.
        if (clear)
            SendStatusLater(regs, 0);
        return false;
    }
    default:
        return SimFirstGenerationBehaviour::OnRegisterWrite(regs, address, value);
    }
}
