/*
 * Turns layout text into trees of panes and attachments. The registry maps class IDs to creators,
 * and Make runs the creator for one record; CreateObjects first builds the trees through
 * BuildChildren and only then lets Finish call FinishCreate on them. The IDs a layout uses must be
 * registered before it is built. Errors are raised as LException, and unique_ptr owners free what
 * was made up to then.
 */
#include "PowerPlant/URegistrar.h"

#include <map>

#include "PowerPlant/LAppearance.h"
#include "PowerPlant/LControl.h"
#include "PowerPlant/LTabs.h"
#include "PowerPlant/LWindow.h"

namespace
{
std::map<ClassIDT, URegistrar::Creator>& Registry()
{
    static std::map<ClassIDT, URegistrar::Creator> sRegistry;
    return sRegistry;
}

[[noreturn]] void Fail(const LLayoutRecord& r, const std::string& what)
{
    throw LException(err_Layout, "layout line " + std::to_string(r.line) + ": '" + PP_FourCCText(r.classID) +
                                     "': " + what);
}

URegistrar::Created Make(const LLayoutRecord& r)
{
    auto it = Registry().find(r.classID);
    if (it == Registry().end())
        Fail(r, "no class is registered under this ID");
    LStream stream(r);
    URegistrar::Created c = it->second(&stream);
    // These hold the new object while CheckAllRead may throw; one of the two is normally null.
    // After the check, ownership passes to the caller as a raw pointer.
    std::unique_ptr<LPane> pane(c.pane);
    std::unique_ptr<LAttachment> attachment(c.attachment);
    stream.CheckAllRead();
    pane.release();
    attachment.release();
    return c;
}

// Builds the children of a pane record into the pane.
void BuildChildren(const LLayoutRecord& r, LPane* pane)
{
    for (const LLayoutRecord& child : r.children)
    {
        URegistrar::Created c = Make(child);
        if (c.attachment)
        {
            pane->AddAttachment(c.attachment, true);
            if (!child.children.empty())
                Fail(child, "an attachment holds nothing inside it");
            continue;
        }
        std::unique_ptr<LPane> sub(c.pane);
        auto* view = dynamic_cast<LView*>(pane);
        if (!view)
            Fail(child, "it lies inside a pane that is not a view");
        // The pane is released only after AddSubPane has returned, so a throw before that still
        // deletes it. Its own children are built once it is in place.
        view->AddSubPane(sub.get());
        LPane* placed = sub.release();
        BuildChildren(child, placed);
    }
}

// Works from the leaves up: for a window holding a view with a button, the button finishes first,
// then the view, then the window.
void Finish(LPane* pane)
{
    if (auto* view = dynamic_cast<LView*>(pane))
        for (LPane* sub : view->GetSubPanes())
            Finish(sub);
    pane->FinishCreate();
}
} // namespace

void URegistrar::RegisterCreator(ClassIDT id, Creator creator)
{
    Registry()[id] = std::move(creator);
}

void URegistrar::UnregisterClass(ClassIDT id)
{
    Registry().erase(id);
}

bool URegistrar::IsRegistered(ClassIDT id)
{
    return Registry().count(id) != 0;
}

// Registering replaces, so calling this after an application has put its own creator under one of
// these IDs undoes that choice.
void URegistrar::RegisterStandardClasses()
{
    RegisterClass<LWindow>(PP_FourCC("wind"));
    RegisterClass<LPane>(PP_FourCC("pane"));
    RegisterClass<LView>(PP_FourCC("view"));
    RegisterClass<LEditText>(PP_FourCC("etxt"));
    RegisterClass<LPopupButton>(PP_FourCC("popb"));
    RegisterClass<LCaption>(PP_FourCC("capt"));
    RegisterClass<LPushButton>(PP_FourCC("butn"));
    RegisterClass<LCheckBox>(PP_FourCC("cbox"));
    RegisterClass<LTabsControl>(PP_FourCC("tabs"));
    RegisterClass<LMultiPanelView>(PP_FourCC("mpvw"));
    RegisterClass<LLittleArrows>(PP_FourCC("larr"));
    RegisterClass<LProgressBar>(PP_FourCC("pbar"));
    RegisterClass<LGroupBox>(PP_FourCC("gbox"));
    RegisterClass<LPicture>(PP_FourCC("pict"));
    RegisterClass<LIconPane>(PP_FourCC("icnp"));
    RegisterClass<LSlider>(PP_FourCC("slid"));
    RegisterClass<LColumnView>(PP_FourCC("colv"));
    RegisterClass<LTabGroup>(PP_FourCC("tabg"));
    RegisterClass<LBorderAttachment>(PP_FourCC("brda"));
}

std::vector<std::unique_ptr<LPane>> UReanimator::CreateObjects(const std::string& layoutText)
{
    std::vector<std::unique_ptr<LPane>> made;
    for (const LLayoutRecord& r : PP_ParseLayout(layoutText))
    {
        URegistrar::Created c = Make(r);
        if (c.attachment)
        {
            // No pane has taken the attachment and Fail throws, so it is deleted here first.
            delete c.attachment;
            Fail(r, "an attachment must lie inside a pane");
        }
        made.emplace_back(c.pane);
        BuildChildren(r, c.pane);
    }
    // Finishing waits until all records are built, so FinishCreate runs on complete trees. If it
    // throws, made still owns them.
    for (auto& p : made)
        Finish(p.get());
    return made;
}

namespace
{
UReanimator::LayoutSource& Source()
{
    static UReanimator::LayoutSource sSource;
    return sSource;
}
} // namespace

void UReanimator::SetLayoutSource(LayoutSource source)
{
    Source() = std::move(source);
}

std::string UReanimator::GetLayout(SInt16 layoutID)
{
    // An unset source is tested first, because calling an empty std::function throws a different
    // exception. An empty text counts as a missing layout.
    std::string text = Source() ? Source()(layoutID) : std::string();
    if (text.empty())
        throw LException(err_Layout, "there is no layout " + std::to_string(layoutID));
    return text;
}

std::unique_ptr<LWindow> UReanimator::CreateWindow(const std::string& layoutText, LCommander* super)
{
    std::vector<std::unique_ptr<LPane>> made = CreateObjects(layoutText);
    // The dynamic_cast proves the type that the static_cast below relies on. When the test fails,
    // made frees what was built.
    if (made.size() != 1 || !dynamic_cast<LWindow*>(made.front().get()))
        throw LException(err_Layout, "a window layout holds exactly one top-level 'wind' record");
    std::unique_ptr<LWindow> w(static_cast<LWindow*>(made.front().release()));
    // The stream constructor takes no commander, so it is set after building; FinishCreate has
    // already run by then.
    w->SetSuperCommander(super);
    return w;
}
