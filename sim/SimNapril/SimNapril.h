// A simulated Napril USB interface as its USB audio driver shows it to programs: a registry
// service of class "com_orvo_driver_NaprilAudio_Device" whose 'NPUC' connections read and write
// the interface's address space through five structure methods and receive the driver's
// notification messages. The interface keeps its flash (preset command area, parameter blob,
// firmware window, preset control word) across a power cycle and replays a valid preset into its
// DSP registers when it powers up. Every call that reaches the driver is logged; calls can be
// made to fail. Standard types only: user-side and kernel-side files both include this header.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace SimNapril
{
class Mixer;

// The connection type and the driver's class.
constexpr uint32_t kConnectionType = 0x4E505543; // 'NPUC'
constexpr const char* kServiceClass = "com_orvo_driver_NaprilAudio_Device";

// Structure selectors (4 is not served).
enum Selector : uint32_t
{
    kReadQuadlet = 0,
    kWriteQuadlet = 1,
    kReadQuadletBlock = 2,
    kWriteQuadletBlock = 3,
    kGetProperty = 5,
};

// The records of the five methods, 32-bit words in the host's byte order.
struct ReadQuadletIn
{
    uint32_t address;
};
struct ReadQuadletOut
{
    uint32_t status, value;
};
struct WriteQuadletIn
{
    uint32_t address, value;
};
struct StatusOut
{
    uint32_t status;
};
struct ReadBlockIn
{
    uint32_t flags, address, step, count;
};
struct ReadBlockOut
{
    uint32_t status;
    uint32_t data[8];
};
struct WriteBlockIn
{
    uint32_t address, step, count;
    uint32_t data[8];
};
struct GetPropertyIn
{
    uint32_t property;
};
struct GetPropertyOut
{
    uint32_t status, value;
};
static_assert(sizeof(ReadQuadletIn) == 4 && sizeof(ReadQuadletOut) == 8 && sizeof(WriteQuadletIn) == 8 &&
              sizeof(StatusOut) == 4 && sizeof(ReadBlockIn) == 16 && sizeof(ReadBlockOut) == 36 &&
              sizeof(WriteBlockIn) == 44 && sizeof(GetPropertyIn) == 4 && sizeof(GetPropertyOut) == 8);

// Block read flag: packed meters (count 8, step 4; sixteen upper halves, two per quadlet).
constexpr uint32_t kPackedMeterRead = 1;

// Driver status words (0 is success).
enum Status : uint32_t
{
    kStatusOK = 0,
    kStatusBadAddress = 1,  // outside every space, unaligned, or a run that leaves its space
    kStatusReadOnly = 2,    // identity quadlets and meters
    kStatusBadArgument = 3, // count outside 1..8, step 0, unknown flags, a packed read not 8 by 4
    kStatusBadProperty = 4,
    kStatusInjected = 0x0BAD, // a fault the test asked for
};

// Properties (selector 5).
constexpr uint32_t kPropertyDriverVersion = 2;
constexpr uint32_t kPropertyBuildNumber = 3;

// The address space.
constexpr uint32_t kControlLimit = 0x1000;
constexpr uint32_t kFirmwareVersionAddress = 0x0;
constexpr uint32_t kSerialNumberAddress = 0x4;
constexpr uint32_t kPresetControlAddress = 0x8;
constexpr uint32_t kTopPanelWords = 0xC1C; // 0xC1C to 0xC20, one address apart
constexpr uint32_t kPresetArea = 0x10000000;
constexpr uint32_t kPresetCommands = 693;
constexpr uint32_t kBlobArea = 0x30000000;
constexpr uint32_t kBlobWords = 1000;
constexpr uint32_t kFirmwareWindow = 0x50000000;
constexpr uint32_t kFirmwareQuadlets = 16384;
constexpr uint32_t kDSPBase = 0xF0000000;
constexpr uint32_t kMeterBit = 0x00C00000;

struct Profile
{
    std::string name;    // "napril1", "napril2"
    uint32_t deviceKind; // the console's number of the model: 15, 21
    uint32_t firmwareVersion;
    uint32_t serialNumber;
    uint32_t driverVersion; // property 2
    uint32_t buildNumber;   // property 3
    // The second model checks the CRC-16 in the preset control word; the first ignores that half.
    bool presetCRC;
};
// The models by name (any case); false when there is no such model.
bool ProfileFor(const std::string& name, Profile& profile);
// The model names, separated by ", ".
std::string ModelList();
// The CRC the interface checks: IEEE 1212 CRC-16 over (address, value) big-endian pairs.
uint16_t PresetCRC(const std::vector<uint32_t>& addressValuePairs);

// One call that reached the driver. Block calls carry their words: what was written, or what the
// reply carried.
struct Transfer
{
    uint32_t selector = 0;
    uint32_t flags = 0;   // block reads
    uint32_t address = 0; // or the property number
    uint32_t step = 0;
    uint32_t count = 0;
    std::vector<uint32_t> data; // written words, or the reply's words
    uint32_t status = 0;        // the reply's status word
    int32_t result = 0;         // the kernel return of the call
    uint32_t connection = 0;    // the connection that made it: 1 for the unit's first, and so on
};

enum class Fault
{
    kKernelError, // the call fails with a kernel error; the interface is not touched
    kBadStatus,   // the reply carries status kStatusInjected and junk words; nothing is touched
};

class Unit
{
public:
    // Publishes the service (publish notifications have run when this returns); null on failure.
    static std::unique_ptr<Unit> Plug(const Profile& profile);
    ~Unit(); // unplugs
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;

    // Terminates the service: open connections fail from then on. Idempotent.
    void Unplug();
    const Profile& GetProfile() const;

    // What the interface holds at an address of any space (0 when never written).
    uint32_t Peek(uint32_t address) const;
    // Sets a word as the interface itself would (meters, top-panel flags, the version quadlet).
    void Poke(uint32_t address, uint32_t value);
    // Power off and on: control quadlets and DSP registers are lost, flash stays; a preset whose
    // control word is valid is replayed into the DSP registers (and control quadlets). Returns
    // the number of commands replayed.
    size_t PowerCycle();
    // DSP registers written since the last power cycle (register address -> value).
    std::vector<std::pair<uint32_t, uint32_t>> DSPRegisters() const;
    // The unit's DSP as its audio engine runs it: it takes the registers as they are written from
    // now on (and now), and its meters answer the meter reads (a meter set with Poke wins).
    void AttachMixer(std::shared_ptr<Mixer> mixer);

    // The next count calls of selector fail as fault says.
    void InjectFault(uint32_t selector, Fault fault, uint32_t count = 1);
    // Opening a connection fails while set.
    void RefuseOpens(bool refuse);
    // Every later call takes this long (real time) before it reaches the interface, as a slow bus
    // would; 0 (the default) for none.
    void SetCallDelay(uint32_t microseconds);

    std::vector<Transfer> Log() const;
    void ClearLog();

    // A driver message to every open connection with a port: code at byte 24 of what the
    // program receives, argument at byte 28. Returns the number of ports sent to.
    size_t SendNotification(uint32_t code, uint32_t argument);
    // A message with a body of the given bytes (to send short or odd messages).
    size_t SendNotificationBody(const std::vector<uint8_t>& body);
    size_t OpenConnections() const;

    struct State;

private:
    Unit() = default;
    std::shared_ptr<State> fState;
    void* fService = nullptr; // the kernel service
};
} // namespace SimNapril
