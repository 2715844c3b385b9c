// The error records, the texts the error report shows for them, and the alert's buttons.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DeviceAccess/OrvoErrors.h"

namespace
{
// Records what the report shows and logs instead of drawing it.
class ErrorReport : public ::testing::Test
{
protected:
    // Both setters hand back the hook they replace, and TearDown puts those back. The lambdas
    // capture this, so a hook left installed after the test would run on a destroyed fixture.
    void SetUp() override
    {
        fOldPresenter = SetAlertPresenter(
            [this](const AlertRequest& r)
            {
                fAlerts.push_back(r);
                // The return value is the position of the pressed button, counted from 1, so the
                // default fPress of 1 presses the first button.
                return fPress;
            });
        fOldLog = SetErrorLog([this](const std::string& line) { fLog.push_back(line); });
    }
    void TearDown() override
    {
        SetAlertPresenter(fOldPresenter);
        SetErrorLog(fOldLog);
    }
    template <class E> void Raise(E e)
    {
        WithErrorReport([&] { throw e; }, "/src/Shell/CFWCnslApp.cpp", 321);
    }

    std::vector<AlertRequest> fAlerts;
    std::vector<std::string> fLog;
    int fPress = 1;
    AlertPresenter fOldPresenter;
    ErrorLog fOldLog;
};

OrvoException DriverRecord(int32_t error, uint32_t kind, uint32_t line, const char* file)
{
    // Value-initialisation zeroes the record and the copy below stops one byte short of the field,
    // so fFile stays terminated however long the name is.
    OrvoException e{};
    e.fError = error;
    e.fKind = kind;
    e.fLine = line;
    std::strncpy(e.fFile, file, sizeof e.fFile - 1);
    return e;
}

// Codes 1, 4 and 5 have a complete text of their own. Codes 0, 2 and 3 get a suffix with file,
// line and code, and 0 and 3 share the undefined text. The suffix shows Prefs.cpp and 77 from the
// thrown record, not the place Raise passes.
TEST_F(ErrorReport, ApplicationErrorsShowTheirTextWithASuffixWhereTheCodeAsksForOne)
{
    struct Case
    {
        const char* name;
        int32_t code;
        std::string text;
    };
    const Case cases[] = {
        {.name = "no interfaces", .code = 1, .text = "No Orvo Audio devices detected."},
        {.name = "file operation",
         .code = 2,
         .text = "An error occoured during file operation.\n\nFile Prefs.cpp, Line 77 \nError Code 2"},
        {.name = "undefined 3",
         .code = 3,
         .text = "An undefined error has occurred.\n\nFile Prefs.cpp, Line 77 \nError Code 3"},
        {.name = "version",
         .code = 4,
         .text = "Version mismatch.  The application can not communicate with the driver."},
        {.name = "model",
         .code = 5,
         .text = "This application is not compatible with the Orvo Karvo or Orvo Brisko."},
        {.name = "undefined 0",
         .code = 0,
         .text = "An undefined error has occurred.\n\nFile Prefs.cpp, Line 77 \nError Code 0"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The fixture lives for the whole loop, so without this the count below would include
        // alerts of earlier cases.
        fAlerts.clear();
        Raise(FWCnslError{"Prefs.cpp", 77, c.code});
        // ASSERT rather than EXPECT, because the following lines index fAlerts[0] and must not run
        // on an empty vector.
        ASSERT_EQ(fAlerts.size(), 1u);
        EXPECT_EQ(fAlerts[0].text, c.text);
        EXPECT_EQ(fAlerts[0].title, "Orvo Audio");
        EXPECT_TRUE(fAlerts[0].caution);
        EXPECT_EQ(fAlerts[0].buttons, std::vector<std::string>{"OK"});
    }
}

// The kind picks both the wording and how the error number is printed: decimal for 1, 4, 5 and the
// unknown 9, four characters for 2, hex for 3. Kind 5 also appends the strerror text. Two places
// are named: the driver's file and line from the record, then the caller's from the exception.
TEST_F(ErrorReport, DriverErrorsAreFormattedByTheirKind)
{
    struct Case
    {
        const char* name;
        OrvoException record;
        std::string text;
    };
    // The HAL number is read from its high byte down: 0x6E6F7065 prints as nope. In 0x61620000 the
    // two zero bytes become spaces, so "ab" is followed by three spaces, two of padding and one
    // that belongs to the sentence.
    const Case cases[] = {
        {.name = "OS",
         .record = DriverRecord(-36, 1, 12, "PlugIn.cpp"),
         .text = "The driver has reported an OS error.\n\n    ErrorCode -36 in File PlugIn.cpp line 12\n    "
                 "called from "
                 "file I_FWAudio.cpp line 88"},
        {.name = "HAL as four characters",
         .record = DriverRecord(0x6E6F7065, 2, 13, "PlugIn.cpp"),
         .text = "The driver has reported a HAL error.\n\n    ErrorCode nope in File PlugIn.cpp line 13\n    "
                 "called "
                 "from file I_FWAudio.cpp line 88"},
        {.name = "HAL code with a zero byte is padded to four",
         .record = DriverRecord(0x61620000, 2, 13, "PlugIn.cpp"),
         .text = "The driver has reported a HAL error.\n\n    ErrorCode ab   in File PlugIn.cpp line 13\n    "
                 "called "
                 "from file I_FWAudio.cpp line 88"},
        {.name = "kernel in hex",
         .record = DriverRecord(static_cast<int32_t>(0xE00002C2), 3, 14, "Engine.cpp"),
         .text = "The driver has reported a kernel error.\n\n    ErrorCode e00002c2 in File Engine.cpp line "
                 "14\n    "
                 "called from file I_FWAudio.cpp line 88"},
        {.name = "maker",
         .record = DriverRecord(4, 4, 15, "Box.cpp"),
         .text = "The driver has reported a Orvo error.\n\n    ErrorCode 4 in File Box.cpp line 15\n    "
                 "called from "
                 "file I_FWAudio.cpp line 88"},
        {.name = "Unix with its message",
         .record = DriverRecord(2, 5, 16, "Prefs.cpp"),
         .text = "The driver has reported a Unix error.\n\n    ErrorCode 2 in File Prefs.cpp line 16\n    "
                 "called from "
                 "file I_FWAudio.cpp line 88 \n\n    Msg: " +
                 std::string(std::strerror(2))},
        {.name = "unknown kind",
         .record = DriverRecord(-1, 9, 17, "X.cpp"),
         .text = "The driver has reported an unknown error.\n\n    ErrorCode -1 in File X.cpp line 17\n    "
                 "called "
                 "from file I_FWAudio.cpp line 88"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fAlerts.clear();
        // A new exception is built for each case, since reporting one marks it as reported and a
        // reused object would show no second alert.
        Raise(FWCnslException{c.record, "I_FWAudio.cpp", 88, true});
        ASSERT_EQ(fAlerts.size(), 1u);
        EXPECT_EQ(fAlerts[0].text, c.text);
    }
}

TEST_F(ErrorReport, ADriverErrorIsShownOnceAndAnOSErrorOnlyLogged)
{
    FWCnslException e{DriverRecord(4, 4, 15, "Box.cpp"), "I_FWAudio.cpp", 88, true};
    // An inner handler reports and rethrows it to an outer one: one alert.
    WithErrorReport(
        [&]
        {
            try
            {
                throw e;
            }
            catch (FWCnslException& inner)
            {
                // Works on the exception being handled, so it has to be called inside the catch
                // block. It clears notReported in the exception object itself, which is visible
                // here because inner is a reference; the outer report then sees the cleared flag
                // after the rethrow.
                ReportCurrentException(__FILE__, __LINE__);
                EXPECT_FALSE(inner.notReported);
                throw;
            }
        },
        __FILE__, __LINE__);
    EXPECT_EQ(fAlerts.size(), 1u);

    fAlerts.clear();
    Raise(ORVO_OS_ERR(-50));
    EXPECT_TRUE(fAlerts.empty());
    // fLog was not cleared above, so a count of one also shows that the driver error wrote no log
    // line.
    ASSERT_EQ(fLog.size(), 1u);
    // The file is this test's own, recorded where ORVO_OS_ERR is expanded, and not the path Raise
    // hands to WithErrorReport.
    EXPECT_NE(fLog[0].find("status -50 in File ErrorsTest.cpp"), std::string::npos) << fLog[0];

    // An int matches none of the error records, so the report falls back to code 0 and the base
    // name and line given to WithErrorReport.
    Raise(42);
    ASSERT_EQ(fAlerts.size(), 1u);
    EXPECT_EQ(fAlerts[0].text,
              "An undefined error has occurred.\n\nFile CFWCnslApp.cpp, Line 321 \nError Code 0");
}

TEST_F(ErrorReport, RecordsCarryTheBaseNameOfTheirSourceFile)
{
    struct Case
    {
        const char* path;
        const char* base;
    };
    // Both slash and backslash separate, and whichever comes last wins: "mixed/dir\\x.cpp" gives
    // x.cpp. A path ending in a separator gives an empty name.
    const Case cases[] = {{"/a/b/I_FWAudio.cpp", "I_FWAudio.cpp"},
                          {"C:\\src\\Alert.cpp", "Alert.cpp"},
                          {"mixed/dir\\x.cpp", "x.cpp"},
                          {"plain.cpp", "plain.cpp"},
                          {"trailing/", ""}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        EXPECT_STREQ(OrvoBaseName(c.path), c.base);
        const OrvoOSErr e(-108, c.path, 5);
        EXPECT_STREQ(e.file, c.base);
    }
    // A 300-character name without separators is its own base name, so it reaches the field at
    // full length and has to be cut to 255.
    const std::string longName(300, 'n');
    const OrvoOSErr cut(-1, longName.c_str(), 1);
    EXPECT_EQ(std::strlen(cut.file), 255u) << "at most the field, always terminated";
    try
    {
        throw ORVO_CNSL_ERROR(2);
    }
    catch (const FWCnslError& e)
    {
        EXPECT_STREQ(e.file, "ErrorsTest.cpp");
        EXPECT_EQ(e.code, 2);
    }
}

TEST_F(ErrorReport, MessageBoxButtonsAndWhatAPressMeans)
{
    struct Case
    {
        const char* name;
        unsigned flags;
        std::vector<std::string> buttons;
        bool caution;
        int press; // position
        // The result tells what the button means, not where it stands: 1 for OK or Yes, 2 for
        // Cancel or No. Flag 0x10 puts Cancel before OK, so press 2 gives 1 there, and press 1
        // under 0x18 gives 2. With flag 1 set the buttons stay Yes and No, even with 4 and 0x10
        // added.
        int result;
    };
    const Case cases[] = {
        {.name = "OK only", .flags = 0, .buttons = {"OK"}, .caution = false, .press = 1, .result = 1},
        {.name = "report flags", .flags = 10, .buttons = {"OK"}, .caution = true, .press = 1, .result = 1},
        {.name = "yes", .flags = 1, .buttons = {"Yes", "No"}, .caution = false, .press = 1, .result = 1},
        {.name = "no",
         .flags = 1 | 4 | 0x10,
         .buttons = {"Yes", "No"},
         .caution = false,
         .press = 2,
         .result = 2},
        {.name = "cancel",
         .flags = 4,
         .buttons = {"OK", "Cancel"},
         .caution = false,
         .press = 2,
         .result = 2},
        {.name = "OK second",
         .flags = 0x10,
         .buttons = {"Cancel", "OK"},
         .caution = false,
         .press = 2,
         .result = 1},
        {.name = "Cancel first",
         .flags = 0x18,
         .buttons = {"Cancel", "OK"},
         .caution = true,
         .press = 1,
         .result = 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fAlerts.clear();
        fPress = c.press;
        EXPECT_EQ(MessageBox("text", "title", c.flags), c.result);
        ASSERT_EQ(fAlerts.size(), 1u);
        EXPECT_EQ(fAlerts[0].buttons, c.buttons);
        EXPECT_EQ(fAlerts[0].caution, c.caution);
    }
    // Texts longer than a length-prefixed string are cut at 255 bytes, not inside a character.
    fAlerts.clear();
    // The two-byte character takes bytes 255 and 256, so a plain cut at 255 would keep half of it.
    // The whole character is dropped and 254 bytes remain.
    const std::string longText = std::string(254, 'x') + "\xC3\xA9" + "tail";
    MessageBox(longText.c_str(), "t", 0);
    ASSERT_EQ(fAlerts.size(), 1u);
    EXPECT_EQ(fAlerts[0].text, std::string(254, 'x'));
}
} // namespace
