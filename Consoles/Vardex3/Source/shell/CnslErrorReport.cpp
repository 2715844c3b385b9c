/*
 * Formats the console's exceptions as text and shows them in a replaceable alert box. Building the
 * text is separate from showing it, so FailureText can produce the same wording for a log without
 * opening a box. ErrorBoundary sorts what a callback throws to the matching show function, and
 * these all end in ShowAlert, which picks the installed sink or the framework's message box.
 */
#include "shell/CnslErrorReport.h"

#include "UI/MessageBox.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

// kErrorTitle is defined once, beside the byte streams that report with it (Stream/BufStrm.cpp).

namespace
{

ErrorBoxSink& Sink()
{
    // Constructed empty on first use, so it works even when called during another file's static
    // initialisation. An empty sink means the message box.
    static ErrorBoxSink sink;
    return sink;
}

// The error texts are bytes, one code unit each.
void Show(std::string const& text)
{
    ShowAlert(kErrorTitle, UString(text, UString::kOneByteEncoding), Zorbine::kMBCaution);
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf only measures and uses up args, so the real write needs its own copy.
    // For "%d" with 42, n is 2 and the second call writes two digits plus a NUL onto the string's
    // own terminator. A failed or empty format yields an empty string.
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string out(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(out.data(), out.size() + 1, format, again);
    va_end(again);
    return out;
}

// A fixed-size name field that need not be terminated.
std::string Field(const char* field, size_t size)
{
    return std::string(field, strnlen(field, size));
}

// The four bytes of a code in memory order, as printf's "%-4.4s" shows them (a NUL ends them).
std::string FourBytes(int32_t code)
{
    // The fifth byte stays zero and ends the string. Short codes are padded with blanks: the bytes
    // 'a', 'b', 0, 0 give "ab  ".
    char bytes[5] = {};
    std::memcpy(bytes, &code, 4);
    return Format("%-4.4s", bytes);
}

} // namespace

std::string ShortenFileName(std::string const& file)
{
    // The end of a path identifies the file best: "Source/shell/CnslErrorReport.cpp" has 32
    // characters and becomes "/CnslErrorReport.cpp".
    return file.size() > 20 ? file.substr(file.size() - 20) : file;
}

std::string CnslErrorText(CnslError const& error)
{
    const char* message = "An undefined error has occurred.";
    bool withPlace = true;
    // Codes with a self-explanatory cause drop the source position. Code 2 keeps it, and so do
    // codes without a case, such as 0 from ErrorBoundary.
    switch (error.fCode)
    {
    case 1:
        message = "No Orvo Audio devices detected.";
        withPlace = false;
        break;
    case 2:
        message = "An error occoured during file operation.";
        break;
    case 4:
        message = "Version mismatch.  The application can not communicate with the driver.";
        withPlace = false;
        break;
    case 5:
        message = "This application is not compatible with the Orvo Karvo or Orvo Brisko.";
        withPlace = false;
        break;
    case 6:
    case 7:
        message = "No Orvo PCI Card Found";
        withPlace = false;
        break;
    default:
        break;
    }
    std::string text = message;
    if (withPlace)
        text += Format("\n\n File %s, Line %d\nError Code %d",
                       ShortenFileName(error.fFile != nullptr ? error.fFile : "").c_str(), error.fLine,
                       error.fCode);
    return text;
}

std::string DriverErrorText(CnslException const& error)
{
    OrvoException const& record = error.fException;
    const char* who = "an unknown";
    std::string code = Format("%d", int(record.fError));
    // The kind selects the wording and also the notation of the code. An fError of -1 reads "-1"
    // for kind 1 but "ffffffff" for kind 3, while kind 2 shows the four bytes as characters.
    switch (record.fKind)
    {
    case 1:
        who = "an OS";
        break;
    case 2:
        who = "a HAL";
        code = FourBytes(record.fError);
        break;
    case 3:
        who = "a kernel";
        code = Format("%x", unsigned(record.fError));
        break;
    case 4:
        who = "a Orvo";
        break;
    case 5:
        who = "a Unix";
        break;
    default:
        break;
    }
    std::string text = Format(
        "The driver has reported %s error.\n\n    ErrorCode %s in File %s line %ld\n    called from file %s "
        "line %ld",
        who, code.c_str(), ShortenFileName(Field(record.fFile, sizeof record.fFile)).c_str(),
        long(record.fLine), ShortenFileName(error.fFile != nullptr ? error.fFile : "").c_str(),
        long(error.fLine));
    // Kind 5 carries an errno number, which strerror can put into words.
    if (record.fKind == 5)
        text += Format(" \n\n    Msg: %s", std::strerror(record.fError));
    return text;
}

std::string OSErrText(OrvoOSErr const& error)
{
    return Format("\nAn OSErr error has occurred. %ld - %s \n\n    File %s, line %ld", long(error.fStatus),
                  FourBytes(error.fStatus).c_str(),
                  ShortenFileName(Field(error.fFile, sizeof error.fFile)).c_str(), long(error.fLine));
}

std::string FailureText(std::exception_ptr failure)
{
    try
    {
        // The pointer must not be null, as rethrow_exception requires. A driver error's fPending
        // is left alone, so logging it does not suppress its box.
        std::rethrow_exception(failure);
    }
    catch (CnslError const& e)
    {
        return CnslErrorText(e);
    }
    catch (CnslException const& e)
    {
        return DriverErrorText(e);
    }
    catch (OrvoOSErr const& e)
    {
        return OSErrText(e);
    }
    catch (std::exception const& e)
    {
        return e.what();
    }
    catch (...)
    {
        return "an exception of an unknown type";
    }
}

void HandleError(CnslError const& error)
{
    Show(CnslErrorText(error));
}

void ShowDriverError(CnslException& error)
{
    if (!error.fPending)
        return;
    Show(DriverErrorText(error));
    // Cleared on the caught object itself, so rethrowing the same exception does not show it
    // twice. If showing throws, it stays pending.
    error.fPending = false;
}

void ShowOSErr(OrvoOSErr const& error)
{
    Show(OSErrText(error));
}

void ErrorBoundary(std::function<void()> const& body, const char* file, int line)
{
    try
    {
        // The inner handlers open boxes and can throw themselves, which is why a second try
        // surrounds them. An empty body throws bad_function_call and ends up as the undefined
        // error.
        try
        {
            body();
        }
        catch (CnslError const& e)
        {
            HandleError(e);
        }
        catch (CnslException& e)
        {
            ShowDriverError(e);
        }
        catch (OrvoOSErr const& e)
        {
            ShowOSErr(e);
        }
        catch (...)
        {
            HandleError(CnslError(0, file, line));
        }
    }
    catch (...)
    {
        // Showing failed; nothing leaves the boundary.
    }
}

void ShowAlert(UString const& message, UString const& explanation, unsigned long flags)
{
    if (Sink())
        Sink()(message, explanation, flags);
    else
        Zorbine::MessageBox(explanation, message, flags);
}

ErrorBoxSink SetErrorBoxSink(ErrorBoxSink sink)
{
    // The caller can keep the returned sink and install it again later.
    return std::exchange(Sink(), std::move(sink));
}
