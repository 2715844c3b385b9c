// The talkback dialog of the classic console on an earlier interface's model: one row per output
// with its name and bus, bound check boxes, scrolling by steps and smoothly (held within the list),
// rebuilding when a mix bus is reassigned, renames, and the keys and Done reporting OK.
#include "PagesRig.h"
#include "TalkbackRig.h"

#include "pages/TalkbackDialog.h"

#include "controls/ConsoleSkin.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace PagesTest;
using namespace TalkbackTest;
using ControlsTest::Log;
using ControlsTest::Record;

namespace
{
// Records the buttons a pop-up reports.
class DialogClient : public PopupWindowClient
{
public:
    void PopupWindowButtonClicked(PopupWindow* popup, ePopupWindowButton button) override
    {
        fSeen.push_back(popup != nullptr ? static_cast<int>(button) : -1);
    }
    std::vector<int> fSeen;
};

// A classic model with a chosen number of output strips, named outputs and busses, and the dialog
// connected as the console connects it.
class DialogRig
{
public:
    explicit DialogRig(unsigned long outputs = 8) : fCore(outputs), fModel(MakeLegacyModel(3))
    {
        ControlsTest::UseSkinPictures();
        fModel->SetCoreDevice(&fCore);
        fParent.SetDimensions(600, 500);
        for (unsigned long o = 0; o < outputs; ++o)
            if (Value* name = fModel->GetOutputChannelStripValueByName(o, 0, 5, 0))
                Name(name, ("Out " + std::to_string(o + 1)).c_str());
        for (unsigned long b = 0; b < fModel->GetNumMixBusses(); ++b)
            Name(Bus(b, 8), ("Mix " + std::to_string(b + 1)).c_str());
        fDialog = std::make_unique<TalkbackDialog>(&fParent, &fClient);
        Reconnect();
    }
    void Reconnect()
    {
        fDialog->DisconnectBusAssigns();
        fDialog->Disconnect();
        fDialog->Connect(fModel.get());
        fDialog->ConnectBusAssigns(fModel.get());
    }
    void Name(Value* v, char const* text)
    {
        fCore.fTexts[v->GetGlobalID()] = UString(text, UString::kUTF8Encoding);
    }
    Value* Bus(unsigned long b, unsigned long p) { return fModel->GetMixBusValueByName(b, 0, p); }
    // The rows as "output / bus".
    std::vector<std::string> Rows()
    {
        std::vector<std::string> rows;
        for (size_t i = 0; i < fDialog->NumRows(); ++i)
            rows.push_back(Utf8(fDialog->Row(i).OutputName()) + " / " + Utf8(fDialog->Row(i).BusName()));
        return rows;
    }
    float ListY() { return fDialog->ListView().GetOrigin().y; }

    ClassicCore fCore;
    std::unique_ptr<DeviceLegacy> fModel;
    Zorbine::View fParent;
    DialogClient fClient;
    std::unique_ptr<TalkbackDialog> fDialog;
};
} // namespace

TEST(TalkbackDialog, OneRowPerOutputWithItsNameItsBusAndTwoBoundCheckBoxes)
{
    DialogRig rig;
    TalkbackDialog& dialog = *rig.fDialog;
    ASSERT_EQ(dialog.NumRows(), 8u);
    EXPECT_EQ(dialog.ScrollBar().GetNumSteps(), 0u) << "eight rows fit";
    EXPECT_EQ(rig.ListY(), 6);
    EXPECT_EQ(dialog.ListView().GetDimensions().height, 8 * 18);
    for (size_t i = 0; i < 8; ++i)
    {
        EXPECT_EQ(dialog.Row(i).GetOrigin().y, 18.0f * static_cast<float>(i)) << i;
        EXPECT_EQ(dialog.Row(i).GetDimensions().height, 12) << i;
    }
    // Every bus starts assigned to output pair 0, which no output is: empty bus columns.
    EXPECT_EQ(rig.Rows()[0], "Out 1 / ");
    EXPECT_EQ(rig.Rows()[7], "Out 8 / ");

    // A check box sends talkback to its output and commits.
    Value* talk = rig.fModel->GetOutputChannelStripValueByName(3, 13, 2, 0);
    Value* listen = rig.fModel->GetOutputChannelStripValueByName(3, 13, 3, 0);
    EXPECT_EQ(dialog.Row(3).Talk().BoundValue(), talk);
    EXPECT_EQ(dialog.Row(3).Listen().BoundValue(), listen);
    Click(dialog.Row(3).Talk());
    EXPECT_EQ(UI(talk), 1);
    EXPECT_EQ(rig.fCore.fCommits, 1);

    // Renaming an output updates its row at once.
    rig.fModel->GetOutputChannelStripValueByName(2, 0, 5, 0)
        ->SetStringFromView(UString("Booth", UString::kUTF8Encoding), nullptr);
    EXPECT_EQ(rig.Rows()[2], "Booth / ");

    // The words drawn and the Done caption.
    EXPECT_EQ(Record(dialog).With("text"),
              (Log{"text [Output] 29,24,94,10 align1", "text [Bus] 124,24,86,10 align1",
                   "text [Talk] 201,24,29,10 align2", "text [Listen] 231,24,38,10 align2"}));
    EXPECT_EQ(Record(dialog).With("image"), (Log{"image TBWindow 0,0", "image TBListBox 18,19"}));
    EXPECT_EQ(Record(dialog.Row(2)).With("text"),
              (Log{"text [Booth] 2,0,94,12 align1", "text [] 97,0,86,12 align1"}));
    EXPECT_EQ(dialog.GetDimensions().width, 303);
    EXPECT_EQ(dialog.GetDimensions().height, 241);
    EXPECT_TRUE(dialog.SupportsFeature(Zorbine::View::ViewFeature(1)));
}

TEST(TalkbackDialog, ReassigningABusRebuildsTheRowsAndReturnsToTheTop)
{
    DialogRig rig(10);
    TalkbackDialog& dialog = *rig.fDialog;
    ASSERT_EQ(rig.fDialog->BusAssignValues().size(), rig.fModel->GetNumMixBusses());
    ASSERT_GE(rig.fModel->GetNumMixBusses(), 3u);
    dialog.ScrollPosChanged(&dialog.ScrollBar(), 2);
    EXPECT_EQ(rig.ListY(), 6 - 36);

    // Bus 1 to the second output pair (outputs 2 and 3).
    rig.Bus(1, 1)->SetUIControlValue(2, 0, nullptr);
    ASSERT_EQ(dialog.NumRows(), 10u);
    EXPECT_EQ(rig.Rows()[2], "Out 3 / Mix 2");
    EXPECT_EQ(rig.Rows()[3], "Out 4 / Mix 2");
    EXPECT_EQ(rig.Rows()[0], "Out 1 / ");
    EXPECT_EQ(rig.ListY(), 6) << "back at the top";
    EXPECT_EQ(dialog.ScrollBar().GetStep(), 0u);

    // Bus 0 to the same pair: the higher-numbered bus wins, and only its renames are followed.
    rig.Bus(0, 1)->SetUIControlValue(2, 0, nullptr);
    EXPECT_EQ(rig.Rows()[2], "Out 3 / Mix 2");
    rig.Bus(0, 8)->SetStringFromView(UString("Drums", UString::kUTF8Encoding), nullptr);
    EXPECT_EQ(rig.Rows()[2], "Out 3 / Mix 2");
    rig.Bus(1, 8)->SetStringFromView(UString("Vocals", UString::kUTF8Encoding), nullptr);
    EXPECT_EQ(rig.Rows()[2], "Out 3 / Vocals");
    EXPECT_EQ(rig.Rows()[3], "Out 4 / Vocals");

    // Released: no more rebuilding.
    dialog.DisconnectBusAssigns();
    EXPECT_TRUE(dialog.BusAssignValues().empty());
    TalkbackOutput* kept = &dialog.Row(2);
    rig.Bus(1, 1)->SetUIControlValue(3, 0, nullptr);
    EXPECT_EQ(&dialog.Row(2), kept);
}

TEST(TalkbackDialog, ScrollingMovesTheListByWholeRowsAndSmoothlyWithinItsLength)
{
    struct Case
    {
        unsigned long outputs;
        unsigned long steps;
        double fraction;
        float y;
    };
    const Case cases[] = {
        {.outputs = 8, .steps = 0, .fraction = 1, .y = 6},       // nothing to scroll
        {.outputs = 3, .steps = 0, .fraction = 0.7, .y = 6},     // fewer than eight rows
        {.outputs = 9, .steps = 1, .fraction = 1, .y = -12},     // step 1 shows rows 2 to 9
        {.outputs = 9, .steps = 1, .fraction = 0.5, .y = -3},    // nine pixels down
        {.outputs = 12, .steps = 4, .fraction = 0.25, .y = -12}, // one row
        {.outputs = 12, .steps = 4, .fraction = 2, .y = -66},    // held at the end
        {.outputs = 12, .steps = 4, .fraction = -1, .y = 6},     // held at the top
        {.outputs = 12, .steps = 4, .fraction = std::nan(""), .y = 6},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.outputs) + " rows at " + std::to_string(c.fraction));
        DialogRig rig(c.outputs);
        EXPECT_EQ(rig.fDialog->NumRows(), c.outputs);
        EXPECT_EQ(rig.fDialog->ScrollBar().GetNumSteps(), c.steps);
        rig.fDialog->ScrollToSmoothPosition(&rig.fDialog->ScrollBar(), c.fraction);
        EXPECT_EQ(rig.ListY(), c.y);
        rig.fDialog->ScrollPosChanged(&rig.fDialog->ScrollBar(), c.steps);
        EXPECT_EQ(rig.ListY(), 6 - 18.0f * static_cast<float>(c.steps));
    }
}

TEST(TalkbackDialog, ReturnEscapeAndDoneReportOKAndEveryKeyIsSwallowed)
{
    DialogRig rig;
    TalkbackDialog& dialog = *rig.fDialog;
    struct Case
    {
        unsigned char key;
        bool reported;
    };
    const Case cases[] = {{.key = 13, .reported = true},
                          {.key = 27, .reported = true},
                          {.key = 'a', .reported = false},
                          {.key = 9, .reported = false}};
    for (Case const& c : cases)
    {
        rig.fClient.fSeen.clear();
        EXPECT_TRUE(dialog.DoTextInput(UString(), 0, c.key)) << int(c.key);
        EXPECT_EQ(rig.fClient.fSeen, c.reported ? std::vector<int>{0} : std::vector<int>{}) << int(c.key);
    }
    rig.fClient.fSeen.clear();
    dialog.OSButtonClicked(&dialog.DoneButton(), 0);
    EXPECT_EQ(rig.fClient.fSeen, std::vector<int>{0});
    OSButtonPopupDone other(GetSkinImage(kTBButton), kTalkbackPopupButtonSize, kTalkbackPopupButtonPlacement);
    dialog.OSButtonClicked(&other, 0);
    EXPECT_EQ(rig.fClient.fSeen, std::vector<int>{0}) << "another button reports nothing";

    // Without a client every key is still swallowed.
    TalkbackDialog loose(&rig.fParent, nullptr);
    EXPECT_TRUE(loose.DoTextInput(UString(), 0, 13));
    loose.OSButtonClicked(&loose.DoneButton(), 0);

    // Opening and closing fade the panel; the dialog never closes itself.
    dialog.Open();
    EXPECT_NE(dialog.GetFadeState(), PopupWindowFader::kHidden);
    dialog.DoTextInput(UString(), 0, 27);
    EXPECT_NE(dialog.GetFadeState(), PopupWindowFader::kHidden);
    dialog.Close();
}

TEST(TalkbackDialog, NoDeviceOrNoOutputsLeaveAnEmptyList)
{
    DialogRig rig;
    TalkbackDialog& dialog = *rig.fDialog;
    dialog.DisconnectBusAssigns();
    dialog.Disconnect();
    dialog.Connect(nullptr);
    dialog.ConnectBusAssigns(nullptr);
    EXPECT_EQ(dialog.NumRows(), 0u);
    EXPECT_TRUE(dialog.BusAssignValues().empty());

    DialogRig none(0);
    EXPECT_EQ(none.fDialog->NumRows(), 0u);
    EXPECT_FALSE(none.fDialog->ListView().IsVisible());
}
