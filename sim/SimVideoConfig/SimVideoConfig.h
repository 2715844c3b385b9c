// Scripted video devices as their kernel drivers show them to programs: a PCI video card's
// service "com_orvo_driver_PCIVideo_Device" (with its audio engine beneath it) and a FireWire
// video interface's service "com_orvo_driver_FireWireVideoConfig" (beneath its FireWire unit).
// Both serve 'cnfg' connections: configuration quadlets read and written, the claim of the
// streaming hardware with its pseudo-quadlets, and the drivers' notification messages (56 bytes
// for the card, 40 bytes for the interface, as a program receives them). A table of kernel
// extensions publishes each driver's version. Every call that reaches a device is logged; calls
// can be made to fail. Standard types only: user-side and kernel-side files both include this.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace SimVideoConfig
{
constexpr uint32_t kConnectionType = 0x636E6667; // 'cnfg'
constexpr const char* kPCIServiceClass = "com_orvo_driver_PCIVideo_Device";
constexpr const char* kFireWireServiceClass = "com_orvo_driver_FireWireVideoConfig";
constexpr const char* kPCIAudioEngineClass = "com_orvo_driver_PCIVideo_AudioEngine";

// Pseudo-quadlets answered from the driver's state.
constexpr uint32_t kIsocAddress = 0x69736F63;        // 'isoc'
constexpr uint32_t kPidAddress = 0x70696420;         // 'pid '
constexpr uint32_t kVideoActiveAddress = 0x76616374; // 'vact' (the card)

// Method selectors used here.
enum PCISelector : uint32_t
{
    kPCIMapBuffer = 0,        // 3 in (address, length, capture)
    kPCIUnmapBuffer = 1,      // none
    kPCIStartVideo = 2,       // 2 in (frames, genlock wait ms), a 28-byte record out
    kPCIStopVideoDMA = 3,     // none
    kPCIMarkAsOwningTask = 4, // 1 in
    kPCISendTimecode = 5,     // 4 in (word, flag, time low, time high)
    kPCISetVideoActive = 6,   // 1 in
    kPCIGetDeviceStatus = 7,
    kPCIReadConfigQuadlets = 8,  // 1 scalar in (address), 4 out
    kPCIWriteConfigQuadlets = 9, // 5 scalars in (address, q0-q3)
    kPCISelectorCount = 23,
};
enum FireWireSelector : uint32_t
{
    kFWReadQuadlet = 1,     // 1 in (address), 1 out
    kFWWriteQuadlet = 2,    // 2 in (address, value)
    kFWSetIsocPriority = 6, // 2 in (priority, process id); the status answers 0, 1 or 2
    kFWSelectorCount = 7,
};

// The card's message as a program receives it (56 bytes).
struct PCIMessage
{
    uint32_t header[6];
    uint32_t reference;
    uint32_t type; // 1-9
    uint64_t a, b;
    uint32_t c, d;
};
// The interface's message as a program receives it (40 bytes).
struct FireWireMessage
{
    uint32_t header[6];
    uint32_t type; // always 2
    uint32_t address;
    uint32_t value;
    uint32_t reference;
};
static_assert(sizeof(PCIMessage) == 56 && sizeof(FireWireMessage) == 40);

// The card's message types used here.
enum PCIMessageType : uint32_t
{
    kPCIFrameBoundary = 1,
    kPCIGenlock = 2,
    kPCIQuadletChanged = 3,
    kPCIAudioStarted = 4,
    kPCIRestart = 5,
    kPCITimecode = 6,
    kPCIOffline = 7,
    kPCISampleRate = 8,
    kPCIVideoActive = 9,
};

// What the card's video start answers (a 28-byte record: three 64-bit times at 0, 8 and 16 and the
// not-locked byte at 24).
struct StartAnswer
{
    uint64_t syncTime = 0; // host ns of the last vertical sync before the start
    uint64_t frameNs = 0;  // ns per frame
    uint64_t dmaTime = 0;  // host ns at which DMA started
    uint8_t notLocked = 0; // 1: genlock not reached, video not started
};

enum class Kind
{
    kPCI,
    kFireWire
};

struct Profile
{
    Kind kind = Kind::kPCI;
    // PCI: "model-id" (1 Lumac, 2 OQL-SDI); FireWire: the unit's "Unit_SW_Version" (20 Zel3,
    // 36 Zel4). None: the property is missing.
    std::optional<uint32_t> model;
    bool firmwareUpdateMode = false; // PCI: "FirmwareUpdateMode"
    bool thunderbolt = false;        // PCI: "IsThunderboltDevice"
    // PCI: properties of the card's slot (its parent): "IOPCIEjectable", "IOPCITunnelled".
    std::optional<bool> ejectable, tunnelled;
    bool audioEngine = true; // PCI: an audio engine beneath the card
    // PCI: a second engine beneath the card that is the family's audio engine, with one stream
    // whose available formats run at 44100, 48000, 88200 and 96000 Hz (programs set its format).
    bool audioStream = false;
    uint64_t guid = 0x0001F2000000A001; // FireWire: the unit's GUID
};

// One call that reached a device's connection.
struct Call
{
    uint32_t selector = 0;
    std::vector<uint64_t> input;
    int32_t result = 0;
    uint32_t connection = 0; // 1 for the device's first connection, and so on
};

// A property that a program set on the card's audio engine.
struct EngineSetting
{
    std::string key;
    std::string text;   // strings
    int64_t number = 0; // numbers
    std::vector<uint8_t> data;
};

class Device
{
public:
    // Publishes the service (publish notifications have run when this returns); null on failure,
    // and for a PCI card in the driver host, whose card is the real one.
    static std::unique_ptr<Device> Plug(const Profile& profile);
    ~Device(); // unplugs
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Terminates the service (and the unit or slot above it); connections fail from then on.
    void Unplug();
    const Profile& GetProfile() const;
    // The registry id of the device's service (to compare with what programs see).
    uint64_t RegistryID() const;

    // Configuration quadlets as the device holds them (0 when never written).
    uint32_t Peek(uint32_t address) const;
    void Poke(uint32_t address, uint32_t value);
    // The claim: owner priority (or pending priority while one waits) and owner process id.
    uint32_t IsocPriority() const;
    int32_t OwningProcess() const;

    // Driver messages to every connection that registered a port; the number of ports sent to.
    size_t SendPCIMessage(uint32_t type, uint64_t a, uint64_t b, uint32_t c = 0, uint32_t d = 0);
    size_t SendFireWireMessage(uint32_t address, uint32_t value);

    // The card's audio engine: its state ("IOAudioEngineState", none: missing) and what programs set.
    void SetEngineState(std::optional<uint32_t> state);
    std::vector<EngineSetting> EngineSettings() const;

    // The card's streaming methods: what starting video answers; the status read answers offline.
    void SetStartAnswer(const StartAnswer& answer);
    void SetOffline(bool offline);
    // Video active as the last SetVideoActive left it ('vact').
    bool VideoActive() const;
    // The whole-number rate of the last format a program set on the audio stream (0: none).
    uint32_t StreamFormatRate() const;

    // The next count calls of selector fail with a kernel error.
    void InjectFault(uint32_t selector, uint32_t count = 1);
    std::vector<Call> Log() const;
    void ClearLog();
    size_t OpenConnections() const;

    struct State;

private:
    Device() = default;
    std::shared_ptr<State> fState;
    void* fService = nullptr;      // the kernel service
    void* fParent = nullptr;       // the FireWire unit or the PCI slot
    void* fEngine = nullptr;       // the card's audio engine
    void* fFamilyEngine = nullptr; // the family's audio engine with its stream (audioStream)
    void* fStream = nullptr;
};

// Kernel extensions whose version programs may ask for: bundle identifier -> "CFBundleVersion".
const std::map<std::string, std::string>& KextVersions();
// Publishes the table as registry entries (one per extension, with "CFBundleIdentifier" and
// "CFBundleVersion"); idempotent. Plug does it too.
void PublishKextVersions();

// The unique id text of a FireWire unit's GUID as the interface's driver publishes it: bits 32-39
// and the low 32 bits in ten hexadecimal digits (lower case), the form the audio driver gives the
// same box's audio engine.
std::string GUIDText(uint64_t guid);
} // namespace SimVideoConfig
