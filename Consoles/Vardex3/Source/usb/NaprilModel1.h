#pragma once
// The register model of the first Napril model (device kind 15): the common operations on this
// model's register numbers, and what its hardware does its own way (ramp coefficients,
// microphone trim word and polarity, compressors with a separate stereo module for the line pair,
// a mixer of five stereo buses, main and phones volume, output and host routing, meter addresses).
#include "usb/NaprilRegisterModel.h"

namespace Napril1
{
// This model's own addresses (words described at each constant).
struct ExtraAddresses
{
    static constexpr int kMicTrim = 0;         // control register: trim step, pad and phantom
    static constexpr int kMonoComp = 1;        // + 3 × input (0, 1): runs of 6, 1, 1
    static constexpr int kLineCompRouter = 7;  // 2 registers
    static constexpr int kLineMonoComp = 8;    // + 3 × side (left, right)
    static constexpr int kLineStereoComp = 14; // runs of 6, 2, 2
    static constexpr int kOutputComp = 17;     // + 3 × output pair: runs of 6, 2, 2
    static constexpr int kMixer = 26;
    static constexpr int kOutputRouting = 27; // + 2 × output pair
    static constexpr int kUSBRouting = 28;    // + channel to the computer
    static constexpr int kMeterBase = 29;
    static constexpr int kCompMeters = 30; // 8 addresses
    static constexpr int kCompMeterCount = 8;
    static constexpr int kCount = 38;

    std::array<uint32_t, kCount> words;
    uint32_t operator[](int i) const { return words[i]; }
};

extern const Napril::CommonAddresses s_addrs;
extern const ExtraAddresses s_extra_addresses;
// The registers that take the ramp coefficient, in write order.
extern const std::array<uint32_t, 61> kRampAddrs;
// Output source (0 to 12) to the left and right routing codes.
extern const std::array<std::array<uint32_t, 2>, 13> kOutputSourceCodes;

// Meters the model reads.
constexpr int kMeterCount = 36;

class NP1 : public Napril::details::NPBase
{
public:
    NP1();
    ~NP1() override = default;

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
    void FilterPresetCmds(Napril::RegList& list) override;
    uint32_t GetMeterBase() const override;
    int GetMeterCount() const override { return kMeterCount; }
    std::vector<uint32_t> GetCompMeterAddresses() const override;

    void AppendRampCoeffs(Napril::RegList& list) const;

private:
    const ExtraAddresses* fExtra;
};
} // namespace Napril1
