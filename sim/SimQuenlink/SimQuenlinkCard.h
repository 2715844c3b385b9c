// A simulated PCI card system behind the card interface: 96 inputs and outputs, 48 busses,
// wires with the names of their interfaces, channel descriptions with connector words, bank
// numbers, user names of inputs, the mixer state with DSP resources, level meters and talkback.
// Tests set its state directly, make any operation fail with a chosen code, count every call
// and read the log of the changes made through the interfaces. Not thread-safe: one thread at a
// time, as the console calls it.
#pragma once

#include "SimQuenlink/QuenlinkCard.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

class SimQuenlinkCard final : public Quenlink::QuenlinkCard,
                              public Quenlink::QuenlinkVardexAPI,
                              public Quenlink::QuenlinkTalkbackAPI
{
public:
    // Every operation of the three interfaces, for the counters and the injected errors.
    enum Op : unsigned
    {
        kCommitChanges,
        kGetVardexAPI,
        kGetTalkbackAPI,
        kClose,
        kGetNumWires,
        kIsWireConnected,
        kGetWireDeviceName,
        kGetInputDescription,
        kGetInputState,
        kGetOutputDescription,
        kGetOutputState,
        kGetBankRelativeID,
        kGetCustomInputDescription,
        kSetCustomInputDescription,
        kGetMeterCapability,
        kGetInputMute,
        kSetInputMute,
        kGetInputTrim,
        kSetInputTrim,
        kGetSolo,
        kGetMute,
        kGetVolume,
        kGetPan,
        kDoesFaderHaveResources,
        kGetBusMute,
        kGetBusVolume,
        kGetBusResourceUsage,
        kSetSolo,
        kSetMute,
        kSetVolume,
        kSetPan,
        kSetBusMute,
        kSetBusVolume,
        kReadLevelMeters,
        kGetResourceUsage,
        kGetPCIUsage,
        kSetBalance,
        kSetWidth,
        kSetBalanceWidthPref,
        kSetInputMapping,
        kGetBalance,
        kGetWidth,
        kGetBalanceWidthPref,
        kGetInputMapping,
        kSetTalkbackInput,
        kSetListenbackInput,
        kSetTalkbackDimLevel,
        kSetListenbackDimLevel,
        kSetIsTalkbackOutput,
        kSetIsListenbackOutput,
        kGetTalkbackInput,
        kGetListenbackInput,
        kGetTalkbackDimLevel,
        kGetListenbackDimLevel,
        kGetIsTalkbackOutput,
        kGetIsListenbackOutput,
        kReserved,
        kNumOps
    };

    static constexpr uint32_t kInputs = Quenlink::kNumInputs;
    static constexpr uint32_t kOutputs = Quenlink::kNumOutputs;
    static constexpr uint32_t kBusses = Quenlink::kNumBusses;

    struct CrossPoint
    {
        bool solo = false;
        bool mute = false;
        int32_t volume = 0;
        int32_t pan = 64;
        uint8_t balance = 64;
        uint8_t width = 64;
        bool widthPref = false;
        bool resources = true;
    };
    struct Input
    {
        std::string description = "Analog";
        uint8_t first = 1, second = 1; // GetInputState's two flags
        std::optional<std::string> customName;
        uint32_t mapping = 0; // the strip the card shows it on
        bool mute = false;
        int32_t trim = 64;
        int32_t level = 0; // meter
        uint32_t indicator = 0;
    };
    struct Output
    {
        std::string description = "Analog";
        uint8_t flag = 1;
        int32_t word = -1;
        int32_t level = 0; // meter
    };
    struct Bus
    {
        bool mute = false;
        int32_t volume = 0;
        uint32_t resourceUsage = 0;
        int32_t left = 0, right = 0; // meters
        std::array<CrossPoint, kInputs> crossPoints{};
    };

    // Eight interfaces of twelve channels on four wires, all connected: inputs and outputs
    // "<wire name> Analog" (0-7 of each twelve) and "<wire name> ADAT-A" (8-11), each input on a
    // strip of its own, every output enabled and going to the computer.
    SimQuenlinkCard();

    // ---- State the tests set and read.
    std::array<Input, kInputs> inputs;
    std::array<Output, kOutputs> outputs;
    std::array<Bus, kBusses> busses;
    std::array<uint32_t, kInputs> bankIDs{}; // of input and output n alike, 0-based
    std::vector<std::string> wireNames;      // one per wire
    std::vector<bool> wireConnected;
    uint32_t resourceA = 10, resourceB = 20, resourceCapacity = 100;
    uint32_t pciX = 30, pciY = 40;
    uint32_t meterCapability = 2;
    uint32_t talkbackInput = 0, listenbackInput = 1, talkbackDim = 3, listenbackDim = 4;
    std::array<bool, kOutputs / 2> talkbackOutputs{}, listenbackOutputs{};
    // Names that fill the whole buffer without a terminating zero.
    bool unterminatedNames = false;
    Client* client = nullptr;
    uint32_t committed = 0; // successful commits

    // Makes an operation fail with the code (0: succeed again).
    void Fail(Op op, int32_t code) { fErrors[op] = code; }
    unsigned Calls(Op op) const { return fCalls[op]; }
    unsigned TotalCalls() const;
    void ResetCalls();
    // The changes made through the interfaces, one line each ("SetSolo 4 3 1": output id,
    // input, value), in order, while logging is on.
    bool logging = true;
    std::vector<std::string> log;
    // The card's configuration changed: its client is told.
    void ChangeConfig();
    void NotifyUser(Quenlink::UserNotification what);

    // ---- QuenlinkCard
    void SetClient(Client* c) override;
    void CommitChanges(Quenlink::QuenlinkError* e, bool wait) override;
    void ReservedCard1(Quenlink::QuenlinkError* e) override { Check(e, kReserved); }
    Quenlink::QuenlinkVardexAPI* GetVardexAPI(Quenlink::QuenlinkError* e) override;
    void ReservedCard2(Quenlink::QuenlinkError* e) override { Check(e, kReserved); }
    Quenlink::QuenlinkTalkbackAPI* GetTalkbackAPI(Quenlink::QuenlinkError* e) override;
    void ReservedCard3(Quenlink::QuenlinkError* e) override { Check(e, kReserved); }
    void ReservedCard4(Quenlink::QuenlinkError* e) override { Check(e, kReserved); }
    void Close(Quenlink::QuenlinkError* e) override;
    uint32_t GetNumWires(Quenlink::QuenlinkError* e) override;
    bool IsWireConnected(Quenlink::QuenlinkError* e, uint32_t wire) override;
    void ReservedCard5(Quenlink::QuenlinkError* e) override { Check(e, kReserved); }
    void GetWireDeviceName(Quenlink::QuenlinkError* e, uint32_t wire, char* buffer, uint32_t size) override;
    void ReservedCard6(Quenlink::QuenlinkError* e) override { Check(e, kReserved); }
    void ReservedCard7(Quenlink::QuenlinkError* e) override { Check(e, kReserved); }
    void ReservedCard8(Quenlink::QuenlinkError* e) override { Check(e, kReserved); }
    void ReservedCard9(Quenlink::QuenlinkError* e) override { Check(e, kReserved); }
    void GetInputDescription(Quenlink::QuenlinkError* e, uint32_t input, char* buffer,
                             uint32_t size) override;
    void GetInputState(Quenlink::QuenlinkError* e, uint32_t input, uint8_t* first, uint8_t* second) override;
    void ReservedCard10(Quenlink::QuenlinkError* e) override { Check(e, kReserved); }
    void ReservedCard11(Quenlink::QuenlinkError* e) override { Check(e, kReserved); }
    void ReservedCard12(Quenlink::QuenlinkError* e) override { Check(e, kReserved); }
    void ReservedCard13(Quenlink::QuenlinkError* e) override { Check(e, kReserved); }
    void GetOutputDescription(Quenlink::QuenlinkError* e, uint32_t output, char* buffer,
                              uint32_t size) override;
    void GetOutputState(Quenlink::QuenlinkError* e, uint32_t output, uint8_t* flag, int32_t* word) override;
    void ReservedCard14(Quenlink::QuenlinkError* e) override { Check(e, kReserved); }
    uint32_t GetBankRelativeID(Quenlink::QuenlinkError* e, uint32_t channel) override;
    void GetCustomInputDescription(Quenlink::QuenlinkError* e, uint32_t input, uint32_t kind,
                                   CFStringRef* name) override;
    void SetCustomInputDescription(Quenlink::QuenlinkError* e, uint32_t input, uint32_t kind,
                                   CFStringRef name) override;
    void GetMeterCapability(Quenlink::QuenlinkError* e, uint32_t* capability) override;

    // ---- QuenlinkVardexAPI
    bool GetInputMute(Quenlink::QuenlinkError* e, uint32_t in) override;
    void SetInputMute(Quenlink::QuenlinkError* e, uint32_t in, bool mute) override;
    int32_t GetInputTrim(Quenlink::QuenlinkError* e, uint32_t in) override;
    void SetInputTrim(Quenlink::QuenlinkError* e, uint32_t in, int32_t trim) override;
    bool GetSolo(Quenlink::QuenlinkError* e, uint32_t out, uint32_t in) override;
    bool GetMute(Quenlink::QuenlinkError* e, uint32_t out, uint32_t in) override;
    int32_t GetVolume(Quenlink::QuenlinkError* e, uint32_t out, uint32_t in) override;
    int32_t GetPan(Quenlink::QuenlinkError* e, uint32_t out, uint32_t in) override;
    bool DoesFaderHaveResources(Quenlink::QuenlinkError* e, uint32_t out, uint32_t in) override;
    bool GetBusMute(Quenlink::QuenlinkError* e, uint32_t out) override;
    int32_t GetBusVolume(Quenlink::QuenlinkError* e, uint32_t out) override;
    void ReservedMixer1(Quenlink::QuenlinkError* e) override { Check(e, kReserved); }
    uint32_t GetBusResourceUsage(Quenlink::QuenlinkError* e, uint32_t out) override;
    void SetSolo(Quenlink::QuenlinkError* e, uint32_t out, uint32_t in, bool solo) override;
    void SetMute(Quenlink::QuenlinkError* e, uint32_t out, uint32_t in, bool mute) override;
    void SetVolume(Quenlink::QuenlinkError* e, uint32_t out, uint32_t in, int32_t volume) override;
    void SetPan(Quenlink::QuenlinkError* e, uint32_t out, uint32_t in, int32_t pan) override;
    void SetBusMute(Quenlink::QuenlinkError* e, uint32_t out, bool mute) override;
    void SetBusVolume(Quenlink::QuenlinkError* e, uint32_t out, int32_t volume) override;
    void ReadLevelMeters(Quenlink::QuenlinkError* e, Quenlink::QuenlinkLevelMeterRequest const* request,
                         Quenlink::QuenlinkLevelMeterResults* results) override;
    void GetResourceUsage(Quenlink::QuenlinkError* e, uint32_t* a, uint32_t* b, uint32_t* capacity) override;
    void GetPCIUsage(Quenlink::QuenlinkError* e, uint32_t* x, uint32_t* y) override;
    void SetBalance(Quenlink::QuenlinkError* e, uint32_t out, uint32_t in, uint8_t balance) override;
    void SetWidth(Quenlink::QuenlinkError* e, uint32_t out, uint32_t in, uint8_t width) override;
    void SetBalanceWidthPref(Quenlink::QuenlinkError* e, uint32_t out, uint32_t in, bool width) override;
    void SetInputMapping(Quenlink::QuenlinkError* e, uint32_t in, uint32_t strip) override;
    int32_t GetBalance(Quenlink::QuenlinkError* e, uint32_t out, uint32_t in) override;
    int32_t GetWidth(Quenlink::QuenlinkError* e, uint32_t out, uint32_t in) override;
    uint32_t GetBalanceWidthPref(Quenlink::QuenlinkError* e, uint32_t out, uint32_t in) override;
    uint32_t GetInputMapping(Quenlink::QuenlinkError* e, uint32_t in) override;

    // ---- QuenlinkTalkbackAPI
    void SetTalkbackInput(Quenlink::QuenlinkError* e, uint32_t input) override;
    void SetListenbackInput(Quenlink::QuenlinkError* e, uint32_t input) override;
    void SetTalkbackDimLevel(Quenlink::QuenlinkError* e, uint32_t level) override;
    void SetListenbackDimLevel(Quenlink::QuenlinkError* e, uint32_t level) override;
    void SetIsTalkbackOutput(Quenlink::QuenlinkError* e, uint32_t pair, bool on) override;
    void SetIsListenbackOutput(Quenlink::QuenlinkError* e, uint32_t pair, bool on) override;
    uint32_t GetTalkbackInput(Quenlink::QuenlinkError* e) override;
    uint32_t GetListenbackInput(Quenlink::QuenlinkError* e) override;
    uint32_t GetTalkbackDimLevel(Quenlink::QuenlinkError* e) override;
    uint32_t GetListenbackDimLevel(Quenlink::QuenlinkError* e) override;
    uint32_t GetIsTalkbackOutput(Quenlink::QuenlinkError* e, uint32_t pair) override;
    uint32_t GetIsListenbackOutput(Quenlink::QuenlinkError* e, uint32_t pair) override;

private:
    // Counts the call; false (the record filled in) when the operation is to fail.
    bool Check(Quenlink::QuenlinkError* e, Op op);
    // Counts and checks a call addressed to an input and a bus output id: false for an error
    // or an address outside the card (reported as an error).
    bool CheckCrossPoint(Quenlink::QuenlinkError* e, Op op, uint32_t out, uint32_t in);
    void Log(char const* what, long a, long b = -1, long c = -1);
    void CopyName(std::string const& name, char* buffer, uint32_t size) const;

    std::array<int32_t, kNumOps> fErrors{};
    std::array<unsigned, kNumOps> fCalls{};
};
