#pragma once
// Rewrites the flash of a PCI (or Thunderbolt) video card that started in its firmware-update
// personality from the firmware image that comes with the setup application ("Lumac_FullImageRun",
// or "Thunderbolt_FullImageRun" for a Thunderbolt card, of type "bin"). It compares the card's
// flash with the image chunk by chunk through CRCs the card computes, rewrites what differs (and the
// blocks of kinds 5 and 7 whole whenever anything differs), verifies, and chases the front-panel
// LEDs while it works.
//
// The card's firmware-update quadlets, through the 'cnfg' connection (selector 8 reads four
// quadlets, selector 9 writes four): 76 the bootloader version; 0x4000000 the flash guard, written
// first; 0x4000010 a flash command (command, address, units, 0): 8 writes bytes, 6 writes 528-byte
// pages, 11 and 12 answer the CRC of bytes or pages; 0x4000020 the last command's result (status,
// with bits 16-23 set on a refusal; the CRC); 0x4000030 the LED pattern; 0x5000000 + n the 16 bytes
// at offset n of the staging buffer.
//
// Threads: UpdateFirmware on one worker thread; the getters from any thread (the stage, the bytes
// done, the totals, the compare results and the failure text are shared under the updater's mutex;
// the totals are set before the stage that uses them).
#include "lib/FirmwareUpdater.h"
#include "lib/VideoService.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Zorbine
{
class MemMappedResourceFile;
}
namespace PCIFirmware
{
struct Block;
struct Image;
} // namespace PCIFirmware

class PCIFirmwareUpdater : public FirmwareUpdater
{
public:
    // The word the card's flash guard expects at 0x4000000 before it takes flash commands.
    static constexpr uint32_t kFlashGuardWord = 0x666C7368;

    // One per block, in image order.
    struct CompareResult
    {
        uint32_t kind = 0;
        uint32_t dataSize = 0;
        bool equal = false;
        uint32_t matched = 0; // the leading bytes whose chunks matched
        bool needsWrite = false;
        bool written = false; // written in the current writing stage
    };

    // What the window shows for a stage, from the bytes done in it; the stages weigh 7, 95, 7 and 1
    // parts of 110.
    struct Progress
    {
        double fraction;
        double remainingSeconds;
    };
    static Progress ProgressOf(Status stage, uint64_t bytesDone, uint64_t totalBytes, uint64_t bytesToWrite);

    // Makes VideoService::CreateFirmwareUpdater answer with this updater for PCI cards: called by
    // the setup application only, so no other program carries the updater's use.
    static void EnableForThisProgram();

    // Opens the card's 'cnfg' connection when it is in firmware-update mode; the driver's refusal is
    // thrown as a long.
    explicit PCIFirmwareUpdater(const VideoService& service);
    ~PCIFirmwareUpdater() override;
    PCIFirmwareUpdater(const PCIFirmwareUpdater&) = delete;
    PCIFirmwareUpdater& operator=(const PCIFirmwareUpdater&) = delete;

    // ^FirmwareUpdater
    unsigned long GetBootloaderVersion() override;
    bool GetFirmwareFileVersionAndDate(unsigned long& version, int& d1, int& d2, int& d3) override;
    bool IsDeviceOnline() override;
    // Nothing unless the card is in firmware-update mode.
    void UpdateFirmware() override;
    Status GetStatus() override;
    double GetFractionComplete() override;
    double GetRemainingTimeEstimate() override;
    UString GetFailureText() override;

    // The driver's messages need nothing here.
    void HandleUserClientCallBack(const void*, unsigned long) {}

    // The compare pass's results as the last pass left them.
    std::vector<CompareResult> GetCompareResults();

private:
    struct Section
    {
        bool equal;
        uint32_t matched;
    };
    enum Pass
    {
        kPassFirst = 1, // kind 5
        kPassMain = 2,  // every kind but 5 and 7
        kPassFinal = 3, // kind 7
    };

    // The mapped image's first byte and its mapped length; null when there is none.
    const uint8_t* ReadFirmwareFile(size_t& length);
    void RunStages(const PCIFirmware::Image& image);
    void DoComparePass(const PCIFirmware::Image& image);
    void DoWritePass(const PCIFirmware::Image& image, Pass pass);
    bool DoVerifyPass(const PCIFirmware::Image& image);
    Section CompareSection(const PCIFirmware::Block& block);
    void WriteSection(const PCIFirmware::Block& block, uint32_t matched);
    void WriteBuffer(const uint8_t* bytes, uint32_t count);
    uint16_t CardCRC(uint32_t command, uint32_t address, uint32_t units);
    void BumpByteCount(uint64_t n);
    void AddBytesDone(uint64_t n);
    void SetStatus(Status stage);
    void SetFailure(const std::string& text);
    void WriteQuadlets(uint32_t address, uint32_t q0, uint32_t q1 = 0, uint32_t q2 = 0, uint32_t q3 = 0);
    void ReadQuadlets(uint32_t address, uint32_t q[4]);

    VideoService fService;
    io_connect_t fConnection = 0; // firmware-update mode only
    std::unique_ptr<Zorbine::MemMappedResourceFile> fImage;
    std::once_flag fImageMapped;
    int fLEDStep = 0;
    std::chrono::steady_clock::time_point fNextLEDTime;
    std::mutex fMutex;
    uint64_t fTotalBytes = 0;            // under fMutex
    uint64_t fBytesToWrite = 0;          // under fMutex
    uint64_t fBytesDone = 0;             // under fMutex
    Status fStatus = kStatusIdle;        // under fMutex
    std::vector<CompareResult> fResults; // written under fMutex
    std::string fFailure;                // under fMutex
};
