/*
 * Builds a small application whose document answers menu commands and whose pop-up menus report
 * choices back to it. A command goes to the document first, as the gopher, and on to the routing
 * menu if the document can't handle it. Increments are recorded in the document's undo service,
 * which also supplies the names shown by the undo and redo items.
 */
#include "SampleApplication.h"

#include "UI/InterfaceFile.h"
#include "UI/OSMenuHandle.h"
#include "support/TestPaths.h"

#include <Carbon/Menus.h>
#include <CoreFoundation/CFString.h>

#include <cstdlib>
#include <memory>

namespace sample
{

Document::Document()
{
    Connect(&fUndo);
}

Document::~Document()
{
    // Must happen here, while the fUndo member still exists.
    Disconnect();
}

// Undo and redo depend on the undo service's state; a specifier not listed here, such as kNobodys,
// is left to the successor.
bool Document::CanHandle(Zorbine::CommandSpecifier const& spec)
{
    if (spec == kUndo)
        return fUndo.CanUndo();
    if (spec == kRedo)
        return fUndo.CanRedo();
    return spec == kPing || spec == kIncrement || spec == kNew || spec == kSlow || spec == kFast;
}

bool Document::HandleCommand(Zorbine::CommandSpecifier const& spec)
{
    // Every command is recorded, even those with no further effect here, such as kPing.
    fHandled.push_back(spec);
    if (spec == kIncrement)
    {
        fUndo.BeginRecording(UString("Increment", UString::kUTF8Encoding));
        float before = fValue;
        fValue += 1;
        // Hands over the values before and after the change: 0 and 1 for the first increment.
        UndoableChanged(std::make_unique<Zorbine::SimpleUndoItem<float>>(before),
                        std::make_unique<Zorbine::SimpleUndoItem<float>>(fValue));
        fUndo.EndRecording();
    }
    else if (spec == kUndo)
        fUndo.DoUndo();
    else if (spec == kRedo)
        fUndo.DoRedo();
    else if (spec == kSlow || spec == kFast)
        fFast = spec == kFast;
    return true;
}

void Document::RestoreValue(Zorbine::UndoItem* item)
{
    fValue = Zorbine::GetUndoFloatItem(item);
}

SampleApplication::SampleApplication()
    : Zorbine::Application(PlatformParameters(), UString("Sample", UString::kUTF8Encoding))
{
    fRouting.GetMenu().SetMenuTitle(UString("Routing", UString::kUTF8Encoding));
    fRouting.AppendItem(UString("Input 1", UString::kUTF8Encoding), 101);
    fRouting.AppendItem(UString("Input 2", UString::kUTF8Encoding), 102);
    fRouting.AppendSeparator();
    fOutputs.AppendItem(UString("Main Out", UString::kUTF8Encoding), 201);
    fOutputs.AppendItem(UString("Phones", UString::kUTF8Encoding), 202);
    fRouting.AppendSubMenu(UString("Outputs", UString::kUTF8Encoding), &fOutputs);
    fRouting.AddMenuItemSelectedListener(this);
    fOutputs.AddMenuItemSelectedListener(this);
    // The routing menu's commands reach it after the document's.
    fDocument.SetSuccessor(&fRouting);
    Zorbine::ChainOfCommand::Instance()->SetGopher(&fDocument);

    EventTypeSpec status{kEventClassCommand, kEventCommandUpdateStatus};
    // Passes this as the handler's data, so the handler must be removed before the object goes.
    InstallEventHandler(GetApplicationEventTarget(), UpdateEditTexts, 1, &status, this, &fEditTexts);
}

SampleApplication::~SampleApplication()
{
    if (fEditTexts)
        RemoveEventHandler(fEditTexts);
}

// The Edit menu's undo and redo items name the actions they would undo and redo.
OSStatus SampleApplication::UpdateEditTexts(EventHandlerCallRef, EventRef event, void* data)
{
    auto* app = static_cast<SampleApplication*>(data);
    HICommand cmd{};
    if (GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof cmd, nullptr,
                          &cmd) != noErr)
        return eventNotHandledErr;
    if (cmd.commandID != CarbonFourCC("undo") && cmd.commandID != CarbonFourCC("redo"))
        return eventNotHandledErr;
    UString undo, redo;
    app->fDocument.fUndo.GetMenuStrings(undo, redo);
    CFStringRef text = UStringToCF(cmd.commandID == CarbonFourCC("undo") ? undo : redo);
    SetMenuItemTextWithCFString(cmd.menu.menuRef, cmd.menu.menuItemIndex, text);
    CFRelease(text);
    // Even after setting the text, so that other handlers still get the status event.
    return eventNotHandledErr;
}

bool LoadMenuBar(std::string& error)
{
    std::string path = testsupport::SourcePath("resources/SampleApplication/MainMenu.menus");
    return Zorbine::SetMenuBarFromPath(path, error);
}

void UnloadMenuBar()
{
    // A copy, because RemoveFromMenuList changes the live list during the loop.
    std::vector<Zorbine::OSMenuHandle> list = Zorbine::GetMenuList();
    for (Zorbine::OSMenuHandle& h : list)
        if (h.GetMenuID() >= 128 && h.GetMenuID() <= 132)
            h.RemoveFromMenuList();
}

std::string ItemText(OpaqueMenuRef* menu, unsigned short item)
{
    CFStringRef s = nullptr;
    if (CopyMenuItemTextAsCFString(menu, item, &s) != noErr || !s)
        return {};
    char buffer[256] = {};
    CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8);
    // The text came from a Copy function, so it is released here.
    CFRelease(s);
    return buffer;
}

} // namespace sample
