// The error records, the alert and the error report.
#include "DeviceAccess/OrvoErrors.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace
{
// Guards gPresenter and gLog. It is held just long enough to copy or swap a hook, not while one
// runs.
std::mutex gHooksLock;
AlertPresenter gPresenter;
ErrorLog gLog;

const char* const kAlertTitle = "Orvo Audio";
const unsigned kReportFlags = kAlertCaution | 2; // caution icon, one "OK" button

// The attribute lets the compiler check the arguments of each call against its format string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char small[1024];
    va_list again;
    // The first vsnprintf uses up args, so the second pass needs its own copy, taken before that.
    va_copy(again, args);
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    std::string out;
    // The buffer must also hold the closing NUL, so 1023 characters fit and 1024 take the longer
    // path. A negative result, meaning a formatting error, gives an empty string.
    if (n >= 0 && static_cast<size_t>(n) < sizeof small)
        out.assign(small, static_cast<size_t>(n));
    else if (n >= 0)
    {
        // One extra byte gives vsnprintf room for its NUL; the second resize then removes it from
        // the string.
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), format, again);
        out.resize(static_cast<size_t>(n));
    }
    va_end(again);
    return out;
}

// At most 255 bytes, cut before a partial UTF-8 character (a length-prefixed string's limit).
std::string Pascal255(const char* text)
{
    std::string s = text ? text : "";
    if (s.size() <= 255)
        return s;
    size_t end = 255;
    // s[end] is the first byte left out. If it continues a character, the cut moves back to that
    // character's first byte: with a 3-byte character at offsets 254 to 256, 254 bytes are kept.
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80)
        --end;
    return s.substr(0, end);
}

// The text followed by the source file, line and code.
std::string WithSuffix(const char* text, const char* file, unsigned line, unsigned code)
{
    return Format("%s\n\nFile %s, Line %u \nError Code %u", text, file ? file : "", line, code);
}

void Log(const std::string& line)
{
    ErrorLog log;
    {
        std::lock_guard<std::mutex> g(gHooksLock);
        // Copied under the lock and called after its release, so a log function may itself call
        // SetErrorLog without a deadlock.
        log = gLog;
    }
    if (log)
        log(line);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}
} // namespace

// Accepts both kinds of separator, so "a/b\c.cpp" gives "c.cpp", and a path that ends in one gives
// an empty name. The result points into path and lives only as long as it does.
const char* OrvoBaseName(const char* path)
{
    if (!path)
        return "";
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    return base;
}

OrvoOSErr::OrvoOSErr(int32_t s, const char* path, int32_t l) : status(s), file{}, line(l)
{
    std::strncpy(file, OrvoBaseName(path), sizeof file); // padded with NULs; the name is short
    // strncpy adds no terminator when the name fills the field, so the last byte is forced to
    // zero.
    file[sizeof file - 1] = 0;
}

AlertPresenter SetAlertPresenter(AlertPresenter presenter)
{
    std::lock_guard<std::mutex> g(gHooksLock);
    // After the swap the parameter holds the previous presenter, which is returned so that the
    // caller can put it back later.
    std::swap(gPresenter, presenter);
    return presenter;
}

ErrorLog SetErrorLog(ErrorLog log)
{
    std::lock_guard<std::mutex> g(gHooksLock);
    std::swap(gLog, log);
    return log;
}

void WriteErrorLog(const std::string& line)
{
    Log(line);
}

// Returns 1 for OK or Yes and 2 for Cancel or No, whatever order the buttons are shown in. If
// several button flags are set, the first one tested wins: Yes/No, then OK/Cancel, then Cancel
// first.
int MessageBox(const char* text, const char* title, unsigned flags)
{
    AlertRequest r;
    r.title = Pascal255(title);
    r.text = Pascal255(text);
    r.caution = (flags & kAlertCaution) != 0;
    // What each position means: 1 OK or Yes, 2 Cancel or No.
    std::vector<int> meaning;
    if (flags & kAlertYesNo)
    {
        r.buttons = {"Yes", "No"};
        meaning = {1, 2};
        r.cancelButton = 2;
    }
    else if (flags & kAlertOKCancel)
    {
        r.buttons = {"OK", "Cancel"};
        meaning = {1, 2};
        r.cancelButton = 2;
    }
    else if (flags & kAlertCancelFirst)
    {
        r.buttons = {"Cancel", "OK"};
        meaning = {2, 1};
        r.cancelButton = 2;
    }
    else
    {
        r.buttons = {"OK"};
        meaning = {1};
    }
    r.defaultButton = 1;
    AlertPresenter presenter;
    {
        std::lock_guard<std::mutex> g(gHooksLock);
        presenter = gPresenter;
    }
    // Without a presenter nobody can answer, so the text goes to stderr and the default button
    // counts as pressed.
    int pressed = r.defaultButton;
    if (presenter)
        pressed = presenter(r);
    else
        std::fprintf(stderr, "%s\n%s\n", r.title.c_str(), r.text.c_str());
    // An answer outside the buttons shown, such as 0, falls back to the default, which keeps the
    // index below in range.
    if (pressed < 1 || static_cast<size_t>(pressed) > meaning.size())
        pressed = r.defaultButton;
    return meaning[static_cast<size_t>(pressed) - 1];
}

// Only a failed file operation and an unknown code show the file and line; the other messages
// stand on their own.
std::string ErrorReportText(const FWCnslError& e)
{
    switch (e.code)
    {
    case FWCnslError::kNoInterfacesFound:
        return "No Orvo Audio devices detected.";
    case FWCnslError::kFileOperationFailed:
        return WithSuffix("An error occoured during file operation.", e.file, e.line,
                          static_cast<unsigned>(e.code));
    case FWCnslError::kDriverVersionMismatch:
        return "Version mismatch.  The application can not communicate with the driver.";
    case FWCnslError::kModelNotSupported:
        return "This application is not compatible with the Orvo Karvo or Orvo Brisko.";
    default:
        return WithSuffix("An undefined error has occurred.", e.file, e.line, static_cast<unsigned>(e.code));
    }
}

// Gives the text once for each exception object: the first call clears notReported and later calls
// return an empty string. That is why e is not const.
std::string ErrorReportText(FWCnslException& e)
{
    if (!e.notReported)
        return "";
    e.notReported = false;
    const OrvoException& d = e.driverError;
    // One byte longer than the field and zeroed, so the copy is terminated even when the field is
    // full.
    char driverFile[sizeof d.fFile + 1] = {};
    std::memcpy(driverFile, d.fFile, sizeof d.fFile); // the driver's text may fill the field
    const char* callerFile = e.callerFile ? e.callerFile : "";
    const int32_t kind = static_cast<int32_t>(d.fKind);
    switch (kind)
    {
    case kOrvoOSError:
        return Format(
            "The driver has reported an OS error.\n\n    ErrorCode %d in File %s line %u\n    called "
            "from file %s line %d",
            d.fError, driverFile, d.fLine, callerFile, static_cast<int>(e.callerLine));
    case kOrvoHALError:
    {
        const uint32_t code = static_cast<uint32_t>(d.fError);
        // The code is shown as four characters, highest byte first: 0x6E6F7065 reads "nope". The
        // array has no terminator, so the precision of 4 in the format is what stops the read.
        const char four[4] = {static_cast<char>(code >> 24), static_cast<char>(code >> 16),
                              static_cast<char>(code >> 8), static_cast<char>(code)};
        return Format("The driver has reported a HAL error.\n\n    ErrorCode %-*.*s in File %s line %u\n    "
                      "called from file %s line %u",
                      4, 4, four, driverFile, d.fLine, callerFile, e.callerLine);
    }
    case kOrvoKernelError:
        return Format("The driver has reported a kernel error.\n\n    ErrorCode %x in File %s line %u\n    "
                      "called from file %s line %u",
                      static_cast<unsigned>(d.fError), driverFile, d.fLine, callerFile, e.callerLine);
    case kOrvoMakerError:
        return Format("The driver has reported a Orvo error.\n\n    ErrorCode %d in File %s line %u\n    "
                      "called from file %s line %u",
                      d.fError, driverFile, d.fLine, callerFile, e.callerLine);
    case kOrvoPOSIXError:
        return Format("The driver has reported a Unix error.\n\n    ErrorCode %d in File %s line %u\n    "
                      "called from file %s line %u \n\n    Msg: %s",
                      d.fError, driverFile, d.fLine, callerFile, e.callerLine, std::strerror(d.fError));
    default:
        return Format("The driver has reported an unknown error.\n\n    ErrorCode %d in File %s line %u\n    "
                      "called from file %s line %u",
                      d.fError, driverFile, d.fLine, callerFile, e.callerLine);
    }
}

// For exceptions that carry no place of their own, so the handler's file and line are given, with
// code 0.
std::string ErrorReportTextForUnknown(const char* handlerFile, unsigned handlerLine)
{
    return WithSuffix("An undefined error has occurred.", OrvoBaseName(handlerFile), handlerLine, 0);
}

// Has to be called from inside a catch block: it rethrows the current exception to sort it by
// type, and a rethrow with none active ends the program.
void ReportCurrentException(const char* handlerFile, unsigned handlerLine)
{
    std::string text;
    try
    {
        throw;
    }
    catch (const FWCnslError& e)
    {
        text = ErrorReportText(e);
    }
    catch (FWCnslException& e)
    {
        text = ErrorReportText(e);
    }
    catch (const OrvoOSErr& e)
    {
        // No alert (a failing sound-system call is usually a device that just went away), but the
        // failure is not lost.
        char file[sizeof e.file + 1] = {};
        std::memcpy(file, e.file, sizeof e.file);
        Log(Format("Orvo Audio: status %d in File %s, Line %d", e.status, file, e.line));
        return;
    }
    catch (...)
    {
        text = ErrorReportTextForUnknown(handlerFile, handlerLine);
    }
    // The text is empty when an FWCnslException has already been reported, and no second alert
    // appears.
    if (!text.empty())
        MessageBox(text.c_str(), kAlertTitle, kReportFlags);
}
