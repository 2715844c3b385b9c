// The numeric field's gestures (click, double click, drag, wheel) offered to its client, the
// ownership of its strategies, and the editable field: short clicks that start typing (on a clock
// the test sets), typed text filtered, parsed, clamped and sent once.
#include "controls/NameRig.h"

#include "analysis/NumericFieldStrategies.h"
#include "analysis/NumericTextEditField.h"

using namespace ControlsTest;

namespace
{

// Accepts (or refuses) every offer and logs it as "<value> m<modifiers>".
struct RecordingClient : NumericFieldClient
{
    // Logs the offer before answering, so refused values show up as well. The return value decides
    // whether the field takes the value over.
    bool NumericFieldChanged(NumericField*, float value, unsigned long modifiers) override
    {
        fOffers.push_back(Num(value) + " m" + std::to_string(modifiers));
        return fAccept;
    }
    bool fAccept = true;
    Log fOffers;
};

// Strategies that log their destruction.
struct Deletions
{
    // Names are appended in the order of destruction. The strategies below keep a reference to
    // this object, so it has to be declared before them and outlive them.
    Log fLog;
};
// The override on the destructor compiles only if the base destructor is virtual, which is also
// what lets a field deleting through a base pointer reach this log entry.
struct LoggedIncrementor : IncrementorSignal
{
    LoggedIncrementor(Deletions& d, std::string name) : fD(d), fName(std::move(name)) {}
    ~LoggedIncrementor() override { fD.fLog.push_back("deleted " + fName); }
    Deletions& fD;
    std::string fName;
};
struct LoggedDisplay : StringDisplaySignal
{
    LoggedDisplay(Deletions& d, std::string name) : fD(d), fName(std::move(name)) {}
    ~LoggedDisplay() override { fD.fLog.push_back("deleted " + fName); }
    Deletions& fD;
    std::string fName;
};
struct LoggedWarper : GeneralMouseTrackWarper
{
    LoggedWarper(Deletions& d, std::string name) : GeneralMouseTrackWarper(1), fD(d), fName(std::move(name))
    {
    }
    ~LoggedWarper() override { fD.fLog.push_back("deleted " + fName); }
    Deletions& fD;
    std::string fName;
};

// For raw pointers the name of the call decides ownership: Transfer hands the object over, while
// Set only lends it.
TEST(NumericFieldStrategiesOwnership, OwnedAreDeletedLentAreNot)
{
    Deletions d;
    auto* ownedDisplay = new LoggedDisplay(d, "display 1");
    // The lent objects live on the stack outside the field's scope. If the field deleted them, an
    // extra entry would appear in the log.
    LoggedDisplay lentDisplay(d, "lent display");
    LoggedWarper lentWarper(d, "lent warper");
    {
        NumericField field;
        field.TransferStringDisplay(ownedDisplay);
        // Deleting the old pointer before storing the new one would leave the field with a
        // dangling pointer here, as both are the same object.
        field.TransferStringDisplay(ownedDisplay); // the same one: kept
        EXPECT_TRUE(d.fLog.empty());
        field.SetStringDisplay(&lentDisplay); // the owned one goes at once
        EXPECT_EQ(d.fLog, (Log{"deleted display 1"}));
        EXPECT_EQ(field.GetStringDisplay(), &lentDisplay);
        // The argument also reassigns ownedDisplay, whose former object was deleted a few lines
        // above, so the comparison below is against the new one.
        field.TransferStringDisplay(ownedDisplay = new LoggedDisplay(d, "display 2")); // drops the lent one
        EXPECT_EQ(field.GetStringDisplay(), ownedDisplay);

        field.TransferMouseTrackWarper(new LoggedWarper(d, "warper 1"));
        field.SetMouseTrackWarper(&lentWarper);
        field.TransferIncrementor(new LoggedIncrementor(d, "incrementor 1"));
        field.TransferIncrementor(new LoggedIncrementor(d, "incrementor 2"));
        // The log is compared in order, and each entry appears when the replacement arrives.
        // Incrementor 2 and display 2 are missing because the field still holds them.
        EXPECT_EQ(d.fLog, (Log{"deleted display 1", "deleted warper 1", "deleted incrementor 1"}));
        // Emptied just before the field goes out of scope, so that what follows comes from the
        // field's destructor alone.
        d.fLog.clear();
    }
    // Destruction deletes exactly the owned ones: the display and the second incrementor.
    EXPECT_EQ(d.fLog, (Log{"deleted display 2", "deleted incrementor 2"}));
    d.fLog.clear();
}

// The video programs hand every strategy over as a unique pointer.
struct LoggedFilter : GeneralStringFilter
{
    LoggedFilter(Deletions& d, std::string name) : GeneralStringFilter(U("0")), fD(d), fName(std::move(name))
    {
    }
    ~LoggedFilter() override { fD.fLog.push_back("deleted " + fName); }
    Deletions& fD;
    std::string fName;
};
struct LoggedToFloat : GeneralStringToFloat
{
    LoggedToFloat(Deletions& d, std::string name) : fD(d), fName(std::move(name)) {}
    ~LoggedToFloat() override { fD.fLog.push_back("deleted " + fName); }
    Deletions& fD;
    std::string fName;
};

// Here the argument type decides: a unique pointer passes ownership to the same setter that takes
// a raw pointer as a loan.
TEST(NumericFieldStrategiesOwnership, TheSettersTakeOverWhatTheyAreHanded)
{
    Deletions d;
    LoggedDisplay lentDisplay(d, "lent display");
    LoggedWarper lentWarper(d, "lent warper");
    {
        NumericField field;
        // A lent strategy is dropped (not deleted) by a handed-over one, which wins.
        field.SetStringDisplay(&lentDisplay);
        auto display = std::make_unique<LoggedDisplay>(d, "display 1");
        // The raw address is noted first because the move leaves the unique pointer empty.
        StringDisplay* const displayRaw = display.get();
        field.SetStringDisplay(std::move(display));
        EXPECT_EQ(field.GetStringDisplay(), displayRaw);
        field.SetMouseTrackWarper(&lentWarper);
        auto warper = std::make_unique<LoggedWarper>(d, "warper 1");
        MouseTrackWarper* const warperRaw = warper.get();
        field.SetMouseTrackWarper(std::move(warper));
        EXPECT_EQ(field.GetMouseTrackWarper(), warperRaw);
        // Both strategies replaced so far were lent, so nothing may have been deleted yet.
        EXPECT_TRUE(d.fLog.empty());

        // The previously owned one of each kind is deleted when the next arrives.
        field.SetIncrementor(std::make_unique<LoggedIncrementor>(d, "incrementor 1"));
        field.SetIncrementor(std::make_unique<LoggedIncrementor>(d, "incrementor 2"));
        field.SetStringToFloat(std::make_unique<LoggedToFloat>(d, "to float 1"));
        field.SetStringToFloat(std::make_unique<LoggedToFloat>(d, "to float 2"));
        field.SetStringFilter(std::make_unique<LoggedFilter>(d, "filter 1"));
        // Passing null is a valid way to remove a strategy: the owned filter is deleted and the
        // getter returns null afterwards.
        field.SetStringFilter(nullptr);
        field.SetStringDisplay(std::make_unique<LoggedDisplay>(d, "display 2"));
        EXPECT_EQ(d.fLog, (Log{"deleted incrementor 1", "deleted to float 1", "deleted filter 1",
                               "deleted display 1"}));
        EXPECT_EQ(field.GetStringFilter(), nullptr);
        ASSERT_NE(field.GetIncrementor(), nullptr);
        // The second incrementor is not only present but still works after replacing the first.
        EXPECT_EQ(field.GetIncrementor()->Increment(0.5f), 1.0f);
        // The list checked after the scope is ordered, so it also fixes the sequence in which the
        // field drops its strategies. No filter appears there, since null had already removed it.
        d.fLog.clear();
    }
    // Destruction deletes what the field owns, never what was lent.
    EXPECT_EQ(d.fLog,
              (Log{"deleted to float 2", "deleted display 2", "deleted warper 1", "deleted incrementor 2"}));
    d.fLog.clear();
}

// One field shared by the rows of the gesture table, with bounds of -1 to 1 and strategies that it
// owns.
class NumericFieldGestures : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fField.SetClient(&fClient);
        fField.SetDimensions(50, 12);
        fField.SetBounds(-1, 1);
        fField.SetDefault(5); // outside the bounds on purpose
        fField.TransferIncrementor(new IncrementorSignal);
        // The factor is the value change per pixel dragged: 5 pixels make 0.5.
        fField.TransferMouseTrackWarper(new GeneralMouseTrackWarper(0.1f));
    }
    // Declared before the field, which is constructed with a reference to this log. The client
    // likewise comes first and so outlives the field pointing to it.
    Log fLog;
    RecordingClient fClient;
    CursorWatch<NumericField> fField{fLog};
};

TEST_F(NumericFieldGestures, EachGestureOffersItsValue)
{
    struct Case
    {
        char const* name;
        float start;
        bool accept;
        std::function<void(NumericField&)> gesture;
        Log offers;
        float value;
        bool tracking;
    };
    // The columns are the starting value, the client's answer, the gesture, the offers it should
    // produce, and then the value and tracking state left behind.
    const Case cases[] = {
        {"double click gives the default unclamped",
         0,
         true,
         [](NumericField& f) {
             // The modifiers are passed through to the client unchanged: 0x0200 appears in the log
             // as m512.
             f.DoClick({5, 5}, 0x0200, true);
         },
         {"5 m512"},
         5,
         false},
        {"refused double click",
         0,
         false,
         [](NumericField& f) {
             // The client still sees the offer of 5, but its refusal leaves the value at 0.
             f.DoClick({5, 5}, 0, true);
         },
         {"5 m0"},
         0,
         false},
        {"click on the edge starts a drag",
         0,
         true,
         [](NumericField& f) {
             // The field measures 50 by 12 and its far edge belongs to it, so (50, 12) is a hit
             // while x = 51 in the next row is a miss.
             f.DoClick({50, 12}, 0, false);
         },
         {},
         0,
         true},
        {"click outside",
         0,
         true,
         [](NumericField& f) {
             f.DoClick({51, 5}, 0, false);
         },
         {},
         0,
         false},
        {"drag clamped before the client sees it",
         0.9f,
         true,
         [](NumericField& f)
         {
             // Tracking needs a preceding click. The drag then adds 5 * 0.1 to 0.9, and the
             // resulting 1.4 is cut to 1 before it is offered, so the client does not see an
             // out-of-range value.
             f.DoClick({5, 5}, 0, false);
             f.DoTrack({5, 0}, 0x0800);
         },
         {"1 m2048"},
         1,
         true},
        {"drag without a click",
         0,
         true,
         [](NumericField& f) {
             // With no click before it the movement is ignored, and no drag begins on its own.
             f.DoTrack({5, 0}, 0);
         },
         {},
         0,
         false},
        {"wheel deltas that cancel",
         0,
         true,
         [](NumericField& f) {
             // The two wheel deltas are added, and a sum of 0 makes no offer at all.
             f.DoMouseWheel({5, 5}, 0, 3, -3);
         },
         {},
         0,
         false},
        {"a big wheel event is one step",
         0,
         true,
         [](NumericField& f) {
             // Only the direction of the wheel counts. A delta of 5 produces a single offer, not
             // five in a row.
             f.DoMouseWheel({5, 5}, 0, 0, 5);
         },
         {"1 m0"},
         1,
         false},
        {"wheel down from outside the bounds",
         3,
         true,
         [](NumericField& f) {
             // One step down from 3 is limited to the upper bound, so a value that began outside
             // the range comes back to 1.
             f.DoMouseWheel({5, 5}, 0, 0, -1);
         },
         {"1 m0"},
         1,
         false},
        {"mouse-up ends the drag",
         0,
         true,
         [](NumericField& f)
         {
             f.DoClick({5, 5}, 0, false);
             f.DoMouseUp(0);
         },
         {},
         0,
         false},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The field is shared and some rows leave a drag running, so it is ended before the next
        // row starts.
        fField.DoMouseUp(0);
        fField.SetValue(c.start);
        fClient.fAccept = c.accept;
        // Cleared after the setup calls, so that the log holds nothing but the offers of the
        // gesture itself.
        fClient.fOffers.clear();
        c.gesture(fField);
        EXPECT_EQ(fClient.fOffers, c.offers);
        EXPECT_FLOAT_EQ(fField.GetValue(), c.value);
        EXPECT_EQ(fField.IsTracking(), c.tracking);
        EXPECT_EQ(fField.fHidden, c.tracking); // the cursor hides exactly while dragging
    }
}

TEST_F(NumericFieldGestures, WithoutClientOrSizeNothingChanges)
{
    fField.SetDimensions(0, 12);
    // The far edge counts as inside, so x = 0 would hit a field of width 0. A field without area
    // has to refuse the click all the same.
    fField.DoClick({0, 5}, 0, false);
    EXPECT_FALSE(fField.IsTracking());
    EXPECT_FALSE(fField.fHidden);

    // The size is restored so that the missing client is the one reason left for nothing to
    // change.
    fField.SetDimensions(50, 12);
    fField.SetClient(nullptr);
    fField.DoMouseWheel({5, 5}, 0, 0, 1);
    fField.DoClick({5, 5}, 0, true);
    EXPECT_EQ(fField.GetValue(), 0);
    EXPECT_FALSE(fField.ValueChanged(0.5f, 0));
    // The plain field takes no keyboard input. Typing belongs to the editable field tested below.
    EXPECT_FALSE(fField.SupportsFeature(Zorbine::View::kViewFeatureKeyFocus));
    EXPECT_FALSE(fField.DoTextInput(U("1"), 0, '1'));
}

// ---- The editable field

double gNow = 100;
// A plain function, as its address is handed to SetClock. The time it returns moves only when
// Gesture advances it, and it carries over between tests, so just the differences matter.
double Now()
{
    return gNow;
}

class NumericTextEdit : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The clock belongs to the class and not to one field, so it is installed before the field
        // exists and taken away in TearDown after the field is gone.
        NumericTextEditField::SetClock(&Now);
        fField = std::make_unique<NumericTextEditField>();
        fField->PlaceInView(fRig.Root(), 10, 10);
        fField->ShowHide(true);
        fField->SetClient(&fClient);
        // The tuner's reference-frequency field.
        fField->SetBounds(400, 480);
        fField->SetDefault(440);
        // Two decimals, which is why the value 440 is shown as "440.00" in the checks.
        fField->TransferStringDisplay(new GeneralStringDisplay(U("%0.2f"), UString(), 1));
        // These characters allow signs, decimals and exponents, so "41e1" can be typed while an x
        // is refused.
        fField->TransferStringFilter(new GeneralStringFilter(U("0123456789+-.eE")));
        fField->TransferStringToFloat(new GeneralStringToFloat);
        fField->TransferMouseTrackWarper(new GeneralMouseTrackWarper(0.1f));
        fField->TransferIncrementor(new IncrementorSignal);
        // Set last, when the display strategy is in place to turn the value into text.
        fField->SetValue(440);
    }
    void TearDown() override
    {
        // The field goes first, while the view it was placed in and the clock are both still
        // there.
        fField.reset();
        NumericTextEditField::SetClock(nullptr);
    }
    // A press, drags of the given deltas, a release `seconds` later.
    void Gesture(double seconds, std::vector<Zorbine::Point> const& drags = {})
    {
        // The overlay lies over the text and receives the mouse, so the gesture is sent there and
        // not to the field.
        MouseControlView* overlay = fField->GetOverlay();
        overlay->DoClick({10, 5}, 0, false);
        for (Zorbine::Point const& d : drags)
            overlay->DoTrack(d, 0);
        // Time passes between press and release. The release is the moment at which click or drag
        // is decided.
        gNow += seconds;
        overlay->DoMouseUp(0);
    }
    std::string Text() { return fField->GetTextEdit()->GetText().utf8_str(); }

    NameRig fRig;
    RecordingClient fClient;
    std::unique_ptr<NumericTextEditField> fField;
};

TEST_F(NumericTextEdit, OnlyAShortStillClickStartsTyping)
{
    EXPECT_EQ(Text(), "440.00");
    EXPECT_EQ(fField->GetDimensions().width, 50);
    EXPECT_EQ(Str(fField->GetOverlay()->GetOrigin()), "0,1");
    struct Case
    {
        char const* name;
        double seconds;
        std::vector<Zorbine::Point> drags;
        bool types;
    };
    // Both duration and movement are limited. 0.2 s still counts as short and 0.25 s does not.
    // Movement adds up without regard to sign: 0.5 + 0.5 makes a full pixel and a drag, while
    // three quarter pixels make 0.75 and stay a click, although two of them cancel.
    const Case cases[] = {
        {"0.2 s without movement", 0.2, {}, true},
        {"0.25 s", 0.25, {}, false},
        {"half a pixel each way", 0.1, {{0.5f, 0}, {0, -0.5f}}, false},
        {"less than a pixel", 0.1, {{0.25f, 0}, {-0.25f, 0}, {0, 0.25f}}, true},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Gesture(c.seconds, c.drags);
        EXPECT_EQ(fField->IsEditing(), c.types);
        EXPECT_EQ(fField->GetOverlay()->IsVisible(), !c.types);
        EXPECT_FALSE(fField->IsTracking());
        // Ends typing so that the overlay is back for the next row. Without it the next press
        // would find the field still in edit mode.
        fField->GetTextEdit()->Deactivate();
        EXPECT_FALSE(fField->IsEditing());
        EXPECT_TRUE(fField->GetOverlay()->IsVisible());
    }
    // Wheel events over the field change nothing.
    fClient.fOffers.clear();
    fField->GetOverlay()->DoMouseWheel({5, 5}, 0, 0, 3);
    fField->DoMouseWheel(fField->GetOverlay(), {5, 5}, 0, 0, 3);
    EXPECT_TRUE(fClient.fOffers.empty());
    // A drag on the overlay changes the value as in a plain field (the short drags above did too).
    fField->SetValue(440);
    fClient.fOffers.clear();
    // 20 pixels at 0.1 per pixel add 2 to 440. Held for 0.5 s and moved this far, the press cannot
    // be taken for a click.
    Gesture(0.5, {{20, 0}});
    EXPECT_EQ(fClient.fOffers, (Log{"442 m0"}));
    EXPECT_EQ(Text(), "442.00");
}

TEST_F(NumericTextEdit, ActivatingTheEditStartsTypingWithAllTheTextSelected)
{
    ASSERT_EQ(fField->GetOSTextEdit(), fField->GetTextEdit());
    ASSERT_NE(fField->GetOSTextEdit(), nullptr);
    EXPECT_FALSE(fField->IsEditing());
    fField->ActivateTextEdit();
    EXPECT_TRUE(fField->IsEditing());
    EXPECT_FALSE(fField->GetOverlay()->IsVisible()) << "the mouse overlay steps aside";
    // Everything was selected: what is typed replaces the whole value.
    fClient.fOffers.clear();
    // Without the selection the digits would join the old "440.00" instead of replacing it.
    NameRig::Type("412");
    // Return commits: the text is parsed, offered once and shown again in the display format, and
    // the overlay returns.
    NameRig::Key("", 13);
    EXPECT_EQ(fClient.fOffers, (Log{"412 m0"}));
    EXPECT_EQ(Text(), "412.00");
    EXPECT_FALSE(fField->IsEditing());
    EXPECT_TRUE(fField->GetOverlay()->IsVisible());
}

TEST_F(NumericTextEdit, TypedTextIsFilteredParsedClampedAndSentOnce)
{
    struct Case
    {
        char const* name;
        char const* typed;
        bool leaveAfterReturn; // else leave without Return
        Log offers;
        char const* shown;
    };
    // 500 is cut to the upper bound of 480, the x in "45x1" is dropped to leave 451, and "41e1" is
    // read as 41 times ten, which is 410. That last row has no Return, so leaving the field is
    // what sends it.
    const Case cases[] = {
        {"above the bounds", "500", true, {"480 m0"}, "480.00"},
        {"letters are refused", "45x1", true, {"451 m0"}, "451.00"},
        {"empty text gives the default", "", true, {"440 m0"}, "440.00"},
        {"leaving sends once", "41e1", false, {"410 m0"}, "410.00"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // 444 differs from the result of each row, so a value that was not taken over could not
        // pass unnoticed.
        fField->SetValue(444);
        fClient.fOffers.clear();
        Gesture(0.1);
        ASSERT_TRUE(fField->IsEditing());
        // Typing an empty string would leave the selected text in place, so the selection is
        // deleted with a key press instead.
        if (c.typed[0] == '\0')
            NameRig::Key("", 8); // backspace over the selected text
        NameRig::Type(c.typed);
        if (c.leaveAfterReturn)
            NameRig::Key("", 13);
        // The click elsewhere and the deactivation both leave the field. After a Return they must
        // not send the value a second time, which the single entry in the offers confirms.
        NameRig::Click(*fRig.Root(), 250, 100);
        fField->GetTextEdit()->Deactivate();
        EXPECT_EQ(fClient.fOffers, c.offers);
        EXPECT_EQ(Text(), c.shown);
        // Once the value has been accepted the typed state is cleared, which is what keeps later
        // ways of leaving from sending it again.
        EXPECT_FALSE(fField->HasTyped());
    }

    // A refused value leaves the typed text, and without a client nothing is sent.
    fClient.fAccept = false;
    Gesture(0.1);
    NameRig::Type("470");
    NameRig::Key("", 13);
    // Not "470.00": the refused text is left as typed and is not formatted, and the value is still
    // the 410 of the last row.
    EXPECT_EQ(Text(), "470");
    EXPECT_EQ(fField->GetValue(), 410);
    fField->SetClient(nullptr);
    Gesture(0.1);
    NameRig::Type("5");
    fField->GetTextEdit()->Deactivate();
    // With no client to accept the text it remains marked as typed, and the value keeps its 410.
    EXPECT_TRUE(fField->HasTyped());
    EXPECT_EQ(fField->GetValue(), 410);
}

} // namespace
