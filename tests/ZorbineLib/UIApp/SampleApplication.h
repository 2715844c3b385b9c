#pragma once
// A small application on the framework: its menu bar from the interface file, a document that
// handles File, Edit and its own commands (with undo), and a routing pop-up with a submenu that
// is also put into the menu bar.
#include "UI/Application.h"
#include "UI/ChainOfCommand.h"
#include "UI/DynamicMenu.h"
#include "Undo/UndoService.h"

#include <Carbon/CarbonEvents.h>

#include <string>
#include <vector>

namespace sample
{

// Command specifiers of the interface file's own items.
constexpr Zorbine::CommandSpecifier kPing{0x10, 1};
constexpr Zorbine::CommandSpecifier kIncrement{0x10, 2};
constexpr Zorbine::CommandSpecifier kNobodys{0x10, 3};
constexpr Zorbine::CommandSpecifier kSlow{0x10, 0x10};
constexpr Zorbine::CommandSpecifier kFast{0x10, 0x11};
constexpr Zorbine::CommandSpecifier kNew{2, 0};
constexpr Zorbine::CommandSpecifier kUndo{1, 1};
constexpr Zorbine::CommandSpecifier kRedo{1, 2};

class Document : public Zorbine::RequestHandler, public Zorbine::Undoable
{
public:
    Document();
    ~Document() override;

    bool CanHandle(Zorbine::CommandSpecifier const& spec) override;
    bool HandleCommand(Zorbine::CommandSpecifier const& spec) override;
    void RestoreValue(Zorbine::UndoItem* item) override;

    Zorbine::UndoService fUndo;
    std::vector<Zorbine::CommandSpecifier> fHandled;
    float fValue = 0;
    bool fFast = false;
};

struct Choice
{
    Zorbine::DynamicMenu* menu;
    unsigned short item;
    unsigned long value;
};

class SampleApplication : public Zorbine::Application, public Zorbine::MenuItemSelectedListener
{
public:
    SampleApplication();
    ~SampleApplication() override;

    unsigned long GetNumMenuBarMenus() override { return 1; }
    Zorbine::OSMenuHandle GetNthMenuBarMenu(unsigned long) override { return fRouting.GetMenu(); }
    void OpenApplication() override { ++fOpened; }
    void DockClicked() override { ++fReopened; }
    void FinishedLaunching() override { ++fLaunched; }
    void ItemSelected(Zorbine::DynamicMenu* menu, unsigned short item, unsigned long value) override
    {
        fChoices.push_back(Choice{menu, item, value});
    }

    Document fDocument;
    Zorbine::DynamicMenu fRouting; // "Routing": inputs, a separator and the "Outputs" submenu
    Zorbine::DynamicMenu fOutputs;
    std::vector<Choice> fChoices;
    int fOpened = 0;
    int fReopened = 0;
    int fLaunched = 0;

private:
    static OSStatus UpdateEditTexts(EventHandlerCallRef, EventRef event, void* data);
    EventHandlerRef fEditTexts = nullptr;
};

// Puts the interface file's menus into the menu bar; false with the reason on failure.
bool LoadMenuBar(std::string& error);
// Takes them out again.
void UnloadMenuBar();
// The text of an item, as UTF-8.
std::string ItemText(struct OpaqueMenuRef* menu, unsigned short item);

} // namespace sample
