// The firmware updater window on the offscreen back end, over the real first-model device model
// whose link's connection reaches a simulated interface: its texts, layout and progress fill, the
// three states of an update that completes and the failed state of one that does not, Close and
// Cancel refused while the upload runs, the window going away in the middle of an upload, and a
// picture of the window compared with its reference (ORVO_UPDATE_GOLDEN=1 writes it).
#include "PaneTestKit.h"
#include "usb/NaprilTestUnits.h"

#include "usbui/NaprilFirmwareUpdater.h"
#include "usbui/NaprilSetupPanes.h"
#include "usbui/USBWindowFactory.h"

#include "controller/WindowManagers.h"

#include "model/StandInCoreDevice.h"
#include "model/Value.h"
#include "usb/DeviceNapril.h"
#include "usb/NaprilFirmware.h"

#include "Prefs/Preference.h"
#include "UI/Window.h"

#include "ReferencePicture.h"
#include "support/TestPaths.h"

#include <Carbon/CarbonBackend.h>
#include <CoreFoundation/CFBundle.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

using namespace ControlsTest;
using TextLog = ControlsTest::Log; // the fixture's Log() is the transfer log

namespace
{

UString U(char const* s)
{
    return UString(s, UString::kUTF8Encoding);
}

// The image with the version word 0x00130802 (drawn as 1.30).
std::vector<uint8_t> Image()
{
    // The filler 0x5A fills all bytes but the version word, so a version read from a wrong offset
    // would not come out as 1.30.
    std::vector<uint8_t> bytes(NaprilFirmware::kImageSize, 0x5A);
    const uint32_t v = 0x00130802;
    // The word is stored high byte first: k = 0 shifts by 24 and gives 0x00, then come 0x13, 0x08
    // and 0x02.
    for (int k = 0; k < 4; ++k)
        bytes[NaprilFirmware::kVersionOffset + k] = uint8_t(v >> (24 - 8 * k));
    return bytes;
}

// The bundle's resources: the skin's pictures and the firmware image, in a folder of the test's.
class Resources
{
public:
    // Builds the folder first and points the main bundle at it last, so a lookup through the
    // bundle finds the skin and the image together.
    Resources()
    {
        // The process id keeps test programs running side by side out of each other's folder.
        // Tests within one process share the name, so each must have removed the folder before the
        // next one builds it.
        fDir = std::filesystem::temp_directory_path() / ("napril-updater-" + std::to_string(::getpid()));
        std::filesystem::create_directories(fDir);
        // The skin's entries are linked, not copied. create_symlink throws when the name already
        // exists, so the folder must not hold links from an earlier test.
        for (auto const& entry : std::filesystem::directory_iterator(testsupport::BuildPath(VARDEX_SKIN_DIR)))
            std::filesystem::create_symlink(entry.path(), fDir / entry.path().filename());
        std::vector<uint8_t> image = Image();
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // image is complete on disk before the bundle path changes.
        std::ofstream(fDir / "NaprilFirmware.bin", std::ios::binary)
            .write(reinterpret_cast<char const*>(image.data()), std::streamsize(image.size()));
        CFStringRef path = CFStringCreateWithCString(nullptr, fDir.c_str(), kCFStringEncodingUTF8);
        CFBundleSetMainBundleResourcesPath(path);
        CFRelease(path);
    }
    ~Resources()
    {
        // remove_all deletes the links themselves and does not follow them, so the skin's own
        // pictures stay. It also clears the way for the next test, which uses the same folder
        // name.
        std::filesystem::remove_all(fDir);
        // The main bundle's path is global to the process. It goes back to the plain skin folder
        // so that later tests do not look into the folder just removed.
        CFStringRef path = CFStringCreateWithCString(nullptr, testsupport::BuildPath(VARDEX_SKIN_DIR).c_str(),
                                                     kCFStringEncodingUTF8);
        CFBundleSetMainBundleResourcesPath(path);
        CFRelease(path);
    }

private:
    std::filesystem::path fDir;
};

// Takes the place of the window manager and of the window's event client at once, which is why the
// fixture passes the same object twice. It closes nothing itself; it records which request
// arrived, and the tests compare the whole log, so an extra or missing request fails too.
struct Windows : WindowManagerClient, Zorbine::Window::WindowEventClient
{
    void WindowClosedNotification(Zorbine::View* view) override
    {
        // A null view is logged as "?", which matches no expected log and so fails the comparison.
        log.push_back(view != nullptr ? "closed" : "?");
    }
    void Resize(ConsoleUI*, unsigned long) override {}
    void Resize(Zorbine::View*, Zorbine::Size) override {}
    void CancelModalWindow() override { log.push_back("cancel"); }
    void WindowClosedNotification(Zorbine::Window*) override { log.push_back("close box"); }
    TextLog log;
};

// The updater with a look inside each progress report.
class WatchedUpdater : public ConsoleUINaprilFirmwareUpdater
{
public:
    using ConsoleUINaprilFirmwareUpdater::ConsoleUINaprilFirmwareUpdater;
    // Runs the test's hook ahead of the real callback, so the hook sees the updater as the
    // previous report left it. When the hook answers true, this object has been deleted, and the
    // function must return without reading a member or calling the base class.
    void FirmwareProgressCallback(float fraction) override
    {
        if (onProgress && onProgress(fraction))
            return; // the updater is gone
        ConsoleUINaprilFirmwareUpdater::FirmwareProgressCallback(fraction);
    }
    // Answers true when it deleted the updater.
    std::function<bool(float)> onProgress;
};

// The tests also send neighbours of this pair, {2, 1} and {1, 2}, which the updater must leave
// alone; both numbers have to match.
constexpr Zorbine::CommandSpecifier kFileClose{2, 2};

// Sets up the chain a real update passes through: updater, controller client, device model, link
// and the connection to the simulated unit. A click on OK therefore ends in traffic that Unit()
// records, and the tests check both the window and the unit.
class Updater : public NaprilUnits
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendOffscreen));
        fResources = std::make_unique<Resources>();
        // The unit is opened before the link is built, because the connection in fClient is handed
        // to the link further down.
        OpenOne("napril1");
        DeviceInfo info;
        info.fDevType = 15;
        info.fDeviceName = U("Napril");
        info.fDeviceUID = U(fUID.c_str());
        fModel = std::make_unique<DeviceNapril>(info);
        fLink = std::make_unique<StandInCoreDevice>(6, 8, 4);
        // The link carries the connection as an integer, with no ownership. The client therefore
        // has to stay alive for as long as the model may use the link.
        fLink->fInfo.fReserved = reinterpret_cast<uintptr_t>(fClient.get());
        fModel->SetCoreDevice(fLink.get());
        fModel->GetDeviceValueByName(29)->SetAsUInt32(0x00120801); // drawn as 1.20
        // 77 is a marker for the completed update: the test reads it back from the unit at
        // 0x50002004.
        fModel->GetDeviceValueByName(30)->SetAsUInt32(77);
        fController = std::make_unique<PaneTest::ModelClient>(fModel.get());
        fUpdater = std::make_unique<WatchedUpdater>(nullptr, fController.get(), fWindows, fWindows);
    }
    // Takes things down against the order of SetUp: the window and updater first, then the model
    // that uses the link, then the units behind the connection, and the resources last.
    void TearDown() override
    {
        // DeletedDuringTheUpload leaves this pointer null, so the updater may already be gone
        // here.
        if (fUpdater)
            fUpdater->Close();
        fUpdater.reset();
        // Detaches the link before the model is destroyed, while both the link and its connection
        // still exist.
        fModel->SetCoreDevice(nullptr);
        fModel.reset();
        NaprilUnits::TearDown();
        fResources.reset();
    }
    // Drawn() repaints the updater onto a new recording canvas at each call, so Texts() shows the
    // state at that moment, even from inside a progress report.
    PaneTest::RecordingPaneCanvas Drawn() { return PaneTest::Drawn(*fUpdater); }
    TextLog Texts() { return Drawn().With("text"); }

    // A preference set of this run's own.
    const std::string fUID = "NaprilUpdaterTest-" + std::to_string(::getpid());
    std::unique_ptr<Resources> fResources;
    std::unique_ptr<DeviceNapril> fModel;
    std::unique_ptr<StandInCoreDevice> fLink;
    std::unique_ptr<PaneTest::ModelClient> fController;
    // Declared ahead of fUpdater and so destroyed after it, since the updater was given references
    // to this object.
    Windows fWindows;
    std::unique_ptr<WatchedUpdater> fUpdater;
};

TEST_F(Updater, KeysAndLayout)
{
    // The index is part of the contract: StringKey(n) must give the nth entry.
    // YourPreviousFirmwareVersionWas stands at 11 and again at 14, because the running and the
    // completed state each have their own run of lines.
    const TextLog keys = {"AFirmwareUpdateIsAvailable",
                          "YourNaprilFirmwareVersionIs",
                          "TheVersionOfTheAvailableFirmwareIs",
                          "SaveYourConfiguration1",
                          "SaveYourConfiguration2",
                          "DoNotUnplugNapril",
                          "IfYouAreUsingALaptop",
                          "WhenTheUpdateIsComplete1",
                          "WhenTheUpdateIsComplete2",
                          "ClickOKToBegin",
                          "TheFirmwareUpdateIsInProgress",
                          "YourPreviousFirmwareVersionWas",
                          "YourNewFirmwareVersionWillBe",
                          "TheFirmwareUpdateIsComplete",
                          "YourPreviousFirmwareVersionWas",
                          "YourNewFirmwareVersionIs",
                          "DisconnectYourNapril"};
    // An ASSERT, so that a different count stops the test before the loop asks for keys by index.
    ASSERT_EQ(ConsoleUINaprilFirmwareUpdater::kNumStrings, keys.size());
    for (uint32_t n = 0; n < keys.size(); ++n)
        EXPECT_EQ(ConsoleUINaprilFirmwareUpdater::StringKey(n), keys[n]) << n;

    // Before the window opens, the controls still have the places their construction gave them.
    // OpenWindow() then lays them out for the 500 by 300 content area, which the second set of
    // checks shows.
    EXPECT_EQ(Str(fUpdater->OKButton().GetOrigin()), "100,250");
    EXPECT_EQ(Str(fUpdater->CancelButton().GetOrigin()), "0,250");
    EXPECT_EQ(Str(fUpdater->GetProgressBar().GetRect()), "150,230,440,12");
    EXPECT_EQ(fUpdater->GetWindowPtr(), nullptr);
    // The grey cells of the pop-up buttons' picture.
    EXPECT_EQ(Record(fUpdater->OKButton()).fOps,
              (TextLog{"image PopupButtons -66,0", "text [ok] 7,6,52,14 align2"}));
    EXPECT_EQ(Record(fUpdater->CancelButton()).With("text"), TextLog{"text [cancel] 7,6,52,14 align2"});

    ASSERT_EQ(fUpdater->OpenWindow(), ConsoleUINaprilFirmwareUpdater::kOpened);
    Zorbine::Window* window = fUpdater->GetWindowPtr();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->GetRect().width, 500);
    EXPECT_EQ(window->GetRect().height, 300);
    EXPECT_EQ(Str(fUpdater->GetRect()), "0,0,500,300");
    EXPECT_EQ(Str(fUpdater->GetProgressBar().GetRect()), "31,230,440,12") << "centred";
    // The buttons are lined up from the right: OK covers 409 to 475 and leaves 25 to the edge at
    // 500, and Cancel covers 323 to 389, 20 short of OK.
    EXPECT_EQ(Str(fUpdater->OKButton().GetRect()), "409,250,66,29");
    EXPECT_EQ(Str(fUpdater->CancelButton().GetRect()), "323,250,66,29");
    // A second open must report that the window exists and keep it; the next check compares the
    // pointer to prove that no new one replaced it.
    EXPECT_EQ(fUpdater->OpenWindow(), ConsoleUINaprilFirmwareUpdater::kAlreadyOpen);
    EXPECT_EQ(fUpdater->GetWindowPtr(), window) << "one window";
    EXPECT_EQ(fUpdater->GetRequestHandler(), fUpdater.get());
    EXPECT_EQ(fUpdater->GetView(), fUpdater.get());

    // Closed and opened again at the tuner's stored place; one key alone is no place.
    fUpdater->Close();
    EXPECT_EQ(fUpdater->GetWindowPtr(), nullptr);
    struct Case
    {
        bool both;
        char const* expectOrigin; // of the content area, or null for the default place
    };
    // The order of the cases matters. The first stores the left value alone; once the second has
    // stored the top value too, the set would no longer show the half-filled case.
    for (Case c : {Case{false, nullptr}, Case{true, "140,120"}})
    {
        {
            // The inner block ends this Preference object before the window opens, so OpenWindow()
            // has to find the place in the stored set.
            Zorbine::Preference pref(U(fUID.c_str()));
            pref.SetNumericProperty(U("TunerWindowLeft"), 140);
            if (c.both)
                pref.SetNumericProperty(U("TunerWindowTop"), 120);
        }
        ASSERT_EQ(fUpdater->OpenWindow(), ConsoleUINaprilFirmwareUpdater::kOpened);
        const Zorbine::Rect r = fUpdater->GetWindowPtr()->GetRect();
        // The default place is not pinned to a number. It is enough that the lone left value of
        // 140 was not taken over.
        if (c.expectOrigin != nullptr)
            EXPECT_EQ(Num(r.x) + "," + Num(r.y), c.expectOrigin);
        else
            EXPECT_NE(Num(r.x), "140");
        // Without this the next pass would get kAlreadyOpen instead of kOpened, and its stored
        // place would not be tried.
        fUpdater->Close();
    }
}

TEST_F(Updater, ProgressFill)
{
    struct Case
    {
        float progress;
        char const* fill;
    };
    // The three widths fit 439 * progress - 1 for a bar 440 wide: 0.5 gives 219.5 - 1 = 218.5 and
    // 1 gives 438. At 0 the width is -1, not 0. The fill stays 1 inside the bar at the top and
    // bottom, hence the height of 10 out of 12.
    for (Case c : {Case{0, "1,1,-1,10"}, Case{1, "1,1,438,10"}, Case{0.5f, "1,1,218.5,10"}})
        EXPECT_EQ(Str(ProgressBar::FillRect(Zorbine::Rect{0, 0, 440, 12}, c.progress)), c.fill) << c.progress;

    ProgressBar& bar = fUpdater->GetProgressBar();
    bar.SetDimensions(440, 12);
    bar.SetProgress(0.5f);
    PaneTest::RecordingPaneCanvas canvas = PaneTest::Drawn(bar);
    // The order of the operations is checked as well: background, outline, the filled part, and
    // last a faint white layer over the upper 6 of the 12 units, which has to lie on top of the
    // fill.
    EXPECT_EQ(canvas.Ops(), (TextLog{"fill 0,0,440,12 0.0588235/0.0784314/0.294118/1", "stroke w1 0/0/0/1",
                                     "fill 1,1,218.5,10 0.54/0.86/0.96/1", "fill 0,0,440,6 1/1/1/0.11"}));
    EXPECT_FALSE(bar.SupportsFeature(Zorbine::View::kViewFeatureClicks));
}

// OK runs the update: state 1 while it runs (Close and Cancel refused, the tick's polling off),
// state 2 when it completed.
TEST_F(Updater, ThreeStatesOfACompletedUpdate)
{
    ASSERT_EQ(fUpdater->OpenWindow(), ConsoleUINaprilFirmwareUpdater::kOpened);
    // Lines of one paragraph are 14 apart and a new paragraph starts 28 lower: 48 and 62 belong
    // together, then 90 and 104, then 132 to 174, and the last line stands alone at 202.
    const TextLog available = {"text [AFirmwareUpdateIsAvailable] 30,20,500,12 align1",
                               "text [YourNaprilFirmwareVersionIs 1.20] 30,48,500,12 align1",
                               "text [TheVersionOfTheAvailableFirmwareIs 1.30] 30,62,500,12 align1",
                               "text [SaveYourConfiguration1] 30,90,500,12 align1",
                               "text [SaveYourConfiguration2] 30,104,500,12 align1",
                               "text [DoNotUnplugNapril] 30,132,500,12 align1",
                               "text [IfYouAreUsingALaptop] 30,146,500,12 align1",
                               "text [WhenTheUpdateIsComplete1] 30,160,500,12 align1",
                               "text [WhenTheUpdateIsComplete2] 30,174,500,12 align1",
                               "text [ClickOKToBegin] 30,202,500,12 align1"};
    EXPECT_EQ(Texts(), available);
    PaneTest::RecordingPaneCanvas first = Drawn();
    EXPECT_EQ(first.Ops().front(), "fill 0,0,500,300 0.85/0.85/0.85/1");
    EXPECT_EQ(first.With("font").front(), "font 1 12 black70");
    EXPECT_FALSE(fUpdater->InModalState());

    // Counts the reports and also limits the checks below to the first one, since the
    // post-increment gives 0 only there. Those checks click buttons and redraw the window, and
    // once is enough.
    int reports = 0;
    fUpdater->onProgress = [&](float)
    {
        if (reports++ > 0)
            return false;
        EXPECT_EQ(fUpdater->GetState(), ConsoleUINaprilFirmwareUpdater::kUpdateInProgress);
        EXPECT_TRUE(fUpdater->InModalState());
        EXPECT_FALSE(fModel->HardwareCanCommunicate()) << "the tick does not poll the link";
        EXPECT_FALSE(fUpdater->OKButton().IsButtonEnabled());
        EXPECT_FALSE(fUpdater->CancelButton().IsButtonEnabled());
        // The command is answered as handled even though the window stays open. The empty log
        // below shows that the refusal did not reach the window manager.
        EXPECT_TRUE(fUpdater->HandleCommand(kFileClose)) << "taken";
        fUpdater->OSButtonClicked(&fUpdater->CancelButton(), 0);
        fUpdater->OSButtonClicked(&fUpdater->OKButton(), 0); // no second upload
        EXPECT_EQ(fWindows.log, TextLog{}) << "neither closed nor cancelled while the upload runs";
        EXPECT_EQ(Texts(), (TextLog{"text [TheFirmwareUpdateIsInProgress] 30,20,500,12 align1",
                                    "text [YourPreviousFirmwareVersionWas 1.20] 30,48,500,12 align1",
                                    "text [YourNewFirmwareVersionWillBe 1.30] 30,62,500,12 align1",
                                    "text [DoNotUnplugNapril] 30,90,500,12 align1",
                                    "text [IfYouAreUsingALaptop] 30,104,500,12 align1",
                                    "text [WhenTheUpdateIsComplete1] 30,118,500,12 align1",
                                    "text [WhenTheUpdateIsComplete2] 30,132,500,12 align1"}));
        // The updater is still alive, so false lets WatchedUpdater pass the report on to the real
        // callback, which the final progress of 1.0 depends on.
        return false;
    };
    // The click does not return until the upload has ended. The running state can therefore be
    // seen only from inside a progress report, which is why its checks sit in the hook.
    fUpdater->OSButtonClicked(&fUpdater->OKButton(), 0);
    // The count also shows that the OK click made during the first report started no second
    // upload, whose reports would have been added to these 100.
    EXPECT_EQ(reports, 100);
    EXPECT_EQ(fUpdater->GetState(), ConsoleUINaprilFirmwareUpdater::kUpdateComplete);
    EXPECT_FLOAT_EQ(fUpdater->GetProgressBar().GetProgress(), 1.0f);
    EXPECT_EQ(Unit().Peek(0x50002004), 77u);
    EXPECT_TRUE(fModel->HardwareCanCommunicate());
    // The completed state still counts as modal, unlike the state before the update, and OK stays
    // disabled, so the same window cannot start another upload.
    EXPECT_TRUE(fUpdater->InModalState());
    EXPECT_FALSE(fUpdater->OKButton().IsButtonEnabled());
    // The previous version must still read 1.20 here, although the unit has been given the new
    // image by now.
    EXPECT_EQ(Texts(), (TextLog{"text [TheFirmwareUpdateIsComplete] 30,20,500,12 align1",
                                "text [YourPreviousFirmwareVersionWas 1.20] 30,48,500,12 align1",
                                "text [YourNewFirmwareVersionIs 1.30] 30,62,500,12 align1",
                                "text [DisconnectYourNapril] 30,90,500,12 align1"}));
    EXPECT_EQ(Drawn().With("font").back(), "font 1 12 black70");

    EXPECT_TRUE(fUpdater->HandleCommand(kFileClose));
    // Exactly one entry: the Close sent during the upload was dropped and not kept for later.
    EXPECT_EQ(fWindows.log, TextLog{"closed"}) << "Close works again once the upload ended";
    EXPECT_FALSE(fUpdater->HandleCommand(Zorbine::CommandSpecifier{2, 1}));
}

TEST_F(Updater, FailedUploadSaysSo)
{
    ASSERT_EQ(fUpdater->OpenWindow(), ConsoleUINaprilFirmwareUpdater::kOpened);
    // The fault is set after the window has opened and before the click, so it is the upload's
    // writes that meet it.
    Unit().InjectFault(SimNapril::kWriteQuadletBlock, SimNapril::Fault::kKernelError, 2);
    fUpdater->OSButtonClicked(&fUpdater->OKButton(), 0);
    EXPECT_EQ(fUpdater->GetState(), ConsoleUINaprilFirmwareUpdater::kUpdateFailed);
    // The text is taken from ResultText(), so the test ties the window to the result code and not
    // to a copy of the wording.
    const std::string reason = NaprilFirmware::ResultText(NaprilFirmware::kUploadWritesFailed);
    // The three keys that speak of the failure are not among the 17 numbered ones, so
    // KeysAndLayout does not cover them. The version line reuses the key of the first state and
    // still shows 1.20.
    EXPECT_EQ(Texts(), (TextLog{"text [TheFirmwareUpdateFailed] 30,20,500,12 align1",
                                "text [YourNaprilFirmwareVersionIs 1.20] 30,48,500,12 align1",
                                "text [TheFirmwareUpdateFailedBecause " + reason + "] 30,62,500,12 align1",
                                "text [DisconnectYourNaprilAndTryAgain] 30,90,500,12 align1"}));
    // The failed path has to end with the same kind of closing write: the last entry in the unit's
    // log carries the single word 0.
    EXPECT_EQ(Unit().Log().back().data, std::vector<uint32_t>{0}) << "update mode left";
}

TEST_F(Updater, CancelAndCloseBeforeTheUpdate)
{
    ASSERT_EQ(fUpdater->OpenWindow(), ConsoleUINaprilFirmwareUpdater::kOpened);
    EXPECT_TRUE(fUpdater->CanHandle(kFileClose));
    EXPECT_FALSE(fUpdater->CanHandle(Zorbine::CommandSpecifier{1, 2}));
    // Cancel does not close the window by itself; it asks the window manager, which the "cancel"
    // entry stands for.
    fUpdater->OSButtonClicked(&fUpdater->CancelButton(), 0);
    // A click that comes without a button must be ignored; the log below has no entry for it.
    fUpdater->OSButtonClicked(nullptr, 0);
    EXPECT_TRUE(fUpdater->HandleCommand(kFileClose));
    EXPECT_EQ(fWindows.log, (TextLog{"cancel", "closed"}));
    EXPECT_EQ(fUpdater->GetState(), ConsoleUINaprilFirmwareUpdater::kUpdateAvailable);
    EXPECT_TRUE(Unit().Log().empty()) << "nothing sent";
}

// The updater must cope with a controller client that has no device model: opening is refused with
// a result code, and a click on OK neither changes the state nor reaches the unit.
TEST_F(Updater, WithoutDeviceNothingOpens)
{
    StubControllerClient none;
    // A second updater beside the fixture's own, so the check that the unit's log is empty covers
    // both.
    ConsoleUINaprilFirmwareUpdater orphan(nullptr, &none, fWindows, fWindows);
    EXPECT_EQ(orphan.OpenWindow(), ConsoleUINaprilFirmwareUpdater::kNoDevice);
    EXPECT_EQ(orphan.GetWindowPtr(), nullptr);
    orphan.OSButtonClicked(&orphan.OKButton(), 0);
    EXPECT_EQ(orphan.GetState(), ConsoleUINaprilFirmwareUpdater::kUpdateAvailable);
    EXPECT_TRUE(Unit().Log().empty());
    orphan.Close(); // nothing to close
}

// The window manager deletes the updater while the event loop runs in a progress report: the
// upload runs on without it and the click returns without touching it.
TEST_F(Updater, DeletedDuringTheUpload)
{
    ASSERT_EQ(fUpdater->OpenWindow(), ConsoleUINaprilFirmwareUpdater::kOpened);
    // Needed because the hook resets fUpdater while the click is still running on the object. Once
    // the click has returned, the pointer dangles and must not be used.
    WatchedUpdater* updater = fUpdater.get();
    updater->onProgress = [this](float fraction)
    {
        // The updater survives the early reports, so the deletion falls into the middle of an
        // upload that has already reported to it.
        if (fraction < 0.5f)
            return false;
        // The same order as in TearDown: the window is closed before its owner is deleted.
        fUpdater->Close();
        fUpdater.reset();
        return true;
    };
    updater->OSButtonClicked(&updater->OKButton(), 0);
    EXPECT_EQ(fUpdater, nullptr);
    // The result is read from the device class's static member, since the updater that started the
    // upload no longer exists.
    EXPECT_EQ(DeviceNaprilBase::fLastUploadResult, NaprilFirmware::kUploadDone)
        << "the upload ran to its end";
    // The listener must be cleared along with the updater; a pointer left here would send later
    // reports to a deleted object.
    EXPECT_EQ(DeviceNaprilBase::fFirmwareUpdateProgressListener, nullptr);
}

TEST_F(Updater, Picture)
{
    ASSERT_EQ(fUpdater->OpenWindow(), ConsoleUINaprilFirmwareUpdater::kOpened);
    fUpdater->GetWindowPtr()->Activate();
    // A quarter full shows both the filled and the empty part of the bar in the picture; by the
    // rule in ProgressFill the fill is 0.25 * 439 - 1 = 108.75 wide.
    fUpdater->GetProgressBar().SetProgress(0.25f);
    cairo_surface_t* shot = ReferencePicture::CaptureView(*fUpdater, 500, 300);
    ReferencePicture::ExpectMatches(shot, testsupport::SourcePath(USBUI_GOLDEN_DIR), "firmware-updater.png",
                                    500, 300);
    // The captured surface belongs to the caller, so it is released here after the comparison.
    cairo_surface_destroy(shot);
}

// The first model's window manager makes the updater and the setup pane through the factory:
// the updater opens as its modal window, runs, and goes with File Close; the setup pane is bound.
TEST_F(Updater, WindowManagerOpensThemThroughTheFactory)
{
    // Declared ahead of the manager, which is given the factory by reference, so the factory
    // outlives it.
    USBWindowFactory factory;
    WindowManagerNapril manager(fController.get(), nullptr, fModel.get(), factory);
    manager.OpenModalWindow(kFirmwareUpdateWindowCommand);
    // The cast proves that the factory made the real updater for this command and not some other
    // window.
    auto* updater =
        dynamic_cast<ConsoleUINaprilFirmwareUpdater*>(manager.GetConsoleWindow(kFirmwareUpdateWindowCommand));
    ASSERT_NE(updater, nullptr);
    ASSERT_NE(updater->GetWindowPtr(), nullptr);
    EXPECT_EQ(manager.GetModalWindow(), kFirmwareUpdateWindowCommand);
    updater->OSButtonClicked(&updater->OKButton(), 0);
    EXPECT_EQ(updater->GetState(), ConsoleUINaprilFirmwareUpdater::kUpdateComplete);
    EXPECT_TRUE(manager.InModalState()) << "the manager answers with its modal window";
    // The manager deletes the updater in answer to this command, so the pointer is dead
    // afterwards; the next check asks the manager instead.
    EXPECT_TRUE(updater->HandleCommand(kFileClose));
    EXPECT_EQ(manager.GetConsoleWindow(kFirmwareUpdateWindowCommand), nullptr) << "closed and deleted";

    manager.OpenSetupWindow();
    ConsoleWindow* setup = manager.GetConsoleWindow(kSetupWindowCommand);
    ASSERT_NE(setup, nullptr);
    auto* pane = dynamic_cast<NaprilSetupNoDeviceSelect*>(setup->GetView());
    ASSERT_NE(pane, nullptr);
    // Compares pointers: the row must be bound to the model's own Value, not just show the same
    // number.
    EXPECT_EQ(pane->GetRow(0).value, fModel->GetValueByName(8, 0, 0, 1)) << "connected";
    // Closes the window while the model it is bound to still exists.
    manager.CloseSetupWindow();
}

} // namespace
