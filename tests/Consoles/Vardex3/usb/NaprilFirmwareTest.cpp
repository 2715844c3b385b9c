// Firmware upload on a simulated first-model interface: the exact write sequence on the transfer
// log, images of the wrong size and with bad version words refused before anything is sent, the
// serial number read or given, progress reports, write failures counted and reported, and the
// device model's update over its link's connection with the tick's polling suspended meanwhile.
#include "NaprilTestUnits.h"

#include "model/StandInCoreDevice.h"
#include "model/Value.h"
#include "usb/DeviceNapril.h"
#include "usb/NaprilFirmware.h"
#include "usb/NaprilRegisterIO.h"

#include <CoreFoundation/CFBundle.h>
#include <CoreFoundation/CFString.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{
using SimNapril::Transfer;

// A 65536-byte image whose quadlet i is 0xA5000000 + i, with the version word at 0x2000.
std::vector<uint8_t> Image(size_t size = NaprilFirmware::kImageSize, uint32_t version = 0x001A0200)
{
    std::vector<uint8_t> bytes(size);
    // The bound i + 3 < size keeps the four stores inside the vector when the size is no multiple
    // of four: with 65535 bytes the last full quadlet starts at 65528, and the three bytes after
    // it stay zero. An 8-byte image ends long before 0x2000, so it never gets a version word.
    for (size_t i = 0; i + 3 < size; i += 4)
    {
        // The version replaces quadlet 2048 (0x2000 / 4). The quadlet after it, at 0x2004, keeps
        // its pattern here, and the upload later puts the serial number in that place.
        const uint32_t q = i == NaprilFirmware::kVersionOffset ? version : 0xA5000000u + uint32_t(i / 4);
        // The most significant byte comes first, so the default version 0x001A0200 is stored as 00
        // 1A 02 00.
        bytes[i] = uint8_t(q >> 24);
        bytes[i + 1] = uint8_t(q >> 16);
        bytes[i + 2] = uint8_t(q >> 8);
        bytes[i + 3] = uint8_t(q);
    }
    return bytes;
}

// Reads quadlet i back in the byte order Image() stored it; i counts quadlets, so the last one of
// a full image is 16383.
uint32_t Quadlet(std::vector<uint8_t> const& image, size_t i)
{
    return uint32_t(image[4 * i]) << 24 | uint32_t(image[4 * i + 1]) << 16 | uint32_t(image[4 * i + 2]) << 8 |
           image[4 * i + 3];
}

// Both selectors have to count, because the upload sends most of the image in blocks but its tail
// and the mode and serial words singly.
bool IsWrite(Transfer const& t)
{
    return t.selector == SimNapril::kWriteQuadlet || t.selector == SimNapril::kWriteQuadletBlock;
}

// Counts transfers and not quadlets: a block of eight quadlets adds 1.
size_t Writes(std::vector<Transfer> const& log)
{
    return std::count_if(log.begin(), log.end(), IsWrite);
}

// What the progress callback heard, and the block writes in the log at each report.
struct ProgressLog
{
    // The upload hands its callback a percentage and nothing else, so what the callback needs is
    // kept in static members, which outlive a test unless Reset clears them.
    static inline SimNapril::Unit* unit = nullptr;
    static inline std::vector<std::pair<unsigned long, size_t>> reports;
    static inline std::function<void()> hook;
    // The report is stored before the hook runs, so a hook that looks at reports.size() already
    // counts the current one.
    static void Callback(unsigned long percent)
    {
        // Counted afresh from the log at each report, which places the report in the write
        // sequence. Single writes are left out, so a report made after the image's tail still
        // shows 2047.
        size_t blocks = 0;
        if (unit != nullptr)
            for (Transfer const& t : unit->Log())
                blocks += t.selector == SimNapril::kWriteQuadletBlock;
        reports.emplace_back(percent, blocks);
        if (hook)
            hook();
    }
    // Drops the hook as well as the reports. It leaves the unit's log alone, so a test that runs
    // several uploads must also call ClearLog, or the block counts would carry over.
    static void Reset(SimNapril::Unit* u)
    {
        unit = u;
        reports.clear();
        hook = nullptr;
    }
};

class NaprilFirmware_ : public NaprilUnits
{
protected:
    void SetUp() override
    {
        // The poked version lies in the valid range and so prints as it is. The log is cleared
        // last, so the transfer positions the tests check start with the upload itself.
        OpenOne("napril1");
        Unit().Poke(NaprilAddress::kFirmwareVersion, 0x00123456);
        Unit().Poke(NaprilAddress::kSerialNumber, 4711);
        Unit().ClearLog();
        ProgressLog::Reset(&Unit());
    }
    void TearDown() override
    {
        // Done before the base class tears down, so the static members keep neither a pointer to
        // this test's unit nor a hook that captured the test.
        ProgressLog::Reset(nullptr);
        NaprilUnits::TearDown();
    }
};

TEST_F(NaprilFirmware_, WritesTheImageInItsExactSequence)
{
    const std::vector<uint8_t> image = Image();
    // Starts at 99 so that the 0 checked below must have been written by the upload.
    uint32_t failed = 99;
    ASSERT_EQ(UploadFirmware(fClient.get(), image.data(), image.size(), nullptr, 100, 0x87654321, &failed),
              NaprilFirmware::kUploadDone);
    EXPECT_EQ(failed, 0u);
    std::vector<Transfer> log = Log();
    // The current version is read for the line printed; a given serial number is not read.
    ASSERT_EQ(log.size(), 1u + 1 + 2047 + 8 + 1 + 1);
    // The size above is 2059: one read, the mode write, 2047 blocks, 8 singles, the serial number
    // and the mode write that ends it. The blocks carry 2047 * 8 = 16376 quadlets and the singles
    // the other 8, which makes 16384, or 65536 bytes.
    EXPECT_EQ(log[0].selector, SimNapril::kReadQuadlet);
    EXPECT_EQ(log[0].address, 0u);
    EXPECT_EQ(log[1].selector, SimNapril::kWriteQuadlet);
    EXPECT_EQ(log[1].address, 0xB1Cu);
    EXPECT_EQ(log[1].data, std::vector<uint32_t>{0x10000});
    // Block b starts at quadlet 8 * b, which is byte 32 * b of the image. ASSERT stops at the
    // first wrong block rather than reporting thousands.
    for (uint32_t b = 0; b < 2047; ++b)
    {
        Transfer const& t = log[2 + b];
        ASSERT_EQ(t.selector, SimNapril::kWriteQuadletBlock) << b;
        ASSERT_EQ(t.address, 0x50000000u + 32 * b) << b;
        ASSERT_EQ(t.step, 1u);
        ASSERT_EQ(t.count, 8u);
        for (uint32_t k = 0; k < 8; ++k)
            ASSERT_EQ(t.data[k], Quadlet(image, 8 * b + k)) << b << " " << k;
    }
    EXPECT_EQ(log[2 + 2046].address, 0x5000FFC0u);
    // The last 32 bytes go out one quadlet at a time: quadlet 16376 is byte 65504, or 0xFFE0, and
    // its write stands at log index 2 + 2047 = 2049.
    for (uint32_t k = 0; k < 8; ++k)
    {
        Transfer const& t = log[2049 + k];
        EXPECT_EQ(t.selector, SimNapril::kWriteQuadlet);
        EXPECT_EQ(t.address, 0x5000FFE0u + 4 * k);
        EXPECT_EQ(t.data, std::vector<uint32_t>{Quadlet(image, 16376 + k)});
    }
    // The serial number has to follow the image. Block 256 covers 0x2000 to 0x201F and has already
    // put the image's own quadlet at 0x2004, so an earlier serial write would be overwritten.
    EXPECT_EQ(log[2057].address, 0x50002004u);
    EXPECT_EQ(log[2057].data, std::vector<uint32_t>{0x87654321});
    // Leaving update mode is the last transfer, after the serial number.
    EXPECT_EQ(log[2058].address, 0xB1Cu);
    EXPECT_EQ(log[2058].data, std::vector<uint32_t>{0});
    EXPECT_EQ(Unit().Peek(0x50002000), 0x001A0200u) << "the version word landed";
    EXPECT_EQ(Unit().Peek(0x50002004), 0x87654321u) << "the serial number replaces the image's quadlet";
    EXPECT_EQ(Unit().Peek(0x5000FFFC), Quadlet(image, 16383));
}

TEST_F(NaprilFirmware_, BadRequestsSendNothing)
{
    struct Case
    {
        char const* name;
        size_t size;
        uint32_t version;
        unsigned long steps;
        // Defaults to true, so that just the case without a client has to name it.
        bool client = true;
        int result;
    };
    // The cases sit on the edges of what is accepted: the exact image size, versions from
    // 0x00100000, and 1 to 16384 steps, 16384 being the number of quadlets in the image. The last
    // case takes the lowest version together with the highest step count and must succeed.
    const Case cases[] = {
        {.name = "one byte short", .size = 65535, .version = 0x001A0200, .steps = 100, .result = 1},
        {.name = "one byte long", .size = 65537, .version = 0x001A0200, .steps = 100, .result = 1},
        {.name = "too short for a version word", .size = 8, .version = 0, .steps = 100, .result = 1},
        {.name = "version above the range", .size = 65536, .version = 0x00200000, .steps = 100, .result = 1},
        {.name = "version with a top byte", .size = 65536, .version = 0x011A0200, .steps = 100, .result = 1},
        {.name = "no progress steps", .size = 65536, .version = 0x001A0200, .steps = 0, .result = 1},
        {.name = "too many steps", .size = 65536, .version = 0x001A0200, .steps = 16385, .result = 1},
        {.name = "no client",
         .size = 65536,
         .version = 0x001A0200,
         .steps = 100,
         .client = false,
         .result = 1},
        {.name = "lowest valid version", .size = 65536, .version = 0x00100000, .steps = 16384, .result = 0},
    };
    for (Case const& c : cases)
    {
        // Without this the log would still hold the transfers of the fixture's earlier cases, and
        // an empty log could not prove a refusal.
        Unit().ClearLog();
        // The image is exactly as large as its case says, so a read beyond it is seen.
        std::vector<uint8_t> image = Image(c.size, c.version);
        EXPECT_EQ(UploadFirmware(c.client ? fClient.get() : nullptr, image.data(), image.size(), nullptr,
                                 c.steps, 1),
                  c.result)
            << c.name;
        if (c.result != 0)
        {
            // The whole log is checked, not just the writes, so a refused request may not even
            // read the current version.
            EXPECT_TRUE(Log().empty()) << c.name;
        }
    }
}

// A serial number of 0 asks the upload to read the one stored in the interface, here the 4711
// poked in SetUp.
TEST_F(NaprilFirmware_, SerialNumberReadWhenNotGiven)
{
    const std::vector<uint8_t> image = Image();
    EXPECT_EQ(UploadFirmware(fClient.get(), image.data(), image.size(), nullptr, 100, 0), 0);
    std::vector<Transfer> log = Log();
    // This read, at address 4, comes before anything else; with a given serial number the first
    // transfer is the version read at address 0 instead.
    EXPECT_EQ(log.front().selector, SimNapril::kReadQuadlet);
    EXPECT_EQ(log.front().address, 4u);
    EXPECT_EQ(Unit().Peek(0x50002004), 4711u);

    // A serial number that cannot be read: update mode never entered.
    Unit().ClearLog();
    Unit().InjectFault(SimNapril::kReadQuadlet, SimNapril::Fault::kKernelError);
    EXPECT_EQ(UploadFirmware(fClient.get(), image.data(), image.size(), nullptr, 100, 0),
              NaprilFirmware::kUploadInterfaceError);
    EXPECT_EQ(Writes(Log()), 0u);

    // Update mode refused: nothing of the image sent.
    Unit().ClearLog();
    // The first single write of an upload is the one that enters update mode, so that is the write
    // the fault hits. Giving serial number 5 keeps the serial read out of this step.
    Unit().InjectFault(SimNapril::kWriteQuadlet, SimNapril::Fault::kBadStatus);
    EXPECT_EQ(UploadFirmware(fClient.get(), image.data(), image.size(), nullptr, 100, 5),
              NaprilFirmware::kUploadInterfaceError);
    EXPECT_EQ(Writes(Log()), 1u) << "only the refused mode write";
}

TEST_F(NaprilFirmware_, PrintsTheVersionsAndTheSerialUnsigned)
{
    const std::vector<uint8_t> image = Image();
    testing::internal::CaptureStdout();
    // 0xFFFFFFF0 is 4294967280 unsigned; printed as a signed 32-bit number it would show as -16.
    UploadFirmware(fClient.get(), image.data(), image.size(), nullptr, 100, 0xFFFFFFF0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Writing firmware version 001a0200, current 00123456, serial number 4294967280\n");
    // A current version outside the valid range prints as 0.
    Unit().Poke(NaprilAddress::kFirmwareVersion, 0x00200000);
    testing::internal::CaptureStdout();
    UploadFirmware(fClient.get(), image.data(), image.size(), nullptr, 100, 12);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Writing firmware version 001a0200, current 00000000, serial number 12\n");
}

TEST_F(NaprilFirmware_, ProgressThresholds)
{
    const std::vector<uint8_t> image = Image();
    ASSERT_EQ(UploadFirmware(fClient.get(), image.data(), image.size(), ProgressLog::Callback, 100, 1), 0);
    auto const& r = ProgressLog::reports;
    // The threshold advances by 163 quadlets: the first report after 168 quadlets (21 blocks),
    // one for each of the 100 thresholds the blocks reach, and a final 100 after the singles.
    ASSERT_EQ(r.size(), 101u);
    // 168 of 16384 quadlets are 1.03 percent, reported as 1. The percentage comes from the
    // quadlets sent so far, not from the number of the threshold.
    EXPECT_EQ(r.front(), (std::pair<unsigned long, size_t>{1, 21}));
    EXPECT_EQ(r[49], (std::pair<unsigned long, size_t>{50, 1019})) << "8152 of 16384 quadlets: 49.76";
    EXPECT_EQ(r[99], (std::pair<unsigned long, size_t>{100, 2038})) << "16304 quadlets round up to 100";
    // The tail's single writes do not show in the block count, so it stays at 2047 for this
    // closing report.
    EXPECT_EQ(r[100], (std::pair<unsigned long, size_t>{100, 2047}));
    // Equal neighbours are allowed because 100 is reported twice: once by rounding 99.51 up and
    // once at the end.
    for (size_t i = 1; i < r.size(); ++i)
        EXPECT_LE(r[i - 1].first, r[i].first) << i;

    struct Case
    {
        unsigned long steps;
        size_t reports;
        std::pair<unsigned long, size_t> first;
    };
    // The threshold advances by 16384 / steps quadlets, while the blocks reach 16376. With 2 steps
    // the second threshold, 16384, is missed and the closing report makes the second one. With
    // 16384 steps the 2047 blocks and the closing report give 2048, the first at 8 quadlets, which
    // rounds to 0 percent.
    const Case cases[] = {
        {.steps = 1, .reports = 1, .first = {100, 2047}},   // 16384 is never reached by the blocks
        {.steps = 2, .reports = 2, .first = {50, 1024}},    // 8192 quadlets
        {.steps = 16384, .reports = 2048, .first = {0, 1}}, // a report after every block
    };
    for (Case const& c : cases)
    {
        // Both the reports and the log must start empty for every step count, since the callback
        // counts blocks over the entire log.
        ProgressLog::Reset(&Unit());
        Unit().ClearLog();
        ASSERT_EQ(
            UploadFirmware(fClient.get(), image.data(), image.size(), ProgressLog::Callback, c.steps, 1), 0);
        EXPECT_EQ(ProgressLog::reports.size(), c.reports) << c.steps;
        EXPECT_EQ(ProgressLog::reports.front(), c.first) << c.steps;
        EXPECT_EQ(ProgressLog::reports.back().first, 100u) << c.steps;
    }
}

// Writes that fail while the image goes out are counted; the upload still leaves update mode
// and says it failed.
TEST_F(NaprilFirmware_, WriteFailuresAreCountedAndReported)
{
    const std::vector<uint8_t> image = Image();
    // The hook runs inside the upload, between two block writes, so the fault strikes in mid-image
    // after a normal start. The tenth threshold is 1630 quadlets, which the blocks reach after 204
    // of them.
    ProgressLog::hook = [this]
    {
        // Testing for exactly 10 arms the fault once; the last argument makes three block writes
        // fail.
        if (ProgressLog::reports.size() == 10)
            Unit().InjectFault(SimNapril::kWriteQuadletBlock, SimNapril::Fault::kKernelError, 3);
    };
    uint32_t failed = 0;
    EXPECT_EQ(
        UploadFirmware(fClient.get(), image.data(), image.size(), ProgressLog::Callback, 100, 1, &failed),
        NaprilFirmware::kUploadWritesFailed);
    EXPECT_EQ(failed, 3u);
    std::vector<Transfer> log = Log();
    // The three failed writes stand in the log like the others. The total equals that of a good
    // upload, so they are neither sent again nor the cause of an early stop.
    EXPECT_EQ(Writes(log), 1u + 2047 + 8 + 1 + 1) << "the upload runs to its end";
    EXPECT_EQ(log.back().address, 0xB1Cu);
    EXPECT_EQ(log.back().data, std::vector<uint32_t>{0}) << "update mode left";
    EXPECT_EQ(ProgressLog::reports.back().first, 100u);

    std::set<std::string> texts;
    // The set drops equal texts, so two results sharing their words would leave fewer than four.
    for (int result : {0, 1, 2, 3})
        texts.insert(NaprilFirmware::ResultText(result));
    EXPECT_EQ(texts.size(), 4u) << "every result has words of its own";
}

TEST_F(NaprilFirmware_, ReadFirmwareVersionChecksTheRange)
{
    struct Case
    {
        uint32_t stored;
        uint32_t read;
    };
    // Besides a normal version, the values lie at the edges of the range: 0x000FFFFF just below
    // it, 0x001FFFFF at its top and 0x00200000 just above.
    for (Case c : {Case{0x001A0200, 0x001A0200}, Case{0x00200000, 0}, Case{0x000FFFFF, 0},
                   Case{0x001FFFFF, 0x001FFFFF}})
    {
        Unit().Poke(NaprilAddress::kFirmwareVersion, c.stored);
        EXPECT_EQ(ReadFirmwareVersion(fClient.get()), c.read) << std::hex << c.stored;
    }
    // No client, a failed read and a version out of range all give 0, so a caller cannot tell them
    // apart from the result.
    EXPECT_EQ(ReadFirmwareVersion(nullptr), 0u);
    Unit().InjectFault(SimNapril::kReadQuadlet, SimNapril::Fault::kKernelError);
    EXPECT_EQ(ReadFirmwareVersion(fClient.get()), 0u);
}

// ---- the device model's update

// The image as the bundle's resource "NaprilFirmware" of type "bin", in a folder of the test's own.
class ImageResource
{
public:
    // Only one object may live at a time: the folder is named after the process id, so a second
    // one would write to the same file, and the first to go would delete it for both.
    explicit ImageResource(std::vector<uint8_t> const& image)
    {
        fDir = std::filesystem::temp_directory_path() / ("napril-fw-" + std::to_string(::getpid()));
        std::filesystem::create_directories(fDir);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the bundle is pointed at the folder.
        std::ofstream(fDir / "NaprilFirmware.bin", std::ios::binary)
            .write(reinterpret_cast<char const*>(image.data()), std::streamsize(image.size()));
        CFStringRef path = CFStringCreateWithCString(nullptr, fDir.c_str(), kCFStringEncodingUTF8);
        CFBundleSetMainBundleResourcesPath(path);
        CFRelease(path);
    }
    ~ImageResource() { std::filesystem::remove_all(fDir); }

private:
    std::filesystem::path fDir;
};

// Notes with each fraction whether the model's link could be polled at that very moment, and uses
// the first report to try a second model while the upload is under way.
struct ModelListener : Device::FirmwareUpdateProgressListener
{
    void FirmwareProgressCallback(float fraction) override
    {
        heard.push_back(fraction);
        polling.push_back(model->HardwareCanCommunicate());
        // The size is already 1 at the first report, since the fraction was stored above; later
        // reports leave the other model alone.
        if (other != nullptr && heard.size() == 1)
        {
            otherPolled = other->HardwareCanCommunicate();
            otherStarted = other->DoFirmwareUpdate(nullptr);
        }
    }
    DeviceNaprilBase* model = nullptr;
    DeviceNaprilBase* other = nullptr; // another interface's model
    // These two start at the opposite of what the test expects, so it fails if the first report
    // never tried the other model.
    bool otherPolled = false;
    bool otherStarted = true;
    std::vector<float> heard;
    std::vector<bool> polling;
};

TEST_F(NaprilFirmware_, DeviceModelUploadsOverItsLinksConnection)
{
    DeviceInfo info;
    info.fDevType = 15;
    DeviceNapril model(info);
    StandInCoreDevice link(6, 8, 4);
    // The link carries the client as a bare address in its info, and the fixture's fClient goes on
    // owning it.
    link.fInfo.fReserved = reinterpret_cast<uintptr_t>(fClient.get());
    model.SetCoreDevice(&link);
    model.GetDeviceValueByName(29)->SetAsUInt32(0x00123456);
    // Differs from the 4711 in the unit's register, so the serial number found in the image area
    // tells which of the two sources the upload used.
    model.GetDeviceValueByName(30)->SetAsUInt32(4242); // the link keeps the raw words
    ASSERT_TRUE(model.HardwareCanCommunicate());

    DeviceNapril second(info);
    StandInCoreDevice secondLink(6, 8, 4);
    second.SetCoreDevice(&secondLink);
    second.GetDeviceValueByName(29)->SetAsUInt32(0x00123456);
    ModelListener listener;
    listener.model = &model;
    listener.other = &second;
    {
        ImageResource resource(Image());
        Unit().ClearLog();
        EXPECT_TRUE(model.DoFirmwareUpdate(&listener));
    }
    EXPECT_EQ(DeviceNaprilBase::fLastUploadResult, NaprilFirmware::kUploadDone);
    EXPECT_EQ(Unit().Peek(0x50002004), 4242u) << "the serial number from device Value 30";
    ASSERT_EQ(listener.heard.size(), 100u) << "the repeated 100 reaches the listener once";
    EXPECT_FLOAT_EQ(listener.heard.front(), 0.01f);
    EXPECT_FLOAT_EQ(listener.heard.back(), 1.0f);
    // One entry was stored for each report, so a single true would mean the tick could have used
    // the connection in mid-upload.
    EXPECT_EQ(std::count(listener.polling.begin(), listener.polling.end(), true), 0)
        << "the tick leaves the link alone while the upload runs";
    EXPECT_TRUE(model.HardwareCanCommunicate()) << "and polls again afterwards";
    EXPECT_TRUE(listener.otherPolled) << "another interface is still polled";
    EXPECT_FALSE(listener.otherStarted) << "one update at a time";
    // The listener is used again below, and once heard is cleared its next first report would try
    // the other model again.
    listener.other = nullptr;
    // The static pointer to the listener must be cleared when the update ends, since the listener
    // is a local of this test.
    EXPECT_EQ(DeviceNaprilBase::fFirmwareUpdateProgressListener, nullptr);

    // A failed write makes the update fail.
    {
        ImageResource resource(Image());
        listener.heard.clear();
        Unit().InjectFault(SimNapril::kWriteQuadletBlock, SimNapril::Fault::kBadStatus, 1);
        EXPECT_FALSE(model.DoFirmwareUpdate(&listener));
        EXPECT_EQ(DeviceNaprilBase::fLastUploadResult, NaprilFirmware::kUploadWritesFailed);
        EXPECT_EQ(DeviceNaprilBase::fLastUploadFailedWrites, 1u);
    }
    // No image: nothing touched.
    {
        // The file does exist here but holds no bytes, so the update has to notice the size and
        // not just a missing resource.
        ImageResource resource({});
        Unit().ClearLog();
        EXPECT_FALSE(model.DoFirmwareUpdate(&listener));
        EXPECT_TRUE(Log().empty());
    }
    // The links were declared after their models and are destroyed before them, so each model must
    // let go of its link first.
    model.SetCoreDevice(nullptr);
    second.SetCoreDevice(nullptr);
}

} // namespace
