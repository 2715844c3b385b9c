// Message boxes answered from the offscreen back end's script.
#include "UI/MessageBox.h"

#include <Carbon/CarbonBackend.h>
#include <Carbon/DialogScript.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TextHelpers.h"

using Zorbine::MessageBox;

namespace
{

using testsupport::U;

// Starts and ends each test with an empty script, so that answers left over or alerts recorded by
// one test can't reach the next.
class MessageBoxes : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendOffscreen));
        CarbonResetDialogScript();
    }
    void TearDown() override { CarbonResetDialogScript(); }
};

// Each case shows one box, answers it by a button or a key, and checks the returned number and
// what was shown.
TEST_F(MessageBoxes, FlagsChooseButtonsIconAndDefault)
{
    struct Case
    {
        const char* name;
        unsigned long flags;
        CarbonAlertAnswer::Kind kind;
        DialogItemIndex press;
        int result;
        std::vector<std::string> buttons; // with no string table the titles are the keys
        AlertType type;
        SInt16 defaultButton;
    };
    // The result is the button's position from 1. In these cases the low digit picks the set: 0
    // gives OK, 1 OK/Cancel, 4 Yes/No, and 7 falls back to OK alone. 0x100 makes the second button
    // the default, so Return on 0x101 gives 2, and 0x30 gives the caution icon.
    const Case cases[] = {
        {"caution, one button", 0x30, CarbonAlertAnswer::kPressItem, 1, 1, {"OK"}, kAlertCautionAlert, 1},
        {"OK/Cancel, Cancel default, Return",
         0x101,
         CarbonAlertAnswer::kReturn,
         0,
         2,
         {"MBOK", "MBCancel"},
         kAlertNoteAlert,
         2},
        {"OK/Cancel, OK pressed",
         0x01,
         CarbonAlertAnswer::kPressItem,
         1,
         1,
         {"MBOK", "MBCancel"},
         kAlertNoteAlert,
         1},
        {"Yes/No, No pressed",
         0x04,
         CarbonAlertAnswer::kPressItem,
         2,
         2,
         {"MBYes", "MBNo"},
         kAlertNoteAlert,
         1},
        {"Yes/No, Escape", 0x04, CarbonAlertAnswer::kEscape, 0, 2, {"MBYes", "MBNo"}, kAlertNoteAlert, 1},
        {"unknown button set shown as the default button",
         0x07,
         CarbonAlertAnswer::kReturn,
         0,
         1,
         {"OK"},
         kAlertNoteAlert,
         1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CarbonResetDialogScript();
        CarbonAlertAnswer answer;
        answer.kind = c.kind;
        answer.item = c.press;
        CarbonScriptAlert(answer);
        long status = -1;
        EXPECT_EQ(MessageBox(U("the text"), U("the title"), c.flags, &status), c.result);
        EXPECT_EQ(status, Zorbine::kMBAnswered);
        ASSERT_EQ(CarbonShownAlerts().size(), 1u);
        const CarbonShownAlert& shown = CarbonShownAlerts()[0];
        // The parameters cross over: the title is shown as the alert's message and the text,
        // passed first, as its explanation.
        EXPECT_EQ(shown.message, "the title");
        EXPECT_EQ(shown.explanation, "the text");
        EXPECT_EQ(shown.buttons, c.buttons);
        EXPECT_EQ(shown.type, c.type);
        EXPECT_EQ(shown.defaultButton, c.defaultButton);
        // Button 2 is the cancel button in every case, even with one button, which is why Escape
        // on Yes/No gives 2.
        EXPECT_EQ(shown.cancelButton, 2);
        EXPECT_FALSE(shown.movable);
        EXPECT_FALSE(shown.helpButton);
    }
}

// The second call is made from inside the first, while its alert is up. It returns 2 at once, the
// number Cancel would give, and only the status tells the two apart.
TEST_F(MessageBoxes, ASecondBoxWhileOneIsShowingIsNotShown)
{
    // Starts at 0, which is neither button, so a callback that never ran would be noticed.
    int inner = 0;
    long innerStatus = -1;
    CarbonAlertAnswer answer;
    answer.kind = CarbonAlertAnswer::kPressItem;
    answer.item = 1;
    // As a timer firing during the modal loop would.
    answer.whileShown = [&] { inner = MessageBox(U("again"), U("again"), 0x01, &innerStatus); };
    CarbonScriptAlert(answer);
    EXPECT_EQ(MessageBox(U("first"), U("first"), 0x01), 1);
    EXPECT_EQ(inner, 2);
    EXPECT_EQ(innerStatus, Zorbine::kMBNotShown);
    // One alert in the record means the inner call was turned away before it reached the platform.
    EXPECT_EQ(CarbonShownAlerts().size(), 1u);
    // The flag is cleared afterwards.
    EXPECT_EQ(MessageBox(U("next"), U("next"), 0), 1);
}

// Failure and Cancel both return 2, so callers that only look at the result treat a failed box as
// cancelled. The status carries the platform's own error number.
TEST_F(MessageBoxes, APlatformFailureIsTwoButToldApartFromCancel)
{
    CarbonAlertAnswer fail;
    fail.kind = CarbonAlertAnswer::kFail;
    fail.status = -108;
    CarbonScriptAlert(fail);
    long status = 0;
    EXPECT_EQ(MessageBox(U("t"), U("t"), 0x01, &status), 2);
    EXPECT_EQ(status, -108);

    CarbonAlertAnswer cancel;
    cancel.kind = CarbonAlertAnswer::kPressItem;
    cancel.item = 2;
    CarbonScriptAlert(cancel);
    // The same status variable still holds -108 here, so this also checks that an answered box
    // overwrites it.
    EXPECT_EQ(MessageBox(U("t"), U("t"), 0x01, &status), 2);
    EXPECT_EQ(status, Zorbine::kMBAnswered);
}

} // namespace
