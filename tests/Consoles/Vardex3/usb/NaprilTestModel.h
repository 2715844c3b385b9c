// A register model over an address table of its own (every common word 16 registers after the
// one before), for the operations both models share, with a mixer of 6 inputs and 5 buses.
#pragma once

#include "usb/NaprilRegisterModel.h"

#include <utility>
#include <vector>

// A register list as (address, value) pairs, for comparing with expected writes.
typedef std::vector<std::pair<uint32_t, uint32_t>> Pairs;
// Gives tests a model whose register addresses are easy to predict, and a way to compare what it
// writes. The two input-mix operations pass their arguments on to the shared free functions
// together with the mixer defined here, and the base class works from the address table. A test
// hands a list to an operation and turns it into pairs, which keep the list's order and its
// duplicates, so an expected sequence can be compared in one step.
inline Pairs PairsOf(const Napril::RegList& l)
{
    Pairs p;
    for (size_t i = 0; i < l.Size(); ++i)
        p.emplace_back(l.fAddresses[i], l.fValues[i]);
    return p;
}

class TestModel : public Napril::details::NPBase
{
public:
    // The base receives the table by address, so the table is static and does not end with a model
    // object.
    TestModel() : NPBase(&sTable) {}
    void AppendMonoInputMixRegs(int input, int bus, double busFader, bool busMute, double fader, double pan,
                                bool mute, bool solo, bool soloActive, Napril::RegList& list) override
    {
        Napril::details::AppendMonoInputMixRegs(sMixer, input, bus, busFader, busMute, fader, pan, mute, solo,
                                                soloActive, list);
    }
    void AppendStereoInputMixRegs(int pair, int bus, double busFader, bool busMute, double fader,
                                  double balance, double width, bool useBalance, bool mute, bool solo,
                                  bool soloActive, Napril::RegList& list) override
    {
        Napril::details::AppendStereoInputMixRegs(sMixer, pair, bus, busFader, busMute, fader, balance, width,
                                                  useBalance, mute, solo, soloActive, list);
    }
    // The model-specific operations write nothing here.
    void AppendMicInTrimRegs(double, bool, bool, Napril::RegList&) override {}
    void AppendMicInPhaseRegs(bool, Napril::RegList&) override {}
    void AppendMicInMutePhaseRegs(bool, bool, Napril::RegList&) override {}
    void AppendMonoInputCompRegs(int, double, double, double, double, double, double, bool,
                                 Napril::RegList&) override
    {
    }
    void AppendMonoStereoInputCompRegs(int, bool, double, double, double, double, double, double, bool,
                                       double, double, double, double, double, double, bool,
                                       Napril::RegList&) override
    {
    }
    void AppendOutputCompRegs(int, double, double, double, double, double, double, bool,
                              Napril::RegList&) override
    {
    }
    void AppendMainOutVolRegs(double, Napril::RegList&) override {}
    void AppendPhonesVolRegs(double, Napril::RegList&) override {}
    void AppendHWOutputRoutingRegs(int, int, Napril::RegList&) override {}
    void AppendUSBOutputRoutingRegs(int, int, Napril::RegList&) override {}
    // Reports failure without touching the client, so a null one will do.
    bool OverwriteFirmware(const uint8_t*, int, bool, NaprilServiceClient*) override { return false; }
    void TestFirmwareUpdate(NaprilServiceClient*) override {}
    void FilterPresetCmds(Napril::RegList&) override {}
    uint32_t GetMeterBase() const override { return 0; }
    std::vector<uint32_t> GetCompMeterAddresses() const override { return {}; }
    // The mixer starts at 0xF0002000 while the common words count up from 0xF0001000 in steps of
    // 16, so the two ranges stay apart for up to 256 common words.
    static inline const Napril::details::MixerModule<6, 10> sMixer{{0xF0002000}};
    static const Napril::CommonAddresses sTable;
};
// A lambda called on the spot fills the table, which lets it be const. Being inline, the
// definition may sit in a header that several sources include.
inline const Napril::CommonAddresses TestModel::sTable = []
{
    Napril::CommonAddresses t{};
    // Word i lies at 0xF0001000 + 16 * i: word 0 at 0xF0001000, word 3 at 0xF0001030.
    for (int i = 0; i < Napril::CommonAddresses::kCount; ++i)
        t.words[i] = 0xF0001000 + 16u * static_cast<uint32_t>(i);
    return t;
}();
