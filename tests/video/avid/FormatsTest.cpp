// The format list on a scripted card: its order and entries (with the NTSC-Japan twins), the host
// format's translation into the library's flags, the chosen formats and their rates, and the
// format and versioned-resource enumerators.
#include "AvidTestSupport.h"

#include "Enumerators.h"
#include "Formats.h"
#include "PCIDevice.h"
#include "lib/VideoServiceFactory.h"
#include "pci/PCIVideoConfig.h"

#include <cstdio>

using namespace AvidPlugIn;

namespace
{
// Runs Formats and its enumerators against one simulated card, made afresh for each test. SetUp
// builds a chain in which the card must be plugged before the service factory looks, the factory's
// service makes the device, and Formats gets both the host's object factory and the device. The
// supported list has to be filled by EnumerateSupportedFormats before it is read or walked, while
// SetFormat and the getters work without it. Host objects are reference counted by hand, so what a
// test creates or is handed it must also release. The flag table needs no card and runs outside
// the fixture.
class FormatsTest : public avidtest::LogFixture
{
protected:
    void SetUp() override
    {
        LogFixture::SetUp();
        fCard = SimVideoConfig::Device::Plug(avidtest::PCICard(2));
        ASSERT_TRUE(fCard);
        // The register is written before the factory is made, because the next assertions depend
        // on the factory finding exactly one service.
        fCard->Poke(768, avidtest::kPCIInitialised);
        PCIVideoServiceFactory factory(nullptr);
        ASSERT_EQ(factory.GetNumServices(), 1u);
        fDevice.reset(OrvoDevice::Create(nullptr, factory.GetNthService(0)));
        ASSERT_NE(fDevice, nullptr);
        fHost = new acfhost::Host;
        fFormats = new Formats(fHost->factory, fDevice.get());
        // This reference is the one TearDown gives back. The host object gets no AddRef here: its
        // single Release in TearDown gives up the reference it was created with.
        fFormats->AddRef();
    }
    void TearDown() override
    {
        // TearDown also runs when an assertion stopped SetUp halfway, so both pointers may still
        // be null. Formats goes first because it was given the host's factory and a plain pointer
        // to the device; the device then goes before the card it was opened on.
        if (fFormats)
            fFormats->Release();
        if (fHost)
            fHost->Release();
        fDevice.reset();
        fCard.reset();
        LogFixture::TearDown();
    }
    // Returns a borrowed pointer: the reference from GetNthSupportedFormat is dropped at once, so
    // the result must not be released by the caller or used after the list is gone. An index past
    // the end comes back as null. The cast relies on the test host's factory having made the
    // entries.
    acfhost::VideoBasicFormat* Entry(uint32_t n)
    {
        HWSDK::IVideo_BasicFormat* format = fFormats->GetNthSupportedFormat(n);
        if (format)
            format->Release(); // the list keeps it
        return static_cast<acfhost::VideoBasicFormat*>(format);
    }

    std::unique_ptr<SimVideoConfig::Device> fCard;
    std::unique_ptr<OrvoDevice> fDevice;
    acfhost::Host* fHost = nullptr;
    Formats* fFormats = nullptr;
};

struct Row
{
    // `lines` and `width` each stand for two values of an entry, since stored and display sizes
    // are expected to be equal. `rate` is the host's whole number, such as 29 for 29.97.
    uint32_t lines, packing, fieldOrder, rate, definition, width;
    bool ntscJapan;
};

// The OQL-SDI's list: 486 lines (each NTSC rate twice, the second marked NTSC-Japan), 576, 720,
// 1080 interlaced, 1080 progressive; '2vuy' before 'v210' in each group; rates up to 24 progressive.
const Row kOQLList[] = {
    {486, 1, 4096, 29, 4, 720, false},     {486, 1, 4096, 29, 4, 720, true},
    {486, 1024, 4096, 29, 4, 720, false},  {486, 1024, 4096, 29, 4, 720, true},
    {576, 1, 512, 25, 4, 720, false},      {576, 1024, 512, 25, 4, 720, false},
    {720, 1, 256, 23, 8, 1280, false},     {720, 1, 256, 24, 8, 1280, false},
    {720, 1, 256, 25, 8, 1280, false},     {720, 1, 256, 29, 8, 1280, false},
    {720, 1, 256, 30, 8, 1280, false},     {720, 1, 256, 50, 8, 1280, false},
    {720, 1, 256, 59, 8, 1280, false},     {720, 1, 256, 60, 8, 1280, false},
    {720, 1024, 256, 23, 8, 1280, false},  {720, 1024, 256, 24, 8, 1280, false},
    {720, 1024, 256, 25, 8, 1280, false},  {720, 1024, 256, 29, 8, 1280, false},
    {720, 1024, 256, 30, 8, 1280, false},  {720, 1024, 256, 50, 8, 1280, false},
    {720, 1024, 256, 59, 8, 1280, false},  {720, 1024, 256, 60, 8, 1280, false},
    {1080, 1, 512, 25, 8, 1920, false},    {1080, 1, 512, 29, 8, 1920, false},
    {1080, 1, 512, 30, 8, 1920, false},    {1080, 1024, 512, 25, 8, 1920, false},
    {1080, 1024, 512, 29, 8, 1920, false}, {1080, 1024, 512, 30, 8, 1920, false},
    {1080, 1, 256, 23, 8, 1920, false},    {1080, 1, 256, 24, 8, 1920, false},
    {1080, 1, 256, 25, 8, 1920, false},    {1080, 1, 256, 29, 8, 1920, false},
    {1080, 1, 256, 30, 8, 1920, false},    {1080, 1024, 256, 23, 8, 1920, false},
    {1080, 1024, 256, 24, 8, 1920, false}, {1080, 1024, 256, 25, 8, 1920, false},
    {1080, 1024, 256, 29, 8, 1920, false}, {1080, 1024, 256, 30, 8, 1920, false},
};

TEST_F(FormatsTest, ListOrderAndEntriesWithTheNTSCJapanTwins)
{
    ASSERT_EQ(fFormats->EnumerateSupportedFormats(), ACF_OK);
    // The groups add up to 4 + 2 + 16 + 6 + 10 = 38 entries. A wrong count has to stop the test
    // here, since the rows below are matched by index alone.
    ASSERT_EQ(fFormats->GetNumberOfSupportedFormats(), std::size(kOQLList));
    for (uint32_t n = 0; n < std::size(kOQLList); ++n)
    {
        SCOPED_TRACE(n);
        const Row& r = kOQLList[n];
        acfhost::VideoBasicFormat* e = Entry(n);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->storedHeight, r.lines);
        EXPECT_EQ(e->displayHeight, r.lines);
        EXPECT_EQ(e->pixelPacking, r.packing);
        EXPECT_EQ(e->fieldOrder, r.fieldOrder);
        EXPECT_EQ(e->frameRate, r.rate);
        EXPECT_EQ(e->definition, r.definition);
        EXPECT_EQ(e->storedWidth, r.width);
        EXPECT_EQ(e->displayWidth, r.width);
        EXPECT_EQ(e->ntscJapan, r.ntscJapan);
    }
    // One past the last index must give null rather than the last entry again.
    EXPECT_EQ(fFormats->GetNthSupportedFormat(std::size(kOQLList)), nullptr);
}

TEST_F(FormatsTest, EntriesAreSetInTheHostsSetterOrder)
{
    ASSERT_EQ(fFormats->EnumerateSupportedFormats(), ACF_OK);
    // Entry 1 is the second row of the list, the NTSC-Japan twin of entry 0, hence the final 1.
    // Comparing the whole vector fixes the order of the calls as well as their values, and an
    // extra or repeated setter call fails too.
    const std::vector<std::pair<std::string, uint32_t>> expected = {
        {"FormatClass", 2},    {"Definition", 4},     {"ColorSpace", 1},      {"PixelPacking", 1},
        {"FieldOrder", 4096},  {"Sampling", 256},     {"Aspect", 1},          {"StoredWidth", 720},
        {"StoredHeight", 486}, {"DisplayWidth", 720}, {"DisplayHeight", 486}, {"FrameRate", 29},
        {"NTSCJapan", 1},
    };
    EXPECT_EQ(Entry(1)->setterCalls, expected);
}

TEST_F(FormatsTest, AFailedHostObjectStopsTheListAndIsReported)
{
    // Scripts the host's factory to refuse the video format object. The same code must come out of
    // EnumerateSupportedFormats, with an empty list and a single log line.
    fHost->factory->failures.push_back({HWSDK::ACFCompID_HWSDKVideoFormat, ACF_E_OUTOFMEMORY});
    EXPECT_EQ(fFormats->EnumerateSupportedFormats(), ACF_E_OUTOFMEMORY);
    EXPECT_EQ(fFormats->GetNumberOfSupportedFormats(), 0u);
    EXPECT_EQ(Messages(), std::vector<std::string>{"Error Code: result"});
}

TEST(FormatFlagsTest, HostDescriptionToLibraryFlags)
{
    struct Case
    {
        uint32_t lines, order;
        bool psf;
        // The output value is the input value plus 0x80 in each row, as in 0xC24 and 0xCA4. The
        // PsF argument counts just for progressive 1080: order 256 turns 0xE10 into 0xF10, while
        // order 4096 with PsF set still gives 0xD10, as order 512 does without it. A height of
        // 1035 has no bits of its own and leaves 0xC00.
        unsigned long input, output;
    } cases[] = {
        {480, 4096, false, 0xC24, 0xCA4}, {486, 4096, false, 0xC04, 0xC84}, {576, 4096, false, 0xC42, 0xCC2},
        {576, 512, false, 0xC02, 0xC82},  {720, 256, false, 0xC08, 0xC88},  {1080, 512, false, 0xD10, 0xD90},
        {1080, 256, false, 0xE10, 0xE90}, {1080, 256, true, 0xF10, 0xF90},  {1080, 4096, true, 0xD10, 0xD90},
        {1035, 512, false, 0xC00, 0xC80},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.lines) + "/" + std::to_string(c.order) + (c.psf ? " psf" : ""));
        EXPECT_EQ(Formats::DetermineFormatFlags(c.lines, c.order, c.psf, true), c.input);
        EXPECT_EQ(Formats::DetermineFormatFlags(c.lines, c.order, c.psf, false), c.output);
    }
}

TEST_F(FormatsTest, ChosenFormatTakesPackingRateAndNTSCJapanFromTheHostFormat)
{
    // Before a host format is chosen there are already defaults: '2vuy' for the input and 29.97
    // for the output.
    EXPECT_EQ(fFormats->GetFormat(true).QTFormat(), 0x32767579u);
    EXPECT_DOUBLE_EQ(fFormats->GetFrameRate(false), 29.97);
    struct Case
    {
        uint32_t lines, order, packing, rate;
        bool japan, input;
        unsigned long fourCC;
        double chosenRate;
        // Differs from `japan` in the 576-line row, where the host asks for NTSC-Japan and the
        // choice must still report false. The rates show the other translation: 23, 29 and 59
        // become 23.976, 29.97 and 59.94, while 25 and 30 stay whole.
        bool chosenJapan;
    } cases[] = {
        {486, 4096, 1024, 29, true, true, 0x76323130, 29.97, true},
        {576, 512, 1, 25, true, false, 0x32767579, 25, false},
        {720, 256, 1, 59, false, true, 0x32767579, 59.94, false},
        {1080, 256, 1024, 23, false, false, 0x76323130, 23.976, false},
        {1080, 512, 1, 30, false, true, 0x32767579, 30, false},
    };
    // The cases run on one Formats object, so a choice must fully replace what an earlier row left
    // for the same direction.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.lines) + " at " + std::to_string(c.rate));
        auto* host = new acfhost::VideoBasicFormat;
        host->storedHeight = c.lines;
        host->fieldOrder = c.order;
        host->pixelPacking = c.packing;
        host->frameRate = c.rate;
        host->ntscJapan = c.japan;
        EXPECT_EQ(fFormats->SetFormat(host, c.input), ACF_OK);
        // The test gives up its reference before reading anything back, so the getters have to
        // work without the caller keeping the host format alive.
        host->Release();
        EXPECT_EQ(fFormats->GetFormat(c.input).QTFormat(), c.fourCC);
        EXPECT_DOUBLE_EQ(fFormats->GetFrameRate(c.input), c.chosenRate);
        EXPECT_EQ(fFormats->IsNTSCJapan(c.input), c.chosenJapan);
        EXPECT_EQ(fFormats->GetFormat(c.input).Height(), c.lines);
    }
    EXPECT_EQ(fFormats->SetFormat(nullptr, true), ACF_E_POINTER);
}

TEST_F(FormatsTest, ProgressiveTenEightyFollowsThePsFPreference)
{
    auto* host = new acfhost::VideoBasicFormat;
    host->storedHeight = 1080;
    host->fieldOrder = 256;
    host->pixelPacking = 1;
    host->frameRate = 25;
    ASSERT_EQ(fFormats->SetFormat(host, true), ACF_OK);
    // The same host object is rewritten for the output. If the input choice still read from it,
    // the input's flags would now be those of 486 lines, whose 0x300 bits are zero, and the next
    // check would fail.
    host->storedHeight = 486;
    host->fieldOrder = 4096;
    ASSERT_EQ(fFormats->SetFormat(host, false), ACF_OK);
    host->Release();
    EXPECT_EQ(fFormats->GetFormat(true).GetFlags() & 0x300, 0x200u);
    // Kept for comparison: the 486-line output must come through the preference change with the
    // same flags.
    const unsigned long standard = fFormats->GetFormat(false).GetFlags();
    fDevice->GetConfig()->GetPCIVideoConfig(false)->SetPreferred1080pFormat(16, VideoConfig::kSendNow);
    ASSERT_TRUE(fDevice->Is1080PsfPreferred());
    // The preference is changed on the device's configuration, and ConfigChanged makes Formats
    // work the chosen formats out again. For the input, 0x200 becomes 0x300, the same step as from
    // 0xE10 to 0xF10 in the flag table.
    fFormats->ConfigChanged();
    EXPECT_EQ(fFormats->GetFormat(true).GetFlags() & 0x300, 0x300u);
    EXPECT_EQ(fFormats->GetFormat(false).GetFlags(), standard);
}

TEST_F(FormatsTest, FormatEnumeratorCountsWalksAndRewinds)
{
    ASSERT_EQ(fFormats->EnumerateSupportedFormats(), ACF_OK);
    HWSDK::IVideo_FormatEnumerator* formats = VideoFormatEnumerator::Create(fFormats);
    ASSERT_NE(formats, nullptr);
    uint32_t count = 0;
    ASSERT_EQ(formats->GetFormatCount(&count), ACF_OK);
    EXPECT_EQ(count, std::size(kOQLList));
    EXPECT_EQ(formats->GetFormatCount(nullptr), ACF_E_POINTER);
    HWSDK::IVideo_BasicFormat* first = nullptr;
    ASSERT_EQ(formats->NextFormat(&first), ACF_OK);
    // The enumerator hands out the list's own object, not a copy. `first` keeps its reference so
    // that it can be compared again after the rewind, and `walked` therefore starts at 1.
    EXPECT_EQ(first, Entry(0));
    uint32_t walked = 1;
    HWSDK::IVideo_BasicFormat* next = nullptr;
    while (formats->NextFormat(&next) == ACF_OK)
    {
        ++walked;
        next->Release();
    }
    EXPECT_EQ(walked, count);
    // Being at the end is a lasting state: a further call gives this status again instead of
    // starting over.
    EXPECT_EQ(formats->NextFormat(&next), static_cast<ACFRESULT>(0x8A030032));
    // A null pointer is the rewind request here and succeeds, whereas GetFormatCount treats null
    // as an error.
    EXPECT_EQ(formats->NextFormat(nullptr), ACF_OK);
    ASSERT_EQ(formats->NextFormat(&next), ACF_OK);
    EXPECT_EQ(next, first);
    next->Release();
    first->Release();
    void* face = nullptr;
    ASSERT_EQ(formats->QueryInterface(HWSDK::IID_IVideo_FormatEnumerator, &face), ACF_OK);
    static_cast<IACFUnknown*>(face)->Release();
    EXPECT_EQ(formats->QueryInterface(HWSDK::IID_IAudio_SampleRateEnumerator, &face), ACF_E_NOINTERFACE);
    // `face` still held the pointer from the successful query, so this shows that a refused query
    // clears it.
    EXPECT_EQ(face, nullptr);
    formats->Release();
}

// The descriptions, types, statuses and texts of an enumerator's resources.
struct Resource
{
    std::wstring description, statusText, version;
    uint32_t type, status;
};
// Walks the list from its current position and leaves it at the end, so a caller who wants to walk
// again must rewind first. The strings are used without a null check: a resource has to supply all
// five, even when a text is empty.
std::vector<Resource> Resources(VersionedResourceEnumerator* list)
{
    std::vector<Resource> out;
    HWSDK::IHw_VersionedResource* r = nullptr;
    while (list->NextVersionedResource(&r) == ACF_OK)
    {
        Resource e{};
        IACFString *description = nullptr, *status = nullptr, *v1 = nullptr, *v2 = nullptr, *v3 = nullptr;
        r->GetResourceDescription(&description, &e.type);
        r->GetStatus(&e.status, &status);
        r->GetVersionInfo(&v1, &v2, &v3);
        const acfUniChar* text = nullptr;
        description->GetString(&text);
        e.description = text;
        status->GetString(&text);
        e.statusText = text;
        v1->GetString(&text);
        e.version = text;
        const acfUniChar *t2 = nullptr, *t3 = nullptr;
        v2->GetString(&t2);
        v3->GetString(&t3);
        // The three version strings are expected to be alike, which is why Resource keeps one.
        EXPECT_EQ(e.version, t2);
        EXPECT_EQ(e.version, t3);
        // The texts belong to these string objects, so they are released after the copies into `e`
        // have been made.
        for (IACFString* s : {description, status, v1, v2, v3})
            s->Release();
        r->Release();
        out.push_back(e);
    }
    return out;
}

TEST_F(FormatsTest, VersionedResourcesOfAnAcquiredCardAreItsVersions)
{
    VersionedResourceEnumerator* list = VersionedResourceEnumerator::Create();
    // The last argument decides what is listed: true gives one resource per version, false gives
    // the single status entry of the next test.
    ASSERT_EQ(list->Init(fHost->factory, fDevice.get(), nullptr, true), ACF_OK);
    const std::vector<Resource> resources = Resources(list);
    std::vector<std::wstring> descriptions;
    for (const Resource& r : resources)
    {
        SCOPED_TRACE(std::string(r.description.begin(), r.description.end()));
        descriptions.push_back(r.description);
        EXPECT_EQ(r.status, 2u);
        EXPECT_TRUE(r.statusText.empty());
        EXPECT_FALSE(r.version.empty());
        EXPECT_EQ(r.type, r.description == L"Driver" ? 1u : 4u);
    }
    // The PCI card has no audio driver version of its own.
    EXPECT_EQ(descriptions, (std::vector<std::wstring>{L"Driver", L"Firmware", L"Bootloader"}));
    list->Release();
}

TEST_F(FormatsTest, VersionedResourceOfACardInUseElsewhereIsOneStatusText)
{
    VersionedResourceEnumerator* list = VersionedResourceEnumerator::Create();
    ASSERT_EQ(list->Init(fHost->factory, fDevice.get(), nullptr, false), ACF_OK);
    uint32_t count = 0;
    // The count is taken before the walk and must agree with the number of resources the walk then
    // finds.
    ASSERT_EQ(list->GetVersionedResourceCount(&count), ACF_OK);
    const std::vector<Resource> resources = Resources(list);
    ASSERT_EQ(resources.size(), 1u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(resources[0].type, 0u);
    EXPECT_EQ(resources[0].status, 0u);
    EXPECT_EQ(resources[0].statusText, L"InUseByUnknownApplication");
    EXPECT_TRUE(resources[0].description.empty());
    EXPECT_TRUE(resources[0].version.empty());
    HWSDK::IHw_VersionedResource* r = nullptr;
    // Resources has already walked to the end, so the end status comes first; the null call then
    // rewinds and the one resource can be fetched again.
    EXPECT_EQ(list->NextVersionedResource(&r), static_cast<ACFRESULT>(0x8A030032));
    EXPECT_EQ(list->NextVersionedResource(nullptr), ACF_OK);
    ASSERT_EQ(list->NextVersionedResource(&r), ACF_OK);
    void* face = nullptr;
    EXPECT_EQ(r->QueryInterface(HWSDK::IID_IHw_VersionedResource, &face), ACF_OK);
    static_cast<IACFUnknown*>(face)->Release();
    EXPECT_EQ(r->QueryInterface(HWSDK::IID_IVideo_Buffer, &face), ACF_E_NOINTERFACE);
    r->Release();
    list->Release();
}
} // namespace
