// The scrap, standard alerts and file dialogs on the offscreen back end.
#include <Carbon/Carbon.h>
#include <Carbon/CarbonBackend.h>
#include <Carbon/DialogScript.h>
#include <CoreFoundation/CFString.h>
#include <CoreServices/Files.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

// Makes a CFString from UTF-8 text. The caller owns the result and has to CFRelease it once the
// dialog that uses it is done with it.
CFStringRef Str(const char* s)
{
    return CFStringCreateWithCString(nullptr, s, kCFStringEncodingUTF8);
}

// A null reference gives an empty string, as the zeroed buffer is returned untouched, so a reply
// without a save name compares equal to "". The buffer holds 1023 bytes and the terminator.
std::string Utf8(CFStringRef s)
{
    char buf[1024] = {};
    if (s)
        CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8);
    return buf;
}

// The answers scripted for dialogs and the record of dialogs shown outlive a single dialog, so the
// fixture resets them on both sides of a test. The tests script an answer, run a dialog through
// the ordinary Carbon calls and then compare both the call's results and the record, such as
// CarbonShownAlerts.
class CarbonDialogs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so no test goes on with a back
        // end that could not be selected.
        ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendOffscreen));
        CarbonResetDialogScript();
    }
    void TearDown() override { CarbonResetDialogScript(); }
};

// ---- Scrap

TEST_F(CarbonDialogs, ScrapKeepsEachFlavourUntilCleared)
{
    // Starts from an empty scrap: a flavour left over from earlier would make the first put below
    // fail as a duplicate.
    ASSERT_EQ(ClearCurrentScrap(), noErr);
    ScrapRef scrap = nullptr;
    ASSERT_EQ(GetCurrentScrap(&scrap), noErr);
    // Three 16-bit units, 6 bytes in all. 0xE9 lies outside ASCII and has to come back unchanged.
    const UniChar units[] = {'h', 0xE9, 'l'};
    ASSERT_EQ(PutScrapFlavor(scrap, kScrapFlavorTypeUnicode, kScrapFlavorMaskNone, sizeof units, units),
              noErr);
    ASSERT_EQ(PutScrapFlavor(scrap, kScrapFlavorTypeText, kScrapFlavorMaskNone, 2, "hi"), noErr);
    // A flavour goes on once per clear.
    EXPECT_EQ(PutScrapFlavor(scrap, kScrapFlavorTypeText, kScrapFlavorMaskNone, 1, "x"),
              duplicateScrapFlavorErr);
    // The type is not on the scrap yet, so the refusal is for the negative size and not for a
    // duplicate.
    EXPECT_EQ(PutScrapFlavor(scrap, CarbonFourCC("abcd"), kScrapFlavorMaskNone, -1, "x"), paramErr);

    // A second reference, fetched after the puts, has to see what went in through the first.
    ScrapRef again = nullptr;
    ASSERT_EQ(GetCurrentScrap(&again), noErr);
    Size size = 0;
    ASSERT_EQ(GetScrapFlavorSize(again, kScrapFlavorTypeUnicode, &size), noErr);
    EXPECT_EQ(size, Size(sizeof units));
    UniChar back[3] = {};
    // On the way in this is the room in the buffer, on the way out the bytes delivered.
    Size got = sizeof back;
    ASSERT_EQ(GetScrapFlavorData(again, kScrapFlavorTypeUnicode, &got, back), noErr);
    EXPECT_EQ(got, Size(sizeof units));
    EXPECT_EQ(std::vector<UniChar>(back, back + 3), std::vector<UniChar>(units, units + 3));
    // A short buffer gets what fits.
    char two[1] = {};
    // Room for one of the two bytes of "hi": the call still succeeds, and the size comes back as
    // the 1 byte copied, not as the full 2.
    got = 1;
    ASSERT_EQ(GetScrapFlavorData(again, kScrapFlavorTypeText, &got, two), noErr);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(two[0], 'h');
    EXPECT_EQ(GetScrapFlavorSize(again, CarbonFourCC("PICT"), &size), noTypeErr);
    // The size held 6 from the call above, so the 0 shows that a missing flavour writes the size
    // as well as returning an error.
    EXPECT_EQ(size, 0);

    // Clearing empties it and makes older references stale.
    ASSERT_EQ(ClearCurrentScrap(), noErr);
    EXPECT_EQ(GetScrapFlavorSize(again, kScrapFlavorTypeUnicode, &size), badScrapRefErr);
    EXPECT_EQ(PutScrapFlavor(again, kScrapFlavorTypeText, 0, 1, "x"), badScrapRefErr);
    // A fresh reference tells the two errors apart: the old one is refused as stale, the new one
    // is accepted and merely finds no such flavour.
    ASSERT_EQ(GetCurrentScrap(&scrap), noErr);
    EXPECT_EQ(GetScrapFlavorSize(scrap, kScrapFlavorTypeUnicode, &size), noTypeErr);
}

// ---- Alerts

struct AlertCase
{
    const char* name;
    CarbonAlertAnswer::Kind kind;
    // Counts from 1; the cases that don't press an item leave it 0.
    DialogItemIndex press;
    // Adds "No" as the second button and makes item 2 the cancel button.
    bool withCancel;
    SInt16 defaultButton;
    OSStatus expectedStatus;
    // 0 where the run is expected to fail.
    DialogItemIndex expectedItem;
};

TEST_F(CarbonDialogs, StandardAlertAnswersFromTheScript)
{
    // Return follows the default button, so changing it from 1 to 2 changes the answer from 1 to
    // 2. Escape gives the cancel button, item 2, but falls back to item 1 when there is none. Item
    // 3 does not exist on a two-button alert, so pressing it fails with paramErr and item 0.
    const AlertCase cases[] = {
        {"press OK", CarbonAlertAnswer::kPressItem, 1, true, 1, noErr, 1},
        {"press Cancel", CarbonAlertAnswer::kPressItem, 2, true, 1, noErr, 2},
        {"press a missing button", CarbonAlertAnswer::kPressItem, 3, true, 1, paramErr, 0},
        {"Return, default first", CarbonAlertAnswer::kReturn, 0, true, 1, noErr, 1},
        {"Return, default second", CarbonAlertAnswer::kReturn, 0, true, 2, noErr, 2},
        {"Escape", CarbonAlertAnswer::kEscape, 0, true, 1, noErr, 2},
        {"Escape without a cancel button", CarbonAlertAnswer::kEscape, 0, false, 1, noErr, 1},
        {"failure", CarbonAlertAnswer::kFail, 0, true, 1, -108, 0},
    };
    for (const AlertCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Needed for every case, as each expects exactly one alert on record.
        CarbonResetDialogScript();
        CarbonAlertAnswer answer;
        answer.kind = c.kind;
        answer.item = c.press;
        // Set in every case, but only the kFail one expects it back from the run.
        answer.status = -108;
        CarbonScriptAlert(answer);

        AlertStdCFStringAlertParamRec p;
        ASSERT_EQ(GetStandardAlertDefaultParams(&p, kStdCFStringAlertVersionOne), noErr);
        CFStringRef yes = Str("Yes"), no = Str("No"), msg = Str("Title"), expl = Str("Text");
        p.defaultText = yes;
        // A null text leaves the button out, so the record is expected to list "Yes" alone.
        p.cancelText = c.withCancel ? no : nullptr;
        p.defaultButton = c.defaultButton;
        p.cancelButton = c.withCancel ? 2 : 0;
        DialogRef alert = nullptr;
        ASSERT_EQ(CreateStandardAlert(kAlertCautionAlert, msg, expl, &p, &alert), noErr);
        // No case expects -1, so a 0 after a failed run shows that the run wrote the item.
        DialogItemIndex item = -1;
        EXPECT_EQ(RunStandardAlert(alert, nullptr, &item), c.expectedStatus);
        EXPECT_EQ(item, c.expectedItem);
        ASSERT_EQ(CarbonShownAlerts().size(), 1u);
        const CarbonShownAlert& shown = CarbonShownAlerts()[0];
        EXPECT_EQ(shown.type, kAlertCautionAlert);
        EXPECT_EQ(shown.message, "Title");
        EXPECT_EQ(shown.explanation, "Text");
        const std::vector<std::string> buttons =
            c.withCancel ? std::vector<std::string>{"Yes", "No"} : std::vector<std::string>{"Yes"};
        EXPECT_EQ(shown.buttons, buttons);
        for (CFStringRef s : {yes, no, msg, expl})
            CFRelease(s);
    }
}

TEST_F(CarbonDialogs, AlertDefaultsAndBadArguments)
{
    // No script: the default button; the standard title stands for the default text.
    CFStringRef msg = Str("m");
    DialogRef alert = nullptr;
    ASSERT_EQ(CreateStandardAlert(kAlertNoteAlert, msg, nullptr, nullptr, &alert), noErr);
    DialogItemIndex item = 0;
    ASSERT_EQ(RunStandardAlert(alert, nullptr, &item), noErr);
    EXPECT_EQ(item, 1);
    ASSERT_EQ(CarbonShownAlerts().size(), 1u);
    EXPECT_EQ(CarbonShownAlerts()[0].buttons, std::vector<std::string>{"OK"});

    EXPECT_EQ(CreateStandardAlert(kAlertNoteAlert, nullptr, nullptr, nullptr, &alert), paramErr);
    // The variable still held the first alert, so null here shows that a refused creation clears
    // its output.
    EXPECT_EQ(alert, nullptr);
    EXPECT_EQ(CreateStandardAlert(7, msg, nullptr, nullptr, &alert), paramErr);
    AlertStdCFStringAlertParamRec p{};
    p.version = 9;
    EXPECT_EQ(CreateStandardAlert(kAlertNoteAlert, msg, nullptr, &p, &alert), paramErr);
    EXPECT_EQ(RunStandardAlert(nullptr, nullptr, &item), paramErr);
    CFRelease(msg);
}

// ---- File dialogs

// A scratch folder with a few files, removed afterwards.
class CarbonFileDialogs : public CarbonDialogs
{
protected:
    // The base fixture comes first. mkdtemp replaces the X's in place, which is why the pattern is
    // a writable array and becomes the folder's path afterwards. The entries cover what the filter
    // has to decide: two .xml files, one other file and a folder.
    void SetUp() override
    {
        CarbonDialogs::SetUp();
        char pattern[] = "/tmp/navtest-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        fFolder = pattern;
        for (const char* name : {"a.xml", "b.txt", "c.xml"})
            std::ofstream(fFolder + "/" + name) << "x";
        mkdir((fFolder + "/sub").c_str(), 0755);
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf '" + fFolder + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        CarbonDialogs::TearDown();
    }

    // What the callback saw in one run. Event fills it through the user data pointer, so it has to
    // live until NavDialogRun returns.
    struct Seen
    {
        std::vector<NavEventCallbackMessage> messages;
        NavUserAction action = kNavUserActionNone;
        std::vector<std::string> selection;
        std::string saveName;
        std::string location; // set at start
        bool replacing = false;
    };

    // Gives an empty path when the descriptor's data can't be read as an FSRef.
    static std::string PathOf(const AEDesc& d)
    {
        FSRef ref;
        if (AEGetDescData(&d, &ref, sizeof ref) != noErr)
            return {};
        UInt8 path[4096] = {};
        FSRefMakePath(&ref, path, sizeof path);
        return reinterpret_cast<char*>(path);
    }

    // Records each message, sets the start folder on kNavCBStart and reads the reply on
    // kNavCBUserAction. It returns void because the fatal assertions inside need that.
    static void Event(NavEventCallbackMessage message, NavCBRecPtr parms, void* ud)
    {
        auto* seen = static_cast<Seen*>(ud);
        seen->messages.push_back(message);
        // An empty location leaves the start folder alone; the save test names its folder in the
        // scripted answer instead.
        if (message == kNavCBStart && !seen->location.empty())
        {
            FSRef ref;
            ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(seen->location.c_str()), &ref, nullptr),
                      noErr);
            AEDesc d;
            ASSERT_EQ(AECreateDesc(typeFSRef, &ref, sizeof ref, &d), noErr);
            EXPECT_EQ(NavCustomControl(parms->context, kNavCtlSetLocation, &d), noErr);
            AEDisposeDesc(&d);
        }
        if (message != kNavCBUserAction)
            return;
        seen->action = NavDialogGetUserAction(parms->context);
        NavReplyRecord reply;
        // A cancelled dialog has no reply, so the selection and save name stay empty, as the
        // cancel cases expect.
        if (NavDialogGetReply(parms->context, &reply) != noErr)
            return;
        long count = 0;
        EXPECT_EQ(AECountItems(&reply.selection, &count), noErr);
        // Items of a descriptor list count from 1, so the last index is the count itself.
        for (long i = 1; i <= count; ++i)
        {
            AEDesc item;
            EXPECT_EQ(AEGetNthDesc(&reply.selection, i, typeFSRef, nullptr, &item), noErr);
            seen->selection.push_back(PathOf(item));
            AEDisposeDesc(&item);
        }
        seen->saveName = Utf8(reply.saveFileName);
        seen->replacing = reply.replacing;
        // Comes last, as the selection and the name are read out of the reply above.
        EXPECT_EQ(NavDisposeReply(&reply), noErr);
    }

    // Shows what ends in ".xml".
    static Boolean Filter(AEDesc* item, void* info, void*, NavFilterModes)
    {
        // Folders pass whatever their name, which is why "sub" appears among the entries shown.
        if (static_cast<NavFileOrFolderInfo*>(info)->isFolder)
            return true;
        std::string p = PathOf(*item);
        // The length check keeps size() - 4 from wrapping around on a short path, where compare
        // would throw. The comparison is case-sensitive and looks at the last four characters: a
        // path ending in "b.txt" gives ".txt" and is hidden.
        return p.size() > 4 && p.compare(p.size() - 4, 4, ".xml") == 0;
    }

    std::string fFolder;
};

TEST_F(CarbonFileDialogs, OpenListsWhatTheFilterShowsAndRepliesWithTheChoice)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> choose;
        bool cancel;
        NavUserAction action;
        std::vector<std::string> selection;
    };
    // Choosing the filtered-out b.txt is no error: the dialog ends as if cancelled, with an empty
    // selection.
    const Case cases[] = {
        {"one file", {"c.xml"}, false, kNavUserActionOpen, {"c.xml"}},
        {"two files", {"a.xml", "c.xml"}, false, kNavUserActionOpen, {"a.xml", "c.xml"}},
        {"a hidden file can't be chosen", {"b.txt"}, false, kNavUserActionCancel, {}},
        {"cancel", {"a.xml"}, true, kNavUserActionCancel, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CarbonResetDialogScript();
        CarbonFileDialogAnswer answer;
        answer.cancel = c.cancel;
        answer.names = c.choose;
        CarbonScriptFileDialog(answer);

        Seen seen;
        seen.location = fFolder;
        NavDialogCreationOptions options;
        ASSERT_EQ(NavGetDefaultDialogCreationOptions(&options), noErr);
        // Added to the default flags rather than replacing them; the record is checked for it
        // below.
        options.optionFlags |= kNavNoTypePopup;
        NavDialogRef dialog = nullptr;
        ASSERT_EQ(NavCreateGetFileDialog(&options, nullptr, NewNavEventUPP(Event), nullptr,
                                         NewNavObjectFilterUPP(Filter), &seen, &dialog),
                  noErr);
        // Returns noErr for a cancelled dialog too; only the user action tells the outcomes apart.
        ASSERT_EQ(NavDialogRun(dialog), noErr);
        NavDialogDispose(dialog);

        // The same three messages in the same order, whether the user chooses or cancels.
        EXPECT_EQ(seen.messages,
                  (std::vector<NavEventCallbackMessage>{kNavCBStart, kNavCBUserAction, kNavCBTerminate}));
        EXPECT_EQ(seen.action, c.action);
        std::vector<std::string> expected;
        // The cases hold bare names but the reply holds full paths, so "c.xml" becomes the scratch
        // folder's path followed by "/c.xml".
        for (const std::string& n : c.selection)
            expected.push_back(fFolder + "/" + n);
        EXPECT_EQ(seen.selection, expected);
        ASSERT_EQ(CarbonShownFileDialogs().size(), 1u);
        const CarbonShownFileDialog& shown = CarbonShownFileDialogs()[0];
        EXPECT_FALSE(shown.save);
        EXPECT_EQ(shown.startFolder, fFolder);
        EXPECT_TRUE(shown.flags & kNavNoTypePopup);
        EXPECT_EQ(shown.shown, (std::vector<std::string>{"a.xml", "c.xml", "sub"}));
    }
}

TEST_F(CarbonFileDialogs, SaveRepliesWithTheFolderAndTheName)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> typed;
        bool cancel;
        NavUserAction action;
        std::string saveName;
        bool replacing;
    };
    // With nothing typed the proposed name is used. Typing "a.xml" matches a file made in SetUp,
    // so the reply reports a replacement. A name with a slash ends the dialog as cancelled, with
    // no name returned.
    const Case cases[] = {
        {"the proposed name", {}, false, kNavUserActionSaveAs, "new.xml", false},
        {"a typed name of an existing file", {"a.xml"}, false, kNavUserActionSaveAs, "a.xml", true},
        {"a name with a slash", {"x/y"}, false, kNavUserActionCancel, "", false},
        {"cancel", {}, true, kNavUserActionCancel, "", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CarbonResetDialogScript();
        CarbonFileDialogAnswer answer;
        answer.cancel = c.cancel;
        answer.folder = fFolder;
        answer.names = c.typed;
        CarbonScriptFileDialog(answer);

        Seen seen;
        NavDialogCreationOptions options;
        ASSERT_EQ(NavGetDefaultDialogCreationOptions(&options), noErr);
        CFStringRef proposed = Str("new.xml");
        options.saveFileName = proposed;
        NavDialogRef dialog = nullptr;
        ASSERT_EQ(NavCreatePutFileDialog(&options, CarbonFourCC("TEXT"), CarbonFourCC("ORVO"),
                                         NewNavEventUPP(Event), &seen, &dialog),
                  noErr);
        // Released before the run, so the dialog has to hold on to the name by itself; the
        // proposed name checked below depends on it.
        CFRelease(proposed);
        ASSERT_EQ(NavDialogRun(dialog), noErr);
        NavDialogDispose(dialog);

        EXPECT_EQ(seen.action, c.action);
        EXPECT_EQ(seen.saveName, c.saveName);
        EXPECT_EQ(seen.replacing, c.replacing);
        // A save reply selects the folder, not the file: for "a.xml" the selection is the scratch
        // folder and the name comes separately in saveName.
        EXPECT_EQ(seen.selection, c.action == kNavUserActionSaveAs ? std::vector<std::string>{fFolder}
                                                                   : std::vector<std::string>{});
        ASSERT_EQ(CarbonShownFileDialogs().size(), 1u);
        EXPECT_EQ(CarbonShownFileDialogs()[0].proposedName, "new.xml");
        EXPECT_EQ(CarbonShownFileDialogs()[0].fileCreator, OSType(CarbonFourCC("ORVO")));
    }
}

TEST_F(CarbonFileDialogs, UnscriptedDialogsCancelAndFailuresReachTheCaller)
{
    Seen seen;
    NavDialogRef dialog = nullptr;
    // Options and filter may both be null. With no answer scripted, the run succeeds and reports a
    // cancel.
    ASSERT_EQ(
        NavCreateGetFileDialog(nullptr, nullptr, NewNavEventUPP(Event), nullptr, nullptr, &seen, &dialog),
        noErr);
    ASSERT_EQ(NavDialogRun(dialog), noErr);
    EXPECT_EQ(seen.action, kNavUserActionCancel);
    NavReplyRecord reply;
    EXPECT_NE(NavDialogGetReply(dialog, &reply), noErr);
    // The record was not initialised here, so the failing call itself has to mark it invalid.
    EXPECT_FALSE(reply.validRecord);
    EXPECT_EQ(NavCustomControl(dialog, 99, nullptr), kNavInvalidCustomControlMessageErr);

    CarbonFileDialogAnswer failing;
    failing.failure = -108;
    // The same dialog runs a second time, and the scripted failure comes back as the result of
    // NavDialogRun instead of turning into a cancel.
    CarbonScriptFileDialog(failing);
    EXPECT_EQ(NavDialogRun(dialog), -108);
    NavDialogDispose(dialog);
}

TEST_F(CarbonDialogs, DescriptorListsCopyTheirItems)
{
    AEDescList list;
    ASSERT_EQ(AECreateList(nullptr, 0, false, &list), noErr);
    const UInt32 value = 42;
    AEDesc item;
    ASSERT_EQ(AECreateDesc(CarbonFourCC("long"), &value, sizeof value, &item), noErr);
    // Index 0 appends, so the item becomes number 1 of the list.
    ASSERT_EQ(AEPutDesc(&list, 0, &item), noErr);
    AEDisposeDesc(&item); // the list keeps its own copy
    long count = 0;
    ASSERT_EQ(AECountItems(&list, &count), noErr);
    EXPECT_EQ(count, 1);
    AEDesc back;
    // The wild card takes the item in its own type, without coercion.
    ASSERT_EQ(AEGetNthDesc(&list, 1, typeWildCard, nullptr, &back), noErr);
    UInt32 read = 0;
    ASSERT_EQ(AEGetDescData(&back, &read, sizeof read), noErr);
    EXPECT_EQ(read, 42u);
    EXPECT_EQ(AECoerceDesc(&back, typeFSRef, &item), errAECoercionFail);
    AEDisposeDesc(&back);
    // The list holds one item, so index 2 is just past its end.
    EXPECT_EQ(AEGetNthDesc(&list, 2, typeWildCard, nullptr, &back), errAEIllegalIndex);
    // What the failed call leaves in the descriptor is not a list, so counting its items is
    // refused by type.
    EXPECT_EQ(AECountItems(&back, &count), errAEWrongDataType);
    AEDisposeDesc(&list);
}

} // namespace
