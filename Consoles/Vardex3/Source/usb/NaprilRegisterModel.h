#pragma once
// The register model of the Napril interfaces: console settings turned into writes of the DSP and
// control registers, appended to a caller's register list. Both models have the same kinds of DSP
// modules at different register numbers, so the common operations work on a per-model table of
// module addresses; what differs in kind is the models' own.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "usb/NaprilDSPMaths.h"
#include "usb/NaprilGainLaws.h"
#include "usb/NaprilRegisterIO.h"

namespace Napril
{
// The console's record of the interface's preset command area (the models' own kind of record
// derives from it).
class PresetState
{
public:
    virtual ~PresetState() = default;
};

// One meter register. Each meter owns four consecutive registers, one per kind: 0 RMS and 2 (both
// square-rooted), 1 peak and 3 (used as read); kind -1 is a compressor meter, its index an entry
// of the model's compressor-meter table (square-rooted).
struct MeterID
{
    int32_t index = 0;
    int32_t kind = 0;
    bool operator==(const MeterID&) const = default;
};
constexpr MeterID CompMeter(int i)
{
    return MeterID{i, -1};
}
// The meter's register offset from the meter base: index x 4 + kind, as a signed 16-bit number.
int16_t GetMeterOffset(int index, int kind);
// A meter word as a Q0.31 fraction (0x40000000 is 0.5).
double ConvertMeterValue(unsigned int word);
// Whether a kind's level is the square root of its register's value.
constexpr bool MeterKindIsSquareRooted(int kind)
{
    return kind == 0 || kind == 2 || kind == -1;
}

// The register model of one Napril model.
class NP
{
public:
    virtual ~NP() = default;
    virtual void SetSampleRate(double rate, RegList& list) = 0;
    virtual void AppendStandaloneMode(bool standalone, RegList& list) = 0;
    virtual unsigned int ReadSerialNumber(NaprilServiceClient* client) = 0;
    virtual void AppendMicMuteRampRegs(bool ramp, RegList& list) = 0;
    virtual void AppendMicInTrimRegs(double trimDB, bool pad, bool phantom, RegList& list) = 0;
    virtual void AppendMicInPhaseRegs(bool invert, RegList& list) = 0;
    virtual void AppendMicInMutePhaseRegs(bool mute, bool invert, RegList& list) = 0;
    virtual void AppendGuitarInTrimRegs(double trimDB, RegList& list) = 0;
    virtual void AppendGuitarInPhaseRegs(bool invert, RegList& list) = 0;
    virtual void AppendLineInRegs(double leftTrimDB, double rightTrimDB, double width, bool stereo,
                                  bool midSide, bool swap, bool invertLeft, bool invertRight,
                                  RegList& list) = 0;
    virtual void AppendInputPassRegs(int channel, bool stereo, bool lowPass, double frequency, int order,
                                     bool enable, RegList& list) = 0;
    virtual void AppendOutputPassRegs(int pair, bool lowPass, double frequency, int order, bool enable,
                                      RegList& list) = 0;
    virtual void AppendInputEQEnableRegs(int leftChannel, int rightChannel, bool stereo, bool leftEnable,
                                         bool rightEnable, RegList& list) = 0;
    virtual void AppendOutputEQEnableRegs(int pair, bool enable, RegList& list) = 0;
    virtual void AppendInputShelfOrParametricRegs(int channel, bool stereo, bool lowBand, double frequency,
                                                  double gainDB, double width, int type, bool enable,
                                                  RegList& list) = 0;
    virtual void AppendOutputShelfOrParametricRegs(int pair, bool lowBand, double frequency, double gainDB,
                                                   double width, int type, bool enable, RegList& list) = 0;
    virtual void AppendInputParametricRegs(int channel, bool stereo, int band, double frequency,
                                           double gainDB, double width, int type, bool enable,
                                           RegList& list) = 0;
    virtual void AppendOutputParametricRegs(int pair, int band, double frequency, double gainDB, double width,
                                            int type, bool enable, RegList& list) = 0;
    // Compressor settings in the order ComputeCompRegs takes them.
    virtual void AppendMonoInputCompRegs(int input, double threshold, double knee, double ratio, double trim,
                                         double attackMs, double releaseMs, bool enable, RegList& list) = 0;
    virtual void AppendMonoStereoInputCompRegs(int pair, bool stereo, double lThreshold, double lKnee,
                                               double lRatio, double lTrim, double lAttackMs,
                                               double lReleaseMs, bool lEnable, double rThreshold,
                                               double rKnee, double rRatio, double rTrim, double rAttackMs,
                                               double rReleaseMs, bool rEnable, RegList& list) = 0;
    virtual void AppendOutputCompRegs(int pair, double threshold, double knee, double ratio, double trim,
                                      double attackMs, double releaseMs, bool enable, RegList& list) = 0;
    virtual void AppendMonoInputMixRegs(int input, int bus, double busFader, bool busMute, double fader,
                                        double pan, bool mute, bool solo, bool soloActive, RegList& list) = 0;
    virtual void AppendStereoInputMixRegs(int pair, int bus, double busFader, bool busMute, double fader,
                                          double balance, double width, bool useBalance, bool mute, bool solo,
                                          bool soloActive, RegList& list) = 0;
    virtual void AppendSineGenFreqRegs(double frequency, RegList& list) = 0;
    virtual void AppendSineGenLevelRegs(double levelDB, RegList& list) = 0;
    virtual void AppendWhiteGenLevelRegs(double levelDB, RegList& list) = 0;
    virtual void AppendPinkGenLevelRegs(double levelDB, RegList& list) = 0;
    virtual void AppendMainOutVolRegs(double gain, RegList& list) = 0;
    virtual void AppendLineOutVolRegs(double gain, RegList& list) = 0;
    virtual void AppendPhonesVolRegs(double gain, RegList& list) = 0;
    virtual void AppendSPDIFVolRegs(double gain, RegList& list) = 0;
    virtual void AppendHWOutputRoutingRegs(int pair, int source, RegList& list) = 0;
    virtual void AppendUSBOutputRoutingRegs(int channel, int source, RegList& list) = 0;
    virtual void AppendMeterConfigRegs(double smoothingMs, double decayMs, double holdMs, RegList& list) = 0;
    virtual void WriteToDSP(const RegList& list, NaprilServiceClient* client) = 0;
    virtual void WriteToDSPWithDupes(const RegList& list, NaprilServiceClient* client) = 0;
    // Replaces the interface's preset with these commands; the record of what it now holds
    // belongs to the caller. None when the list is refused (more commands than the area holds):
    // the interface then keeps its previous preset.
    virtual std::unique_ptr<PresetState> WriteAllPresetCmds(const RegList& commands,
                                                            NaprilServiceClient* client) = 0;
    // Rewrites the values that changed; a command the record lacks rewrites the whole preset.
    virtual void WriteDeltaPresetCmds(PresetState& state, const RegList& changes,
                                      NaprilServiceClient* client) = 0;
    virtual void VerifyPresetCmds(PresetState& state, NaprilServiceClient* client) = 0;
    virtual void ReadVardexParamsQuadlets(int start, int count, uint32_t* out,
                                          NaprilServiceClient* client) = 0;
    virtual void WriteVardexParamsQuadlets(const RegList& words, NaprilServiceClient* client) = 0;
    virtual void TestVardexDataIO(NaprilServiceClient* client) = 0;
    virtual unsigned int ReadFirmwareVersion(NaprilServiceClient* client) = 0;
    virtual bool OverwriteFirmware(const uint8_t* image, int size, bool flag,
                                   NaprilServiceClient* client) = 0;
    virtual void TestFirmwareUpdate(NaprilServiceClient* client) = 0;
    // levels becomes one level per id, in id order, 0 for each meter not read; false when any
    // transfer failed.
    virtual bool ReadMeters(const std::vector<MeterID>& ids, std::vector<float>& levels,
                            NaprilServiceClient* client) = 0;
    // Appends the levels of the model's bank meters start .. start + 15 (fewer at the end of the
    // bank) of one kind, read in one packed transfer; appends nothing and answers false when the
    // transfer fails.
    virtual bool ReadAndAppendUpToSixteenMeters(int start, int kind, std::vector<float>& levels,
                                                NaprilServiceClient* client) = 0;
};

// Empties levels, then reads the ids; false when any transfer failed.
bool ReadMeters(const std::vector<MeterID>& ids, std::vector<float>& levels, NP* model,
                NaprilServiceClient* client);
// Empties levels, then appends every bank meter of one kind (the banks from meters 0, 16 and 32);
// false when any bank read failed (the levels read before it stay).
bool ReadAllMeters(std::vector<float>& levels, int kind, NP* model, NaprilServiceClient* client);

// The register models by device kind: 15 the first model, 21 the second.
std::unique_ptr<NP> Napril1();
std::unique_ptr<NP> Napril2();

// The preset command area: at most this many (address, value) commands.
constexpr int kMaxPresetCommands = 693;
constexpr int kMaxPresetBytes = 8 * kMaxPresetCommands; // 5544

// One CRC-16 step (polynomial 0x1021, four bits at a time, most significant first) over a quadlet.
unsigned int CSRCalcCRC16(unsigned int quadlet, unsigned int crc);
// The CRC-16 of a list: address, then value, of every entry in list order; 0 for none.
unsigned int CRC16(const RegList& list);
// Clears the interface's preset: control word 0.
void ClearPreset(NaprilServiceClient* client);

// The per-model table of module addresses (words described at each constant).
struct CommonAddresses
{
    static constexpr int kMicMuteRamp = 0;
    static constexpr int kMicGainPhase = 1;
    static constexpr int kGuitarTrim = 2; // control register 0xC20 on both models
    static constexpr int kGuitarPhase = 3;
    static constexpr int kLineInMatrix = 4;  // 4 registers
    static constexpr int kInputEQEnable = 5; // + input channel 0..3
    static constexpr int kInputEQBlocks = 9; // + 38 × pair + 19 × side
    static constexpr int kSineGen = 85;      // frequency; the level follows it
    static constexpr int kWhiteGen = 86;
    static constexpr int kPinkGen = 87;
    static constexpr int kOutputEQEnable = 88; // + output pair 0..2
    static constexpr int kOutputEQBlocks = 91; // + 38 × pair + 19 × side
    static constexpr int kOutputVolumes = 205; // +2, +3 line out; +6, +7 S/PDIF
    static constexpr int kMeterConfig = 206;   // 4 registers
    static constexpr int kCount = 207;
    static constexpr int kBlockWords = 19;

    std::array<uint32_t, kCount> words;
    uint32_t operator[](int i) const { return words[i]; }
};

// Words of an EQ channel block.
namespace EQChannelBlock
{
constexpr int kLowPass = 0;
constexpr int kHighPass = 1;
constexpr int kLowShelfOrParametric = 2;
constexpr int kHighShelfOrParametric = 6;
// Parametric band b (2..4) starts at 4 + 3b.
constexpr int ParametricBand(int band)
{
    return 4 + 3 * band;
}
} // namespace EQChannelBlock

namespace details
{
// A DSP module of up to four runs of consecutive registers; run i has Ni registers (0: none).
// One start address per non-empty run, the values of all runs in run order.
template <unsigned N0, unsigned N1, unsigned N2, unsigned N3> struct BasicModule
{
    static constexpr unsigned kRuns[4] = {N0, N1, N2, N3};
    static constexpr unsigned kNumAddresses = (N0 > 0) + (N1 > 0) + (N2 > 0) + (N3 > 0);
    static constexpr unsigned kNumValues = N0 + N1 + N2 + N3;

    std::array<uint32_t, kNumAddresses> addresses{};
    std::array<uint32_t, kNumValues> values{};

    void Append(RegList& list) const
    {
        unsigned a = 0, v = 0;
        for (unsigned run : kRuns)
        {
            if (run == 0)
                continue;
            for (unsigned k = 0; k < run; ++k)
                list.Append(addresses[a] + k, values[v + k]);
            ++a;
            v += run;
        }
    }
    // One run of count registers from start.
    static void Append(uint32_t start, const uint32_t* runValues, int count, RegList& list)
    {
        for (int k = 0; k < count; ++k)
            list.Append(start + static_cast<uint32_t>(k), runValues[k]);
    }
    // Only run r (a non-empty run), from the given addresses, values from the array's start.
    static void Append(const std::array<uint32_t, kNumAddresses>& runAddresses, unsigned r,
                       const uint32_t* runValues, RegList& list)
    {
        if (r >= 4 || kRuns[r] == 0)
            return;
        unsigned a = 0;
        for (unsigned i = 0; i < r; ++i)
            a += kRuns[i] > 0;
        for (unsigned k = 0; k < kRuns[r]; ++k)
            list.Append(runAddresses[a] + k, runValues[k]);
    }
};

// The mixer matrix: gain of input i into side s of bus b at base + 12b + 6s + i.
template <int NIn, int NOut> struct MixerModule
{
    static constexpr int kInputs = NIn;
    static constexpr int kBuses = NOut / 2;
    static constexpr uint32_t kBusRegisters = 12;
    std::array<uint32_t, 1> addresses{};
};

template <int NIn, int NOut>
void AppendMonoInputMixRegs(const MixerModule<NIn, NOut>& mixer, int input, int bus, double busFader,
                            bool busMute, double fader, double pan, bool mute, bool solo, bool soloActive,
                            RegList& list)
{
    if (input < 0 || input >= NIn || bus < 0 || bus >= NOut / 2)
        return;
    double left, right;
    EqualPowerMonoMixGains(mute, solo, soloActive, fader, pan, left, right);
    const double f = static_cast<float>(ComputeFader(busMute, false, false, busFader));
    const uint32_t base = mixer.addresses[0] + 12u * static_cast<uint32_t>(bus);
    list.Append(base + static_cast<uint32_t>(input),
                static_cast<uint32_t>(FloatingToFixed<2, 29, int>(left * f)));
    list.Append(base + 6 + static_cast<uint32_t>(input),
                static_cast<uint32_t>(FloatingToFixed<2, 29, int>(right * f)));
}

template <int NIn, int NOut>
void AppendStereoInputMixRegs(const MixerModule<NIn, NOut>& mixer, int pair, int bus, double busFader,
                              bool busMute, double fader, double balance, double width, bool useBalance,
                              bool mute, bool solo, bool soloActive, RegList& list)
{
    if (pair < 0 || pair >= NIn / 2 || bus < 0 || bus >= NOut / 2)
        return;
    double ll, rr, lr, rl;
    EqualPowerStereoMixGains(mute, solo, soloActive, fader, useBalance, balance, width, ll, rr, lr, rl);
    const double f = static_cast<float>(ComputeFader(busMute, false, false, busFader));
    const uint32_t base = mixer.addresses[0] + 12u * static_cast<uint32_t>(bus);
    const uint32_t i = 2u * static_cast<uint32_t>(pair);
    auto word = [&](double g) { return static_cast<uint32_t>(FloatingToFixed<2, 29, int>(g * f)); };
    list.Append(base + i, word(ll));
    list.Append(base + 6 + i, word(lr));
    list.Append(base + i + 1, word(rl));
    list.Append(base + 6 + i + 1, word(rr));
}

// A Q0.31 word as an unsigned register value: negatives as 0.
uint32_t UnsignedQ031(double x);

// What the models share.
class NPBase : public NP
{
public:
    explicit NPBase(const CommonAddresses* addresses) : fAddrs(addresses) {}

    void SetSampleRate(double rate, RegList& list) override;
    void AppendStandaloneMode(bool standalone, RegList& list) override;
    unsigned int ReadSerialNumber(NaprilServiceClient* client) override;
    void AppendMicMuteRampRegs(bool ramp, RegList& list) override;
    void AppendGuitarInTrimRegs(double trimDB, RegList& list) override;
    void AppendGuitarInPhaseRegs(bool invert, RegList& list) override;
    void AppendLineInRegs(double leftTrimDB, double rightTrimDB, double width, bool stereo, bool midSide,
                          bool swap, bool invertLeft, bool invertRight, RegList& list) override;
    void AppendInputPassRegs(int channel, bool stereo, bool lowPass, double frequency, int order, bool enable,
                             RegList& list) override;
    void AppendOutputPassRegs(int pair, bool lowPass, double frequency, int order, bool enable,
                              RegList& list) override;
    void AppendInputEQEnableRegs(int leftChannel, int rightChannel, bool stereo, bool leftEnable,
                                 bool rightEnable, RegList& list) override;
    void AppendOutputEQEnableRegs(int pair, bool enable, RegList& list) override;
    void AppendInputShelfOrParametricRegs(int channel, bool stereo, bool lowBand, double frequency,
                                          double gainDB, double width, int type, bool enable,
                                          RegList& list) override;
    void AppendOutputShelfOrParametricRegs(int pair, bool lowBand, double frequency, double gainDB,
                                           double width, int type, bool enable, RegList& list) override;
    void AppendInputParametricRegs(int channel, bool stereo, int band, double frequency, double gainDB,
                                   double width, int type, bool enable, RegList& list) override;
    void AppendOutputParametricRegs(int pair, int band, double frequency, double gainDB, double width,
                                    int type, bool enable, RegList& list) override;
    void AppendSineGenFreqRegs(double frequency, RegList& list) override;
    void AppendSineGenLevelRegs(double levelDB, RegList& list) override;
    void AppendWhiteGenLevelRegs(double levelDB, RegList& list) override;
    void AppendPinkGenLevelRegs(double levelDB, RegList& list) override;
    void AppendLineOutVolRegs(double gain, RegList& list) override;
    void AppendSPDIFVolRegs(double gain, RegList& list) override;
    void AppendMeterConfigRegs(double smoothingMs, double decayMs, double holdMs, RegList& list) override;
    void WriteToDSP(const RegList& list, NaprilServiceClient* client) override;
    void WriteToDSPWithDupes(const RegList& list, NaprilServiceClient* client) override;
    std::unique_ptr<PresetState> WriteAllPresetCmds(const RegList& commands,
                                                    NaprilServiceClient* client) override;
    void WriteDeltaPresetCmds(PresetState& state, const RegList& changes,
                              NaprilServiceClient* client) override;
    void VerifyPresetCmds(PresetState& state, NaprilServiceClient* client) override;
    void ReadVardexParamsQuadlets(int start, int count, uint32_t* out, NaprilServiceClient* client) override;
    void WriteVardexParamsQuadlets(const RegList& words, NaprilServiceClient* client) override;
    void TestVardexDataIO(NaprilServiceClient* client) override;
    unsigned int ReadFirmwareVersion(NaprilServiceClient* client) override;
    bool ReadMeters(const std::vector<MeterID>& ids, std::vector<float>& levels,
                    NaprilServiceClient* client) override;
    bool ReadAndAppendUpToSixteenMeters(int start, int kind, std::vector<float>& levels,
                                        NaprilServiceClient* client) override;
    // The bank read for a bank of total meters.
    bool ReadAndAppendUpToSixteenMeters(int total, int start, int kind, std::vector<float>& levels,
                                        NaprilServiceClient* client);
    // The number of bank meters the model reads (0: none).
    virtual int GetMeterCount() const { return 0; }

    // The record of the preset area: after a full write exactly what the area holds, in slot order
    // (ascending addresses, one entry per address).
    class RealPresetState : public PresetState
    {
    public:
        RegList fCommands;
    };

    // The model's check of a preset command list: accepts every list here.
    virtual void ValidateWrites(RegList& list) const;
    // Control word: checksum in the upper half, the command area's byte length in the lower.
    virtual void EnablePreset(const RealPresetState& state, NaprilServiceClient* client);
    virtual unsigned int PresetChecksum(const RealPresetState& state);
    // Drops the commands the model keeps out of its preset.
    virtual void FilterPresetCmds(RegList& list) = 0;
    virtual uint32_t GetMeterBase() const = 0;
    // The compressor meter addresses, in meter order.
    virtual std::vector<uint32_t> GetCompMeterAddresses() const = 0;

    // The full write into a given record; false when refused (more commands than the area holds):
    // nothing is sent and the record keeps what the interface still holds.
    bool WriteAllPresetCmds(RealPresetState& state, const RegList& commands, NaprilServiceClient* client);

    double SampleRate() const { return fSampleRate; }

protected:
    // The ramp coefficient of the current rate into every register given.
    void AppendRampCoeffs(const uint32_t* registers, size_t count, RegList& list) const;
    // The microphone's gain-and-polarity word: 0 when muted, else Q2.29 of +1 or -1 (which one
    // means inverted is the model's).
    void AppendMicPolarity(bool mute, bool invert, bool invertedIsPositive, RegList& list) const;

    // The module of the input EQ by the stereo rule: an even channel writes the pair's left block,
    // then the right block too when (channel is odd) differs from stereo.
    template <class Module>
    void AppendInputEQModule(int channel, bool stereo, int blockWord, Module& module, RegList& list) const;
    template <class Module>
    void AppendOutputEQModule(int pair, int blockWord, Module& module, RegList& list) const;
    uint32_t InputBlock(int pair, int side) const;
    uint32_t OutputBlock(int pair, int side) const;

    const CommonAddresses* fAddrs;
    // Callers set the rate before the first append; a definite start all the same. A rate that is
    // not a positive number is ignored.
    double fSampleRate = 48000.0;
};
} // namespace details
} // namespace Napril
