// The plug-in's error reports, its component on scripted cards (listing, selection, the hardware
// control), the stream registrations, the buffer queue, the plug-in's video buffer and the
// sample-rate enumerator.
#include "AvidTestSupport.h"

#include "BufferQueue.h"
#include "Component.h"
#include "Device.h"
#include "Enumerators.h"
#include "Identifiers.h"
#include "StreamConfigurations.h"
#include "VideoBuffer.h"
#include "lib/VideoIsoc.h"
#include "lib/VideoServiceFactory.h"

using namespace AvidPlugIn;
using avidtest::LogFixture;

namespace
{
// ---- error reports

using ErrorHelperTest = LogFixture;

// Uses no fixture, because the point is how the error helper behaves with no log installed: the
// code passed in still comes back, so a caller can write "return Plugin_LogErr(...)" whether or
// not a log is there.
TEST(ErrorHelperNoLog, ReportWithoutLogReturnsTheCodeAndGetErrLogAnswersNoLog)
{
    // The helper's log is state shared by the whole program. Releasing it first keeps a log
    // installed elsewhere from deciding the result.
    ReleaseErrorHelper();
    EXPECT_EQ(Plugin_LogErr(ACF_E_FAIL, "/x/y.cpp", 3, "Error Code: err"), ACF_E_FAIL);
    HWSDK::IErrLog* log = nullptr;
    // Having no log gets its own code, distinct from the ACF_E_POINTER that a null out pointer
    // gets on the next line.
    EXPECT_EQ(GetErrLogInterface(&log), static_cast<ACFRESULT>(0x8A030046));
    EXPECT_EQ(GetErrLogInterface(nullptr), ACF_E_POINTER);
    EXPECT_EQ(InitializeErrorHelper(nullptr), ACF_E_POINTER);
}

// The file text is "Orvo/" plus whatever follows the last separator, and both slash and backslash
// count as separators. So "a\b/Device.cpp" is cut at the slash and gives "Orvo/Device.cpp", while
// "Plain.cpp" has no separator and is kept whole.
TEST_F(ErrorHelperTest, FileTextIsOrvoFollowedByTheSourceFileName)
{
    struct Case
    {
        const char* path;
        const char* file;
    } cases[] = {
        {"/src/video/avid/Component.cpp", "Orvo/Component.cpp"},
        {"C:\\src\\avid\\Formats.cpp", "Orvo/Formats.cpp"},
        {"a\\b/Device.cpp", "Orvo/Device.cpp"},
        {"Plain.cpp", "Orvo/Plain.cpp"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        // Emptied for each case, so that the size of 1 checked below counts this case's report
        // alone.
        fLog->entries.clear();
        EXPECT_EQ(Plugin_LogErr(ACF_E_INVALIDARG, c.path, 42, "Error Code: ACF_E_INVALIDARG"),
                  ACF_E_INVALIDARG);
        ASSERT_EQ(fLog->entries.size(), 1u);
        EXPECT_EQ(fLog->entries[0].file, c.file);
        EXPECT_EQ(fLog->entries[0].line, 42);
        EXPECT_EQ(fLog->entries[0].code, ACF_E_INVALIDARG);
        EXPECT_EQ(fLog->entries[0].message, "Error Code: ACF_E_INVALIDARG");
    }
}

// Follows the reference counts through two installations. Installing the log already held must
// leave its count as it was; installing another must give back the reference on the old one, hence
// held - 1.
TEST_F(ErrorHelperTest, TheSameLogAgainKeepsOneReferenceAndANewLogReplacesIt)
{
    const uint32_t held = fLog->Count();
    EXPECT_EQ(InitializeErrorHelper(fLog), ACF_OK);
    EXPECT_EQ(fLog->Count(), held);
    auto* other = new acfhost::ErrLog;
    EXPECT_EQ(InitializeErrorHelper(other), ACF_OK);
    EXPECT_EQ(fLog->Count(), held - 1);
    // GetErrLogInterface hands out a reference of its own, which is why the pointer is released
    // after the comparison.
    HWSDK::IErrLog* installed = nullptr;
    ASSERT_EQ(GetErrLogInterface(&installed), ACF_OK);
    EXPECT_EQ(installed, other);
    installed->Release();
    // The helper lets go of the second log before the test drops its own reference to it.
    ReleaseErrorHelper();
    other->Release();
}

// ---- the component on scripted cards

struct FakeControl : HWSDK::IHw_Control, acfhost::RefCounted
{
    // The calls below that answer ACF_E_NOTIMPL are there just to make the class concrete. The
    // component tests use the control for its identity and its reference count.
    ACFRESULT QueryInterface(const acfUID&, void**) override { return ACF_E_NOINTERFACE; }
    uint32_t AddRef() override { return Retain(); }
    uint32_t Release() override { return Drop(); }
    ACFRESULT SetNotificationCallback(HWSDK::IHWSDKNotification*) override { return ACF_E_NOTIMPL; }
    ACFRESULT GetHwInstance(HWcommon::IHw_Instance**) override { return ACF_E_NOTIMPL; }
    ACFRESULT GetHardwareCapabilities(HWSDK::IHw_Capabilities**) override { return ACF_E_NOTIMPL; }
    ACFRESULT OpenYourControlPanel(uint32_t, uint32_t) override { return ACF_E_NOTIMPL; }
    ACFRESULT ConfigureStream(uint32_t, uint32_t) override { return ACF_E_NOTIMPL; }
    ACFRESULT RegisterStreamForSyncStart(uint32_t, uint32_t) override { return ACF_E_NOTIMPL; }
    ACFRESULT SyncStartRegisteredStreams(uint64_t, uint64_t*) override { return ACF_E_NOTIMPL; }
    ACFRESULT RegisterStreamForStop(uint32_t) override { return ACF_E_NOTIMPL; }
    ACFRESULT StopRegisteredStreams() override { return ACF_E_NOTIMPL; }
    ACFRESULT LockedToName(IACFString**) override { return ACF_E_NOTIMPL; }
    ACFRESULT GetStartDelayInFrames(uint32_t*) override { return ACF_E_NOTIMPL; }
    ACFRESULT Reset(uint32_t, uint32_t*) override { return ACF_E_NOTIMPL; }
};
// A plain pointer that owns nothing. It is good only while the component or a test holds a
// reference to the control; a test that reads it after Disconnect must retain the control first.
FakeControl* gControl = nullptr;
std::string gAcquiredName;

// Takes the place of Device::Acquire as the component's control maker. It leaves what it was
// called with and what it made in the two globals above, where the test can compare them.
ACFRESULT MakeFakeControl(const VideoService& service, HWcommon::IHw_Instance*, IACFComponentFactory* factory,
                          HWSDK::IHw_Control** out)
{
    // Makes a component that passes no host factory fail its GetHwControl call, so the tests using
    // this maker also check that the factory is handed on.
    if (!factory)
        return ACF_E_POINTER;
    gAcquiredName = service.GetName().utf8_str();
    // The new control starts with one reference, which goes to the caller through out. The global
    // takes none, so the counts the tests expect include no share for it.
    gControl = new FakeControl;
    *out = gControl;
    return ACF_OK;
}

class ComponentTest : public LogFixture
{
protected:
    // Plugs the cards before the component exists, then fetches two interfaces of the one
    // component. Construct is left to each test, since some look at the state before it and others
    // first change the host or the makers.
    void SetUp() override
    {
        // A Lumac, an OQL-SDI in firmware-update mode and an OQL-SDI.
        for (auto [model, updating] : {std::pair{1u, false}, {2u, true}, {2u, false}})
        {
            fCards.push_back(SimVideoConfig::Device::Plug(avidtest::PCICard(model, updating)));
            ASSERT_TRUE(fCards.back());
            fCards.back()->Poke(768, avidtest::kPCIInitialised);
        }
        fHost = new acfhost::Host;
        void* face = nullptr;
        // The same void pointer receives both interfaces in turn. Each static_cast is right only
        // because it names the type whose identifier was just asked for.
        ASSERT_EQ(Component::ACFCreate(fHost, nullptr, HWSDK::IID_IPlugin_Setup, &face), ACF_OK);
        fSetup = static_cast<HWSDK::IPlugin_Setup*>(face);
        ASSERT_EQ(fSetup->QueryInterface(HWcommon::IID_IHw_InstanceEnumeration, &face), ACF_OK);
        fInstances = static_cast<HWcommon::IHw_InstanceEnumeration*>(face);
        LogFixture::SetUp();
    }
    void TearDown() override
    {
        // The maker is static and outlives the test's component. Tests replace it with a fake or
        // with null, so it is put back here even when a test ended early.
        Component::SetHwControlMaker(Device::Acquire);
        // The pointers are checked because a failed ASSERT in SetUp leaves it at once, and
        // googletest still runs TearDown.
        if (fInstances)
            fInstances->Release();
        if (fSetup)
            fSetup->Release();
        if (fHost)
            fHost->Release();
        // The cards go after the component's interfaces and the host are released, the reverse of
        // the order in SetUp.
        fCards.clear();
        LogFixture::TearDown();
    }
    // Answers the n-th listed instance as a borrowed pointer, or null if the call failed. Callers
    // must not release it or use it beyond the container's life. The cast to the test host's own
    // class opens its fields, which tests read and also alter.
    acfhost::HwInstance* Instance(uint32_t n)
    {
        HWcommon::IHw_Instance* instance = nullptr;
        EXPECT_EQ(fInstances->GetHwInstance(n, &instance), ACF_OK);
        if (instance)
            instance->Release(); // the container keeps it
        return static_cast<acfhost::HwInstance*>(instance);
    }

    std::vector<std::unique_ptr<SimVideoConfig::Device>> fCards;
    acfhost::Host* fHost = nullptr;
    HWSDK::IPlugin_Setup* fSetup = nullptr;
    HWcommon::IHw_InstanceEnumeration* fInstances = nullptr;
};

// The status word is 0 on a fresh component, 2 after Init and 4 after Term.
TEST_F(ComponentTest, StatusWordFollowsInitAndTerm)
{
    // Starts at 9, a value none of the checks expect, so a GetStatus that succeeds without writing
    // would be noticed.
    uint32_t status = 9;
    ASSERT_EQ(fSetup->GetStatus(&status), ACF_OK);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(fSetup->Init(), ACF_OK);
    fSetup->GetStatus(&status);
    EXPECT_EQ(status, 2u);
    EXPECT_EQ(fSetup->Term(), ACF_OK);
    fSetup->GetStatus(&status);
    EXPECT_EQ(status, 4u);
}

// Until Construct has run there is no instance container to ask, and each of the five instance
// calls must say so with ACF_E_POINTER. The last line shows that Construct itself refuses a null
// log with the same code.
TEST_F(ComponentTest, BeforeConstructTheInstanceCallsAnswerNullPointer)
{
    uint32_t count = 0;
    // Preset to true, although the call below is expected to fail and its value is not looked at.
    bool selected = true;
    HWcommon::IHw_Instance* instance = nullptr;
    EXPECT_EQ(fInstances->GetNumHwInstances(&count), ACF_E_POINTER);
    EXPECT_EQ(fInstances->GetHwInstance(0, &instance), ACF_E_POINTER);
    EXPECT_EQ(fInstances->SelectHwInstance("x", 0), ACF_E_POINTER);
    EXPECT_EQ(fInstances->GetSelectedHwInstance(&instance), ACF_E_POINTER);
    EXPECT_EQ(fInstances->IsHwInstanceSelected(&selected), ACF_E_POINTER);
    EXPECT_EQ(fSetup->Construct(nullptr), ACF_E_POINTER);
}

// The expected indices are worked out from a second card list and not written down, so the test
// does not depend on the order in which the cards are found.
TEST_F(ComponentTest, ConstructListsTheCardsOutOfFirmwareUpdateModeUnderTheirServiceIndices)
{
    ASSERT_EQ(fSetup->Construct(fLog), ACF_OK);
    PCIVideoServiceFactory factory(nullptr);
    ASSERT_EQ(factory.GetNumServices(), 3u);
    std::vector<uint32_t> expected;
    // Keeps positions in the full list. If the updating card stood at 1, this would give {0, 2}.
    for (uint32_t i = 0; i < 3; ++i)
        if (!factory.GetNthService(i).InFirmwareUpdateMode())
            expected.push_back(i);
    ASSERT_EQ(expected.size(), 2u);
    uint32_t count = 0;
    ASSERT_EQ(fInstances->GetNumHwInstances(&count), ACF_OK);
    ASSERT_EQ(count, 2u);
    for (uint32_t n = 0; n < count; ++n)
    {
        SCOPED_TRACE(n);
        acfhost::HwInstance* instance = Instance(n);
        ASSERT_NE(instance, nullptr);
        const VideoService service = factory.GetNthService(expected[n]);
        // An instance carries its index in the full service list, not its place among the listed
        // ones. With {0, 2} expected, instance 1 must have index 2; GetHwControl later uses that
        // index to find the card again.
        EXPECT_EQ(instance->index, expected[n]);
        EXPECT_EQ(instance->name, service.GetName().utf8_str());
        EXPECT_EQ(instance->shortName, service.GetShortName().utf8_str());
        // No bundle of the plug-in is loaded in this program.
        EXPECT_EQ(instance->path, "OpenIO_Orvo.acf");
        EXPECT_EQ(acf::UIDToString(instance->componentID), "4AB9D446-2200-42CD-9221-FBA7A726F11C");
    }
    EXPECT_TRUE(fLog->entries.empty());
}

TEST_F(ComponentTest, AFailedContainerIsReportedAndReturned)
{
    // Makes the host's factory fail when asked for an instance container. Construct must return
    // that same code and not one of its own.
    fHost->factory->failures.push_back({HWcommon::ACFCompID_HwInstanceContainer, ACF_E_OUTOFMEMORY});
    EXPECT_EQ(fSetup->Construct(fLog), ACF_E_OUTOFMEMORY);
    EXPECT_EQ(Messages(), std::vector<std::string>{"Error Code: result"});
    EXPECT_EQ(fLog->entries[0].file, "Orvo/Component.cpp");
}

// Checks that one control is made for the selected instance and shared by later calls, and that
// the component gives up its reference on Disconnect.
TEST_F(ComponentTest, SelectedInstanceGivesOneControlUntilDisconnect)
{
    Component::SetHwControlMaker(MakeFakeControl);
    ASSERT_EQ(fSetup->Construct(fLog), ACF_OK);
    // The second instance is chosen because a component that took the first card whatever the
    // selection would then show the wrong name in gAcquiredName.
    acfhost::HwInstance* second = Instance(1);
    ASSERT_EQ(fInstances->SelectHwInstance(second->name.c_str(), second->index), ACF_OK);
    HWSDK::IHw_Control* first = nullptr;
    HWSDK::IHw_Control* again = nullptr;
    ASSERT_EQ(fSetup->GetHwControl(&first), ACF_OK);
    EXPECT_EQ(gAcquiredName, second->name);
    ASSERT_EQ(fSetup->GetHwControl(&again), ACF_OK);
    EXPECT_EQ(first, again);
    EXPECT_EQ(gControl->Count(), 3u); // the component's and two handed out
    first->Release();
    again->Release();
    // After the two releases the component holds the last reference. This one keeps the control
    // alive through Disconnect so its count can still be read: 1 becomes 2 here, and Disconnect
    // brings it back to 1.
    gControl->Retain();
    EXPECT_EQ(fSetup->Disconnect(), ACF_OK);
    EXPECT_EQ(gControl->Count(), 1u);
    gControl->Drop();
}

// Alters the instance after it was selected, so the component has to compare its index and name
// with the card list when the control is asked for, not at selection.
TEST_F(ComponentTest, ControlForAnInstanceThatNoLongerMatchesTheCardListIsRefused)
{
    Component::SetHwControlMaker(MakeFakeControl);
    ASSERT_EQ(fSetup->Construct(fLog), ACF_OK);
    acfhost::HwInstance* instance = Instance(0);
    ASSERT_EQ(fInstances->SelectHwInstance(instance->name.c_str(), instance->index), ACF_OK);
    struct Case
    {
        const char* what;
        uint32_t index;
        std::string name;
    } cases[] = {
        {"index beyond the list", 7, instance->name},
        {"another card at the index", instance->index, instance->name + " (gone)"},
    };
    const uint32_t originalIndex = instance->index;
    const std::string originalName = instance->name;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        fLog->entries.clear();
        instance->index = c.index;
        instance->name = c.name;
        // Starts as null and must still be null after the refusal.
        HWSDK::IHw_Control* control = nullptr;
        EXPECT_EQ(fSetup->GetHwControl(&control), ACF_E_INVALIDARG);
        EXPECT_EQ(control, nullptr);
        EXPECT_EQ(Messages(), std::vector<std::string>{"Error Code: ACF_E_INVALIDARG"});
    }
    instance->index = originalIndex;
    instance->name = originalName;
}

// An instance is selected first, so that the failure comes from the absent maker and not from an
// absent selection.
TEST_F(ComponentTest, WithoutTheHostFacingDeviceTheControlFailsAsNotImplemented)
{
    Component::SetHwControlMaker(nullptr);
    ASSERT_EQ(fSetup->Construct(fLog), ACF_OK);
    acfhost::HwInstance* instance = Instance(0);
    ASSERT_EQ(fInstances->SelectHwInstance(instance->name.c_str(), instance->index), ACF_OK);
    HWSDK::IHw_Control* control = nullptr;
    EXPECT_EQ(fSetup->GetHwControl(&control), ACF_E_NOTIMPL);
    EXPECT_EQ(Messages(), std::vector<std::string>{"Error Code: acfErr"});
    EXPECT_EQ(fSetup->GetHwControl(nullptr), ACF_E_POINTER);
}

// A device the test describes: any software id, in firmware-update mode or not.
struct DescribedService : VideoServiceImpl
{
    // The name is kept as a bare pointer, so the text must outlive the service and its copies. The
    // factory below passes string literals, which do.
    DescribedService(const char* name, unsigned long softwareID, bool updating)
        : VideoServiceImpl(0, softwareID), fName(name), fUpdating(updating)
    {
    }
    // A copy needs the same three values, since the listing tells the cards apart by them. The
    // software id is read back from the base class, which holds it.
    VideoServiceImpl* Copy() const override
    {
        return new DescribedService(fName, GetSoftwareID(), fUpdating);
    }
    UString GetName() const override { return UString(fName, UString::kOneByteEncoding); }
    UString GetShortName() const override { return UString(fName, UString::kOneByteEncoding); }
    bool InFirmwareUpdateMode() const override { return fUpdating; }
    bool IsHotSwappable() const override { return false; }
    bool IsThunderboltDevice() const override { return false; }
    // From here on the factory calls answer empty or null: a described card is meant to be listed,
    // not opened.
    VideoConfigPtr CreateVideoConfig(const VideoService&) const override { return VideoConfigPtr(); }
    VideoIsocPtr CreateVideoIsoc(VideoConfigPtr, unsigned long) const override { return VideoIsocPtr(); }
    VideoMode* CreateCaptureMode(VideoIsoc&) const override { return nullptr; }
    VideoMode* CreatePlaybackMode(VideoIsoc&) const override { return nullptr; }
    VideoFormatImpl* CreateVideoFormatImpl(unsigned long, VideoFormat::Flags) const override
    {
        return nullptr;
    }
    VideoFormatImpl* GetNthPlaybackFormat(unsigned long) const override { return nullptr; }
    unsigned long GetNumberOfPlaybackFormats() const override { return 0; }
    OrvoVideoCoreAudioDevice* CreateAudioObject(VideoConfigPtr) const override { return nullptr; }
    FirmwareUpdater* CreateFirmwareUpdater(const VideoService&) const override { return nullptr; }
    const char* fName;
    bool fUpdating;
};

// A card list of described devices: a Lumac, a Zel3, a card in firmware-update mode, an OQL-SDI.
struct DescribedFactory : VideoServiceFactory
{
    DescribedFactory() : VideoServiceFactory(nullptr) {}
    // The order of these additions fixes the service indices: Lumac 0, Zel3 1, the updating card
    // 2, OQL 3. The last two share software id 2, so the update flag alone sets them apart.
    void SetupList() override
    {
        AddService(VideoService(std::make_unique<DescribedService>("Card Lumac", 1, false)));
        AddService(VideoService(std::make_unique<DescribedService>("Interface Zel3", 20, false)));
        AddService(VideoService(std::make_unique<DescribedService>("Card Updating", 2, true)));
        AddService(VideoService(std::make_unique<DescribedService>("Card OQL", 2, false)));
    }
};

// Of four described cards two are left: 0 and 3. The gap in the indices shows that skipped cards
// still use up a place.
TEST_F(ComponentTest, NeitherAZel3NorACardInFirmwareUpdateModeIsListed)
{
    Component::SetServiceFactoryMaker([]() -> std::unique_ptr<VideoServiceFactory>
                                      { return std::make_unique<DescribedFactory>(); });
    const ACFRESULT result = fSetup->Construct(fLog);
    // Put back before the first ASSERT can leave the test, because TearDown restores the control
    // maker but not this one.
    Component::SetServiceFactoryMaker(nullptr);
    ASSERT_EQ(result, ACF_OK);
    uint32_t count = 0;
    ASSERT_EQ(fInstances->GetNumHwInstances(&count), ACF_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(Instance(0)->name, "Card Lumac");
    EXPECT_EQ(Instance(0)->index, 0u);
    EXPECT_EQ(Instance(1)->name, "Card OQL");
    EXPECT_EQ(Instance(1)->index, 3u);
}

// The instance added before the failure stays listed: the container remains in place with a count
// of 1, although Construct returns the host's error.
TEST_F(ComponentTest, AFailedAdditionStopsTheListAndIsReported)
{
    // The host's next container refuses its second instance.
    fHost->factory->containerAdditionFailure = {ACF_E_FAIL, 1};
    EXPECT_EQ(fSetup->Construct(fLog), ACF_E_FAIL);
    uint32_t count = 0;
    ASSERT_EQ(fInstances->GetNumHwInstances(&count), ACF_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(Messages(), std::vector<std::string>{"Error Code: result"});
}

// ---- stream registrations

TEST_F(ErrorHelperTest, StreamRecordsFollowRegisterStartStopAndRefuseBadTypesAndModes)
{
    // The first half is refusals. A stream cannot be marked as starting without a registration,
    // and the attempt leaves it stopped. Audio with mode 5 is refused, as are the types 2 and 7.
    StreamConfigurations streams;
    EXPECT_TRUE(streams.IsStopped(StreamConfigurations::kVideo));
    EXPECT_EQ(streams.MarkAsStarting(StreamConfigurations::kVideo), ACF_E_UNEXPECTED);
    EXPECT_TRUE(streams.IsStopped(StreamConfigurations::kVideo));
    EXPECT_EQ(streams.RegisterToStart(StreamConfigurations::kAudio, 5), ACF_E_INVALIDARG);
    EXPECT_EQ(streams.RegisterToStart(2, 1), ACF_E_INVALIDARG);
    EXPECT_EQ(streams.RegisterToStop(2), ACF_E_INVALIDARG);
    EXPECT_EQ(streams.MarkAsStopped(7), ACF_E_INVALIDARG);
    // One report for each refused call, in call order: the early MarkAsStarting first, then the
    // four bad arguments. The IsStopped queries add none.
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{"Error Code: ACF_E_UNEXPECTED", "Error Code: ACF_E_INVALIDARG",
                                        "Error Code: ACF_E_INVALIDARG", "Error Code: ACF_E_INVALIDARG",
                                        "Error Code: ACF_E_INVALIDARG"}));

    ASSERT_EQ(streams.RegisterToStart(StreamConfigurations::kVideo, 3), ACF_OK);
    EXPECT_TRUE(streams.IsRegisteredToStart(StreamConfigurations::kVideo));
    EXPECT_EQ(streams.GetStreamMode(StreamConfigurations::kVideo), 3u);
    // Marking as starting uses up the registration: the stream then counts as started and no
    // longer as registered to start. The audio record must not move with it.
    ASSERT_EQ(streams.MarkAsStarting(StreamConfigurations::kVideo), ACF_OK);
    EXPECT_TRUE(streams.IsStarted(StreamConfigurations::kVideo));
    EXPECT_FALSE(streams.IsRegisteredToStart(StreamConfigurations::kVideo));
    EXPECT_TRUE(streams.IsStopped(StreamConfigurations::kAudio));
    // Stopping takes the same two steps, and MarkAsStopped clears the stop registration again.
    ASSERT_EQ(streams.RegisterToStop(StreamConfigurations::kVideo), ACF_OK);
    EXPECT_TRUE(streams.IsRegisteredToStop(StreamConfigurations::kVideo));
    ASSERT_EQ(streams.MarkAsStopped(StreamConfigurations::kVideo), ACF_OK);
    EXPECT_TRUE(streams.IsStopped(StreamConfigurations::kVideo));
    EXPECT_FALSE(streams.IsRegisteredToStop(StreamConfigurations::kVideo));
}

// ---- buffer queue

// A host buffer that records the states it was completed with, in a shared journal.
struct JournalBuffer : HWSDK::IVideo_Buffer, acfhost::RefCounted
{
    // The journal is held by reference and shared by several buffers, so it shows the order of
    // completions across them. It must outlive the buffers.
    JournalBuffer(int id, std::vector<std::pair<int, uint32_t>>& journal) : fId(id), fJournal(journal) {}
    ACFRESULT QueryInterface(const acfUID&, void**) override { return ACF_E_NOINTERFACE; }
    uint32_t AddRef() override { return Retain(); }
    uint32_t Release() override { return Drop(); }
    ACFRESULT SetAllocator(IACFUnknown*) override { return ACF_E_NOTIMPL; }
    ACFRESULT GetAllocator(IACFUnknown**) override { return ACF_E_NOTIMPL; }
    ACFRESULT GetSize(uint32_t*) override { return ACF_E_NOTIMPL; }
    ACFRESULT Allocate(uint32_t, uint32_t) override { return ACF_E_NOTIMPL; }
    ACFRESULT GetBufferPointer(void**) override { return ACF_E_NOTIMPL; }
    ACFRESULT SetPercentComplete(uint32_t) override { return ACF_OK; }
    ACFRESULT GetState(uint32_t*) override { return ACF_E_NOTIMPL; }
    // Notes the buffer's id and the state; the result and the last argument are not recorded.
    ACFRESULT SetComplete(uint32_t state, ACFRESULT, uint32_t) override
    {
        fJournal.push_back({fId, state});
        return ACF_OK;
    }
    ACFRESULT GetBufferType(uint32_t*) override { return ACF_E_NOTIMPL; }
    ACFRESULT SetTimestamp(int64_t) override { return ACF_E_NOTIMPL; }
    ACFRESULT GetTimestamp(int64_t*) override { return ACF_E_NOTIMPL; }
    ACFRESULT GetVideoDataOffset(uint32_t*) override { return ACF_E_NOTIMPL; }
    ACFRESULT GetVideoDataSize(uint32_t*) override { return ACF_E_NOTIMPL; }
    ACFRESULT GetBitDepth(uint32_t*) override { return ACF_E_NOTIMPL; }
    ACFRESULT GetLayout(uint32_t*) override { return ACF_E_NOTIMPL; }
    ACFRESULT GetResolution(uint32_t*, uint32_t*) override { return ACF_E_NOTIMPL; }
    int fId;
    std::vector<std::pair<int, uint32_t>>& fJournal;
};

// A queue whose worker waits for the stop request, and which counts its hooks.
struct TestQueue : BufferQueue
{
    // Never touches the queued buffers, so whatever is pushed is still there when the queue is
    // torn down. The wait sits in a loop on fStopRequest, so a wake-up without a stop request goes
    // back to waiting.
    void DoStuff() override
    {
        fLock.Lock("TestQueue::DoStuff");
        ran = true;
        while (!fStopRequest)
            fLock.WaitForConditionEx(-1);
        fLock.Unlock();
    }
    void PushHook() override { ++pushes; }
    void StopHook() override { ++stops; }
    // Plain integers are enough, as the test that reads them never starts the worker thread.
    int pushes = 0, stops = 0;
    // Atomic because the test polls it from its own thread without taking fLock.
    std::atomic<bool> ran{false};
};

TEST(BufferQueueTest, StopCancelsEveryQueuedBufferOldestFirst)
{
    std::vector<std::pair<int, uint32_t>> journal;
    std::vector<JournalBuffer*> buffers;
    TestQueue queue;
    for (int id = 1; id <= 3; ++id)
    {
        buffers.push_back(new JournalBuffer(id, journal));
        queue.Push(buffers.back());
        // One reference is the test's, the other was taken by Push.
        EXPECT_EQ(buffers.back()->Count(), 2u);
    }
    EXPECT_EQ(queue.pushes, 3);
    queue.Stop();
    EXPECT_EQ(queue.stops, 1);
    // Push gives each buffer state 2 at once, hence the first three entries. Stop then gives state
    // 4 to 1, 2 and 3, in the order they were pushed.
    const std::vector<std::pair<int, uint32_t>> expected = {{1, 2}, {2, 2}, {3, 2}, {1, 4}, {2, 4}, {3, 4}};
    EXPECT_EQ(journal, expected);
    for (JournalBuffer* b : buffers)
    {
        // The queue must have dropped its reference on cancelling, leaving the test's own to be
        // released.
        EXPECT_EQ(b->Count(), 1u);
        b->Release();
    }
}

// Peek shows the oldest buffer without removing it; Pop removes it and completes it with the state
// it is given.
TEST(BufferQueueTest, PeekAndPopCompleteTheOldestWithTheGivenState)
{
    std::vector<std::pair<int, uint32_t>> journal;
    auto* a = new JournalBuffer(1, journal);
    auto* b = new JournalBuffer(2, journal);
    TestQueue queue;
    queue.Push(a);
    queue.Push(b);
    HWSDK::IVideo_Buffer* oldest = nullptr;
    ASSERT_TRUE(queue.Peek(oldest));
    EXPECT_EQ(oldest, a);
    queue.Pop(HWSDK::kBufferDone);
    ASSERT_TRUE(queue.Peek(oldest));
    EXPECT_EQ(oldest, b);
    queue.Pop(HWSDK::kBufferFailed);
    // On an empty queue Peek answers false.
    EXPECT_FALSE(queue.Peek(oldest));
    // Both pushes come first with state 2; then buffer 1 ends with 3 for kBufferDone and buffer 2
    // with 5 for kBufferFailed.
    EXPECT_EQ(journal, (std::vector<std::pair<int, uint32_t>>{{1, 2}, {2, 2}, {1, 3}, {2, 5}}));
    a->Release();
    b->Release();
}

TEST(BufferQueueTest, TearDownEndsTheWorkerAndCancelsWhatIsLeft)
{
    std::vector<std::pair<int, uint32_t>> journal;
    auto* a = new JournalBuffer(1, journal);
    TestQueue queue;
    queue.StartThread();
    // Waits until the worker is really in DoStuff, so that TearDown has a running thread to end
    // and not one still starting.
    ASSERT_TRUE(avidtest::WaitFor([&] { return queue.ran.load(); }, "the worker to run"));
    queue.Push(a);
    queue.TearDown();
    // Since this worker pops nothing, buffer 1 goes from state 2 at Push straight to 4 at
    // TearDown.
    EXPECT_EQ(journal, (std::vector<std::pair<int, uint32_t>>{{1, 2}, {1, 4}}));
    a->Release();
}

// ---- video buffer

struct Completions : VideoBuffer::Client
{
    // Stores the bare pointer and takes no reference; the test keeps the buffer alive itself.
    void BufferCompleted(VideoBuffer* buffer) override { completed.push_back(buffer); }
    std::vector<VideoBuffer*> completed;
};

TEST_F(ErrorHelperTest, VideoBufferTellsItsClientOnlyOfFinalStates)
{
    Completions client;
    auto* buffer = new VideoBuffer(&client, 1920, 1080, 10);
    buffer->AddRef();
    // Of these four states 2 is the one a queue sets on Push, so it is not an end and the client
    // is not told. 3, 4 and 5 are, which makes three calls.
    for (uint32_t state : {2u, 3u, 4u, 5u})
        EXPECT_EQ(buffer->SetComplete(state, 0, 0), ACF_OK);
    EXPECT_EQ(client.completed.size(), 3u);
    // The offset starts at 9 so that the 0 expected below must have been written by the call.
    uint32_t width = 0, height = 0, depth = 0, offset = 9;
    EXPECT_EQ(buffer->GetResolution(&width, &height), ACF_OK);
    EXPECT_EQ(buffer->GetBitDepth(&depth), ACF_OK);
    EXPECT_EQ(buffer->GetVideoDataOffset(&offset), ACF_OK);
    EXPECT_EQ(std::tuple(width, height, depth, offset), std::tuple(1920u, 1080u, 10u, 0u));
    void* face = nullptr;
    EXPECT_EQ(buffer->QueryInterface(HWSDK::IID_IVideo_Buffer, &face), ACF_OK);
    EXPECT_EQ(face, static_cast<HWSDK::IVideo_Buffer*>(buffer));
    // Gives back the reference QueryInterface added. The one from AddRef lasts until the end of
    // the test.
    buffer->Release();
    EXPECT_EQ(buffer->QueryInterface(HWSDK::IID_IVideo_FormatEnumerator, &face), ACF_E_NOINTERFACE);
    // The pointer still held the buffer's address from the successful query, so a refused query
    // must have cleared it.
    EXPECT_EQ(face, nullptr);
    buffer->Release();
}

// Size and address are refused until memory exists. A second Allocate is refused too and must
// leave the first block where it was, since a caller may already hold its address.
TEST_F(ErrorHelperTest, VideoBufferAllocatesOnceAndKeepsTheFirstMemory)
{
    auto* buffer = new VideoBuffer(nullptr, 720, 486, 8);
    buffer->AddRef();
    uint32_t size = 0;
    void* address = nullptr;
    EXPECT_EQ(buffer->GetSize(&size), ACF_E_UNEXPECTED);
    EXPECT_EQ(buffer->GetBufferPointer(&address), ACF_E_UNEXPECTED);
    ASSERT_EQ(buffer->Allocate(100000, 4096), ACF_OK);
    ASSERT_EQ(buffer->GetBufferPointer(&address), ACF_OK);
    void* first = address;
    EXPECT_EQ(buffer->Allocate(50, 16), ACF_E_UNEXPECTED);
    ASSERT_EQ(buffer->GetBufferPointer(&address), ACF_OK);
    EXPECT_EQ(address, first);
    ASSERT_EQ(buffer->GetSize(&size), ACF_OK);
    // At least, not exactly, 100000: rounding up to whole 4096-byte blocks, for example, would
    // give 25 x 4096 = 102400.
    EXPECT_GE(size, 100000u);
    uint32_t dataSize = 0;
    ASSERT_EQ(buffer->GetVideoDataSize(&dataSize), ACF_OK);
    EXPECT_EQ(dataSize, size);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 4096, 0u);
    uint32_t state = 0;
    EXPECT_EQ(buffer->GetState(&state), ACF_E_NOTIMPL);
    // In call order: GetSize and GetBufferPointer before the allocation, the second Allocate, then
    // GetState.
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{"Error Code: ACF_E_UNEXPECTED", "Error Code: ACF_E_UNEXPECTED",
                                        "Error Code: ACF_E_UNEXPECTED", "Error Code: ACF_E_NOTIMPL"}));
    buffer->Release();
}

// ---- sample rates

TEST(SampleRateEnumeratorTest, ListsTheHostRateCodesAndRewindsOnNull)
{
    for (bool allow2x : {true, false})
    {
        SCOPED_TRACE(allow2x);
        HWSDK::IAudio_SampleRateEnumerator* rates = SampleRateEnumerator::Create(allow2x);
        ASSERT_NE(rates, nullptr);
        uint32_t count = 0;
        ASSERT_EQ(rates->GetSampleRateCount(&count), ACF_OK);
        std::vector<int32_t> seen;
        int32_t rate = 0;
        // The enumerator keeps its own position, and the first answer other than ACF_OK ends the
        // list.
        while (rates->NextSampleRate(&rate) == ACF_OK)
            seen.push_back(rate);
        // Asking again past the end gives the end code once more; the position does not wrap round
        // by itself.
        EXPECT_EQ(rates->NextSampleRate(&rate), static_cast<ACFRESULT>(0x8A030032));
        // Allowing 2x appends 23 and 28 to the two codes that are listed either way. The reported
        // count must match what was really handed out.
        const std::vector<int32_t> expected =
            allow2x ? std::vector<int32_t>{13, 18, 23, 28} : std::vector<int32_t>{13, 18};
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(count, seen.size());
        // A null pointer is not an error here but the way to rewind, so the next call answers the
        // first code, 13, again.
        EXPECT_EQ(rates->NextSampleRate(nullptr), ACF_OK);
        ASSERT_EQ(rates->NextSampleRate(&rate), ACF_OK);
        EXPECT_EQ(rate, 13);
        void* face = nullptr;
        EXPECT_EQ(rates->QueryInterface(HWSDK::IID_IAudio_SampleRateEnumerator, &face), ACF_OK);
        static_cast<IACFUnknown*>(face)->Release();
        EXPECT_EQ(rates->QueryInterface(HWSDK::IID_IVideo_FormatEnumerator, &face), ACF_E_NOINTERFACE);
        EXPECT_EQ(face, nullptr);
        EXPECT_EQ(rates->QueryInterface(IID_IACFUnknown, nullptr), ACF_E_POINTER);
        rates->Release();
    }
}
} // namespace
