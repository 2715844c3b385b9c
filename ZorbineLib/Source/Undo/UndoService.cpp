/*
 * Records changes of connected objects as named actions and moves those actions between an undo
 * and a redo stack. A change reported by an Undoable passes through its service into the open
 * recording; EndRecording files that action, and DoUndo or DoRedo hands the saved states back
 * through RestoreValue. An object and its service point at each other, so Connect, Disconnect and
 * both destructors keep the two sides in step. Entries are keyed by raw object pointer, which is
 * why an object that leaves is erased from the stacks, the open recording and the action being
 * replayed.
 */
#include "Undo/UndoService.h"

#include "XML/XMLSerializableUtils.h"

#include <algorithm>

namespace Zorbine
{

template class SimpleUndoItem<float>;
template class SimpleUndoItem<UString>;

UndoItem::~UndoItem() = default;

float GetUndoFloatItem(UndoItem* item)
{
    auto* f = dynamic_cast<SimpleUndoItem<float>*>(item);
    return f != nullptr ? f->fValue : 0.0f;
}

UString GetUndoUStringItem(UndoItem* item)
{
    auto* s = dynamic_cast<SimpleUndoItem<UString>*>(item);
    return s != nullptr ? s->fValue : UString();
}

// ---- Undoable

Undoable::Undoable() : fService(nullptr) {}

Undoable::~Undoable()
{
    Disconnect();
}

void Undoable::Connect(UndoService* service)
{
    Disconnect();
    if (service == nullptr)
    {
        return;
    }
    fService = service;
    service->AddUndoable(this);
}

void Undoable::Disconnect()
{
    UndoService* service = fService;
    // fService is cleared before the service is told, so the object already counts as unconnected
    // while its entries are destroyed.
    fService = nullptr;
    if (service != nullptr)
    {
        service->RemoveUndoable(this);
    }
}

void Undoable::UndoableChanged(std::unique_ptr<UndoItem> before, std::unique_ptr<UndoItem> after)
{
    if (fService != nullptr)
    {
        fService->UndoableChanged(this, std::move(before), std::move(after));
    }
}

// ---- UndoService

UndoService::Action::~Action() = default;

UndoService::UndoService() : fDepth(0), fMaximum(kMaximumActions), fReplaying(nullptr) {}

UndoService::~UndoService()
{
    ClearActionList(fUndoStack);
    ClearActionList(fRedoStack);
    // Disconnect calls RemoveUndoable, which takes the object out of fUndoables, so both branches
    // shorten the list and the loop ends. Objects that outlive the service are left with a null
    // fService.
    while (!fUndoables.empty())
    {
        Undoable* object = fUndoables.back();
        if (object->fService == this)
        {
            object->Disconnect();
        }
        else
        {
            fUndoables.pop_back();
        }
    }
    fRecording.reset();
}

void UndoService::BeginRecording(UString const& name)
{
    if (fDepth > 0)
    {
        ++fDepth;
        return;
    }
    fRecording = std::make_unique<Action>(name);
    fDepth = 1;
}

void UndoService::EndRecording()
{
    if (fDepth == 0 || fRecording == nullptr)
    {
        return;
    }
    if (fDepth > 1)
    {
        --fDepth;
        return;
    }
    // The recording state is reset before the emptiness test, so an empty action also ends the
    // recording; it leaves the redo stack intact.
    std::unique_ptr<Action> action = std::move(fRecording);
    fDepth = 0;
    if (action->fEntries.empty())
    {
        return;
    }
    fUndoStack.push_back(std::move(action));
    ClearActionList(fRedoStack);
    // With the maximum of 10, filing an eleventh action drops the oldest, at the front.
    while (fUndoStack.size() > static_cast<unsigned long>(fMaximum))
    {
        fUndoStack.erase(fUndoStack.begin());
    }
}

void UndoService::UndoableChanged(Undoable* object, std::unique_ptr<UndoItem> before,
                                  std::unique_ptr<UndoItem> after)
{
    if (fRecording == nullptr || !IsConnected(object))
    {
        return; // both items go with the arguments
    }
    auto found = fRecording->fEntries.find(object);
    if (found != fRecording->fEntries.end())
    {
        // The first before and the last after are kept: changes from 1 to 2 and then from 2 to 5
        // undo to 1 and redo to 5.
        found->second->fAfter = std::move(after);
        return;
    }
    auto entry = std::make_unique<Action::ActionItem>();
    entry->fBefore = std::move(before);
    entry->fAfter = std::move(after);
    fRecording->fEntries.emplace(object, std::move(entry));
}

void UndoService::Replay(ActionList& from, ActionList& to, bool useAfter)
{
    if (from.empty())
    {
        return;
    }
    // The action leaves its stack while its objects restore themselves, so that whatever they do
    // meanwhile (disconnect, record, file a new action) cannot destroy it under this loop.
    std::unique_ptr<Action> action = std::move(from.back());
    from.pop_back();
    fReplaying = action.get();
    // The keys are copied because a restore may disconnect objects, and RemoveUndoable then erases
    // entries from this map, which could invalidate an iterator in use. Each copied pointer is
    // looked up again before it is dereferenced.
    std::vector<Undoable*> objects;
    objects.reserve(action->fEntries.size());
    for (auto const& entry : action->fEntries)
    {
        objects.push_back(entry.first);
    }
    for (Undoable* object : objects)
    {
        auto found = action->fEntries.find(object);
        if (found == action->fEntries.end())
        {
            continue; // removed by an earlier restore
        }
        UndoItem* item = useAfter ? found->second->fAfter.get() : found->second->fBefore.get();
        object->RestoreValue(item);
    }
    fReplaying = nullptr;
    to.push_back(std::move(action));
}

void UndoService::DoUndo()
{
    Replay(fUndoStack, fRedoStack, false);
}

void UndoService::DoRedo()
{
    Replay(fRedoStack, fUndoStack, true);
}

void UndoService::GetMenuStrings(UString& undoText, UString& redoText) const
{
    undoText = fUndoStack.empty() ? LookupString("Can't Undo") : fUndoStack.back()->fName;
    redoText = fRedoStack.empty() ? LookupString("Can't Redo") : fRedoStack.back()->fName;
}

bool UndoService::IsConnected(Undoable const* object) const
{
    // std::less gives a total order even for pointers to unrelated objects, which the built-in <
    // does not promise. Searches and insertion must use the same order.
    return std::binary_search(fUndoables.begin(), fUndoables.end(), object, std::less<Undoable const*>());
}

void UndoService::AddUndoable(Undoable* object)
{
    auto place = std::lower_bound(fUndoables.begin(), fUndoables.end(), object, std::less<Undoable*>());
    if (place == fUndoables.end() || *place != object)
    {
        fUndoables.insert(place, object);
    }
}

void UndoService::RemoveUndoable(Undoable* object)
{
    ClearActionListUndoables(fUndoStack, object);
    ClearActionListUndoables(fRedoStack, object);
    if (fRecording != nullptr)
    {
        fRecording->fEntries.erase(object);
    }
    if (fReplaying != nullptr)
    {
        fReplaying->fEntries.erase(object);
    }
    auto place = std::lower_bound(fUndoables.begin(), fUndoables.end(), object, std::less<Undoable*>());
    if (place != fUndoables.end() && *place == object)
    {
        fUndoables.erase(place);
    }
}

void UndoService::ClearActionList(ActionList& list)
{
    list.clear();
}

void UndoService::ClearActionListUndoables(ActionList& list, Undoable* object)
{
    for (auto& action : list)
    {
        // Erasing a missing key does nothing. An action that loses its last entry stays in the
        // list.
        action->fEntries.erase(object);
    }
}

} // namespace Zorbine
