#pragma once
// Undo and redo of named user actions. Objects whose changes can be undone derive from Undoable,
// connect to one UndoService and report every change as a pair of saved states (before, after).
// The service's owner brackets each user action with BeginRecording and EndRecording; the changes
// reported in between form one action that Undo and Redo apply as a whole.
#include "UString/UString.h"

#include <map>
#include <memory>
#include <vector>

namespace Zorbine
{

class UndoService;

// The saved state of an undoable object.
class UndoItem
{
public:
    virtual ~UndoItem();
};

// A saved state made of one value (the framework makes them for float and for UString).
template <class T> class SimpleUndoItem : public UndoItem
{
public:
    explicit SimpleUndoItem(T const& value) : fValue(value) {}
    T fValue;
};

extern template class SimpleUndoItem<float>;
extern template class SimpleUndoItem<UString>;

// The float of a SimpleUndoItem<float>; 0 for null and for items of another kind.
float GetUndoFloatItem(UndoItem* item);
// The text of a SimpleUndoItem<UString>; empty for null and for items of another kind.
UString GetUndoUStringItem(UndoItem* item);

class Undoable
{
public:
    Undoable();
    // Leaves the service it is connected to, so the service never keeps a pointer to a destroyed
    // object.
    virtual ~Undoable();
    Undoable(Undoable const&) = delete;
    Undoable& operator=(Undoable const&) = delete;

    // Sets the object to the state the item holds (undo or redo); the item stays the caller's.
    virtual void RestoreValue(UndoItem* item) = 0;

    // Leaves the former service, then joins `service` (which must not be null).
    void Connect(UndoService* service);
    void Disconnect();
    UndoService* GetUndoService() const { return fService; }

    // Reports one change; the items are destroyed when not connected or not kept by the service.
    void UndoableChanged(std::unique_ptr<UndoItem> before, std::unique_ptr<UndoItem> after);

private:
    friend class UndoService;
    UndoService* fService;
};

class UndoService
{
public:
    class Action
    {
    public:
        struct ActionItem
        {
            std::unique_ptr<UndoItem> fBefore; // state before the first change within the action
            std::unique_ptr<UndoItem> fAfter;  // state after the last change within the action
        };

        explicit Action(UString const& name) : fName(name) {}
        virtual ~Action();

        UString fName;
        // One entry per object, ordered by object identity.
        std::map<Undoable*, std::unique_ptr<ActionItem>> fEntries;
    };

    typedef std::vector<std::unique_ptr<Action>> ActionList;

    static constexpr int kMaximumActions = 10;

    UndoService();
    virtual ~UndoService();
    UndoService(UndoService const&) = delete;
    UndoService& operator=(UndoService const&) = delete;

    // Opens an action named `name`, or only nests one level deeper when one is being recorded.
    void BeginRecording(UString const& name);
    // Closes one nesting level; the outermost files a non-empty action and drops an empty one.
    void EndRecording();
    // Adds a change to the action being recorded (merged per object); otherwise drops it.
    void UndoableChanged(Undoable* object, std::unique_ptr<UndoItem> before, std::unique_ptr<UndoItem> after);

    void DoUndo();
    void DoRedo();

    // The names of the newest undo and redo actions, or the localised "Can't Undo"/"Can't Redo".
    void GetMenuStrings(UString& undoText, UString& redoText) const;

    void AddUndoable(Undoable* object);
    // Forgets the object: its entries leave every action, and it leaves the connected set.
    void RemoveUndoable(Undoable* object);

    static void ClearActionList(ActionList& list);
    static void ClearActionListUndoables(ActionList& list, Undoable* object);

    bool CanUndo() const { return !fUndoStack.empty(); }
    bool CanRedo() const { return !fRedoStack.empty(); }
    unsigned long GetNumUndoActions() const { return fUndoStack.size(); }
    unsigned long GetNumRedoActions() const { return fRedoStack.size(); }
    bool IsRecording() const { return fDepth > 0; }
    bool IsConnected(Undoable const* object) const;

private:
    // Restores every entry of the newest action of `from`, then files it at the end of `to`.
    void Replay(ActionList& from, ActionList& to, bool useAfter);

    std::vector<Undoable*> fUndoables; // sorted by address, no duplicates
    ActionList fUndoStack;             // oldest first
    ActionList fRedoStack;             // oldest first
    std::unique_ptr<Action> fRecording;
    int fDepth;
    int fMaximum;
    Action* fReplaying; // the action being restored (held outside both stacks meanwhile)
};

} // namespace Zorbine
