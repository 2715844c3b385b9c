/*
 * Runs the application around its one window. The layout text and the pane classes are registered
 * first, StartUp builds the window from them, and the caller then turns ProcessNextEvent until
 * IsQuitting is true. UseBrannockLayouts has to come before StartUp, which asks for layout 128.
 * Quitting only sets a flag: the window lives on until the destructor deletes it, and that
 * deletion is what stores the settings.
 */
#include "Brannock/CBasicApp.h"

#include "Brannock/CnslWindow.h"
#include "DeviceAccess/OrvoErrors.h"
#include "PowerPlant/LControl.h"
#include "PowerPlant/LWindow.h"
#include "PowerPlant/URegistrar.h"
#include "ui/EditBoxes.h"

#include <memory>

namespace
{
// The window: the surface popup, the group and position fields, and the three buttons.
constexpr const char* kWindowLayout = R"(# The surface setup window.
'MCDG' id=128 title="Control Surfaces" left=120 top=90 width=380 height=150 visible=0
  'capt' id=10010 left=10 top=12 width=80 height=20 visible=1 enabled=1 text="Surface"
  'POPM' id=10001 left=100 top=10 width=270 height=20 visible=1 enabled=1 message=10001 value=1
  'capt' id=10011 left=10 top=42 width=80 height=20 visible=1 enabled=1 text="Group"
  'NMBX' id=10002 left=100 top=40 width=60 height=20 visible=1 enabled=0 message=10002 text="0" maxChars=3
  'capt' id=10012 left=10 top=72 width=80 height=20 visible=1 enabled=1 text="Position"
  'NMBX' id=10003 left=100 top=70 width=60 height=20 visible=1 enabled=0 message=10003 text="0" maxChars=3
  'butn' id=10008 left=10 top=115 width=80 height=20 visible=1 enabled=1 message=10008 title="Help"
  'butn' id=10007 left=200 top=115 width=80 height=20 visible=1 enabled=1 message=10007 title="Cancel"
  'butn' id=10006 left=290 top=115 width=80 height=20 visible=1 enabled=1 message=10006 title="OK"
)";

} // namespace

void UseBrannockLayouts()
{
    UReanimator::SetLayoutSource(
        [](SInt16 id)
        { return id == CnslWindow::kWindowLayout ? std::string(kWindowLayout) : std::string(); });
}

CBasicApp::CBasicApp()
{
    // The four-character codes in the layout text are matched to classes through this
    // registration, so it has to be done before StartUp builds the window.
    RegisterClasses();
}

CBasicApp::~CBasicApp()
{
    // The window writes the properties as it goes.
    delete window;
    window = nullptr;
}

void CBasicApp::RegisterClasses()
{
    URegistrar::RegisterClass<CnslWindow>(CnslWindow::class_ID);
    URegistrar::RegisterClass<LCaption>(PP_FourCC("capt"));
    URegistrar::RegisterClass<ValuePopupMenu>(ValuePopupMenu::class_ID);
    URegistrar::RegisterClass<LCheckBox>(PP_FourCC("chbx"));
    URegistrar::RegisterClass<NumEditBox>(PP_FourCC("NMBX"));
    // The class library's own (Appearance) classes: push buttons and the rest.
    URegistrar::RegisterStandardClasses();
}

void CBasicApp::StartUp()
{
    if (!window)
    {
        // Held here until the cast proves the type: a window of another class is destroyed when
        // the throw leaves this block.
        std::unique_ptr<LWindow> made =
            UReanimator::CreateWindow(UReanimator::GetLayout(CnslWindow::kWindowLayout), this);
        window = dynamic_cast<CnslWindow*>(made.get());
        if (!window)
            throw FrameworkError{kNilPointerError};
        made.release();
    }
    // Until this call the window has no application, so its OK, Cancel and close box cannot quit.
    window->SetApp(this);
    window->Select();
    window->Show();
}

bool CBasicApp::ObeyCommand(CommandT command, void* param)
{
    if (command == cmd_Quit)
    {
        // Only the flag changes, because the command can come from inside the window's own message
        // handler, which still stores its fields after this returns.
        quitting = true;
        return true;
    }
    return LCommander::ObeyCommand(command, param);
}

void CBasicApp::ProcessNextEvent()
{
    LEventDispatcher::ProcessNextEvent(
        eventSource ? eventSource : LEventDispatcher::EventSource(LEventDispatcher::TakePlatformEvent));
}
