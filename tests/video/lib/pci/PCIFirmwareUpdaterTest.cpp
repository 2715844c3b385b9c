// The firmware updater against a simulated card in its firmware-update personality, through the
// card's own driver in this process and the video library's path (factory, service, the updater's
// maker): what it compares, writes and verifies in the card's flash, the exact register traffic,
// the images it refuses, and the stage and progress a window polls while it runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CoreFoundation/CoreFoundation.h"
#include "PCIVideoCardPlug.h"
#include "FirmwareImageBuilder.h"
#include "lib/VideoServiceFactory.h"
#include "lib/VideoServiceImpls.h"
#include "pci/PCIFirmwareUpdater.h"
#include "support/BoundedWait.h"
#include "support/TextHelpers.h"

namespace
{
using namespace fwtest;
using namespace pcivideotest;
using Status = FirmwareUpdater::Status;

constexpr uint32_t kGuard = 0x4000000;
constexpr uint32_t kCommand = 0x4000010;
constexpr uint32_t kResult = 0x4000020;
constexpr uint32_t kLEDs = 0x4000030;
constexpr uint32_t kStaging = 0x5000000;
constexpr uint32_t kBootloader = 0x00020107;

// The flash commands of one kind, as (address, count).
std::vector<std::pair<uint32_t, uint32_t>> Of(const std::vector<SimPCIVideoFlash::FlashCommand>& commands,
                                              uint32_t command)
{
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto& c : commands)
        if (c.command == command)
            out.emplace_back(c.address, c.count);
    return out;
}

class PCIFirmwareUpdaterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/orvo-fw-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        fDir = pattern;
        CFStringRef path = CFStringCreateWithCString(nullptr, fDir.c_str(), kCFStringEncodingUTF8);
        CFBundleSetMainBundleResourcesPath(path);
        CFRelease(path);
        PCIFirmwareUpdater::EnableForThisProgram();
    }
    void TearDown() override
    {
        fUpdater.reset();
        fCard.reset();
        CFBundleSetMainBundleResourcesPath(nullptr);
        std::system(("rm -rf '" + fDir + "'").c_str());
    }

    void PutImage(const std::vector<uint8_t>& image, const char* name = "Lumac_FullImageRun")
    {
        std::ofstream(fDir + "/" + name + ".bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    }
    // Plugs the card and makes its updater through VideoService.
    void Plug(uint32_t modelId = 0x101)
    {
        fCard = std::make_unique<PluggedCard>(modelId, SimPCIVideoFlash::Options{}, kBootloader);
        ASSERT_TRUE(fCard->Started());
        PCIVideoServiceFactory factory(nullptr);
        ASSERT_EQ(factory.GetNumServices(), 1u);
        const VideoService service = factory.GetNthService(0);
        EXPECT_EQ(service.InFirmwareUpdateMode(), (modelId & 0x100) != 0);
        fUpdater.reset(dynamic_cast<PCIFirmwareUpdater*>(service.CreateFirmwareUpdater()));
        ASSERT_TRUE(fUpdater);
        fCard->Commands(true);
    }
    SimPCIVideoFlash& Flash() { return *fCard->Flash(); }
    // Puts the blocks' data into the flash, as a card that already holds them.
    void Preload(const std::vector<BlockSpec>& blocks)
    {
        for (const BlockSpec& b : blocks)
            Flash().Load(b.paged, uint64_t(b.address) * (b.paged ? 528 : 1), b.data);
    }
    void ExpectFlashHolds(const std::vector<BlockSpec>& blocks)
    {
        for (const BlockSpec& b : blocks)
            EXPECT_EQ(Flash().Contents(b.paged, uint64_t(b.address) * (b.paged ? 528 : 1), b.data.size()),
                      b.data)
                << "block of kind " << b.kind << " at " << b.address;
    }
    std::string Failure() { return testsupport::S(fUpdater->GetFailureText()); }
    // The quadlet commands of the firmware-update registers the card carried out, without the
    // driver's own (its interrupt configuration).
    std::vector<CardCommand> FlashTraffic()
    {
        std::vector<CardCommand> out;
        for (const CardCommand& c : fCard->Commands())
            if (SimPCIVideoFlash::Serves(c.address))
                out.push_back(c);
        return out;
    }

    std::string fDir;
    std::unique_ptr<PluggedCard> fCard;
    std::unique_ptr<PCIFirmwareUpdater> fUpdater;
};

// A small image: kind 5 and kind 7 in byte flash around one block in paged flash and one in byte
// flash of 20000 bytes (three CRC chunks, and write chunks of 8192, 8192 and 3616 bytes).
std::vector<BlockSpec> Blocks()
{
    return {
        {.kind = 5, .address = 0x0, .data = Pattern(64, 5)},
        {.kind = 1, .address = 0x1000, .data = Pattern(20000, 1)},
        {.kind = 2, .paged = true, .address = 10, .data = Pattern(17 * 528, 2)},
        {.kind = 7, .address = 0x8000, .data = Pattern(48, 7)},
    };
}

TEST_F(PCIFirmwareUpdaterTest, AnErasedCardIsWrittenInItsOrderAndVerified)
{
    const auto blocks = Blocks();
    PutImage(MakeImage(blocks));
    Plug();
    fUpdater->UpdateFirmware();
    EXPECT_EQ(fUpdater->GetStatus(), FirmwareUpdater::kStatusDone) << Failure();
    EXPECT_EQ(Failure(), "");
    ExpectFlashHolds(blocks);
    EXPECT_TRUE(Flash().Violations().empty());

    const auto commands = Flash().Commands();
    using P = std::vector<std::pair<uint32_t, uint32_t>>;
    EXPECT_EQ(Of(commands, SimPCIVideoFlash::kWriteBytes),
              (P{{0x0, 64}, {0x1000, 8192}, {0x1000 + 8192, 8192}, {0x1000 + 16384, 3616}, {0x8000, 48}}))
        << "kind 5 first, kind 7 last, byte writes of at most 8192";
    EXPECT_EQ(Of(commands, SimPCIVideoFlash::kWritePages), (P{{10, 15}, {25, 2}}))
        << "page writes of at most 15";
    // Compare pass, verify of kinds 5, 1 and 2, verify of kind 7: CRC chunks of 8192 bytes or 32 pages.
    EXPECT_EQ(Of(commands, SimPCIVideoFlash::kCRCPages), (P{{10, 17}, {10, 17}}));
    EXPECT_EQ(Of(commands, SimPCIVideoFlash::kCRCBytes), (P{{0x0, 64},
                                                            {0x1000, 8192},
                                                            {0x8000, 48}, // compare
                                                            {0x0, 64},
                                                            {0x1000, 8192},
                                                            {0x1000 + 8192, 8192},
                                                            {0x1000 + 16384, 3616}, // verify
                                                            {0x8000, 48}}))         // final
        << "an erased block differs at its first chunk";
    for (const auto& c : commands)
        EXPECT_EQ(c.status, 0u) << "command " << c.command << " at " << c.address;

    const auto results = fUpdater->GetCompareResults();
    ASSERT_EQ(results.size(), 4u);
    for (const auto& r : results)
        EXPECT_TRUE(r.needsWrite && !r.equal && r.matched == 0) << "kind " << r.kind;
    EXPECT_TRUE(results[3].written) << "the last pass wrote kind 7";
    EXPECT_FALSE(results[1].written);

    // The LEDs chase 4, 2, 1 while the flash is written and go off at the end.
    const auto leds = Flash().LEDPatterns();
    ASSERT_FALSE(leds.empty());
    EXPECT_EQ(leds.back(), 0u);
    for (size_t i = 0; i + 1 < leds.size(); i++)
        EXPECT_EQ(leds[i], 4u >> (i % 3)) << "pattern " << i;
}

// The register traffic of an update of a card that already holds a one-block image: the guard word
// first, each CRC command followed by a read of the result, and the LEDs off.
TEST_F(PCIFirmwareUpdaterTest, ACardThatHoldsTheImageIsLeftAloneWithTheExactRegisterTraffic)
{
    const std::vector<BlockSpec> blocks = {{.kind = 1, .address = 0x40, .data = Pattern(32, 9)},
                                           {.kind = 3, .paged = true, .address = 2, .data = Pattern(528, 3)}};
    PutImage(MakeImage(blocks));
    Plug();
    Preload(blocks);
    fUpdater->UpdateFirmware();
    EXPECT_EQ(fUpdater->GetStatus(), FirmwareUpdater::kStatusUpToDate) << Failure();
    EXPECT_DOUBLE_EQ(fUpdater->GetFractionComplete(), 0);

    struct Expected
    {
        uint32_t address;
        uint32_t q[4];
        bool read;
    } expected[] = {
        {kGuard, {PCIFirmwareUpdater::kFlashGuardWord, 0, 0, 0}, false},
        {kCommand, {11, 0x40, 32, 0}, false},
        {kResult, {}, true},
        {kCommand, {12, 2, 1, 0}, false},
        {kResult, {}, true},
        {kLEDs, {0, 0, 0, 0}, false},
    };
    const std::vector<CardCommand> commands = FlashTraffic();
    ASSERT_EQ(commands.size(), std::size(expected));
    for (size_t i = 0; i < commands.size(); i++)
    {
        SCOPED_TRACE("command " + std::to_string(i));
        EXPECT_EQ(commands[i].address, expected[i].address);
        EXPECT_EQ(commands[i].read, expected[i].read);
        for (int q = 0; q < 4 && !expected[i].read; q++)
            EXPECT_EQ(commands[i].data[q], expected[i].q[q]) << "quadlet " << q;
    }
}

// A block that differs from its third chunk on is rewritten from the start of that chunk; kinds 5
// and 7 are rewritten whole because something else changed.
TEST_F(PCIFirmwareUpdaterTest, ABlockIsRewrittenFromItsFirstDifferingChunk)
{
    const auto blocks = Blocks();
    PutImage(MakeImage(blocks));
    Plug();
    Preload(blocks);
    Flash().Load(false, 0x1000 + 16384 + 100, {uint8_t(~blocks[1].data[16384 + 100])});
    fUpdater->UpdateFirmware();
    EXPECT_EQ(fUpdater->GetStatus(), FirmwareUpdater::kStatusDone) << Failure();
    ExpectFlashHolds(blocks);

    using P = std::vector<std::pair<uint32_t, uint32_t>>;
    const auto commands = Flash().Commands();
    EXPECT_EQ(Of(commands, SimPCIVideoFlash::kWriteBytes),
              (P{{0x0, 64}, {0x1000 + 16384, 3616}, {0x8000, 48}}));
    EXPECT_TRUE(Of(commands, SimPCIVideoFlash::kWritePages).empty()) << "the paged block matched";
    const auto results = fUpdater->GetCompareResults();
    ASSERT_EQ(results.size(), 4u);
    EXPECT_FALSE(results[1].equal);
    EXPECT_EQ(results[1].matched, 16384u);
    EXPECT_TRUE(results[2].equal);
    EXPECT_FALSE(results[2].needsWrite);
    EXPECT_TRUE(results[0].equal && results[0].needsWrite && results[0].matched == 0)
        << "kind 5 rewritten whole";
    EXPECT_TRUE(results[3].equal && results[3].needsWrite && results[3].matched == 0)
        << "kind 7 rewritten whole";
}

// A card whose only difference is in a kind-5 block does not hold the image: it is rewritten (with
// the kind-7 blocks after it), never reported as already holding the image.
TEST_F(PCIFirmwareUpdaterTest, ADifferenceOnlyInAKind5BlockIsRewrittenNotReportedUpToDate)
{
    const auto blocks = Blocks();
    PutImage(MakeImage(blocks));
    Plug();
    Preload(blocks);
    Flash().Load(false, 10, {uint8_t(~blocks[0].data[10])});
    fUpdater->UpdateFirmware();
    EXPECT_EQ(fUpdater->GetStatus(), FirmwareUpdater::kStatusDone) << Failure();
    ExpectFlashHolds(blocks);
    const auto results = fUpdater->GetCompareResults();
    ASSERT_EQ(results.size(), 4u);
    EXPECT_FALSE(results[0].equal) << "the compare reports the kind-5 block";
    using P = std::vector<std::pair<uint32_t, uint32_t>>;
    EXPECT_EQ(Of(Flash().Commands(), SimPCIVideoFlash::kWriteBytes), (P{{0x0, 64}, {0x8000, 48}}));
}

// A flash cell that does not take what is written fails the verification, in a kind-5 block as in
// any other, and says which block.
TEST_F(PCIFirmwareUpdaterTest, AWriteThatDoesNotReadBackFailsTheVerification)
{
    struct Case
    {
        const char* name;
        bool paged;
        uint64_t byte;
        const char* block;
    } cases[] = {
        {"kind 5", false, 3, "block 0 (kind 5"},
        {"byte flash", false, 0x1000 + 200, "block 1 (kind 1"},
        {"paged flash", true, 10 * 528 + 600, "block 2 (kind 2"},
        {"kind 7", false, 0x8000 + 4, "block 3 (kind 7"},
    };
    const std::vector<BlockSpec> blocks = {
        {.kind = 5, .address = 0x0, .data = Pattern(64, 5)},
        {.kind = 1, .address = 0x1000, .data = Pattern(256, 1)},
        {.kind = 2, .paged = true, .address = 10, .data = Pattern(2 * 528, 2)},
        {.kind = 7, .address = 0x8000, .data = Pattern(48, 7)},
    };
    PutImage(MakeImage(blocks));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Plug();
        Flash().SetStuckByte(c.paged, c.byte);
        fUpdater->UpdateFirmware();
        EXPECT_EQ(fUpdater->GetStatus(), FirmwareUpdater::kStatusVerifyFailed);
        EXPECT_NE(Failure().find(c.block), std::string::npos) << Failure();
        ASSERT_FALSE(Flash().LEDPatterns().empty());
        EXPECT_EQ(Flash().LEDPatterns().back(), 0u) << "the LEDs go off";
        fUpdater.reset();
        fCard.reset();
    }
}

// Without an image, or with an image whose offsets or sizes leave the file, nothing is sent to the
// flash and the update fails saying why.
TEST_F(PCIFirmwareUpdaterTest, BadOrMissingImagesFailBeforeTheFlashIsTouched)
{
    std::vector<uint8_t> pastTheEnd = MakeImage(Blocks());
    PutLE(pastTheEnd, 24 + 8, 0x7FFFFFF0); // the first block's data size
    struct Case
    {
        const char* name;
        std::vector<uint8_t> image; // empty: no image
        const char* reason;
    } cases[] = {
        {"no image", {}, "no firmware image \"Lumac_FullImageRun.bin\""},
        {"a block past the end", pastTheEnd, "runs past the image's blocks"},
        {"a block header of size 0", MakeImage({{.data = Pattern(32, 1), .headerSize = 0}}),
         "header size of 0"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::remove((fDir + "/Lumac_FullImageRun.bin").c_str());
        if (!c.image.empty())
            PutImage(c.image);
        Plug();
        fUpdater->UpdateFirmware();
        EXPECT_EQ(fUpdater->GetStatus(), FirmwareUpdater::kStatusFailed);
        EXPECT_NE(Failure().find(c.reason), std::string::npos) << Failure();
        EXPECT_TRUE(Flash().Commands().empty());
        EXPECT_FALSE(Flash().Unlocked()) << "the guard word is not even written";
        EXPECT_EQ(Flash().LEDPatterns(), std::vector<uint32_t>{0});
        fUpdater.reset();
        fCard.reset();
    }
}

// A card that refuses a CRC command ends the update while it still answers: failed, with the
// refusal in words.
TEST_F(PCIFirmwareUpdaterTest, ARefusedCRCCommandFailsTheUpdate)
{
    PutImage(MakeImage(Blocks()));
    Plug();
    Flash().FailCommand(SimPCIVideoFlash::kCRCPages, true);
    fUpdater->UpdateFirmware();
    EXPECT_EQ(fUpdater->GetStatus(), FirmwareUpdater::kStatusFailed);
    EXPECT_NE(Failure().find("refused flash command 12 at 0xA (status 0x7F0000)"), std::string::npos)
        << Failure();
    EXPECT_TRUE(Of(Flash().Commands(), SimPCIVideoFlash::kWriteBytes).empty());
}

// The header's version and date, the Thunderbolt card's own image and the bootloader version.
TEST_F(PCIFirmwareUpdaterTest, TheImageOfTheCardsKindAndItsVersion)
{
    struct Case
    {
        const char* name;
        uint32_t modelId;
        bool expected;
        uint32_t version;
    } cases[] = {
        {"a card", 0x101, true, 0x0301},
        {"over Thunderbolt", 0x141, true, 0x0402},
        {"in its ordinary personality: the header alone", 0x001, true, 0x0301},
    };
    ImageSpec lumac, thunderbolt;
    lumac.version = 0x0301;
    thunderbolt.version = 0x0402;
    thunderbolt.date[0] = 7;
    PutImage(MakeImage(Blocks(), lumac));
    PutImage(MakeImage(Blocks(), thunderbolt), "Thunderbolt_FullImageRun");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Plug(c.modelId);
        unsigned long version = 0;
        int d1 = 0, d2 = 0, d3 = 0;
        EXPECT_EQ(fUpdater->GetFirmwareFileVersionAndDate(version, d1, d2, d3), c.expected);
        EXPECT_EQ(version, c.version);
        EXPECT_EQ(d1, c.version == 0x0402 ? 7 : 12);
        EXPECT_EQ(d2, 31);
        EXPECT_EQ(d3, 24);
        EXPECT_EQ(fUpdater->IsDeviceOnline(), (c.modelId & 0x100) != 0);
        if (c.modelId & 0x100)
        {
            EXPECT_EQ(fUpdater->GetBootloaderVersion(), kBootloader);
        }
        else
        {
            EXPECT_THROW(fUpdater->GetBootloaderVersion(), long) << "no connection outside update mode";
            fUpdater->UpdateFirmware();
            EXPECT_EQ(fUpdater->GetStatus(), FirmwareUpdater::kStatusIdle);
            EXPECT_TRUE(FlashTraffic().empty());
        }
        fUpdater.reset();
        fCard.reset();
    }
    ImageSpec unmarked;
    unmarked.mark = 28;
    PutImage(MakeImage(Blocks(), unmarked));
    Plug();
    unsigned long version = 0;
    int d1 = 0, d2 = 0, d3 = 0;
    EXPECT_FALSE(fUpdater->GetFirmwareFileVersionAndDate(version, d1, d2, d3));
}

// Only the setup application makes updaters.
TEST_F(PCIFirmwareUpdaterTest, NoUpdaterUnlessTheProgramEnablesIt)
{
    fCard = std::make_unique<PluggedCard>(0x101, SimPCIVideoFlash::Options{}, kBootloader);
    ASSERT_TRUE(fCard->Started());
    PCIVideoServiceFactory factory(nullptr);
    ASSERT_EQ(factory.GetNumServices(), 1u);
    SetPCIFirmwareUpdaterMaker(nullptr);
    EXPECT_EQ(factory.GetNthService(0).CreateFirmwareUpdater(), nullptr);
    PCIFirmwareUpdater::EnableForThisProgram();
    std::unique_ptr<FirmwareUpdater> updater(factory.GetNthService(0).CreateFirmwareUpdater());
    EXPECT_NE(updater, nullptr);
}

// A window polls while the update runs on a worker: the stages only move forward, the fraction
// stays within 0 to 1 and does not fall within a stage.
TEST_F(PCIFirmwareUpdaterTest, PollingWhileTheUpdateRunsSeesTheStagesInOrder)
{
    PutImage(MakeImage(Blocks()));
    Plug();
    std::atomic<bool> finished{false};
    std::thread worker(
        [&]
        {
            fUpdater->UpdateFirmware();
            finished = true;
        });
    std::vector<Status> stages;
    double last = 0;
    bool bounded = true, monotonic = true;
    testsupport::SpinUntil(
        [&]
        {
            const bool done = finished.load();
            const Status s = fUpdater->GetStatus();
            const double f = fUpdater->GetFractionComplete();
            const double t = fUpdater->GetRemainingTimeEstimate();
            bounded = bounded && f >= 0 && f <= 1 && t >= 0;
            // A fraction read while the stage moved on belongs to the next stage.
            if (fUpdater->GetStatus() != s)
                return done;
            if (stages.empty() || stages.back() != s)
                stages.push_back(s);
            else
                monotonic = monotonic && f >= last;
            last = f;
            return done;
        },
        testsupport::kGuardMs, "the update on the worker ending");
    testsupport::JoinWithin(worker, testsupport::kGuardMs, "the update's worker");
    EXPECT_TRUE(bounded);
    EXPECT_TRUE(monotonic);
    EXPECT_EQ(fUpdater->GetStatus(), FirmwareUpdater::kStatusDone) << Failure();
    // Seen in order (a short stage may pass between two polls).
    const std::vector<Status> order = {
        FirmwareUpdater::kStatusIdle,         FirmwareUpdater::kStatusComparing,
        FirmwareUpdater::kStatusWriting,      FirmwareUpdater::kStatusVerifying,
        FirmwareUpdater::kStatusWritingFinal, FirmwareUpdater::kStatusDone};
    size_t at = 0;
    for (Status s : stages)
    {
        const auto it = std::find(order.begin() + long(at), order.end(), s);
        ASSERT_NE(it, order.end()) << "stage " << s << " out of order";
        at = size_t(it - order.begin());
    }
    EXPECT_EQ(stages.back(), FirmwareUpdater::kStatusDone);
}
} // namespace
