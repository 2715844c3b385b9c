/*
 * Turns the driver's register writes into mixer settings, stream layouts and messages back to the
 * host. A write either stores a merged word or updates the mixer, and the replies are queued with
 * Later so that they follow the write. DescribeStreams derives the channel counts, the channel map
 * and the mixer layout from the same three values, so they agree. Mixer bytes, whether reports or
 * meter rounds, pass through Send under the outbox lock, while fLock guards the clock lock flag
 * and the pending report masks and is released before the interface is called.
 */
#include "SimModels/SimZelModel.h"

#include "SimModels/SimBoxInterface.h"
#include "clock/MachineClock.h"

namespace
{

// The bank word that replaces the written one at quad rate, with inputs in bits 0-3 and outputs in
// bits 8-11. Setting 6 gives 0x901: input bank 0, output banks 0 and 3. A setting of 14 or more
// falls back to one bank each way.
uint32_t QuadBanks(uint32_t converter)
{
    static const uint32_t kByConverter[14] = {0x101, 0x109, 0x109, 0x103, 0x105, 0x105, 0x901,
                                              0x901, 0x301, 0x301, 0x301, 0x501, 0x501, 0x501};
    return converter < 14 ? kByConverter[converter] : 0x101;
}

uint32_t Count(uint32_t bits)
{
    uint32_t n = 0;
    // Each pass clears the lowest set bit, so 0x9 goes to 0x8 and then 0, and counts 2.
    for (; bits; bits &= bits - 1)
        n++;
    return n;
}
} // namespace

SimZelModel::~SimZelModel()
{
    // Taking the lock waits for a message being sent to finish. Meter rounds still queued hold the
    // outbox themselves and find a null interface afterwards.
    std::lock_guard<std::mutex> lk(fOutbox->lock);
    fOutbox->iface = nullptr;
}

void SimZelModel::Attach(SimBoxInterface& iface)
{
    SimBoxBehaviour::Attach(iface);
    std::lock_guard<std::mutex> lk(fOutbox->lock);
    fOutbox->iface = &iface;
}

void SimZelModel::PowerOn(SimRegisterAccess& regs)
{
    regs.Put(kConfig, kPowerOnConfig);
    regs.Put(kBanks, kPowerOnBanks);
    regs.Put(kOpticalPhones, 0x00001001); // phones source 1, S/MUX capable
    regs.Put(kConverter, 0);
    regs.Put(kAudioDelay, 0);
    regs.Put(kVideoMode, 0);
    regs.Put(kTalkback, 0x40400000);
    regs.Put(kMeterMode, 0);
    // Bus b plays on pair b (the layout gives code b pair b).
    fMixer.Change(
        [](SimRegisterMixerControls& c)
        {
            // Without this the output codes would stay at whatever the mixer's controls start
            // with, as no register write handled here sets a bus's output.
            for (uint32_t b = 0; b < kMixerBuses; ++b)
                c.bus[b].output = uint8_t(b);
        });
}

// Returns true where it has stored the word itself, merged with bits the driver may not change,
// and false where it has put nothing into the register.
bool SimZelModel::OnRegisterWrite(SimRegisterAccess& regs, uint32_t address, uint32_t value)
{
    switch (address)
    {
    case kStatusAddressLow:
        // The interface reports its clock state as soon as it knows where to.
        regs.Later([this] { SendStatus(0); });
        return false;
    case kConfig:
        // A new configuration: the clock state again once it has settled.
        regs.Later([this] { SendStatus(0); });
        // The mode bit is the interface's.
        regs.Put(address, (value & ~kAudioOnly) | (regs.Get(address) & kAudioOnly));
        return true;
    case kOpticalPhones:
        // Writing 0x00C0301F over 0x00001000 stores 0x00C0101F: the driver's bits 12-13 are
        // dropped and the old ones kept.
        regs.Put(address, (value & 0x00C0001F) | (regs.Get(address) & 0x3000));
        return true;
    case kAudioDelay:
        regs.Put(address, (value & 0x8F000000) | (regs.Get(address) & 0xFFFF));
        return true;
    case kBanks:
        regs.Put(address, value & 0xF0F);
        return true;
    default:
        break;
    }
    // Bits 8-11 of an input register's address are the bus and the low byte is four times the
    // input, so 0xf0004304 is bus 3, input 1. Low bytes from 0x80 up are past input 31 and are
    // left out.
    const bool input = (address & 0xFFFFF000) == kInputRegisters && (address & 0xFF) < 4 * kMixerInputs;
    const bool bus = address >= kBusRegisters && address < kBusRegisters + 4 * kMixerBuses;
    if (input || bus)
    {
        MixerRegisterWritten(address, value);
        {
            // The masks gather the buses written since the last report. When several writes come
            // before the queued reports run, the first report takes them together and the later
            // ones find both masks empty and send nothing.
            std::lock_guard<std::mutex> lk(fLock);
            if (input)
                fReportInputs |= 1u << ((address >> 8) & 0xF);
            else
                fReportBuses |= 1u << ((address - kBusRegisters) / 4);
        }
        // The mixer reports the new values in its byte stream once the write is done.
        regs.Later([this] { ReportMixer(); });
    }
    return false;
}

// Each bus in inputBuses takes 3 * (2 + 64) = 198 bytes and each in buses takes 6, so a report of
// all 16 buses both ways is 3264 bytes. Without an interface there are no registers to read and
// the result is empty.
std::vector<uint8_t> SimZelModel::MixerReport(uint32_t inputBuses, uint32_t buses) const
{
    std::vector<uint8_t> out;
    if (!Interface())
        return out;
    for (uint32_t b = 0; b < kMixerBuses; b++)
    {
        if (inputBuses & (1u << b))
        {
            // Volumes, pans, then mute/solo with the stereo flag (bit 4), each from input 0.
            for (uint8_t command : {2, 3, 4})
            {
                // The bus is selected again before each of the three passes because a pass leaves
                // the reader's input position past the last input.
                out.insert(out.end(), {1, uint8_t(b)});
                for (uint32_t i = 0; i < kMixerInputs; i++)
                {
                    const uint32_t r = Interface()->Register(kInputRegisters | b << 8 | i * 4);
                    // For the flags, bits 16-17 move to bits 0-1 and bit 20 to bit 4: a register
                    // of 0x00130000 gives 0x13.
                    const uint8_t v = command == 2   ? uint8_t(r)
                                      : command == 3 ? uint8_t(r >> 8)
                                                     : uint8_t(((r >> 16) & 3) | ((r >> 20) & 1) << 4);
                    out.insert(out.end(), {command, v});
                }
            }
        }
        if (buses & (1u << b))
        {
            const uint32_t r = Interface()->Register(kBusRegisters + 4 * b);
            out.insert(out.end(), {1, uint8_t(b), 5, uint8_t(r), 6, uint8_t(r & 0x8000 ? 0x80 : 0)});
        }
    }
    return out;
}

void SimZelModel::ReportMixer()
{
    uint32_t inputs, buses;
    {
        // Takes and clears the masks in one step, so a bus written after this point is kept for
        // the next report. The lock is dropped before the registers are read and the bytes are
        // sent.
        std::lock_guard<std::mutex> lk(fLock);
        inputs = fReportInputs;
        buses = fReportBuses;
        fReportInputs = fReportBuses = 0;
    }
    if (inputs || buses)
        SendMixerStream(MixerReport(inputs, buses));
}

// Bank word 0xF0F at rate code 1 gives 2 + 8 * 4 = 34 channels. At rate code 4 with converter
// setting 6 the word becomes 0x901, which gives 10 inputs here and 18 outputs in OutputChannels.
uint32_t SimZelModel::InputChannels(uint32_t rateCode, uint32_t banks, uint32_t converter)
{
    if (rateCode >= 4)
        banks = QuadBanks(converter);
    return 2 + 8 * Count(banks & 0xF);
}

uint32_t SimZelModel::OutputChannels(uint32_t rateCode, uint32_t banks, uint32_t converter)
{
    if (rateCode >= 4)
        banks = QuadBanks(converter);
    return 2 + 8 * Count(banks & 0xF00);
}

void SimZelModel::DescribeStreams(SimRegisterAccess& regs, SimStreamSetup& setup)
{
    // Codes 6 and 7 are turned into 1 before anything is looked up. Left as they are, they would
    // count as quad rate in the bank choice below.
    uint32_t code = (regs.Get(kConfig) >> 4) & 7;
    if (code > 5)
        code = 1;
    setup.sampleRate = SimRateOfCode(code);
    setup.framesPerPacket = 8 * SimRateMultiplier(code);
    setup.inputStatusChannels = 2;
    setup.outputStatusChannels = 2;
    setup.inputChannels = InputChannels(code, regs.Get(kBanks), regs.Get(kConverter));
    setup.outputChannels = OutputChannels(code, regs.Get(kBanks), regs.Get(kConverter));
    setup.channels = ChannelMap(code, regs.Get(kBanks), regs.Get(kConverter));
    // The mixer gets its layout from the same code, banks and converter as the stream setup, so
    // its offsets match the frames the setup describes.
    fMixer.SetLayout(MixerLayout(code, regs.Get(kBanks), regs.Get(kConverter)));
}

bool SimZelModel::SendMixerStream(const std::vector<uint8_t>& bytes, const std::vector<size_t>& cuts)
{
    return Send(*fOutbox, bytes, cuts);
}

// Static, and given the outbox rather than the model, so that a queued meter round can call it
// after the model is gone. Returns false at the first block that fails; blocks before it have
// already been delivered.
bool SimZelModel::Send(Outbox& outbox, const std::vector<uint8_t>& bytes, const std::vector<size_t>& cuts)
{
    // A message goes out whole: a meter round between the blocks of a report would move the
    // reader's bus and input under it.
    std::lock_guard<std::mutex> lk(outbox.lock);
    if (!outbox.iface)
        return false;
    size_t at = 0;
    std::vector<size_t> ends = cuts;
    // The end of the bytes serves as the last cut. With 600 bytes and a cut at 100 the blocks are
    // 0-100, 100-356 and 356-600.
    ends.push_back(bytes.size());
    for (size_t end : ends)
    {
        // Skips cuts that are repeated, out of order or past the end, and the closing cut when
        // nothing is left, so no empty block is sent.
        if (end <= at || end > bytes.size())
            continue;
        // The host's data space takes at most 256 bytes a write.
        for (size_t from = at; from < end; from += 256)
        {
            const size_t to = std::min(end, from + 256);
            if (!outbox.iface->SendDataBlock(std::vector<uint8_t>(bytes.begin() + from, bytes.begin() + to)))
                return false;
        }
        at = end;
    }
    return true;
}

bool SimZelModel::SwitchVideoMode(bool audioOnly, uint32_t videoModeWord)
{
    if (!Interface())
        return false;
    // Both words change in one register access, and the status goes out after it, so a host that
    // reads them on the status finds the new mode.
    Interface()->WithRegisters(
        [&](SimRegisterAccess& regs)
        {
            const uint32_t config = regs.Get(kConfig);
            regs.Put(kConfig, audioOnly ? config | kAudioOnly : config & ~kAudioOnly);
            regs.Put(kVideoMode, videoModeWord);
        });
    return SendStatus(0x1);
}

void SimZelModel::SetAudioDelaySamples(uint32_t samples)
{
    if (!Interface())
        return;
    Interface()->WithRegisters(
        [&](SimRegisterAccess& regs)
        { regs.Put(kAudioDelay, (regs.Get(kAudioDelay) & ~0xFFFFu) | (samples & 0xFFFF)); });
}

bool SimZelModel::SendStatus(uint32_t bits)
{
    bool locked;
    {
        std::lock_guard<std::mutex> lk(fLock);
        locked = fLocked;
    }
    // Bit 1 always comes from fLocked and bit 31 is always cleared, whatever the caller passes:
    // SendStatus(0x1) while locked sends 0x3.
    return Interface() && Interface()->SendStatusQuadlet((bits & 0x7FFFFFFD) | (locked ? 0x2 : 0));
}

bool SimZelModel::SetLocked(bool locked)
{
    {
        // The block ends before SendStatus, which takes the same non-recursive mutex.
        std::lock_guard<std::mutex> lk(fLock);
        fLocked = locked;
    }
    return SendStatus(0);
}

// ---- the mixer

namespace
{
constexpr uint32_t kBankChannels = 8;
constexpr uint32_t kBanksPerDirection = 4;
constexpr uint32_t kFirstBankSlot = 4; // after the two status channels and two more

// The slot of each bank's first channel in a direction's frames (bank bits from bit `shift`),
// -1 for a bank that is off.
void ZelBankSlots(uint32_t banks, uint32_t shift, int32_t slots[kBanksPerDirection])
{
    // Banks that are off take no slots, so later banks move down: bank bits 0x5 give slots 4, -1,
    // 12, -1.
    uint32_t next = kFirstBankSlot;
    for (uint32_t b = 0; b < kBanksPerDirection; ++b)
    {
        slots[b] = banks >> (shift + b) & 1 ? int32_t(next) : -1;
        next += slots[b] >= 0 ? kBankChannels : 0;
    }
}

uint32_t BanksOf(uint32_t rateCode, uint32_t banks, uint32_t converter)
{
    return rateCode >= 4 ? QuadBanks(converter) : banks;
}
} // namespace

SimChannelMap SimZelModel::ChannelMap(uint32_t rateCode, uint32_t banks, uint32_t converter)
{
    banks = BanksOf(rateCode, banks, converter);
    SimChannelMap map;
    int32_t in[kBanksPerDirection], out[kBanksPerDirection];
    ZelBankSlots(banks, 0, in);
    ZelBankSlots(banks, 8, out);
    // Slots are packed but stream numbers are fixed to the bank: with input banks 0 and 2 on, bank
    // 2 starts at slot 12 yet keeps the numbers 17-24.
    for (uint32_t b = 0; b < kBanksPerDirection; ++b)
    {
        if (out[b] >= 0)
            SimChannelMap::Add(map.output, uint32_t(out[b]), kBankChannels, 1 + kBankChannels * b);
        if (in[b] >= 0)
            SimChannelMap::Add(map.input, uint32_t(in[b]), kBankChannels, 1 + kBankChannels * b);
    }
    return map;
}

SimRegisterMixerLayout SimZelModel::MixerLayout(uint32_t rateCode, uint32_t banks, uint32_t converter)
{
    banks = BanksOf(rateCode, banks, converter);
    SimRegisterMixerLayout l;
    l.sampleRate = SimRateOfCode(rateCode > 5 ? 1 : rateCode);
    l.inputs = kMixerInputs;
    l.outputs = kMixerInputs;
    l.buses = kMixerBuses;
    int32_t in[kBanksPerDirection], out[kBanksPerDirection];
    ZelBankSlots(banks, 0, in);
    ZelBankSlots(banks, 8, out);
    for (uint32_t c = 0; c < kMixerInputs; ++c)
    {
        // An offset is three times the slot number. With every bank on, channel 10 is the third of
        // bank 1, in slot 12 + 2 = 14, at offset 42; a channel of a bank that is off gets -1.
        const uint32_t bank = c / kBankChannels, k = c % kBankChannels;
        l.inputAt[c] = in[bank] >= 0 ? int32_t(3 * (uint32_t(in[bank]) + k)) : -1;
        l.outputAt[c] = out[bank] >= 0 ? int32_t(3 * (uint32_t(out[bank]) + k)) : -1;
        l.cableTo[c] = int32_t(c);
    }
    // Bus b plays on pair b: its output code is its number.
    for (uint32_t b = 0; b < kMixerBuses; ++b)
        l.pairOfCode[b] = int32_t(b);
    return l;
}

void SimZelModel::MixerRegisterWritten(uint32_t address, uint32_t value)
{
    fMixer.Change(
        [&](SimRegisterMixerControls& c)
        {
            // Bus registers must be told apart first, since what follows reads the address as an
            // input register. The bus's output is left as it was.
            if (address >= kBusRegisters && address < kBusRegisters + 4 * kMixerBuses)
            {
                SimRegisterMixerControls::Bus& bus = c.bus[(address - kBusRegisters) / 4];
                bus.volume = uint16_t((value & 0xFF) << 8);
                bus.mute = (value & 0x8000) != 0;
                return;
            }
            SimRegisterMixerControls::Cross& x = c.cross[(address >> 8) & 0xF][(address & 0xFF) / 4];
            // The 8-bit volume becomes the high byte of a 16-bit one, so 0x80 is 0x8000.
            x.volume = uint16_t((value & 0xFF) << 8);
            x.pan = uint8_t(value >> 8);
            x.mute = (value >> 16 & 1) != 0;
            x.solo = (value >> 17 & 1) != 0;
        });
}

bool SimZelModel::SetGenerator(uint32_t input, const SimMixerGenerator& generator)
{
    if (input >= kMixerInputs)
        return false;
    fMixer.Change([&](SimRegisterMixerControls& c) { c.input[input].generator = generator; });
    return true;
}

std::vector<uint8_t> SimZelModel::MeterRound(const SimRegisterMixerLevels& levels)
{
    std::vector<uint8_t> out;
    // 4 + 2 * (16 + 32) = 100 bytes, which Send delivers as one block.
    out.reserve(4 + 2 * (kMixerBuses + kMixerInputs));
    out.insert(out.end(), {kSelectBus, 0});
    for (uint32_t b = 0; b < kMixerBuses; ++b)
        out.insert(out.end(),
                   {kBusMeter, SimRegisterMixer::MeterByte(std::max(levels.bus[b][0], levels.bus[b][1]))});
    out.insert(out.end(), {kSelectBus, 0});
    for (uint32_t i = 0; i < kMixerInputs; ++i)
        out.insert(out.end(), {kInputMeter, SimRegisterMixer::MeterByte(levels.input[i])});
    return out;
}

void SimZelModel::ProcessFrame(const uint8_t* hostFrame, uint8_t* frameData, SimLoopMode mode)
{
    fMixer.Process(hostFrame, frameData, mode);
    // A new stream counts its frames from 0.
    if (fMeterDue > fMixer.Frames() + kMeterFrames)
        fMeterDue = fMixer.Frames();
    if (fMixer.Frames() < fMeterDue)
        return;
    fMeterDue = fMixer.Frames() + kMeterFrames;
    fMixer.TakeLevels(fLevels);
    // The frame thread must not call the interface: the round goes out from the clock's thread
    // (nowhere once the model is gone).
    MachineClock::ScheduleAfter(0, [outbox = fOutbox, round = MeterRound(fLevels)]
                                { Send(*outbox, round, {}); });
}
