// The audio setup application's errors and its alert. Every layer reports a failure by raising one
// of three records; one error report turns whatever reaches an event handler into the text of an
// alert. The alert itself is drawn by whoever shows it (the window program, or a command-line
// program that prints it): MessageBox hands it to the presenter installed with SetAlertPresenter.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "HalPlugIn/OrvoException.h"

// The text after the last '/' or '\' of a path, or the whole path when it holds neither.
const char* OrvoBaseName(const char* path);

// The application's own error, raised by its own code.
struct FWCnslError
{
    enum : int32_t
    {
        kNoInterfacesFound = 1,
        kFileOperationFailed = 2,
        kDriverVersionMismatch = 4,
        kModelNotSupported = 5,
    };
    const char* file; // base name of the raising source file (constant text)
    uint32_t line;
    int32_t code;
};

// A driver operation reported an error in its record.
struct FWCnslException
{
    OrvoException driverError; // the record as the operation filled it
    const char* callerFile;    // base name of the calling source file (constant text)
    uint32_t callerLine;
    bool notReported; // the report shows the record only while this is set, then clears it
};

// An operating-system or sound-system call, or an entry of the driver's global settings table,
// returned a non-zero status.
struct OrvoOSErr
{
    int32_t status; // -108 for a work buffer that could not be allocated
    char file[256]; // base name of the raising source file, NUL-padded
    int32_t line;

    OrvoOSErr(int32_t status, const char* path, int32_t line);
};

// The application framework's own failure (a missing bundle or table): a bare four-character code.
struct FrameworkError
{
    int32_t code;
};
const int32_t kNilPointerError = 0x6E696C50; // 'nilP'
const int32_t kOutOfMemoryStatus = -108;

#define ORVO_CNSL_ERROR(code) (FWCnslError{OrvoBaseName(__FILE__), __LINE__, (code)})
#define ORVO_OS_ERR(status) (OrvoOSErr(static_cast<int32_t>(status), __FILE__, __LINE__))
// Raises OrvoOSErr with the status of a call when it is not 0.
#define ORVO_THROW_IF_ERR(call)                                                                              \
    do                                                                                                       \
    {                                                                                                        \
        if (const int32_t orvoStatus_ = static_cast<int32_t>(call))                                          \
            throw ORVO_OS_ERR(orvoStatus_);                                                                  \
    } while (0)

// ---- the alert

// What MessageBox asks the presenter to show. Buttons are listed left to right; the presenter
// answers the 1-based position of the button pressed.
struct AlertRequest
{
    std::string title; // the bold message, at most 255 bytes
    std::string text;  // the explanatory text, at most 255 bytes
    bool caution = false;
    std::vector<std::string> buttons;
    int defaultButton = 1; // position
    int cancelButton = 0;  // position, 0 none
};
using AlertPresenter = std::function<int(const AlertRequest&)>;

// Installs the presenter (none: alerts are written to stderr and answered with the default
// button). Returns the one it replaces.
AlertPresenter SetAlertPresenter(AlertPresenter presenter);

enum : unsigned
{
    kAlertYesNo = 1,         // "Yes" (default), "No" (cancel)
    kAlertOKCancel = 4,      // "OK" (default), "Cancel"
    kAlertCaution = 8,       // caution icon, else the note icon
    kAlertCancelFirst = 0x10 // "Cancel" (default), "OK" (cancel)
};
// Shows a modal alert; 1 when OK or Yes was pressed, 2 for Cancel or No.
int MessageBox(const char* text, const char* title, unsigned flags);

// ---- the error report

// The text the report shows for an error, or "" when it shows nothing. The FWCnslException is
// marked reported.
std::string ErrorReportText(const FWCnslError& e);
std::string ErrorReportText(FWCnslException& e);
std::string ErrorReportTextForUnknown(const char* handlerFile, unsigned handlerLine);

// Where the report writes what it shows no alert for (a dropped OrvoOSErr). Default: stderr.
using ErrorLog = std::function<void(const std::string&)>;
ErrorLog SetErrorLog(ErrorLog log);
// Writes one line to that log.
void WriteErrorLog(const std::string& line);

// Reports the exception being handled (call from a catch block): an alert titled "Orvo Audio"
// with flags 10, or a log line for an OrvoOSErr.
void ReportCurrentException(const char* handlerFile, unsigned handlerLine);

// Runs the work under the error report; false when it ended by an exception.
template <class Work> bool WithErrorReport(Work&& work, const char* handlerFile, unsigned handlerLine)
{
    try
    {
        work();
        return true;
    }
    catch (...)
    {
        ReportCurrentException(handlerFile, handlerLine);
        return false;
    }
}
#define ORVO_WITH_ERROR_REPORT(work) WithErrorReport((work), __FILE__, __LINE__)
