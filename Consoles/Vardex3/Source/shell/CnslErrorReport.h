#pragma once
// Turning the console's three exception types into error boxes: the console's own numbered
// errors (CnslError), errors a driver call left in its record (CnslException) and failed
// operating-system calls (OrvoOSErr). Every box has the main message kErrorTitle, the text as
// explanation, a caution icon and an OK button.
#include "shell/CnslException.h"

#include "Base/CnslErrors.h"
#include "UString/UString.h"

#include <exception>
#include <functional>
#include <string>

extern UString const kErrorTitle; // "Orvo Audio"

// File names in messages: a name longer than 20 characters is replaced by its last 20.
std::string ShortenFileName(std::string const& file);

// The texts of the three boxes, as bytes.
std::string CnslErrorText(CnslError const& error);
std::string DriverErrorText(CnslException const& error);
std::string OSErrText(OrvoOSErr const& error);

// The box text of any failure (for an exception of another type: its own text, or a note that
// its type is unknown), for logs.
std::string FailureText(std::exception_ptr failure);

// Shows the console's own error.
void HandleError(CnslError const& error);
// Shows a driver error once: nothing when it is no longer pending; pending is false afterwards.
void ShowDriverError(CnslException& error);
void ShowOSErr(OrvoOSErr const& error);

// Runs body on behalf of the operating system: whatever it throws is shown and swallowed. An
// exception of another type shows the undefined error (code 0) naming file and line.
void ErrorBoundary(std::function<void()> const& body, const char* file, int line);

// Shows a box through the sink: main message, explanation and the message box's flags.
void ShowAlert(UString const& message, UString const& explanation, unsigned long flags);

// Where the boxes go: the framework's message box unless replaced (tests, headless runs). The
// arguments are the main message, the explanation and the message box's flags.
using ErrorBoxSink =
    std::function<void(UString const& message, UString const& explanation, unsigned long flags)>;
// Returns the sink it replaced; an empty sink restores the message box.
ErrorBoxSink SetErrorBoxSink(ErrorBoxSink sink);
