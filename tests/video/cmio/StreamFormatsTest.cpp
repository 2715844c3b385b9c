// The capture plug-in's streams against scripted devices: the formats offered for each raster in
// both layouts, their names and colour tags, the current format and rate that follow the device's
// configuration, a client's choice written back to the configuration, the 'ipls' rules, the
// streams' own properties, and the frame timing helpers.
#include "CMIOTestSupport.h"

#include "CoreAudio/CoreAudioTypes.h"
#include "CoreMediaIO/CMIODP.h"
#include "CoreMediaIO/CMTime.h"
#include "Device.h"
#include "Exports.h"
#include "SimVideoConfig/SimVideoConfig.h"
#include "Stream.h"

#include <unistd.h>

#include <cmath>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace cmiotest;

// The settings word at this register packs the fields the tests build by hand: format code in bits
// 16-19, rate index in bits 20-22, 0x4000 for 10-bit and, on the card, 0x8000 for the 486-line
// option. For example, 486i 10-bit at 29.97 on the interface is 0x20000 | 0x300000 | 0x4000, and
// 0x324800 once the FireWire init bit is added.
constexpr uint32_t kFormatsCoreMediaIORegister = 792;
constexpr uint32_t kFormatsInitMarkRegister = 768;
constexpr uint32_t kFormatsPCIModeRegister = 48;
constexpr uint32_t kFormatsPCIInitMark = 0x0B08;
constexpr uint32_t kFormatsFireWireInitMark = 0x0CA2;
constexpr uint32_t kFormatsFireWireCMIOInit = 0x800;

std::string FormatsText(CFTypeRef value)
{
    if (!value)
        return "<none>";
    if (CFGetTypeID(value) == CFStringGetTypeID())
    {
        char text[128] = {};
        CFStringGetCString(static_cast<CFStringRef>(value), text, sizeof text, kCFStringEncodingUTF8);
        return text;
    }
    if (CFGetTypeID(value) == CFNumberGetTypeID())
    {
        SInt32 n = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &n);
        return std::to_string(n);
    }
    // kCFBooleanTrue is a single shared object, so comparing pointers is enough. False falls
    // through to "<other>".
    if (value == kCFBooleanTrue)
        return "true";
    return "<other>";
}

std::string FormatsName(CMFormatDescriptionRef d)
{
    return FormatsText(CMFormatDescriptionGetExtension(d, kCMFormatDescriptionExtension_FormatName));
}

// A plugged scripted device with the plug-in loaded and its streams found.
class CMIOOrvoStreams : public ::testing::Test
{
protected:
    // FireWire: the interface's settings word (format, rate index, codec) as it stands on the device.
    void PlugInterface(std::optional<uint32_t> coreMediaIO)
    {
        SimVideoConfig::Profile p;
        p.kind = SimVideoConfig::Kind::kFireWire;
        p.model = 36;
        fDevice = SimVideoConfig::Device::Plug(p);
        ASSERT_TRUE(fDevice);
        // With no setting the registers keep what the simulated profile starts with, which is how
        // the tests get an interface that was never set up.
        if (coreMediaIO)
        {
            fDevice->Poke(kFormatsInitMarkRegister, kFormatsFireWireInitMark);
            // The init bit is added here, so the callers pass just the format, rate and codec
            // bits.
            fDevice->Poke(kFormatsCoreMediaIORegister, kFormatsFireWireCMIOInit | *coreMediaIO);
        }
        // Loading comes last, so the registers already hold the wanted settings when the plug-in
        // first meets the device.
        Load();
    }
    void PlugCard(uint32_t mode, uint32_t coreMediaIO)
    {
        SimVideoConfig::Profile p;
        p.kind = SimVideoConfig::Kind::kPCI;
        p.model = 1;
        fDevice = SimVideoConfig::Device::Plug(p);
        ASSERT_TRUE(fDevice);
        fDevice->Poke(kFormatsInitMarkRegister, kFormatsPCIInitMark);
        // The card's raster comes from this register, while its line option and codec come from
        // the word below. Unlike the interface, the card gets that word exactly as the caller
        // passes it.
        fDevice->Poke(kFormatsPCIModeRegister, mode);
        fDevice->Poke(kFormatsCoreMediaIORegister, coreMediaIO);
        Load();
    }
    void Load()
    {
        ASSERT_TRUE(fHost.Load(NewPlugIn));
        // The fixture works with a single device, so a device left over from an earlier case would
        // stop the test here.
        ASSERT_EQ(fHost.Published(kCMIODeviceClassID).size(), 1u);
        fID = fHost.Published(kCMIODeviceClassID)[0];
        fInput = Streams(fHost, fID, kCMIODevicePropertyScopeInput).at(0);
        fOutput = Streams(fHost, fID, kCMIODevicePropertyScopeOutput).at(0);
        // Drops the notices raised while loading, so a test that looks at Changes() sees just what
        // happened after this point.
        fHost.ClearChanges();
    }
    // The descriptions returned are borrowed from the array, so the array goes into fKeep instead
    // of being released here. They stay usable until TearDown(), and callers must not release
    // them.
    std::vector<CMFormatDescriptionRef> Offered(CMIOObjectID stream)
    {
        CFArrayRef all = nullptr;
        UInt32 used = 0;
        EXPECT_EQ(fHost.GetData(stream, CMIOAddress(kCMIOStreamPropertyFormatDescriptions), sizeof all, &all,
                                &used),
                  0);
        std::vector<CMFormatDescriptionRef> out;
        if (!all)
            return out;
        for (CFIndex i = 0; i < CFArrayGetCount(all); ++i)
            out.push_back(static_cast<CMFormatDescriptionRef>(CFArrayGetValueAtIndex(all, i)));
        fKeep.push_back(all);
        return out;
    }
    std::vector<std::string> OfferedNames(CMIOObjectID stream)
    {
        std::vector<std::string> names;
        for (CMFormatDescriptionRef d : Offered(stream))
            names.push_back(FormatsName(d));
        return names;
    }
    CMFormatDescriptionRef Current(CMIOObjectID stream)
    {
        CMFormatDescriptionRef d = nullptr;
        UInt32 used = 0;
        EXPECT_EQ(
            fHost.GetData(stream, CMIOAddress(kCMIOStreamPropertyFormatDescription), sizeof d, &d, &used), 0);
        // The property hands back a reference that the caller owns. Each call adds one to fKeep,
        // including calls made while polling, and TearDown() releases them all.
        if (d)
            fKeep.push_back(d);
        return d;
    }
    Float64 CurrentRate(CMIOObjectID stream)
    {
        // Starts at a value no case expects, so a read that leaves it untouched cannot pass for a
        // real rate.
        Float64 rate = -1;
        UInt32 used = 0;
        EXPECT_EQ(fHost.GetData(stream, CMIOAddress(kCMIOStreamPropertyFrameRate), sizeof rate, &rate, &used),
                  0);
        return rate;
    }
    // Looks the name up in a fresh list and returns the first match, borrowed from the array that
    // Offered() keeps. An unknown name records a failure without ending the test and returns null,
    // so check the result before using it.
    CMFormatDescriptionRef Named(CMIOObjectID stream, const std::string& name)
    {
        for (CMFormatDescriptionRef d : Offered(stream))
            if (FormatsName(d) == name)
                return d;
        ADD_FAILURE() << "no format named " << name;
        return nullptr;
    }
    CMIO::DP::Orvo::Stream* OrvoStream(CMIOObjectID id)
    {
        return dynamic_cast<CMIO::DP::Orvo::Stream*>(CMIO::DP::Object::GetObjectByID(id));
    }
    // Releases the kept references while the plug-in is still loaded, then unloads it, and removes
    // the device last. Tests that loop over cases call this themselves and the framework calls it
    // again at the end, so every step has to tolerate a second run with nothing left to do.
    void TearDown() override
    {
        for (CFTypeRef t : fKeep)
            CFRelease(t);
        fKeep.clear();
        fHost.Unload();
        fDevice.reset();
    }

    // Declared before the host, so that it is also destroyed after it: members go in reverse
    // order, and the plug-in should not outlive its device even if TearDown() was cut short.
    std::unique_ptr<SimVideoConfig::Device> fDevice;
    CMIOTestHost fHost;
    CMIOObjectID fID = 0, fInput = 0, fOutput = 0;
    std::vector<CFTypeRef> fKeep;
};

TEST_F(CMIOOrvoStreams, TheCardOffersEachRasterOncePerLayoutNamedAndTagged)
{
    PlugCard(0, 0);
    // Seven rasters in two layouts give fourteen names. The vectors are compared whole, so the
    // order counts too: all 8-bit formats first, then the same rasters in 10-bit.
    const std::vector<std::string> expected = {
        "480i 8-bit",  "486i 8-bit",    "576i 8-bit",   "720p 8-bit",     "1080i 8-bit",
        "1080p 8-bit", "1080PsF 8-bit", "480i 10-bit",  "486i 10-bit",    "576i 10-bit",
        "720p 10-bit", "1080i 10-bit",  "1080p 10-bit", "1080PsF 10-bit",
    };
    EXPECT_EQ(OfferedNames(fInput), expected);
    EXPECT_EQ(OfferedNames(fOutput), expected);

    // Numbers are held as text because FormatsText() returns them that way. Interlaced rasters
    // carry two fields; 1080PsF counts as one, like the progressive ones. The two
    // standard-definition rows share a matrix but differ in primaries.
    struct Tags
    {
        const char* name;
        const char* fields;
        const char* primaries;
        const char* matrix;
        int width, height;
    } tags[] = {
        {"480i 8-bit", "2", "SMPTE_C", "ITU_R_601_4", 720, 480},
        {"576i 10-bit", "2", "EBU_3213", "ITU_R_601_4", 720, 576},
        {"720p 8-bit", "1", "ITU_R_709_2", "ITU_R_709_2", 1280, 720},
        {"1080i 10-bit", "2", "ITU_R_709_2", "ITU_R_709_2", 1920, 1080},
        {"1080p 8-bit", "1", "ITU_R_709_2", "ITU_R_709_2", 1920, 1080},
        {"1080PsF 8-bit", "1", "ITU_R_709_2", "ITU_R_709_2", 1920, 1080},
    };
    for (const Tags& t : tags)
    {
        SCOPED_TRACE(t.name);
        CMFormatDescriptionRef d = Named(fInput, t.name);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(FormatsText(CMFormatDescriptionGetExtension(d, kCMFormatDescriptionExtension_FieldCount)),
                  t.fields);
        EXPECT_EQ(
            FormatsText(CMFormatDescriptionGetExtension(d, kCMFormatDescriptionExtension_ColorPrimaries)),
            t.primaries);
        EXPECT_EQ(FormatsText(CMFormatDescriptionGetExtension(d, kCMFormatDescriptionExtension_YCbCrMatrix)),
                  t.matrix);
        EXPECT_EQ(
            FormatsText(CMFormatDescriptionGetExtension(d, kCMFormatDescriptionExtension_TransferFunction)),
            "ITU_R_709_2");
        EXPECT_EQ(FormatsText(CMFormatDescriptionGetExtension(
                      d, CFSTR("com.apple.cmio.format_extension.video.only_has_i_frames"))),
                  "true");
        EXPECT_EQ(CMVideoFormatDescriptionGetDimensions(d).width, t.width);
        EXPECT_EQ(CMVideoFormatDescriptionGetDimensions(d).height, t.height);
        // The layout is read from the name, so a new row needs no extra column. The two subtypes
        // are the character codes 'v210' and '2vuy' written as big-endian numbers.
        const bool tenBit = std::string(t.name).find("10-bit") != std::string::npos;
        EXPECT_EQ(CMFormatDescriptionGetMediaSubType(d), tenBit ? 0x76323130u : 0x32767579u);
    }
}

TEST_F(CMIOOrvoStreams, TheCardsCurrentFormatFollowsItsModeLinesAndCodec)
{
    // The mode picks the raster, except that 525 lines stand for either 480i or 486i and the
    // option bit decides. So mode 0x000 with 0xC000 (0x8000 | 0x4000) must give "486i 10-bit",
    // while mode 0x100 with no bits gives "576i 8-bit".
    struct Case
    {
        const char* name;
        uint32_t mode;        // format field of the mode register
        uint32_t coreMediaIO; // 0x8000 the 486-line option, 0x4000 10-bit
        const char* current;
    } cases[] = {
        {"525 lines", 0x000, 0, "480i 8-bit"},
        {"525 lines, 486-line option", 0x000, 0x8000, "486i 8-bit"},
        {"525 lines, 486-line option, 10-bit", 0x000, 0xC000, "486i 10-bit"},
        {"625 lines", 0x100, 0, "576i 8-bit"},
        {"720p", 0x200, 0x4000, "720p 10-bit"},
        {"1080p", 0x300, 0, "1080p 8-bit"},
        {"1080i", 0x400, 0, "1080i 8-bit"},
        {"1080PsF", 0x500, 0x4000, "1080PsF 10-bit"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PlugCard(c.mode, c.coreMediaIO);
        EXPECT_EQ(FormatsName(Current(fInput)), c.current);
        EXPECT_EQ(FormatsName(Current(fOutput)), c.current);
        // Each case needs its own plug-in load, because the settings are put in place before
        // loading. Without this the next PlugCard() would start on a host that is still loaded.
        TearDown();
    }
}

TEST_F(CMIOOrvoStreams, TheZel4OffersEveryFormatOfItsTableAndTheSelectedOneIsCurrent)
{
    PlugInterface(std::nullopt);
    // Nine rasters in two layouts: the card's seven plus 480p and 486p, which the card does not
    // offer.
    const std::vector<std::string> expected = {
        "480i 8-bit",  "480p 8-bit",  "486i 8-bit",    "486p 8-bit",   "576i 8-bit",   "720p 8-bit",
        "1080i 8-bit", "1080p 8-bit", "1080PsF 8-bit", "480i 10-bit",  "480p 10-bit",  "486i 10-bit",
        "486p 10-bit", "576i 10-bit", "720p 10-bit",   "1080i 10-bit", "1080p 10-bit", "1080PsF 10-bit",
    };
    EXPECT_EQ(OfferedNames(fInput), expected);
    EXPECT_EQ(FormatsName(Current(fInput)), "480i 8-bit") << "an interface never set up";
    // This is an exact comparison of doubles, so the plug-in has to report the nominal 29.97 and
    // not 30000/1001, which is about 29.97003.
    EXPECT_EQ(CurrentRate(fInput), 29.97);
    TearDown();

    struct Case
    {
        const char* name;
        // The format code goes in from bit 16 and the rate index from bit 20. The indices used
        // here are 0 for 23.976, 1 for 24, 2 for 25, 3 for 29.97 and 6 for 59.94. So 720p at 59.94
        // is 0x50000 | 0x600000 = 0x650000.
        uint32_t setting;
        const char* current;
        Float64 rate;
    } cases[] = {
        {"480p at 23.976", 0x10000 | (0u << 20), "480p 8-bit", 23.976},
        {"486i 10-bit", 0x20000 | (3u << 20) | 0x4000, "486i 10-bit", 29.97},
        {"576i at 25", 0x40000 | (2u << 20), "576i 8-bit", 25},
        {"720p at 59.94", 0x50000 | (6u << 20), "720p 8-bit", 59.94},
        {"1080i 10-bit", 0x60000 | (3u << 20) | 0x4000, "1080i 10-bit", 29.97},
        {"1080p at 24", 0x70000 | (1u << 20), "1080p 8-bit", 24},
        {"1080PsF at 25", 0x80000 | (2u << 20), "1080PsF 8-bit", 25},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PlugInterface(c.setting);
        EXPECT_EQ(FormatsName(Current(fInput)), c.current);
        EXPECT_EQ(CurrentRate(fInput), c.rate);
        TearDown();
    }
}

TEST_F(CMIOOrvoStreams, AClientsChoiceIsWrittenToTheConfigurationAndOthersAreRefused)
{
    PlugInterface(std::nullopt);
    CMFormatDescriptionRef wanted = Named(fInput, "1080i 10-bit");
    ASSERT_NE(wanted, nullptr);
    ASSERT_EQ(
        fHost.SetData(fInput, CMIOAddress(kCMIOStreamPropertyFormatDescription), sizeof wanted, &wanted), 0);
    // Reading the device's own register shows that the choice went through to the hardware's
    // configuration and was not just remembered by the stream. Each field is masked out
    // separately, so other bits of the word do not matter here.
    const uint32_t word = fDevice->Peek(kFormatsCoreMediaIORegister);
    EXPECT_EQ(word & 0xF0000, 0x60000u) << "the FireWire format code of 1080i";
    EXPECT_EQ(word & 0x4000, 0x4000u) << "the 10-bit codec";
    EXPECT_EQ((word >> 20) & 7, 3u) << "the rate stays 29.97";
    EXPECT_EQ(FormatsName(Current(fInput)), "1080i 10-bit");
    // Looks for the format notice anywhere among the changes, so additional notices or a different
    // order do not fail this test.
    bool told = false;
    for (const auto& change : fHost.Changes())
        told = told || (change.object == fInput && change.selector == kCMIOStreamPropertyFormatDescription);
    EXPECT_TRUE(told);

    const Float64 rate = 25;
    ASSERT_EQ(fHost.SetData(fInput, CMIOAddress(kCMIOStreamPropertyFrameRate), sizeof rate, &rate), 0);
    EXPECT_EQ((fDevice->Peek(kFormatsCoreMediaIORegister) >> 20) & 7, 2u) << "the rate index of 25";

    // A description the stream does not offer.
    CMVideoFormatDescriptionRef foreign = nullptr;
    // The pixel layout is one the stream does offer, but no offered raster is 640 by 480, so the
    // refusal cannot be down to the layout.
    ASSERT_EQ(CMVideoFormatDescriptionCreate(nullptr, 0x32767579, 640, 480, nullptr, &foreign), 0);
    EXPECT_EQ(
        fHost.SetData(fInput, CMIOAddress(kCMIOStreamPropertyFormatDescription), sizeof foreign, &foreign),
        static_cast<OSStatus>(0xE00002C0));
    CFRelease(foreign);
    EXPECT_EQ(FormatsName(Current(fInput)), "1080i 10-bit");

    // Another process is master: no change.
    fHost.ClearChanges();
    auto* device = dynamic_cast<CMIO::DP::Orvo::Device*>(CMIO::DP::Object::GetObjectByID(fID));
    // Any process ID other than this one's will do, since the check is whether the caller is the
    // master. The format asked for next is an offered one, which leaves mastership as the reason
    // for the refusal.
    device->GetDeviceMasterProperty()->SetMasterProcessID(getpid() + 1, false);
    CMFormatDescriptionRef other = Named(fInput, "720p 8-bit");
    EXPECT_EQ(fHost.SetData(fInput, CMIOAddress(kCMIOStreamPropertyFormatDescription), sizeof other, &other),
              kCMIODevicePermissionsError);
    EXPECT_EQ(FormatsName(Current(fInput)), "1080i 10-bit");
    // Minus one stands for no master, so the device is free again before it is torn down.
    device->GetDeviceMasterProperty()->SetMasterProcessID(-1, false);
}

TEST_F(CMIOOrvoStreams, TheCurrentFormatFollowsAChangeMadeElsewhere)
{
    PlugInterface(0x60000 | (3u << 20));
    // Makes sure the stream starts from something other than 720p; otherwise the wait below could
    // succeed without any change being followed.
    ASSERT_EQ(FormatsName(Current(fInput)), "1080i 8-bit");
    // Another program (the setup application) chooses 720p at 50 on the device.
    const uint32_t word = kFormatsFireWireCMIOInit | 0x50000 | (5u << 20);
    // The register is changed before the message goes out, so whether the plug-in uses the
    // message's value or reads the device again, it finds the same word: 0x800 | 0x50000 |
    // 0x500000 = 0x550800.
    fDevice->Poke(kFormatsCoreMediaIORegister, word);
    ASSERT_EQ(fDevice->SendFireWireMessage(kFormatsCoreMediaIORegister, word), 1u);
    ASSERT_TRUE(RunUntil([&] { return FormatsName(Current(fInput)) == "720p 8-bit"; },
                         "the stream to follow the configuration"));
    EXPECT_EQ(CurrentRate(fInput), 50);
    std::vector<CMIOObjectPropertySelector> told;
    for (const auto& change : fHost.Changes())
        if (change.object == fInput)
            told.push_back(change.selector);
    // The whole list must match, so a missing, repeated or reordered notice on the input stream
    // fails. Changes on other objects were filtered out above.
    EXPECT_EQ(told, (std::vector<CMIOObjectPropertySelector>{kCMIOStreamPropertyFormatDescription,
                                                             kCMIOStreamPropertyFrameRates,
                                                             kCMIOStreamPropertyFrameRate}));
}

TEST_F(CMIOOrvoStreams, InitialPresentationTimeRequestsAreChecked)
{
    PlugCard(0, 0);
    const auto address = CMIOAddress(kCMIOStreamPropertyInitialPresentationTimeStampForLinkedAndSyncedAudio);
    EXPECT_TRUE(fHost.HasProperty(fInput, address));
    UInt32 size = 0;
    ASSERT_EQ(fHost.GetDataSize(fInput, address, &size), 0);
    // The size of a CMTime: an 8-byte value, a 4-byte timescale, 4 bytes of flags and an 8-byte
    // epoch.
    EXPECT_EQ(size, 24u);
    // Starts as true, so the check below passes only if the call really writes false.
    Boolean settable = true;
    ASSERT_EQ((*fHost.PlugIn())->ObjectIsPropertySettable(fHost.PlugIn(), fInput, &address, &settable), 0);
    EXPECT_FALSE(settable);

    AudioTimeStamp stamp{};
    stamp.mHostTime = 1000;
    stamp.mFlags = kAudioTimeStampHostTimeValid;
    CMTime answer{};
    UInt32 used = 0;
    // The qualifier has to be a whole AudioTimeStamp, which is 64 bytes, so a size of 32 is
    // refused. The next request has a proper qualifier but room for just 8 of the answer's 24
    // bytes.
    EXPECT_EQ(fHost.GetData(fInput, address, sizeof answer, &answer, &used, 32, &stamp),
              kCMIOHardwareBadPropertySizeError);
    EXPECT_EQ(fHost.GetData(fInput, address, 8, &answer, &used, sizeof stamp, &stamp),
              kCMIOHardwareBadPropertySizeError);
    // The host time is still filled in, but the flags no longer vouch for it, so the request must
    // be refused on the flags alone.
    stamp.mFlags = kAudioTimeStampSampleTimeValid;
    EXPECT_EQ(fHost.GetData(fInput, address, sizeof answer, &answer, &used, sizeof stamp, &stamp),
              kCMIOHardwareUnspecifiedError);
    stamp.mFlags = kAudioTimeStampHostTimeValid;
    // A well-formed request on a stopped stream succeeds with an invalid time. Callers therefore
    // have to check the time as well as the status.
    ASSERT_EQ(fHost.GetData(fInput, address, sizeof answer, &answer, &used, sizeof stamp, &stamp), 0);
    EXPECT_EQ(used, 24u);
    EXPECT_FALSE(CMTIME_IS_VALID(answer)) << "a stream that is not running";
}

TEST_F(CMIOOrvoStreams, StreamPropertiesByDirection)
{
    PlugCard(0, 0);
    EXPECT_EQ(NumberProperty(fHost, fInput, kCMIOStreamPropertyTerminalType), 512u);
    EXPECT_EQ(NumberProperty(fHost, fOutput, kCMIOStreamPropertyTerminalType), 512u);
    EXPECT_EQ(NumberProperty(fHost, fInput, kCMIOStreamPropertyNoDataTimeoutInMSec), 250u);
    EXPECT_EQ(NumberProperty(fHost, fInput, kCMIOStreamPropertyDeviceSyncTimeoutInMSec), 250u);
    EXPECT_EQ(NumberProperty(fHost, fInput, kCMIOStreamPropertyNoDataEventCount), 0u);
    // The queue and startup properties belong to the output stream and the no-data timeout to the
    // input. Asking for one in the wrong direction must report that it is absent, not return a
    // default.
    EXPECT_FALSE(fHost.HasProperty(fInput, CMIOAddress(kCMIOStreamPropertyOutputBufferQueueSize)));
    EXPECT_EQ(NumberProperty(fHost, fOutput, kCMIOStreamPropertyOutputBufferQueueSize), 6u);
    EXPECT_EQ(NumberProperty(fHost, fOutput, kCMIOStreamPropertyOutputBuffersRequiredForStartup), 3u);
    EXPECT_EQ(NumberProperty(fHost, fOutput, kCMIOStreamPropertyEndOfData), 0u);
    EXPECT_FALSE(fHost.HasProperty(fOutput, CMIOAddress(kCMIOStreamPropertyNoDataTimeoutInMSec)));
    CMTime first{};
    UInt32 used = 0;
    ASSERT_EQ(fHost.GetData(fOutput, CMIOAddress(kCMIOStreamPropertyFirstOutputPresentationTimeStamp),
                            sizeof first, &first, &used),
              0);
    EXPECT_FALSE(CMTIME_IS_VALID(first));
    CFTypeRef clock = nullptr;
    ASSERT_EQ(fHost.GetData(fInput, CMIOAddress(kCMIOStreamPropertyClock), sizeof clock, &clock, &used), 0);
    EXPECT_NE(clock, nullptr);
    CFRelease(clock);
    CMSimpleQueueRef queue = nullptr;
    ASSERT_EQ(fHost.CopyBufferQueue(fInput, nullptr, nullptr, &queue), 0);
    EXPECT_EQ(CMSimpleQueueGetCapacity(queue), 30);
    CFRelease(queue);
    // Passes the device's ID where a stream's is needed.
    EXPECT_EQ(fHost.CopyBufferQueue(fID, nullptr, nullptr, &queue), kCMIOHardwareBadStreamError);
}

// FireWire frames do not exist yet: the interface has no streaming engine, so its hardware cannot
// be taken for a stream, and a start says so.
TEST_F(CMIOOrvoStreams, AStreamWithoutAStreamingEngineDoesNotStart)
{
    PlugInterface(std::nullopt);
    EXPECT_EQ(fHost.StartStream(fID, fInput), kCMIODevicePermissionsError);
    EXPECT_EQ(NumberProperty(fHost, fID, kCMIODevicePropertyDeviceIsRunningSomewhere), 0u);
}

// These helpers are plain functions of the rate, so no device or plug-in load is needed. The
// NTSC-style rates become 1001 over a multiple of 1000, as 29.97 gives 1001/30000; whole rates
// become 100 over a hundred times the rate, as 25 gives 100/2500. Zero, negative, NaN and infinite
// rates must give an invalid time.
TEST(CMIOOrvoFrameTiming, FrameDurationsAndDelaysGuardAgainstAMissingRate)
{
    struct Case
    {
        double rate;
        int64_t value;
        int32_t timescale; // 0: invalid
    } cases[] = {
        {29.97, 1001, 30000}, {25, 100, 2500},      {23.976, 1001, 24000},
        {59.94, 1001, 60000}, {60, 100, 6000},      {0, 0, 0},
        {-25, 0, 0},          {std::nan(""), 0, 0}, {HUGE_VAL, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rate);
        const CMTime d = CMIO::DP::Orvo::OrvoCMIOFrameDuration(c.rate);
        if (c.timescale == 0)
        {
            EXPECT_FALSE(CMTIME_IS_VALID(d));
            continue;
        }
        EXPECT_EQ(d.value, c.value);
        EXPECT_EQ(d.timescale, c.timescale);
    }
    // Two frames at 25 per second last 2/25 s, which is 80,000,000 ns.
    EXPECT_EQ(CMIO::DP::Orvo::OrvoCMIODelayNanos(2, 25), 80000000u);
    // The delay comes from the decimal rate: 1/29.97 s is 33,366,700 ns. The exact duration of
    // 1001/30000 s would give about 33,366,667, so this value would change if the helper were
    // rebuilt on OrvoCMIOFrameDuration().
    EXPECT_EQ(CMIO::DP::Orvo::OrvoCMIODelayNanos(1, 29.97), 33366700u);
    // With no usable rate the delay is zero, so a caller gets no wait instead of the result of a
    // division by zero.
    EXPECT_EQ(CMIO::DP::Orvo::OrvoCMIODelayNanos(2, 0), 0u);
    EXPECT_EQ(CMIO::DP::Orvo::OrvoCMIODelayNanos(2, std::nan("")), 0u);
}
} // namespace
