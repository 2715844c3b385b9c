// The console's error boxes: the exact texts of its own errors, driver errors and failed system
// calls, the once-only driver box and the boundary that swallows everything.
#include "shell/CnslErrorReport.h"

#include "Carbon/CarbonBackend.h"
#include "Carbon/DialogScript.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace
{

// Checks the wording built from CnslError, CnslException and OrvoOSErr, and then how such errors
// reach the user. The text tests call the formatting functions directly. The ErrorBoxes tests go
// through ShowDriverError and ErrorBoundary with a sink in place that stores each box as one of
// these records. The last test runs without a sink and reads the alert back from the offscreen
// Carbon back end, so it relies on the fixture having removed its sink.
struct Box
{
    std::string message, explanation;
    unsigned long flags;
};

// Collects the boxes instead of showing them.
class ErrorBoxes : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetErrorBoxSink(
            [this](UString const& m, UString const& e, unsigned long f) {
                // The explanation is turned back into one-byte text because system error texts
                // carry raw bytes such as \xff, which would take more than one byte each in UTF-8
                // and no longer compare equal.
                fBoxes.push_back({m.utf8_str(), e.string(UString::kOneByteEncoding, '?', false), f});
            });
    }
    void TearDown() override { SetErrorBoxSink(nullptr); }
    std::vector<Box> fBoxes;
};

// Builds a driver record as the driver would fill it. Zeroing first and copying at most size minus
// one bytes keeps the file field terminated, which strncpy alone does not promise for a long name.
OrvoException Record(int32_t code, uint32_t kind, const char* file, uint32_t line)
{
    OrvoException r;
    std::memset(&r, 0, sizeof r);
    r.fError = code;
    r.fKind = kind;
    r.fLine = line;
    std::strncpy(r.fFile, file, sizeof r.fFile - 1);
    return r;
}

} // namespace

TEST(ErrorTexts, ConsoleErrorsByCode)
{
    // Only code 2 and the undefined codes name file, line and code; the others are fixed
    // sentences, with 6 and 7 sharing one. The undefined cases cover zero, the gap at 3, the first
    // code past the end and a negative one.
    struct Case
    {
        int code;
        const char* text;
    } const cases[] = {
        {.code = 1, .text = "No Orvo Audio devices detected."},
        {.code = 2,
         .text = "An error occoured during file operation.\n\n File Main.cpp, Line 12\nError Code 2"},
        {.code = 4, .text = "Version mismatch.  The application can not communicate with the driver."},
        {.code = 5, .text = "This application is not compatible with the Orvo Karvo or Orvo Brisko."},
        {.code = 6, .text = "No Orvo PCI Card Found"},
        {.code = 7, .text = "No Orvo PCI Card Found"},
        {.code = 0, .text = "An undefined error has occurred.\n\n File Main.cpp, Line 12\nError Code 0"},
        {.code = 3, .text = "An undefined error has occurred.\n\n File Main.cpp, Line 12\nError Code 3"},
        {.code = 8, .text = "An undefined error has occurred.\n\n File Main.cpp, Line 12\nError Code 8"},
        {.code = -1, .text = "An undefined error has occurred.\n\n File Main.cpp, Line 12\nError Code -1"},
    };
    for (Case const& c : cases)
        EXPECT_EQ(CnslErrorText(CnslError(c.code, "Main.cpp", 12)), c.text) << "code " << c.code;
    EXPECT_EQ(kErrorTitle.utf8_str(), "Orvo Audio");
}

TEST(ErrorTexts, FileNamesKeepTheirLastTwentyCharacters)
{
    // Exactly twenty characters pass unchanged; with twenty-one, the leading X goes.
    EXPECT_EQ(ShortenFileName("abcdefghijklmnopqrst"), "abcdefghijklmnopqrst");
    EXPECT_EQ(ShortenFileName("Xabcdefghijklmnopqrst"), "abcdefghijklmnopqrst");
    EXPECT_EQ(ShortenFileName(""), "");
    // The cut counts characters and ignores slashes and word limits, so this path is left with
    // "rePnPListenerMac.cpp", which is twenty long.
    EXPECT_EQ(CnslErrorText(CnslError(3, "/src/shell/HardwarePnPListenerMac.cpp", 7)),
              "An undefined error has occurred.\n\n File rePnPListenerMac.cpp, Line 7\nError Code 3");
}

TEST(ErrorTexts, DriverErrorsByKind)
{
    // The kind decides both the wording and how the code is printed: decimal for 1 and 4, four
    // characters for 2, bare hexadecimal for 3 (0x2c0 becomes "2c0"). Kinds 0 and 6 lie just
    // outside the known range and share the unknown wording, with a decimal code.
    struct Case
    {
        uint32_t kind;
        int32_t code;
        const char* text;
    } const cases[] = {
        {.kind = 1,
         .code = -36,
         .text = "The driver has reported an OS error.\n\n    ErrorCode -36 in File Dev.cpp line 40\n    "
                 "called from file Link.cpp line 9"},
        {.kind = 2,
         .code = 0x21646576 /* "ved!" in memory order on little-endian */,
         .text = "The driver has reported a HAL error.\n\n    ErrorCode ved! in File Dev.cpp line 40\n    "
                 "called from file Link.cpp line 9"},
        {.kind = 3,
         .code = 0x2c0,
         .text = "The driver has reported a kernel error.\n\n    ErrorCode 2c0 in File Dev.cpp line 40\n    "
                 "called from file Link.cpp line 9"},
        {.kind = 4,
         .code = 3,
         .text = "The driver has reported a Orvo error.\n\n    ErrorCode 3 in File Dev.cpp line 40\n    "
                 "called from file Link.cpp line 9"},
        {.kind = 0,
         .code = 5,
         .text = "The driver has reported an unknown error.\n\n    ErrorCode 5 in File Dev.cpp line 40\n    "
                 "called from file Link.cpp line 9"},
        {.kind = 6,
         .code = 5,
         .text = "The driver has reported an unknown error.\n\n    ErrorCode 5 in File Dev.cpp line 40\n    "
                 "called from file Link.cpp line 9"},
    };
    for (Case const& c : cases)
    {
        // Two places go into each text: the record's own file and line, and after "called from"
        // the file and line given to the exception.
        CnslException e(Record(c.code, c.kind, "Dev.cpp", 40), "Link.cpp", 9);
        EXPECT_EQ(DriverErrorText(e), c.text) << "kind " << c.kind;
    }
    // Kind 5 stands apart from the table because it appends the system's message for the code.
    // That wording differs between platforms, so the expected text asks strerror as well.
    CnslException unix(Record(2, 5, "Dev.cpp", 40), "Link.cpp", 9);
    EXPECT_EQ(DriverErrorText(unix),
              std::string("The driver has reported a Unix error.\n\n    ErrorCode 2 in File Dev.cpp "
                          "line 40\n    called from file Link.cpp line 9 \n\n    Msg: ") +
                  std::strerror(2));
}

TEST(ErrorTexts, UnterminatedFileFieldsAreReadWithinTheirSize)
{
    // A driver record whose file field fills all 480 bytes without a terminator, and a system
    // error whose 64-byte field is full: both are read within their size and shortened.
    OrvoException r = Record(1, 4, "", 1);
    std::memset(r.fFile, 'a', sizeof r.fFile);
    // The last byte differs from the rest to show where reading stops: nineteen a's and the z mean
    // that the field was read to its very end and not beyond.
    r.fFile[sizeof r.fFile - 1] = 'z';
    CnslException e(r, "Link.cpp", 2);
    EXPECT_NE(DriverErrorText(e).find("in File aaaaaaaaaaaaaaaaaaaz line 1"), std::string::npos)
        << DriverErrorText(e);

    std::string longPath(100, 'b');
    OrvoOSErr os(-50, longPath.c_str(), 77);
    // The code appears twice, as a number and as its four bytes in memory order: -50 is
    // 0xFFFFFFCE, so on a little-endian machine the byte \xce comes first and three \xff follow.
    EXPECT_EQ(
        OSErrText(os),
        "\nAn OSErr error has occurred. -50 - \xce\xff\xff\xff \n\n    File bbbbbbbbbbbbbbbbbbbb, line 77");
}

TEST_F(ErrorBoxes, DriverErrorIsShownOnceAndBoundarySwallowsEverything)
{
    CnslException e(Record(3, 4, "Dev.cpp", 40), "Link.cpp", 9);
    ShowDriverError(e);
    // Showing the error clears the flag on the exception itself, and that is what keeps the second
    // call silent.
    EXPECT_FALSE(e.fPending);
    ShowDriverError(e);
    ASSERT_EQ(fBoxes.size(), 1u) << "a shown driver error is not shown again";
    EXPECT_EQ(fBoxes[0].message, "Orvo Audio");
    EXPECT_EQ(fBoxes[0].flags, 0x30u);

    fBoxes.clear();
    // Five throws make four boxes. The rethrown e is a copy, but it carries the cleared pending
    // flag with it and so stays silent.
    ErrorBoundary([] { throw CnslError(4, "x.cpp", 1); }, "Listener.cpp", 5);
    ErrorBoundary([&] { throw e; }, "Listener.cpp", 5); // not pending any more: no box
    ErrorBoundary([] { throw OrvoOSErr(-43, "Hw.cpp", 8); }, "Listener.cpp", 5);
    ErrorBoundary([] { throw std::runtime_error("other"); }, "Listener.cpp", 5);
    ErrorBoundary([] { throw 17; }, "Listener.cpp", 5);
    ASSERT_EQ(fBoxes.size(), 4u);
    EXPECT_EQ(fBoxes[0].explanation,
              "Version mismatch.  The application can not communicate with the driver.");
    // Only the start is compared, since the raw bytes of the code and the file name come after it.
    EXPECT_EQ(fBoxes[1].explanation.rfind("\nAn OSErr error has occurred. -43 - ", 0), 0u);
    // A standard exception and a plain int bring no file or line of their own, so the box shows
    // the place passed to ErrorBoundary, with code 0.
    EXPECT_EQ(fBoxes[2].explanation,
              "An undefined error has occurred.\n\n File Listener.cpp, Line 5\nError Code 0");
    EXPECT_EQ(fBoxes[3].explanation, fBoxes[2].explanation);

    // A sink that itself fails leaves the boundary quiet too.
    SetErrorBoxSink([](UString const&, UString const&, unsigned long) { throw 1; });
    // The previous sink has been replaced, so this failure adds nothing to fBoxes; what counts is
    // that the sink's own exception does not get out.
    EXPECT_NO_THROW(ErrorBoundary([] { throw CnslError(1, "x", 1); }, "L", 1));
}

TEST(ErrorBoxesShown, ThroughTheMessageBoxOfTheOffscreenBackEnd)
{
    ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendOffscreen));
    // Reset before and after, so that the single alert counted below is this test's own and none
    // is left for a later test.
    CarbonResetDialogScript();
    HandleError(CnslError(6, "x.cpp", 1));
    ASSERT_EQ(CarbonShownAlerts().size(), 1u);
    EXPECT_EQ(CarbonShownAlerts()[0].message, "Orvo Audio");
    EXPECT_EQ(CarbonShownAlerts()[0].explanation, "No Orvo PCI Card Found");
    CarbonResetDialogScript();
}
