/*
 * Stands in for the FireWire effects device so that console code can run without hardware.
 * FakeDriver hands out its one FakeMixer, and both report to the same FakeCallLog, so the order of
 * calls across the two interfaces can be read from one list. A packet the console sends is
 * recorded, passed to the simulated peer and, while echoing is on, answered by a packet that waits
 * in a queue until the console fetches it. Tests set public fields before a call to choose its
 * answer and read them afterwards to see what arrived. Methods with no state behind them log their
 * name and return zero, false or null.
 */
#pragma once
// The driver plug-in's device and mixer interfaces with the answers a test sets: version text,
// capabilities, phones, preset registers and saves, the optical bank word, and the mixer packets,
// carried to and from the simulated effects DSP's end of the parameter protocol. Any call can be
// made to fail (its name in fail), and every call is logged by name.
#include "links/FXDriver.h"

#include "MeterRig.h"

#include "SimFXPeer/SimFXPeer.h"

#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

// Failure is simulated only through the OrvoException passed in. Enter never clears that object,
// so an error left in it from an earlier call is still there after a call that succeeds.
struct FakeCallLog
{
    std::vector<std::string> calls;
    // A name stays in force for every use until the test takes it out, while an entry in failAt
    // hits one use only.
    std::set<std::string> fail;        // names of the calls that report an error
    // With {"ReadQuadlet", 3} the first two reads succeed, the third reports an error and the
    // fourth succeeds again.
    std::map<std::string, int> failAt; // a call fails on its nth use (1 for the first)
    // Counts each name separately from the start of the log's life, so an nth use in failAt
    // includes calls made before the entry was added.
    std::map<std::string, int> uses;
    void Enter(const char* name, OrvoException* exc)
    {
        // Logged before the failure is decided, so calls that fail appear in the list and in Count
        // too.
        calls.emplace_back(name);
        // A name not seen before starts at 0 in the map and becomes 1 here, which is why failAt
        // counts from 1.
        const int n = ++uses[name];
        auto at = failAt.find(name);
        // With a null exc there is nowhere to report an error, so the call is logged and counted
        // but cannot fail.
        if (exc && (fail.count(name) || (at != failAt.end() && at->second == n)))
        {
            exc->fError = 4;
            exc->fKind = 4;
        }
    }
    // Matches whole names, so "SetClient" does not count "SetClient(null)".
    int Count(std::string const& name) const
    {
        int n = 0;
        for (auto const& c : calls)
            n += c == name;
        return n;
    }
};

// The console's end and the DSP's end meet here: sent keeps what went out, peer interprets it, and
// incoming holds what has yet to be fetched. The mixer keeps only a reference to the log, which
// must outlive it.
class FakeMixer : public VardexAPI
{
public:
    explicit FakeMixer(FakeCallLog& log) : fLog(log) {}
    SimFXPeer peer;                        // the interface's end of the parameter protocol
    std::deque<std::vector<uint8_t>> sent; // every packet the console sent, in order
    std::deque<uint8_t> meterBytes;
    std::vector<LevelMeterPacketRequest> meterRequests;
    // When this is false, sending queues nothing, and a test calls QueueFromPeer itself to decide
    // when the DSP speaks.
    bool echoEachPacket = true; // the DSP answers each console packet with one of its own
    // Fetched oldest first. A test may also push its own bytes here, provided each packet fits in
    // the fData of a VardexPacket, as the copy does not check the length.
    std::deque<std::vector<uint8_t>> incoming;

    void GetNextVardexPacket(OrvoException* exc, VardexPacket* packet) override
    {
        Enter("GetNextVardexPacket", exc);
        // Set before the early return, so a failed fetch and an empty queue both give a packet of
        // length 0. The caller tells them apart by the error in exc.
        packet->fCount = 0;
        // On an error the waiting packet stays at the front of the queue, and the next successful
        // fetch delivers it.
        if (exc->fError || incoming.empty())
            return;
        std::memcpy(packet->fData, incoming.front().data(), incoming.front().size());
        packet->fCount = uint32_t(incoming.front().size());
        incoming.pop_front();
    }
    void SetNextVardexPacket(OrvoException* exc, VardexPacket* packet) override
    {
        Enter("SetNextVardexPacket", exc);
        // A failed send leaves no trace beyond the log: it is not added to sent, does not reach
        // the peer and brings no answer.
        if (exc->fError)
            return;
        sent.emplace_back(packet->fData, packet->fData + packet->fCount);
        // An empty packet is recorded in sent but not given to the peer. It still prompts an
        // answer below, so a console with nothing to say can poll the DSP.
        if (packet->fCount)
            peer.Receive(packet->fData, int(packet->fCount));
        if (echoEachPacket)
            QueueFromPeer();
    }
    // Queues the DSP's next packet for the console.
    void QueueFromPeer()
    {
        // Transmit writes into this buffer and reports the length in count. If it reports 0,
        // nothing is queued and the next fetch finds no new packet.
        uint8_t bytes[SimFXProtocol::kRoom];
        int count = 0;
        peer.Transmit(bytes, count);
        if (count > 0)
            incoming.emplace_back(bytes, bytes + count);
    }
    void GetNextLevelMeterPacket(OrvoException* exc, const LevelMeterPacketRequest* request,
                                 LevelMeterPacketResults* results) override
    {
        Enter("GetNextLevelMeterPacket", exc);
        // The request is kept even when the call fails, so a test can see what was asked for. The
        // results then stay at a count of 0.
        meterRequests.push_back(*request);
        results->fCount = 0;
        if (!exc->fError)
            ServeMeterRequest(meterBytes, *request, *results);
    }
    void GetScopeData(OrvoException* exc, ScopePacket* packet) override
    {
        Enter("GetScopeData", exc);
        // Only the count is filled in, and it is 192 whether or not the call fails. The scope data
        // itself is left as the caller had it.
        packet->fCount = 192;
    }
    // Does not go through the log, so this call is neither counted nor able to fail.
    unsigned GetVardexPacketSize() override { return 248; }
    // This and the other mixer setters below drop their arguments. A test can check that they were
    // called and in what order, but not with which values.
    void SetVardexSolo(OrvoException* exc, unsigned, unsigned, bool) override { Enter("SetVardexSolo", exc); }
    void SetVardexMute(OrvoException* exc, unsigned, unsigned, bool) override { Enter("SetVardexMute", exc); }
    void SetVardexVolume(OrvoException* exc, unsigned, unsigned, unsigned) override
    {
        Enter("SetVardexVolume", exc);
    }
    void SetVardexPan(OrvoException* exc, unsigned, unsigned, unsigned) override
    {
        Enter("SetVardexPan", exc);
    }
    void SetVardexBoost(OrvoException* exc, unsigned, bool) override { Enter("SetVardexBoost", exc); }
    void SetVardexInputReferenceLevel(OrvoException* exc, unsigned, bool) override
    {
        Enter("SetVardexInputReferenceLevel", exc);
    }
    void SetInputPad(OrvoException* exc, unsigned, bool) override { Enter("SetInputPad", exc); }
    void SetInput48V(OrvoException* exc, unsigned, bool) override { Enter("SetInput48V", exc); }
    void SetVardexBusMute(OrvoException* exc, unsigned, bool) override { Enter("SetVardexBusMute", exc); }
    void SetVardexBusVolume(OrvoException* exc, unsigned, unsigned) override
    {
        Enter("SetVardexBusVolume", exc);
    }
    void SetVardexBusAssignment(OrvoException* exc, unsigned, unsigned) override
    {
        Enter("SetVardexBusAssignment", exc);
    }
    void SetVardexMixReturn(OrvoException* exc, bool) override { Enter("SetVardexMixReturn", exc); }
    void SetVardexInputBalance(OrvoException* exc, unsigned, unsigned, uint8_t) override
    {
        Enter("SetVardexInputBalance", exc);
    }
    void SetVardexInputWidth(OrvoException* exc, unsigned, unsigned, uint8_t) override
    {
        Enter("SetVardexInputWidth", exc);
    }
    void SetVardexInputBalanceWidthPref(OrvoException* exc, unsigned, unsigned, bool) override
    {
        Enter("SetVardexInputBalanceWidthPref", exc);
    }
    void SetVardexInputStereoPairingState(OrvoException* exc, unsigned, bool) override
    {
        Enter("SetVardexInputStereoPairingState", exc);
    }
    // The state passed in is left untouched, so the caller sees whatever it held before the call.
    void GetVardexState(OrvoException* exc, VardexState*) override { Enter("GetVardexState", exc); }
    void ReadLevelMeters(OrvoException* exc, const FireWireLevelMeterRequest*,
                         FireWireLevelMeterResults*) override
    {
        Enter("ReadLevelMeters", exc);
    }
    void SetInputPhaseInv(OrvoException* exc, unsigned, bool) override { Enter("SetInputPhaseInv", exc); }
    void SetInputTrim(OrvoException* exc, unsigned, int) override { Enter("SetInputTrim", exc); }

private:
    void Enter(const char* name, OrvoException* exc) { fLog.Enter(name, exc); }
    FakeCallLog& fLog;
};

// Owns the log and the mixer and keeps the device state that tests set or inspect. Calls that
// store or return a value do so even when Enter reports an error, so the console has to look at
// exc and not at the result.
class FakeDriver : public FireWireDevice
{
public:
    FakeCallLog log;
    // Bound to the log declared just above it, which is therefore constructed first and destroyed
    // last.
    FakeMixer mixer{log};
    Client* client = nullptr;
    std::string version = "firmware: 1.10";
    std::map<unsigned, bool> gestalt{{2, true}};
    unsigned phones = 0;
    std::map<unsigned, unsigned> quadlets;
    std::vector<std::pair<unsigned, std::string>> saved;
    std::vector<unsigned> loaded;
    unsigned banks = 0;

    // The preset name registers: four characters per register, the first in the top byte.
    void SetPresetName(unsigned n, std::string const& sixteen)
    {
        std::string bytes = sixteen;
        bytes.resize(16, ' ');
        for (unsigned r = 0; r < 4; ++r)
        {
            unsigned word = 0;
            for (unsigned b = 0; b < 4; ++b)
                word = word << 8 | uint8_t(bytes[4 * r + b]);
            quadlets[0xF0005000 + 16 * n + 4 * r] = word;
        }
    }

    void SetClient(Client* c) override
    {
        // Written straight to the list, so this call cannot be made to fail and has no entry in
        // uses. Clearing the client gets its own name, so a test can tell attaching from
        // detaching.
        log.calls.emplace_back(c ? "SetClient" : "SetClient(null)");
        client = c;
    }
    bool CardGestalt(OrvoException* exc, unsigned selector) override
    {
        Enter("CardGestalt", exc);
        // A selector the test has not set is added to the map as false. Only selector 2 is true
        // from the start.
        return gestalt[selector];
    }
    VardexAPI* GetVardexAPI(OrvoException* exc) override
    {
        Enter("GetVardexAPI", exc);
        // The pointer is not null even on failure, so only exc tells the caller that the mixer was
        // refused. The mixer belongs to this driver and lives as long as it does.
        return &mixer;
    }
    void FlushPrefs(OrvoException* exc) override { Enter("FlushPrefs", exc); }
    void GetVersionString(OrvoException* exc, char* buffer, int size) override
    {
        Enter("GetVersionString", exc);
        std::strncpy(buffer, version.c_str(), size_t(size));
    }
    unsigned GetPhonesAssign(OrvoException* exc) override
    {
        Enter("GetPhonesAssign", exc);
        return phones;
    }
    void SetPhonesAssign(OrvoException* exc, unsigned assignment) override
    {
        Enter("SetPhonesAssign", exc);
        phones = assignment;
    }
    void LoadPreset(OrvoException* exc, unsigned preset) override
    {
        Enter("LoadPreset", exc);
        loaded.push_back(preset);
    }
    void SaveStateToPreset(OrvoException* exc, unsigned preset, char* name) override
    {
        Enter("SaveStateToPreset", exc);
        // Reads at most 32 characters, so a name that fills a 32-byte buffer without a terminator
        // is still copied correctly.
        saved.emplace_back(preset, std::string(name, strnlen(name, 32)));
    }
    unsigned ReadQuadlet(OrvoException* exc, unsigned address) override
    {
        Enter("ReadQuadlet", exc);
        // A register never set reads as four spaces, so a preset without a name comes back blank.
        // Checking count first keeps such reads from adding entries to quadlets.
        return quadlets.count(address) ? quadlets[address] : 0x20202020;
    }
    unsigned GetAudioBanksEnabled(OrvoException* exc) override
    {
        Enter("GetAudioBanksEnabled", exc);
        return banks;
    }
    void CommitChanges(OrvoException* exc, bool) override { Enter("CommitChanges", exc); }
    TalkbackAPI* GetTalkbackAPI(OrvoException* exc) override
    {
        Enter("GetTalkbackAPI", exc);
        // The braces give a null pointer here, and 0 or false in the methods below that return
        // numbers or flags.
        return {};
    }
    SMPTEAPI* GetSMPTEAPI(OrvoException* exc) override
    {
        Enter("GetSMPTEAPI", exc);
        return {};
    }
    unsigned GetOpticalSource(OrvoException* exc, bool) override
    {
        Enter("GetOpticalSource", exc);
        return {};
    }
    void SetOpticalSource(OrvoException* exc, bool, unsigned) override { Enter("SetOpticalSource", exc); }
    bool GetNthOpticalSourceDesc(OrvoException* exc, unsigned, char*, int) override
    {
        Enter("GetNthOpticalSourceDesc", exc);
        return {};
    }
    void GetNthOption(OrvoException* exc, OrvoNthOption&) override { Enter("GetNthOption", exc); }
    void SetNthOption(OrvoException* exc, OrvoNthOption&) override { Enter("SetNthOption", exc); }
    bool GetNthOptionInfo(OrvoException* exc, OrvoNthOptionInfo&) override
    {
        Enter("GetNthOptionInfo", exc);
        return {};
    }
    bool GetNthOptionItemInfo(OrvoException* exc, OrvoNthOptionItemInfo&) override
    {
        Enter("GetNthOptionItemInfo", exc);
        return {};
    }
    bool GetDeviceIsAudioCapable(OrvoException* exc) override
    {
        Enter("GetDeviceIsAudioCapable", exc);
        return {};
    }
    void GetPresetNames(OrvoException* exc, PresetNames*) override { Enter("GetPresetNames", exc); }
    unsigned GetMainOutsVolumeAssign(OrvoException* exc) override
    {
        Enter("GetMainOutsVolumeAssign", exc);
        return {};
    }
    void SetMainOutsVolumeAssign(OrvoException* exc, unsigned) override
    {
        Enter("SetMainOutsVolumeAssign", exc);
    }
    // The word is not stored, so a later ReadQuadlet of the same address still returns what the
    // test put in quadlets.
    void WriteQuadlet(OrvoException* exc, unsigned, unsigned) override { Enter("WriteQuadlet", exc); }
    unsigned GetSMUXMode(OrvoException* exc) override
    {
        Enter("GetSMUXMode", exc);
        return {};
    }
    void SetSMUXMode(OrvoException* exc, unsigned) override { Enter("SetSMUXMode", exc); }
    bool GetNumBanks(OrvoException* exc, bool, unsigned*) override
    {
        Enter("GetNumBanks", exc);
        return {};
    }
    bool GetBankEnable(OrvoException* exc, unsigned, bool, unsigned*) override
    {
        Enter("GetBankEnable", exc);
        return {};
    }
    bool SetBankEnable(OrvoException* exc, unsigned, bool, unsigned) override
    {
        Enter("SetBankEnable", exc);
        return {};
    }
    bool GetBankNthInfo(OrvoException* exc, unsigned, bool, OrvoBankNthItemInfo&) override
    {
        Enter("GetBankNthInfo", exc);
        return {};
    }
    bool GetSRCInfo(OrvoException* exc, OrvoBankNthItemInfo&) override
    {
        Enter("GetSRCInfo", exc);
        return {};
    }
    bool SetSRC(OrvoException* exc, unsigned) override
    {
        Enter("SetSRC", exc);
        return {};
    }
    unsigned GetCurrentSRCSetting(OrvoException* exc) override
    {
        Enter("GetCurrentSRCSetting", exc);
        return {};
    }
    bool GetInputEnabled(OrvoException* exc, unsigned) override
    {
        Enter("GetInputEnabled", exc);
        return {};
    }
    unsigned GetCurrentAddAudioDelaySetting(OrvoException* exc) override
    {
        Enter("GetCurrentAddAudioDelaySetting", exc);
        return {};
    }
    bool GetAddAudioDelayInfo(OrvoException* exc, OrvoBankNthItemInfo&) override
    {
        Enter("GetAddAudioDelayInfo", exc);
        return {};
    }
    bool SetAddAudioDelay(OrvoException* exc, unsigned) override
    {
        Enter("SetAddAudioDelay", exc);
        return {};
    }
    int GetVardexDelayingDuringConversion(OrvoException* exc) override
    {
        Enter("GetVardexDelayingDuringConversion", exc);
        return {};
    }
    bool SetVardexDelayingDuringConversion(OrvoException* exc, int) override
    {
        Enter("SetVardexDelayingDuringConversion", exc);
        return {};
    }
    unsigned GetAudioOnlyMode(OrvoException* exc) override
    {
        Enter("GetAudioOnlyMode", exc);
        return {};
    }
    int GetGenericItemInfo(OrvoException* exc, long, OrvoGenericNthItemInfo&) override
    {
        Enter("GetGenericItemInfo", exc);
        return {};
    }
    bool SetGenericItem(OrvoException* exc, long, unsigned) override
    {
        Enter("SetGenericItem", exc);
        return {};
    }
    unsigned GetCurrentGenericItemSetting(OrvoException* exc, long) override
    {
        Enter("GetCurrentGenericItemSetting", exc);
        return {};
    }
    int GetBandwidthRequirements(OrvoException* exc, BandwidthResults*) override
    {
        Enter("GetBandwidthRequirements", exc);
        return {};
    }

private:
    void Enter(const char* name, OrvoException* exc) { log.Enter(name, exc); }
};
