#pragma once
// The register model of the second Napril model (device kind 21). It differs from the first in
// kind where its hardware does: mono compressor modules only, each with an enable register; a
// mixer of four stereo buses; main and phones volume, microphone trim, pad and phantom power in
// control registers that the top panel also changes (read back by the functions below); a
// two-stage output routing; a preset without control quadlets, checked by a CRC-16.
#include "usb/NaprilRegisterModel.h"

namespace Napril2
{
struct ExtraAddresses
{
    static constexpr int kMicTrim = 0;           // control register; pad and phantom at the next one
    static constexpr int kMainVol = 1;           // control register
    static constexpr int kPhonesVol = 2;         // control register
    static constexpr int kInputCompEnable = 3;   // + input 0..3
    static constexpr int kInputComp = 7;         // + 3 × input 0..3: runs of 6, 1, 1
    static constexpr int kLineCompRouter = 19;   // 2 registers
    static constexpr int kOutputCompEnable = 20; // + output pair
    static constexpr int kOutputComp = 23;       // + 6 × output pair: left module, then right module
    static constexpr int kMixer = 41;
    static constexpr int kOutputFirstStage = 42; // + 2 × output pair
    static constexpr int kOutputRouting = 43;    // + 2 × output pair
    static constexpr int kUSBRouting = 44;       // + channel to the computer
    static constexpr int kMeterBase = 45;
    static constexpr int kCompMeters = 46; // 7 addresses
    static constexpr int kCompMeterCount = 7;
    static constexpr int kCount = 53;

    std::array<uint32_t, kCount> words;
    uint32_t operator[](int i) const { return words[i]; }
};

extern const Napril::CommonAddresses s_addrs;
extern const ExtraAddresses s_extra_addresses;
extern const std::array<uint32_t, 62> kRampAddrs;
// Output source (0 to 14) to the left and right routing codes; sources 1 to 4 go through the
// first stage instead.
extern const std::array<std::array<uint32_t, 2>, 15> kOutputSourceCodes;

constexpr int kMeterCount = 46;
// The microphone's trim range, in decibels.
constexpr double kMicTrimMax = 51.0;

class NP2 : public Napril::details::NPBase
{
public:
    NP2();
    ~NP2() override = default;

    void SetSampleRate(double rate, Napril::RegList& list) override;
    void AppendMicInTrimRegs(double trimDB, bool pad, bool phantom, Napril::RegList& list) override;
    void AppendMicInPhaseRegs(bool invert, Napril::RegList& list) override;
    void AppendMicInMutePhaseRegs(bool mute, bool invert, Napril::RegList& list) override;
    void AppendMonoInputCompRegs(int input, double threshold, double knee, double ratio, double trim,
                                 double attackMs, double releaseMs, bool enable,
                                 Napril::RegList& list) override;
    void AppendMonoStereoInputCompRegs(int pair, bool stereo, double lThreshold, double lKnee, double lRatio,
                                       double lTrim, double lAttackMs, double lReleaseMs, bool lEnable,
                                       double rThreshold, double rKnee, double rRatio, double rTrim,
                                       double rAttackMs, double rReleaseMs, bool rEnable,
                                       Napril::RegList& list) override;
    void AppendOutputCompRegs(int pair, double threshold, double knee, double ratio, double trim,
                              double attackMs, double releaseMs, bool enable, Napril::RegList& list) override;
    void AppendMonoInputMixRegs(int input, int bus, double busFader, bool busMute, double fader, double pan,
                                bool mute, bool solo, bool soloActive, Napril::RegList& list) override;
    void AppendStereoInputMixRegs(int pair, int bus, double busFader, bool busMute, double fader,
                                  double balance, double width, bool useBalance, bool mute, bool solo,
                                  bool soloActive, Napril::RegList& list) override;
    void AppendMainOutVolRegs(double gain, Napril::RegList& list) override;
    void AppendPhonesVolRegs(double gain, Napril::RegList& list) override;
    void AppendHWOutputRoutingRegs(int pair, int source, Napril::RegList& list) override;
    void AppendUSBOutputRoutingRegs(int channel, int source, Napril::RegList& list) override;
    bool OverwriteFirmware(const uint8_t* image, int size, bool flag, NaprilServiceClient* client) override;
    void TestFirmwareUpdate(NaprilServiceClient* client) override;
    void ValidateWrites(Napril::RegList& list) const override;
    unsigned int PresetChecksum(const RealPresetState& state) override;
    // Control quadlets are not part of this model's preset.
    void FilterPresetCmds(Napril::RegList& list) override;
    uint32_t GetMeterBase() const override;
    int GetMeterCount() const override { return kMeterCount; }
    std::vector<uint32_t> GetCompMeterAddresses() const override;
    virtual void ValidateWrite(uint32_t address, uint32_t value) const;

    void AppendRampCoeffs(Napril::RegList& list) const;

private:
    const ExtraAddresses fExtra;
};

// The top panel's controls read back from the interface (a failed read reads 0).
// The microphone trim, in decibels: the signed word, limited to the trim range 0 to 51 dB.
double ReadMicTrim(NaprilServiceClient* client);
// Pad (bit 1 of the word clear) in the low byte, phantom power (bit 0 set) in the second byte.
unsigned int ReadMicPadAndPhantom(NaprilServiceClient* client);
double ReadMainVol(NaprilServiceClient* client);
double ReadPhonesVol(NaprilServiceClient* client);
// The guitar trim, in decibels (the word as an unsigned number).
double ReadGuitarTrim(NaprilServiceClient* client);
} // namespace Napril2
