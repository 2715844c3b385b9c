// The in-process interface of the PCI card system's own sound-system driver plug-in: the card
// object that the plug-in hands out through the private device property 'Mapi' (version 14), its
// mixer and talkback interfaces, the client the card calls back, and the level meter records.
// The console knows the card system only through these declarations; the operations a caller
// never uses keep their places in the order as reserved slots.
//
// Every operation but SetClient takes an error record first; the card sets its first word to a
// non-zero code when the operation failed, and then nothing it returned may be used.
#pragma once

#include <cstdint>

typedef const struct __CFString* CFStringRef;

namespace Quenlink
{

// The card system's 492-byte error record (host byte order).
struct QuenlinkError
{
    int32_t fError = 0; // 0: no error
    uint32_t fKind = 0;
    uint32_t fLine = 0;
    char fFile[480] = {};
};
static_assert(sizeof(QuenlinkError) == 492);

constexpr uint32_t kQuenlinkApiVersion = 14; // the value the caller puts into the 'Mapi' buffer
constexpr uint32_t kNumInputs = 96;
constexpr uint32_t kNumOutputs = 96;
constexpr uint32_t kNumBusses = 48;
constexpr uint32_t kMaxLevelMeters = 48;
constexpr uint32_t kNameBufferSize = 128;

// What the card asks the client to tell the user.
enum UserNotification : uint32_t
{
    kNotifyNone = 0,
    kNotifyWireConnected = 1,
    kNotifyWireDisconnected = 2,
};

// The level meter request: which inputs to meter on which bus (200 bytes).
struct QuenlinkLevelMeterRequest
{
    uint32_t fOutputID;                // output id of the bus (2 x bus)
    uint32_t fCount;                   // requested inputs, 0 to 48
    uint32_t fInputs[kMaxLevelMeters]; // entries past the count are 0
};
static_assert(sizeof(QuenlinkLevelMeterRequest) == 200);

// The results of a level meter request (416 bytes).
struct QuenlinkLevelMeterResults
{
    int32_t fInputLevels[kMaxLevelMeters]; // per requested input, in request order
    uint32_t fIndicators[kMaxLevelMeters]; // per requested input, in request order
    int32_t fBusLeft;                      // 384
    int32_t fBusRight;                     // 388
    uint32_t fBusSpare[2];                 // 392
    int32_t fOutputLeft;                   // 400: output 2b
    int32_t fOutputRight;                  // 404: output 2b + 1
    uint32_t fOutputSpare[2];              // 408
};
static_assert(sizeof(QuenlinkLevelMeterResults) == 416);

// The mixer: 96 inputs into 48 stereo busses; a bus is addressed by its output id (2 x bus).
class QuenlinkVardexAPI
{
public:
    virtual ~QuenlinkVardexAPI() = default;

    virtual bool GetInputMute(QuenlinkError* e, uint32_t in) = 0;
    virtual void SetInputMute(QuenlinkError* e, uint32_t in, bool mute) = 0;
    virtual int32_t GetInputTrim(QuenlinkError* e, uint32_t in) = 0;
    virtual void SetInputTrim(QuenlinkError* e, uint32_t in, int32_t trim) = 0;
    virtual bool GetSolo(QuenlinkError* e, uint32_t out, uint32_t in) = 0;
    virtual bool GetMute(QuenlinkError* e, uint32_t out, uint32_t in) = 0;
    virtual int32_t GetVolume(QuenlinkError* e, uint32_t out, uint32_t in) = 0;
    virtual int32_t GetPan(QuenlinkError* e, uint32_t out, uint32_t in) = 0;
    virtual bool DoesFaderHaveResources(QuenlinkError* e, uint32_t out, uint32_t in) = 0;
    virtual bool GetBusMute(QuenlinkError* e, uint32_t out) = 0;
    virtual int32_t GetBusVolume(QuenlinkError* e, uint32_t out) = 0;
    virtual void ReservedMixer1(QuenlinkError* e) = 0;
    virtual uint32_t GetBusResourceUsage(QuenlinkError* e, uint32_t out) = 0;
    virtual void SetSolo(QuenlinkError* e, uint32_t out, uint32_t in, bool solo) = 0;
    virtual void SetMute(QuenlinkError* e, uint32_t out, uint32_t in, bool mute) = 0;
    virtual void SetVolume(QuenlinkError* e, uint32_t out, uint32_t in, int32_t volume) = 0;
    virtual void SetPan(QuenlinkError* e, uint32_t out, uint32_t in, int32_t pan) = 0;
    virtual void SetBusMute(QuenlinkError* e, uint32_t out, bool mute) = 0;
    virtual void SetBusVolume(QuenlinkError* e, uint32_t out, int32_t volume) = 0;
    virtual void ReadLevelMeters(QuenlinkError* e, QuenlinkLevelMeterRequest const* request,
                                 QuenlinkLevelMeterResults* results) = 0;
    virtual void GetResourceUsage(QuenlinkError* e, uint32_t* a, uint32_t* b, uint32_t* capacity) = 0;
    virtual void GetPCIUsage(QuenlinkError* e, uint32_t* x, uint32_t* y) = 0;
    virtual void SetBalance(QuenlinkError* e, uint32_t out, uint32_t in, uint8_t balance) = 0;
    virtual void SetWidth(QuenlinkError* e, uint32_t out, uint32_t in, uint8_t width) = 0;
    virtual void SetBalanceWidthPref(QuenlinkError* e, uint32_t out, uint32_t in, bool width) = 0;
    virtual void SetInputMapping(QuenlinkError* e, uint32_t in, uint32_t strip) = 0;
    virtual int32_t GetBalance(QuenlinkError* e, uint32_t out, uint32_t in) = 0;
    virtual int32_t GetWidth(QuenlinkError* e, uint32_t out, uint32_t in) = 0;
    virtual uint32_t GetBalanceWidthPref(QuenlinkError* e, uint32_t out, uint32_t in) = 0;
    virtual uint32_t GetInputMapping(QuenlinkError* e, uint32_t in) = 0;
};

// Talkback and listenback; pair is an output number divided by 2.
class QuenlinkTalkbackAPI
{
public:
    virtual ~QuenlinkTalkbackAPI() = default;

    virtual void SetTalkbackInput(QuenlinkError* e, uint32_t input) = 0;
    virtual void SetListenbackInput(QuenlinkError* e, uint32_t input) = 0;
    virtual void SetTalkbackDimLevel(QuenlinkError* e, uint32_t level) = 0;
    virtual void SetListenbackDimLevel(QuenlinkError* e, uint32_t level) = 0;
    virtual void SetIsTalkbackOutput(QuenlinkError* e, uint32_t pair, bool on) = 0;
    virtual void SetIsListenbackOutput(QuenlinkError* e, uint32_t pair, bool on) = 0;
    virtual uint32_t GetTalkbackInput(QuenlinkError* e) = 0;
    virtual uint32_t GetListenbackInput(QuenlinkError* e) = 0;
    virtual uint32_t GetTalkbackDimLevel(QuenlinkError* e) = 0;
    virtual uint32_t GetListenbackDimLevel(QuenlinkError* e) = 0;
    virtual uint32_t GetIsTalkbackOutput(QuenlinkError* e, uint32_t pair) = 0;
    virtual uint32_t GetIsListenbackOutput(QuenlinkError* e, uint32_t pair) = 0;
};

// The card system: wires (links to the attached interfaces), channel descriptions and states,
// and the two sub-interfaces, which live as long as the card object.
class QuenlinkCard
{
public:
    // Told of the card's changes, on the thread that made them.
    class Client
    {
    public:
        virtual ~Client() = default;
        virtual void ConfigChanged() = 0;
        virtual void NotifyUser(UserNotification /*what*/) {}
    };

    virtual ~QuenlinkCard() = default;

    virtual void SetClient(Client* client) = 0;
    virtual void CommitChanges(QuenlinkError* e, bool wait) = 0;
    virtual void ReservedCard1(QuenlinkError* e) = 0;
    virtual QuenlinkVardexAPI* GetVardexAPI(QuenlinkError* e) = 0;
    virtual void ReservedCard2(QuenlinkError* e) = 0;
    virtual QuenlinkTalkbackAPI* GetTalkbackAPI(QuenlinkError* e) = 0;
    virtual void ReservedCard3(QuenlinkError* e) = 0;
    virtual void ReservedCard4(QuenlinkError* e) = 0;
    virtual void Close(QuenlinkError* e) = 0;
    virtual uint32_t GetNumWires(QuenlinkError* e) = 0;
    virtual bool IsWireConnected(QuenlinkError* e, uint32_t wire) = 0;
    virtual void ReservedCard5(QuenlinkError* e) = 0;
    // Writes at most size bytes; a name that fills the buffer has no terminating zero.
    virtual void GetWireDeviceName(QuenlinkError* e, uint32_t wire, char* buffer, uint32_t size) = 0;
    virtual void ReservedCard6(QuenlinkError* e) = 0;
    virtual void ReservedCard7(QuenlinkError* e) = 0;
    virtual void ReservedCard8(QuenlinkError* e) = 0;
    virtual void ReservedCard9(QuenlinkError* e) = 0;
    virtual void GetInputDescription(QuenlinkError* e, uint32_t input, char* buffer, uint32_t size) = 0;
    virtual void GetInputState(QuenlinkError* e, uint32_t input, uint8_t* first, uint8_t* second) = 0;
    virtual void ReservedCard10(QuenlinkError* e) = 0;
    virtual void ReservedCard11(QuenlinkError* e) = 0;
    virtual void ReservedCard12(QuenlinkError* e) = 0;
    virtual void ReservedCard13(QuenlinkError* e) = 0;
    virtual void GetOutputDescription(QuenlinkError* e, uint32_t output, char* buffer, uint32_t size) = 0;
    virtual void GetOutputState(QuenlinkError* e, uint32_t output, uint8_t* flag, int32_t* word) = 0;
    virtual void ReservedCard14(QuenlinkError* e) = 0;
    virtual uint32_t GetBankRelativeID(QuenlinkError* e, uint32_t channel) = 0;
    // A text the caller releases, or none when the input has no user name.
    virtual void GetCustomInputDescription(QuenlinkError* e, uint32_t input, uint32_t kind,
                                           CFStringRef* name) = 0;
    virtual void SetCustomInputDescription(QuenlinkError* e, uint32_t input, uint32_t kind,
                                           CFStringRef name) = 0;
    virtual void GetMeterCapability(QuenlinkError* e, uint32_t* capability) = 0;
};

} // namespace Quenlink
