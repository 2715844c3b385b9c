// The hardware-preset pop-ups (which click or key loads or saves which preset under which name, and
// only once per opening), the communication-error notice and its texts, and a console's set of
// pop-ups: which it offers, the fader while one is up, and closing on the answer.
#include "../ControllerClientStub.h"
#include "ControlsTestKit.h"

#include "controls/ConsolePopups.h"
#include "controls/PresetPopups.h"

#include "model/DeviceControllerClient.h"

using namespace ControlsTest;

namespace
{

std::string Dim(Zorbine::Size s)
{
    return Num(s.width) + "x" + Num(s.height);
}

// A device whose communication and firmware versions the test sets.
class FirmwareDevice : public TestDevice
{
public:
    // No Value rows are passed to the base, since the pop-ups ask this device only about its
    // communication and firmware. The log is shared with the controller that owns the device.
    FirmwareDevice(Log& log, Names& names) : TestDevice({}, log, names), fLog(log) {}
    bool HardwareCanCommunicate() override { return fCommunicates; }
    // Returns true to say that the version is known, with the answer in v. The maximum below works
    // the same way, so the notice can name both versions.
    bool GetCurrentFirmwareVersion(FirmwareVersion& v) override
    {
        v = fCurrent;
        return true;
    }
    bool GetSupportedFirmwareVersionMax(FirmwareVersion& v) override
    {
        v = fSupported;
        return true;
    }
    // No expected log contains "flash", so a pop-up that called this would fail the tests that
    // compare the whole log.
    void InitializeHardwareFlash() override { fLog.push_back("flash"); }
    // False leads the notice to its general communication texts, true to its firmware texts. It
    // has to be set before Open, which is where the notice makes the choice.
    bool fCommunicates = false;
    FirmwareVersion fCurrent{0x123456};
    // Appears as "2.10" in the notice. It differs from the current version, so a text that mixed
    // up the two would be noticed.
    FirmwareVersion fSupported{0x210800};
    Log& fLog;
};

// Serves the preset names and logs every preset call; answers land in the same log.
class PresetController : public StubControllerClient, public PopupWindowClient
{
public:
    // Device and controller write to the same log, which keeps the order of calls visible across
    // both.
    PresetController(Log& log, Names& names) : fLog(log), fDevice(log, names) {}
    Device* GetDevice() override { return &fDevice; }
    void LoadPreset(unsigned long n) override { fLog.push_back("load " + std::to_string(n)); }
    // The name is put in brackets so that an empty one still shows, as in "save 0 []".
    void SaveStateToPreset(unsigned long n, UString const& name) override
    {
        fLog.push_back("save " + std::to_string(n) + " [" + name.utf8_str() + "]");
    }
    // Appends to the caller's vector and does not clear it, so position n in the result is preset
    // n only if the vector came in empty.
    void GetPresetNames(std::vector<UString>& names) override
    {
        for (char const* n : fNames)
            names.push_back(UString(n, UString::kUTF8Encoding));
    }
    // Logged as a number: 0 is the answer to OK and 1 the answer to Cancel. Since it shares the
    // log with the preset calls, a test also sees that loading or saving comes before the answer.
    void PopupWindowButtonClicked(PopupWindow*, ePopupWindowButton button) override
    {
        fLog.push_back("answer " + std::to_string(int(button)));
    }

    Log& fLog;
    FirmwareDevice fDevice;
    // Four names, so 3 is the last valid choice and 4 the first one beyond the list.
    std::vector<char const*> fNames{"Studio", "Live", "Spare", "Drums"};
};

class PresetPopupFixture : public ControlsFixture
{
protected:
    static UString U(char const* s) { return UString(s, UString::kUTF8Encoding); }
    // A member of the fixture, so it outlives the pop-ups, which are locals of the test bodies and
    // hold a pointer to it.
    Zorbine::View fConsole;
};

TEST_F(PresetPopupFixture, PresetPopupsLoadAndSaveTheChosenPresetOncePerOpening)
{
    // Steps: o OK, c Cancel, r Return in the view, R Return in the name field, e Escape in the
    // view, E Escape in the field, d/u down and up in the view, D/U in the field, 3 choose preset 3
    // from the menu, t type "Live 2" into the field, O a new opening.
    struct Case
    {
        char const* name;
        char popup; // l load, s save
        bool noPresets = false;
        char const* steps;
        // The complete log in order, so an extra call fails a case just as a lost one does.
        Log expect;
    };
    // The once-only rule shows in the rows that click OK twice, and "ddoOo" shows that a new
    // opening lifts it. Return after further arrow keys does load again: "uurddddddr" stays at 0
    // for the two ups, loads 0, then stops at 3 for the six downs and loads 3. In "DDUdR" the
    // choice goes 1, 2, 1, 2, so preset 2 is saved.
    const std::vector<Case> cases = {
        {.name = "OK loads preset 0 after an opening",
         .popup = 'l',
         .steps = "oo",
         .expect = {"load 0", "answer 0"}},
        {.name = "down twice and Return load preset 2",
         .popup = 'l',
         .steps = "ddr",
         .expect = {"load 2", "answer 0"}},
        {.name = "up at preset 0 and down at the last keep the index",
         .popup = 'l',
         .steps = "uurddddddr",
         .expect = {"load 0", "answer 0", "load 3", "answer 0"}},
        {.name = "without presets OK answers and loads nothing; Return does nothing",
         .popup = 'l',
         .noPresets = true,
         .steps = "ro",
         .expect = {"answer 0"}},
        {.name = "Cancel and Escape cancel", .popup = 'l', .steps = "ec", .expect = {"answer 1", "answer 1"}},
        {.name = "an opening starts again from preset 0",
         .popup = 'l',
         .steps = "ddoOo",
         .expect = {"load 2", "answer 0", "load 0", "answer 0"}},
        {.name = "choosing a preset with an empty field takes its name",
         .popup = 's',
         .steps = "3o",
         .expect = {"save 3 [Drums]", "answer 0"}},
        {.name = "a typed name stays when a preset is chosen",
         .popup = 's',
         .steps = "t3R",
         .expect = {"save 3 [Live 2]", "answer 0"}},
        {.name = "an empty field saves an empty name",
         .popup = 's',
         .steps = "o",
         .expect = {"save 0 []", "answer 0"}},
        {.name = "the arrows of field and view choose; the field's Return saves",
         .popup = 's',
         .steps = "DDUdR",
         .expect = {"save 2 []", "answer 0"}},
        {.name = "without presets the field's Return answers without saving; the view's does nothing",
         .popup = 's',
         .noPresets = true,
         .steps = "rR",
         .expect = {"answer 0"}},
        {.name = "Escape in field or view cancels; two OK clicks save once",
         .popup = 's',
         .steps = "Eeoo",
         .expect = {"answer 1", "answer 1", "save 0 []", "answer 0"}},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Log log;
        // This fNames is the fixture's own member. The preset names are controller.fNames, which
        // the line below clears before either pop-up is built.
        PresetController controller(log, fNames);
        if (c.noPresets)
            controller.fNames.clear();
        LoadHardwarePresetPopup load(&fConsole, &controller);
        SaveHardwarePresetPopup save(&fConsole, &controller);
        if (c.popup == 'l')
            load.Open(&controller);
        else
            save.Open(&controller);
        const UString none;
        // Sends a key to the view of the pop-up under test: 13 is Return, 27 Escape, 30 up and 31
        // down. The text argument stays empty, so the code alone decides.
        auto key = [&](unsigned char code)
        { return c.popup == 'l' ? load.DoTextInput(none, 0, code) : save.DoTextInput(none, 0, code); };
        for (char const* s = c.steps; *s != 0; ++s)
        {
            OSButton& ok = c.popup == 'l' ? load.OKButton() : save.OKButton();
            OSButton& cancel = c.popup == 'l' ? load.CancelButton() : save.CancelButton();
            switch (*s)
            {
            // The click goes straight to the pop-up as the button's client, so the button's own
            // press and release play no part. The cast to the shared base is needed because the
            // two branches would otherwise have unrelated types.
            case 'o':
                (c.popup == 'l' ? static_cast<OSButtonClient&>(load) : save).OSButtonClicked(&ok, 0);
                break;
            case 'c':
                (c.popup == 'l' ? static_cast<OSButtonClient&>(load) : save).OSButtonClicked(&cancel, 0);
                break;
            case 'r':
                // Return counts as consumed even without presets, when it neither loads nor
                // answers.
                EXPECT_TRUE(key(13));
                break;
            case 'e':
                EXPECT_TRUE(key(27));
                break;
            case 'd':
                // The result says only whether the key was consumed. The save pop-up still moves
                // its choice here, as "DDUdR" relies on.
                EXPECT_EQ(key(31), c.popup == 'l') << "the save pop-up's view leaves the arrows unconsumed";
                break;
            case 'u':
                EXPECT_EQ(key(30), c.popup == 'l');
                break;
            case 'R':
                // The filter gives true for Return and Escape and false for the arrows, though it
                // acts on all four. The result therefore says nothing about whether the choice
                // moved.
                EXPECT_TRUE(save.FilterTextEditDoTextInput(&save.Field(), none, 0, 13));
                break;
            case 'E':
                EXPECT_TRUE(save.FilterTextEditDoTextInput(&save.Field(), none, 0, 27));
                break;
            case 'D':
                EXPECT_FALSE(save.FilterTextEditDoTextInput(&save.Field(), none, 0, 31))
                    << "the field never sees it";
                break;
            case 'U':
                EXPECT_FALSE(save.FilterTextEditDoTextInput(&save.Field(), none, 0, 30));
                break;
            case '3':
                // The pop-up's own menu has to be passed, because a choice reported by any other
                // menu is ignored.
                if (c.popup == 'l')
                    load.HardwarePresetNamesMenuSelectionMade(&load.Menu(), 3);
                else
                    save.HardwarePresetNamesMenuSelectionMade(&save.Menu(), 3);
                break;
            case 't':
                save.Field().SetText(U("Live 2"));
                break;
            case 'O':
                // Opens again without closing first. This puts the choice back to preset 0, so
                // "ddoOo" loads 2 and then 0.
                c.popup == 'l' ? load.Open(&controller) : save.Open(&controller);
                break;
            }
        }
        EXPECT_EQ(c.expect, log);
    }
}

TEST_F(PresetPopupFixture, SavePopupWarnsOfLongNamesAndStillSavesThemWhole)
{
    Log log;
    PresetController controller(log, fNames);
    fConsole.SetDimensions(1000, 600);
    SaveHardwarePresetPopup popup(&fConsole, &controller);
    popup.Open(&controller);
    // This pop-up is 235 high, so y is (600 - 235) / 2 = 182, rounded down, plus one. The origins
    // that follow are relative to the pop-up, not to the console.
    EXPECT_EQ("310,183", Str(popup.GetOrigin()));
    EXPECT_EQ("38,85", Str(popup.Field().GetOrigin()));
    EXPECT_EQ("35,142", Str(popup.Menu().GetOrigin()));
    EXPECT_EQ("285,177", Str(popup.OKButton().GetOrigin()));
    EXPECT_EQ("222,177", Str(popup.CancelButton().GetOrigin()));
    // A choice from another menu, or one beyond the names, is ignored.
    HardwarePresetNamesMenu other;
    popup.HardwarePresetNamesMenuSelectionMade(&other, 1);
    popup.HardwarePresetNamesMenuSelectionMade(&popup.Menu(), 4);
    // Both calls must leave everything alone. The empty field is the sharper check, since an
    // accepted choice would have filled in the preset's name.
    EXPECT_EQ(0u, popup.Chosen());
    EXPECT_EQ("", popup.Field().GetText().utf8_str());

    // What is drawn whatever the field holds; the warning case below is built from a copy of it.
    const Log frame = {"image PopupSaveHWPreset 0,0",
                       "font 1 18 1/1/1/0.85",
                       "text [SaveHardwarePreset] 33,29,324,18 align1",
                       "font 1 12 1/1/1/1",
                       "text [PresetName] 33,61,84,11 align1",
                       "text [OverwritePreset] 33,123,324,11 align1"};
    // Exactly twelve characters, the longest name drawn without a warning. The next one has
    // thirteen and brings it up.
    popup.Field().SetText(U("Twelve chars"));
    RecordingCanvas twelve;
    popup.Draw(twelve);
    EXPECT_EQ(frame, twelve.fOps);

    popup.Field().SetText(U("Thirteen char"));
    RecordingCanvas thirteen;
    popup.Draw(thirteen);
    // The warning comes last and changes only the font and one text. Its box starts at 118, just
    // past the label, which ends at 33 + 84 = 117, and reaches 118 + 239 = 357, the same right
    // edge as the title's 33 + 324.
    Log warned = frame;
    warned.push_back("font 1 12 red");
    warned.push_back("text [PresetNameTooLongError] 118,61,239,11 align1");
    EXPECT_EQ(warned, thirteen.fOps);
    // The warning does not block saving: all thirteen characters go out. Preset 0 is used because
    // the two choices above were ignored.
    popup.OSButtonClicked(&popup.OKButton(), 0);
    EXPECT_EQ((Log{"save 0 [Thirteen char]", "answer 0"}), log);

    // Drawn without being opened, since the frame and its texts do not depend on an opening.
    LoadHardwarePresetPopup load(&fConsole, &controller);
    RecordingCanvas loadCanvas;
    load.Draw(loadCanvas);
    EXPECT_EQ(
        (Log{"image PopupSaveTo 0,0", "font 1 18 1/1/1/0.85", "text [LoadHardwarePreset] 33,29,324,18 align1",
             "font 1 12 1/1/1/1", "text [LoadPreset] 33,66,324,13 align1"}),
        loadCanvas.fOps);
}

TEST_F(PresetPopupFixture, CommunicationErrorTellsWhyAndTakesNoAnswer)
{
    Log log;
    PresetController controller(log, fNames);
    CommunicationErrorPopup popup(&fConsole, &controller);
    // Draws the pop-up anew on every call, so it shows the state after the latest Open. The prefix
    // picks out the operations that start with it, and an empty one keeps them all.
    auto lines = [&](std::string const& prefix = "")
    {
        RecordingCanvas canvas;
        popup.Draw(canvas);
        return canvas.With(prefix);
    };
    popup.Open(&controller);
    EXPECT_EQ(0, popup.FirmwareCase());
    // The five lines are 13 high and placed 14 apart, from y 66 to 122; the firmware texts below
    // use the same places.
    EXPECT_EQ((Log{"image PopupCommError 0,0", "font 1 18 1/1/1/0.85",
                   "text [CommunicationError] 33,29,324,18 align1", "font 1 11 1/1/1/1",
                   "text [CommError1] 33,66,324,13 align1", "text [CommError2] 33,80,324,13 align1",
                   "text [CommError3] 33,94,324,13 align1", "text [CommError4] 33,108,324,13 align1",
                   "text [CommError5] 33,122,324,13 align1"}),
              lines());

    controller.fDevice.fCommunicates = true;
    // The case is worked out on opening, so the changed device shows only after this call.
    popup.Open(&controller);
    EXPECT_EQ(1, popup.FirmwareCase());
    const std::string supported = controller.fDevice.fSupported.ConvertToUString().utf8_str();
    const std::string current = controller.fDevice.fCurrent.ConvertToUString().utf8_str();
    EXPECT_EQ("2.10", supported);
    // The prefix "text [F" leaves out the image, the fonts and the title, which starts with "text
    // [C". Lines two and three carry the version directly after the text, followed by a full stop.
    EXPECT_EQ(
        (Log{"text [FirmwareError1] 33,66,324,13 align1",
             "text [FirmwareError2" + supported + ".] 33,80,324,13 align1",
             "text [FirmwareError3" + current + ".] 33,94,324,13 align1",
             "text [FirmwareError4] 33,108,324,13 align1", "text [FirmwareError5] 33,122,324,13 align1"}),
        lines("text [F"));

    // Without a controller the case stays; no key and no click gives an answer.
    popup.Open(nullptr);
    EXPECT_EQ(1, popup.FirmwareCase());
    const UString none;
    // Return, Escape, the two arrows and an ordinary letter are all consumed, so no key gets past
    // the notice, yet none of them closes it.
    for (int code : {13, 27, 30, 31, 97})
        EXPECT_TRUE(popup.DoTextInput(none, 0, static_cast<unsigned char>(code)));
    popup.OSButtonClicked(nullptr, 0);
    // Covers the whole test: three openings, five keys and a click have made no preset call and
    // given no answer.
    EXPECT_TRUE(log.empty());
}

TEST_F(PresetPopupFixture, AConsoleOpensThePopupsOfItsFamilyAndClosesThemOnTheAnswer)
{
    Log log;
    PresetController controller(log, fNames);
    fConsole.SetDimensions(1000, 600);
    struct Case
    {
        ConsoleFamily family;
        std::vector<ePopupWindow> offered;
    };
    const Case cases[] = {
        {ConsoleFamily::kEffects, {0, 1, 2, 3, 4}},
        {ConsoleFamily::kClassic, {0, 1, 2, 3, 4}},
        {ConsoleFamily::kUSB, {0, 1, 2, 6, 7}},
    };
    for (Case const& c : cases)
    {
        ConsolePopups popups(&fConsole, c.family);
        // Runs one past the highest number, 7, and over 5, which no family offers. For those the
        // pop-up must be null and opening must change nothing.
        for (ePopupWindow n = 0; n <= 8; ++n)
        {
            const bool offered = std::find(c.offered.begin(), c.offered.end(), n) != c.offered.end();
            EXPECT_EQ(offered, popups.Popup(n) != nullptr) << n;
            popups.OpenModalPopup(n, &controller);
            // A number that is not offered must not raise the fader. The check means something
            // because each pop-up opened before was answered, which ended the modal state.
            EXPECT_EQ(offered, popups.InModalState()) << n;
            if (offered)
            {
                EXPECT_EQ(PopupWindowFader::kFadingIn, popups.Popup(n)->GetFadeState()) << n;
                // The answer is handed in directly, as a pop-up would report it. The modal state
                // ends at once while the pop-up is still fading out, so the next one can open
                // without waiting.
                popups.PopupWindowButtonClicked(dynamic_cast<PopupWindow*>(popups.Popup(n)),
                                                PopupWindowClient::kOK);
                EXPECT_FALSE(popups.InModalState()) << n;
                EXPECT_EQ(PopupWindowFader::kFadingOut, popups.Popup(n)->GetFadeState()) << n;
            }
        }
    }

    // A real answer: the delete pop-up's Cancel closes it and lifts the fader.
    ConsolePopups popups(&fConsole, ConsoleFamily::kEffects);
    // 3 is the pop-up that loads a hardware preset, offered by the effects family but not by USB.
    popups.OpenModalPopup(3, &controller);
    auto* load = dynamic_cast<LoadHardwarePresetPopup*>(popups.Popup(3));
    // Ends the test here if the pop-up is missing or of another type, because the lines below
    // dereference the pointer.
    ASSERT_NE(load, nullptr);
    EXPECT_EQ("310,209", Str(load->GetOrigin()));
    EXPECT_EQ("1000x600", Dim(popups.Fader().GetDimensions()));
    fConsole.SetDimensions(500, 300);
    // Both parts have to follow a resize while a pop-up is up. The pop-up is centred anew, with
    // 119 left over giving 59 + 1 = 60 and 116 giving 58 + 1 = 59, and the fader covers the new
    // size.
    popups.ConsoleResized();
    EXPECT_EQ("60,59", Str(load->GetOrigin()));
    EXPECT_EQ("500x300", Dim(popups.Fader().GetDimensions()));
    load->OSButtonClicked(&load->OKButton(), 0);
    // There is no "answer" entry: the pop-up reports to the ConsolePopups and not to the
    // controller, which sees only the preset call.
    EXPECT_EQ((Log{"load 0"}), log);
    EXPECT_FALSE(popups.InModalState());
    EXPECT_EQ(PopupWindowFader::kFadingOut, load->GetFadeState());
}

} // namespace
