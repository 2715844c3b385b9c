// The class registry and the building of objects from layouts. Each class ID in a layout names a
// registered class, whose constructor reads its fields from the record's stream.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "PowerPlant/LAttachment.h"
#include "PowerPlant/LPane.h"
#include "PowerPlant/LStream.h"

class LWindow;
class LCommander;

namespace URegistrar
{
// What a creator made: a pane or an attachment.
struct Created
{
    LPane* pane = nullptr;
    LAttachment* attachment = nullptr;
};
using Creator = std::function<Created(LStream*)>;

// Registering a class ID again replaces its creator.
void RegisterCreator(ClassIDT id, Creator creator);
void UnregisterClass(ClassIDT id);
bool IsRegistered(ClassIDT id);

template <class T> void RegisterClass(ClassIDT id)
{
    static_assert(std::is_base_of_v<LPane, T> || std::is_base_of_v<LAttachment, T>,
                  "a registered class is a pane or an attachment");
    RegisterCreator(id,
                    [](LStream* s)
                    {
                        Created c;
                        if constexpr (std::is_base_of_v<LPane, T>)
                            c.pane = new T(s);
                        else
                            c.attachment = new T(s);
                        return c;
                    });
}

// The class library's own classes: 'wind' LWindow, 'pane' LPane, 'view' LView, 'etxt' LEditText,
// 'popb' LPopupButton, 'capt' LCaption, 'butn' LPushButton, 'cbox' LCheckBox, 'tabs' LTabsControl,
// 'mpvw' LMultiPanelView, 'larr' LLittleArrows, 'pbar' LProgressBar.
void RegisterStandardClasses();
} // namespace URegistrar

namespace UReanimator
{
// Builds every top-level object of a layout text with its panes and attachments and returns the
// top-level panes (the caller owns them). A pane record's children are its sub-panes (it must be
// a view to have any) and its attachments. Any error (unknown class, bad field, an attachment at
// the top) throws LException naming the line, and nothing built is left behind.
std::vector<std::unique_ptr<LPane>> CreateObjects(const std::string& layoutText);
// Where layouts by ID come from (panels of a multi-panel view): the application's resources.
using LayoutSource = std::function<std::string(SInt16 layoutID)>;
void SetLayoutSource(LayoutSource source);
// The layout text of that ID; throws LException (err_Layout) when there is none.
std::string GetLayout(SInt16 layoutID);
// The layout's one top-level object, which must be a window; its super-commander is set.
std::unique_ptr<LWindow> CreateWindow(const std::string& layoutText, LCommander* super);
} // namespace UReanimator
