// The configuration list pop-ups: what opening fills in, which click or key saves, deletes or loads
// (and only once per opening), what the arrows choose, and what reaches the pop-up's client.
#include "../ControllerClientStub.h"
#include "ControlsTestKit.h"

#include "controls/ConfigPopups.h"

#include "model/DeviceControllerClient.h"

using namespace ControlsTest;

namespace
{

// Reduces an identifier to its first byte, where Config puts its tag, so Config("Mixdown", 2)
// reads as "2" in the log. A clear identifier becomes "clear", which keeps a call made with
// nothing chosen apart from a real tag.
std::string Tag(Zorbine::UUIDObj const& uuid)
{
    return uuid.IsClear() ? "clear" : std::to_string(uuid.GetBytes()[0]);
}

// A device that logs the writing of its flash.
class FlashDevice : public TestDevice
{
public:
    // The empty row list leaves the device without Values, so its lookups by name return null. The
    // log is kept here as well because the base class hands it on without offering it to
    // subclasses.
    FlashDevice(Log& log, Names& names) : TestDevice({}, log, names), fFlashLog(log) {}
    void InitializeHardwareFlash() override { fFlashLog.push_back("flash"); }
    Log& fFlashLog;
};

// Serves the lists and logs every configuration call; answers from the pop-up land in the same log.
class ConfigController : public StubControllerClient, public PopupWindowClient
{
public:
    ConfigController(Log& log, Names& names) : fLog(log), fDevice(log, names) {}
    Device* GetDevice() override { return &fDevice; }
    // Both user queries give the same list, so these tests do not tell which of the two a pop-up
    // asks. Each call copies the current vector, so a test can change fUser or fFactory between
    // openings.
    void GetConfigNames(std::vector<ConfigID>& list) override { list = fUser; }
    void GetConfigNamesFilteredByDevice(std::vector<ConfigID>& list) override { list = fUser; }
    void GetStaticConfigNamesFilteredByDevice(std::vector<ConfigID>& list) override { list = fFactory; }
    void CreateNewConfig(UString const& name) override { fLog.push_back("create " + name.utf8_str()); }
    void DeleteConfigByUUID(Zorbine::UUIDObj const& uuid) override { fLog.push_back("delete " + Tag(uuid)); }
    void SaveToConfigByUUID(Zorbine::UUIDObj const& uuid) override { fLog.push_back("save " + Tag(uuid)); }
    void LoadConfigByUUID(Zorbine::UUIDObj const& uuid) override { fLog.push_back("load " + Tag(uuid)); }
    void PopupWindowButtonClicked(PopupWindow*, ePopupWindowButton button) override
    {
        // The button is logged as its enum number: in the expectations below OK gives 0 and Cancel
        // gives 1.
        fLog.push_back("answer " + std::to_string(int(button)));
    }

    Log& fLog;
    FlashDevice fDevice;
    std::vector<ConfigID> fUser{Config("Tracking", 1), Config("Mixdown", 2)};
    std::vector<ConfigID> fFactory;
};

class ConfigPopupFixture : public ControlsFixture
{
protected:
    // Parent view of the pop-ups. As a fixture member it outlives the pop-ups, which are local to
    // the test bodies.
    Zorbine::View fConsole;
};

} // namespace

TEST_F(ConfigPopupFixture, ListPopupsAnswerOncePerOpening)
{
    // Steps: o OK click, c Cancel click, r Return, e Escape, d down, u up, 1 choose Tracking from the
    // menu, O a new opening.
    struct Case
    {
        char const* name;
        char popup; // s save to, d delete, l load defaults
        char const* steps;
        Log expect;
    };
    // In "1ceo" the Cancel click answers 1, Escape answers 1 again because keys are not held to
    // one answer, and the late OK click is swallowed. In "1oOo" the second opening drops the
    // choice, so the last OK adds only "answer 0".
    const std::vector<Case> cases = {
        {.name = "OK saves the chosen configuration once",
         .popup = 's',
         .steps = "1oo",
         .expect = {"save 1", "answer 0"}},
        {.name = "OK with nothing chosen answers and saves nothing",
         .popup = 's',
         .steps = "o",
         .expect = {"answer 0"}},
        {.name = "Return with nothing chosen does nothing", .popup = 'd', .steps = "r", .expect = {}},
        {.name = "up leaves nothing chosen; down takes the first",
         .popup = 'd',
         .steps = "urdr",
         .expect = {"delete 1", "answer 0"}},
        {.name = "keys are not limited to one answer",
         .popup = 'd',
         .steps = "ddrr",
         .expect = {"delete 2", "answer 0", "delete 2", "answer 0"}},
        {.name = "Cancel and Escape cancel",
         .popup = 's',
         .steps = "1ceo",
         .expect = {"answer 1", "answer 1"}},
        {.name = "an opening forgets the choice and the answer",
         .popup = 's',
         .steps = "1oOo",
         .expect = {"save 1", "answer 0", "answer 0"}},
        {.name = "load defaults ignores Escape", .popup = 'l', .steps = "e", .expect = {}},
        {.name = "load defaults preselects the first configuration and writes the flash",
         .popup = 'l',
         .steps = "r",
         .expect = {"load 1", "flash", "answer 0"}},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Log log;
        ConfigController controller(log, fNames);
        // Declared after the controller so that it is destroyed first, while the controller it
        // points to still exists.
        std::unique_ptr<ConfigListPopup> popup;
        if (c.popup == 's')
            popup = std::make_unique<SaveToPopup>(&fConsole, &controller);
        else if (c.popup == 'd')
            popup = std::make_unique<DeletePopup>(&fConsole, &controller);
        else
            popup = std::make_unique<LoadDefaultsPopup>(&fConsole, &controller);
        popup->Open(&controller);
        // A letter without a case below is skipped silently, so a new step needs both a case here
        // and an entry in the list of steps above.
        for (char const* s = c.steps; *s != 0; ++s)
        {
            const UString none;
            switch (*s)
            {
            case 'o':
                popup->OSButtonClicked(&popup->OKButton(), 0);
                break;
            case 'c':
                popup->OSButtonClicked(&popup->CancelButton(), 0);
                break;
            case 'r':
                // The key travels in the last argument, as in the other key steps; the text stays
                // empty.
                popup->DoTextInput(none, 0, 13);
                break;
            case 'e':
                popup->DoTextInput(none, 0, 27);
                break;
            case 'd':
                popup->DoTextInput(none, 0, 31);
                break;
            case 'u':
                popup->DoTextInput(none, 0, 30);
                break;
            case '1':
                // Menu items count from 1 while their values are list indexes from 0, so item 1
                // with value 0 is the first configuration.
                popup->Menu().ItemSelected(&popup->Menu(), 1, 0);
                break;
            case 'O':
                popup->Open(&controller);
                break;
            }
        }
        // The whole log is compared, so an extra call, a missing one or an answer sent before its
        // save or delete fails the case.
        EXPECT_EQ(c.expect, log);
    }
}

TEST_F(ConfigPopupFixture, LoadDefaultsListsFactoryThenUserConfigurations)
{
    Log log;
    ConfigController controller(log, fNames);
    LoadDefaultsPopup popup(&fConsole, &controller);
    // Without factory configurations the separator leads: the first user configuration is chosen,
    // never the separator's clear identifier.
    popup.Open(&controller);
    EXPECT_EQ("1", Tag(popup.Chosen()));
    // The list is separator, Tracking, Mixdown, which puts Tracking at index 1.
    EXPECT_EQ(1, popup.Menu().Current());

    // The list now runs Factory 0, separator 1, Tracking 2, Mixdown 3. The pop-up shows it only
    // after the next opening.
    controller.fFactory = {Config("Factory", 9)};
    popup.Open(&controller);
    EXPECT_EQ("9", Tag(popup.Chosen()));
    EXPECT_EQ(0, popup.Menu().Current());
    EXPECT_EQ("1", Tag(popup.Menu().Next())) << "down steps over the separator";

    // Nothing to choose: OK loads nothing and writes no flash.
    controller.fFactory.clear();
    controller.fUser.clear();
    popup.Open(&controller);
    EXPECT_TRUE(popup.Chosen().IsClear());
    popup.OSButtonClicked(&popup.OKButton(), 0);
    // This is the entire log of the test: the three openings and the step down reported nothing.
    EXPECT_EQ((Log{"answer 0"}), log);
}

TEST_F(ConfigPopupFixture, FrameOfTheListPopups)
{
    Log log;
    ConfigController controller(log, fNames);
    // The origin expected below is a position within this console size, so the two must change
    // together.
    fConsole.SetDimensions(1000, 600);
    DeletePopup popup(&fConsole, &controller);
    popup.Open(&controller);
    EXPECT_EQ("310,209", Str(popup.GetOrigin()));
    EXPECT_EQ("285,127", Str(popup.OKButton().GetOrigin()));
    EXPECT_EQ("222,127", Str(popup.CancelButton().GetOrigin()));
    EXPECT_EQ("35,88", Str(popup.Menu().GetOrigin()));
    EXPECT_TRUE(popup.SupportsFeature(Zorbine::View::kViewFeatureKeyFocus));
    RecordingCanvas canvas;
    popup.Draw(canvas);
    // The canvas logs calls in order, so this also fixes that the picture comes first and that
    // each font is set before its text.
    EXPECT_EQ((Log{"image PopupDelete 0,0", "font 1 18 1/1/1/0.85",
                   "text [DeleteConfiguration] 33,29,324,18 align1", "font 1 12 1/1/1/1",
                   "text [DeleteThisConfiguration] 33,66,324,13 align1"}),
              canvas.fOps);
    popup.Close();
    // Closing starts a fade, so the state right after the call is fading out.
    EXPECT_EQ(PopupWindowFader::kFadingOut, popup.GetFadeState());
}

TEST_F(ConfigPopupFixture, CreateNewNeedsAName)
{
    Log log;
    ConfigController controller(log, fNames);
    CreateNewPopup popup(&fConsole, &controller);
    popup.Open(&controller);
    const UString none;
    // Replaces the field's whole content directly, without passing through the key filter.
    auto type = [&](char const* name) { popup.Field().SetText(UString(name, UString::kUTF8Encoding)); };

    // OK and Return with an empty name leave the pop-up open and unanswered.
    popup.OSButtonClicked(&popup.OKButton(), 0);
    popup.FilterTextEditDoTextInput(&popup.Field(), none, 0, 13);
    EXPECT_TRUE(log.empty());
    // Escape still cancels from the pop-up's own view; names pass exactly as typed.
    popup.DoTextInput(none, 0, 27);
    type(" Mix  2 ");
    EXPECT_TRUE(popup.FilterTextEditDoTextInput(&popup.Field(), none, 0, 13));
    // "create" is followed by two spaces, one from the log's prefix and one from the name itself.
    // Return still works after Escape has answered, as keys may answer repeatedly.
    EXPECT_EQ((Log{"answer 1", "create  Mix  2 ", "answer 0"}), log);

    // An opening empties the field; OK answers once.
    popup.Open(&controller);
    EXPECT_EQ("", popup.Field().GetText().utf8_str());
    type("Live");
    // Emptied after the opening, so the comparison below covers the three clicks alone.
    log.clear();
    popup.OSButtonClicked(&popup.OKButton(), 0);
    popup.OSButtonClicked(&popup.OKButton(), 0);
    // OK and Cancel share the single answer of an opening, so this click adds nothing after OK.
    popup.OSButtonClicked(&popup.CancelButton(), 0);
    EXPECT_EQ((Log{"create Live", "answer 0"}), log);

    RecordingCanvas canvas;
    popup.Draw(canvas);
    // Only the first drawing call is checked: the background must lie beneath everything else.
    EXPECT_EQ("image PopupCreateNew 0,0", canvas.fOps.front());
    EXPECT_EQ("38,91", Str(popup.Field().GetOrigin()));
}
