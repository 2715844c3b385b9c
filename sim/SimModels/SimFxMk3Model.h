// The register files and streams of the later effects-DSP interfaces, in the manner of the Karvo
// mk3 family's model (SimFxDSPModel: packet window with its DSP peer, meter byte, status quadlets):
// - Briskomk3 (box type 23) and Briskomk3 Hybrid (55): configuration, optical/phones, bank,
//   meter-mode (0xf0000b24) and converter (0xf0000c90) words; the clip indicators are cleared by
//   writing 0x00200000 to 0xf0000b1c; scope pair at input slot I+14 at single rate;
// - Pexar mk3 (25) and Pexar mk3 Hybrid (48): no banks; frames padded to whole groups of four
//   slots; scope pair at I+12 at single and double rate;
// - Molvan mk3 (27): two optical banks, the hold-time word at 0xf0000b24; scope at I+14, single
//   rate;
// - Sorvik (57): one optical bank each way (the driver writes the bank word with 0x010A0000 set),
//   frames padded to four slots, scope pair at I+10 at every rate.
// Every register keeps what was written. The hybrids (55, 48, 57) align their frames to whole
// groups of four channels.
// The DSP mixes as the Karvo mk3's does (SimFxDSPModel), with each model's own inputs, outputs and
// meter order (MixerLayoutOf); the Sorvik's mixes feed the output pairs of their own numbers (mix
// 8 none), which its console cannot change.
#pragma once

#include "SimModels/SimFxDSPModel.h"

class SimFxMk3Model : public SimFxDSPModel
{
public:
    static constexpr uint32_t kMeterMode = 0xf0000b24; // meter mode (Briskomk3), hold times (Molvan mk3)
    static constexpr uint32_t kClipIndicators = 0xf0000b1c;

    explicit SimFxMk3Model(uint32_t boxType);

    void DescribeStreams(SimRegisterAccess& regs, SimStreamSetup& setup) override;

    // A front-panel change of one register (meter mode, hold times, converter), then status bit 30.
    bool FrontPanelWord(uint32_t address, uint32_t value);

    // Channel counts of the layout (without status channels, before the hybrids' alignment) for a
    // rate code and bank word, with `status` status channels in each direction.
    static uint32_t OutputChannels(uint32_t boxType, uint32_t rateCode, uint32_t banks, uint32_t status);
    static uint32_t InputChannels(uint32_t boxType, uint32_t rateCode, uint32_t banks, uint32_t status);
    // How the interface numbers its channels for a rate code and bank word, with `status` status
    // channels leading each frame (two on FireWire). Briskomk3 outputs: Main Out 1, Analog 3,
    // AES/EBU 11, S/PDIF 13, Phones 15 (single rate), the banks (ADAT A 17, TOSLink A 25, ADAT B
    // 27, TOSLink B 35) after two spare slots (with other than two status channels, only when
    // output bank A is on); inputs: Analog 1, AES/EBU 9, S/PDIF 11, Return 13 (ahead of the others
    // in the frame), Reverb 15 after the scope pair, the banks as the outputs'. Pexar mk3 outputs:
    // Main Out 1, Analog 3, S/PDIF 11, Phones 13 (ahead of S/PDIF in the frame); inputs: Analog 1,
    // S/PDIF 9, Return 11 (first in the frame), Reverb 13 after the scope pair. Molvan mk3
    // outputs: Analog 1, AES/EBU 9, S/PDIF 11, Phones 13 (first in the frame), the banks (ADAT A
    // 15, TOSLink A 23, ADAT B 25, TOSLink B 33); inputs as the Briskomk3's. Sorvik outputs: Main
    // Out 1, Phones 3, Analog 5, the bank (ADAT 7, TOSLink 15); inputs: Mic 1, Guitar 3, Analog 5,
    // Return 9, Reverb 11 after the scope pair, the bank (ADAT 13, TOSLink 21).
    static SimChannelMap ChannelMap(uint32_t boxType, uint32_t rateCode, uint32_t banks, uint32_t status = 2);
    // Frame byte of the scope pair's left sample (status channels included), or 0 at a rate
    // without the scope.
    static uint32_t ScopeByte(uint32_t boxType, uint32_t rateCode, uint32_t status);
    // Where the mixer finds its channels in the FireWire frames of a rate code and bank word, in
    // the console's orders: Briskomk3 inputs Analog 1-8, AES/EBU, S/PDIF, bank A, bank B (the
    // Molvan mk3's the same), outputs Main, Analog 1-8, AES/EBU, S/PDIF, Phones, bank A, bank B;
    // Molvan mk3 outputs Analog 1-8, AES/EBU, S/PDIF, Phones, bank A, bank B; Pexar mk3 inputs
    // Analog 1-8, S/PDIF, outputs Main, Analog 1-8, S/PDIF, Phones; Sorvik inputs Mic 1-2, Guitar
    // 1-2, Analog 1-4, the bank, outputs Main, Phones, Analog 1-2, the bank. Cables join outputs
    // and inputs of the same name; meters follow the order in which each model sends its pairs.
    static SimMixerLayout MixerLayoutOf(uint32_t boxType, uint32_t rateCode, uint32_t banks,
                                        uint32_t status = 2);
    // The mixer's inputs of a box type.
    static uint32_t MixerInputsOf(uint32_t boxType);

protected:
    uint32_t ScopeAt() const override;
    SimMixerLayout MixerLayout(uint32_t rateCode, uint32_t banks, const SimChannelMap& map) const override;
    uint32_t MixerInputs() const override { return MixerInputsOf(fBoxType); }
    // Overload protection: Briskomk3 Analog 1-8, Molvan mk3 Analog 1-4, none on the others.
    bool HasProtection(uint32_t input) const override;

private:
    const uint32_t fBoxType;
    mutable std::mutex fMk3Lock;
    std::atomic<uint32_t> fScopeAt{0}; // written under fMk3Lock, read per frame without it
};
