// Events, handlers, parameters, object classes, the event loop and its timers.
#include <cstring>
#include <stdexcept>

#include "CarbonTestSupport.h"
#include "CoreFoundation/CFString.h"

using namespace carbontest;

namespace
{

// Checks event delivery end to end against the offscreen back end: an event is created, sent to a
// target or posted to the main queue, and handlers write what they saw into local lists that are
// compared with the expected order. FnHandler objects carry the handlers; each registers its own
// address, so it has to stay in place while installed, and its destructor removes it if its ref is
// still set. Sent events run their handlers before the send returns, while posted events, timers
// and injected keys need the loop or a dispatch call. The synthetic class below is used where no
// standard event is wanted.
constexpr UInt32 kTestClass = CarbonFourCC("tEst");

class CarbonEvents : public CarbonFixture
{
};

// The caller owns the returned event and releases it. EXPECT is used because ASSERT cannot return
// from a function with a result, so a failed creation is reported and nullptr comes back.
EventRef MakeEvent(UInt32 cls, UInt32 kind)
{
    EventRef e = nullptr;
    EXPECT_EQ(noErr, CreateEvent(nullptr, cls, kind, 0, kEventAttributeNone, &e));
    return e;
}

TEST_F(CarbonEvents, NewestHandlerFirstAndNotHandledPassesOn)
{
    std::vector<std::string> calls;
    FnHandler a, b, c;
    a.fn = [&](EventHandlerCallRef, EventRef)
    {
        calls.push_back("a");
        return static_cast<OSStatus>(noErr);
    };
    b.fn = [&](EventHandlerCallRef, EventRef)
    {
        calls.push_back("b");
        return static_cast<OSStatus>(noErr);
    };
    c.fn = [&](EventHandlerCallRef, EventRef)
    {
        calls.push_back("c");
        return static_cast<OSStatus>(eventNotHandledErr);
    };
    // Installation order decides calling order. With a, b, c installed in turn, c runs first and
    // passes the event on, b answers noErr and ends it, and a is not reached.
    for (FnHandler* h : {&a, &b, &c})
        ASSERT_EQ(noErr, h->Install(GetApplicationEventTarget(), {{kTestClass, 1}}));
    EventRef e = MakeEvent(kTestClass, 1);
    EXPECT_EQ(noErr, SendEventToEventTarget(e, GetApplicationEventTarget()));
    EXPECT_EQ((std::vector<std::string>{"c", "b"}), calls);

    // Without b the event reaches a; an event kind nobody listens for is not handled.
    calls.clear();
    EXPECT_EQ(noErr, RemoveEventHandler(b.ref));
    EXPECT_EQ(paramErr, RemoveEventHandler(b.ref));
    // The ref is already removed, so it is cleared to keep the destructor of b from removing it a
    // second time.
    b.ref = nullptr;
    EXPECT_EQ(noErr, SendEventToEventTarget(e, GetApplicationEventTarget()));
    EXPECT_EQ((std::vector<std::string>{"c", "a"}), calls);
    EventRef other = MakeEvent(kTestClass, 2);
    EXPECT_EQ(eventNotHandledErr, SendEventToEventTarget(other, GetApplicationEventTarget()));
    ReleaseEvent(other);

    // Types can be taken away from a handler and given back.
    calls.clear();
    EventTypeSpec t{kTestClass, 1};
    // Losing its only type leaves c installed: its ref stays valid, and once the type is back c
    // again runs ahead of a.
    EXPECT_EQ(noErr, RemoveEventTypesFromHandler(c.ref, 1, &t));
    SendEventToEventTarget(e, GetApplicationEventTarget());
    EXPECT_EQ((std::vector<std::string>{"a"}), calls);
    EXPECT_EQ(noErr, AddEventTypesToHandler(c.ref, 1, &t));
    calls.clear();
    SendEventToEventTarget(e, GetApplicationEventTarget());
    EXPECT_EQ((std::vector<std::string>{"c", "a"}), calls);
    // A kind given to a handler of a target where nothing took it before.
    EventTypeSpec fresh{kTestClass, 3};
    // a listens only for kind 1 so far, so the first send of kind 3 finds no taker. The handler
    // can be extended without installing it again.
    EventRef third = MakeEvent(kTestClass, 3);
    EXPECT_EQ(eventNotHandledErr, SendEventToEventTarget(third, GetApplicationEventTarget()));
    EXPECT_EQ(noErr, AddEventTypesToHandler(a.ref, 1, &fresh));
    calls.clear();
    EXPECT_EQ(noErr, SendEventToEventTarget(third, GetApplicationEventTarget()));
    EXPECT_EQ((std::vector<std::string>{"a"}), calls);
    ReleaseEvent(third);
    ReleaseEvent(e);
}

// Handlers installed or removed while an event runs: the event goes on with the handlers it found,
// less those removed; the next event finds the new list.
TEST_F(CarbonEvents, HandlersChangedWhileAnEventRunsApplyFromTheNextEvent)
{
    std::vector<std::string> calls;
    FnHandler older, middle, newer, added;
    // Builds a handler that logs a name and answers a fixed status. Name and status are copied
    // into it because the parameters are gone when the handler runs; only the shared list is held
    // by reference.
    auto record = [&](const char* name, OSStatus status)
    {
        return [&calls, name, status](EventHandlerCallRef, EventRef)
        {
            calls.push_back(name);
            return status;
        };
    };
    older.fn = record("older", eventNotHandledErr);
    middle.fn = record("middle", eventNotHandledErr);
    added.fn = record("added", eventNotHandledErr);
    // Limits the change to the first event. Without it the second event would install added again
    // and try to remove a ref that is already null.
    bool change = true;
    newer.fn = [&](EventHandlerCallRef, EventRef)
    {
        calls.push_back("newer");
        if (change)
        {
            change = false;
            // Although added is now the newest handler, the running event does not pick it up,
            // while middle drops out before its turn. This event therefore logs newer, older, and
            // the next one logs added, newer, older.
            EXPECT_EQ(noErr, added.Install(GetApplicationEventTarget(), {{kTestClass, 1}}));
            EXPECT_EQ(noErr, RemoveEventHandler(middle.ref));
            middle.ref = nullptr;
        }
        return static_cast<OSStatus>(eventNotHandledErr);
    };
    for (FnHandler* h : {&older, &middle, &newer})
        ASSERT_EQ(noErr, h->Install(GetApplicationEventTarget(), {{kTestClass, 1}}));
    EventRef e = MakeEvent(kTestClass, 1);
    SendEventToEventTarget(e, GetApplicationEventTarget());
    EXPECT_EQ((std::vector<std::string>{"newer", "older"}), calls);
    calls.clear();
    SendEventToEventTarget(e, GetApplicationEventTarget());
    EXPECT_EQ((std::vector<std::string>{"added", "newer", "older"}), calls);

    // A handler that removes itself while it runs and then passes the event on.
    FnHandler self;
    self.fn = [&](EventHandlerCallRef call, EventRef event)
    {
        calls.push_back("self");
        // Removal ends the registration but not the function being run, which lives in the local
        // self. The call reference must still lead to the remaining handlers afterwards, so the
        // next line but one can pass the event on.
        EXPECT_EQ(noErr, RemoveEventHandler(self.ref));
        self.ref = nullptr;
        return CallNextEventHandler(call, event);
    };
    ASSERT_EQ(noErr, self.Install(GetApplicationEventTarget(), {{kTestClass, 1}}));
    calls.clear();
    SendEventToEventTarget(e, GetApplicationEventTarget());
    EXPECT_EQ((std::vector<std::string>{"self", "added", "newer", "older"}), calls);
    calls.clear();
    SendEventToEventTarget(e, GetApplicationEventTarget());
    EXPECT_EQ((std::vector<std::string>{"added", "newer", "older"}), calls);
    ReleaseEvent(e);
}

TEST_F(CarbonEvents, CallNextRunsTheRestOnceAndAThrowingHandlerStopsTheEvent)
{
    std::vector<std::string> calls;
    FnHandler older, newer;
    older.fn = [&](EventHandlerCallRef, EventRef)
    {
        calls.push_back("older");
        return static_cast<OSStatus>(eventNotHandledErr);
    };
    newer.fn = [&](EventHandlerCallRef call, EventRef e)
    {
        calls.push_back("newer-in");
        // The older handler runs inside this call, between the two log entries. newer then returns
        // eventNotHandledErr itself, and the dispatcher must not take that as a reason to run
        // older again.
        OSStatus s = CallNextEventHandler(call, e);
        calls.push_back("newer-out");
        return s;
    };
    older.Install(GetApplicationEventTarget(), {{kTestClass, 1}});
    newer.Install(GetApplicationEventTarget(), {{kTestClass, 1}});
    EventRef e = MakeEvent(kTestClass, 1);
    EXPECT_EQ(eventNotHandledErr, SendEventToEventTarget(e, GetApplicationEventTarget()));
    EXPECT_EQ((std::vector<std::string>{"newer-in", "older", "newer-out"}), calls);

    FnHandler thrower;
    // The return type is spelled out because a body that only throws would be deduced as void,
    // which does not fit FnHandler's function type.
    thrower.fn = [](EventHandlerCallRef, EventRef) -> OSStatus { throw std::runtime_error("boom"); };
    thrower.Install(GetApplicationEventTarget(), {{kTestClass, 1}});
    calls.clear();
    // The exception does not reach the sender but becomes a status. It also ends the delivery:
    // newer and older are still installed, yet neither logs anything.
    EXPECT_EQ(eventInternalErr, SendEventToEventTarget(e, GetApplicationEventTarget()));
    EXPECT_TRUE(calls.empty());
    ReleaseEvent(e);
}

TEST_F(CarbonEvents, ParametersAreCheckedAndConverted)
{
    EventRef e = MakeEvent(kTestClass, 1);
    UInt32 small = 300, big = 70000;
    SInt32 negative = -5;
    HIPoint point{12.7, -3.2};
    SetEventParameter(e, 'smal', typeUInt32, sizeof small, &small);
    SetEventParameter(e, 'bigg', typeUInt32, sizeof big, &big);
    SetEventParameter(e, 'negv', typeSInt32, sizeof negative, &negative);
    SetEventParameter(e, 'poin', typeHIPoint, sizeof point, &point);

    // One request for a stored parameter as a given type. A number converts only if it fits: 300
    // goes into an SInt16, 70000 is above 32767 and fails, and -5 has no unsigned form. As a
    // Boolean, -5 becomes 1. The value counts only when the status is noErr.
    struct Case
    {
        UInt32 name, type;
        OSStatus status;
        long long value; // integers only
    } cases[] = {
        {'smal', typeSInt16, noErr, 300},
        {'smal', typeUInt32, noErr, 300},
        {'bigg', typeSInt16, errAECoercionFail, 0},
        {'negv', typeUInt32, errAECoercionFail, 0},
        {'negv', typeSInt16, noErr, -5},
        {'negv', typeBoolean, noErr, 1},
        {'none', typeUInt32, eventParameterNotFoundErr, 0},
        {'poin', typeUInt32, errAECoercionFail, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Eight zeroed bytes are larger than any integer type asked for here, so the reported size
        // shows the width of the converted value and not the limit of the buffer.
        long long buffer = 0;
        ByteCount size = 0;
        EventParamType actual = 0;
        OSStatus s = GetEventParameter(e, c.name, c.type, &actual, sizeof buffer, &size, &buffer);
        ASSERT_EQ(c.status, s);
        if (s != noErr)
            continue;
        EXPECT_EQ(c.type, actual);
        long long v = 0;
        size_t expectedSize = c.type == typeSInt16 ? 2 : c.type == typeBoolean ? 1 : 4;
        EXPECT_EQ(expectedSize, size);
        if (c.type == typeSInt16)
        {
            SInt16 x;
            // The result fills only the first bytes of the buffer, so it is copied out at its own
            // width. Read as a whole on a little-endian machine, the two bytes of -5 would give
            // 65531.
            std::memcpy(&x, &buffer, sizeof x);
            v = x;
        }
        else if (c.type == typeBoolean)
        {
            UInt8 x;
            std::memcpy(&x, &buffer, sizeof x);
            v = x;
        }
        else
        {
            UInt32 x;
            std::memcpy(&x, &buffer, sizeof x);
            v = x;
        }
        EXPECT_EQ(c.value, v);
    }

    // Size first, then the bytes; a short buffer gets only what fits; a QuickDraw point truncates.
    ByteCount size = 0;
    EventParamType actual = 0;
    // The wildcard accepts whatever type is stored and reports it through actual; no conversion
    // takes place. A zero size with a null buffer makes this a pure size query.
    EXPECT_EQ(noErr, GetEventParameter(e, 'poin', typeWildCard, &actual, 0, &size, nullptr));
    EXPECT_EQ(typeHIPoint, actual);
    EXPECT_EQ(sizeof(HIPoint), size);
    Point qd{};
    // Coordinates go to the next lower integer, x into h and y into v: 12.7 gives 12 and -3.2
    // gives -4, not -3.
    EXPECT_EQ(noErr, GetEventParameter(e, 'poin', typeQDPoint, nullptr, sizeof qd, nullptr, &qd));
    EXPECT_EQ(12, qd.h);
    EXPECT_EQ(-4, qd.v);
    UInt8 one = 0;
    // A short buffer is no error, and size still reports the full 4 bytes. 70000 is 0x11170, so
    // the single byte received is 0x70, the lowest one, which comes first in little-endian order.
    EXPECT_EQ(noErr, GetEventParameter(e, 'bigg', typeUInt32, nullptr, 1, &size, &one));
    EXPECT_EQ(4u, size);
    EXPECT_EQ(static_cast<UInt8>(70000 & 0xFF), one);
    EXPECT_EQ(paramErr, SetEventParameter(e, 'xxxx', typeUInt32, 4, nullptr));
    EXPECT_EQ(noErr, RemoveEventParameter(e, 'smal'));
    EXPECT_EQ(eventParameterNotFoundErr, RemoveEventParameter(e, 'smal'));
    ReleaseEvent(e);
}

// Serves both as the data registered with the class and as the object's instance, so all three
// lifecycle events log into the same record. initStatus is the answer the initialize step gives.
struct Instance
{
    std::vector<std::string> calls;
    OSStatus initStatus = noErr;
};

// The class's handler for all its objects. Construct receives the registered data and stores the
// instance pointer in the event; later events arrive with that instance as data.
OSStatus ClassHandler(EventHandlerCallRef call, EventRef e, void* data)
{
    if (GetEventKind(e) == kEventHIObjectConstruct)
    {
        // The construct data is the record; hand it over as the instance.
        auto* inst = static_cast<Instance*>(data);
        inst->calls.push_back("construct");
        void* p = inst;
        SetEventParameter(e, kEventParamHIObjectInstance, typeVoidPtr, sizeof p, &p);
        return noErr;
    }
    auto* inst = static_cast<Instance*>(data);
    if (GetEventKind(e) == kEventHIObjectInitialize)
    {
        // The base class initialises first, and its error takes precedence over initStatus. The
        // step is logged either way, after the base class has finished.
        OSStatus s = CallNextEventHandler(call, e);
        inst->calls.push_back("initialize");
        return s != noErr ? s : inst->initStatus;
    }
    if (GetEventKind(e) == kEventHIObjectDestruct)
    {
        inst->calls.push_back("destruct");
        return noErr;
    }
    return eventNotHandledErr;
}

TEST_F(CarbonEvents, SubclassObjectsGetConstructInitializeAndDestruct)
{
    // The class registration keeps this address. Static storage keeps it valid even if an ASSERT
    // leaves the test before the class is unregistered; the assignment below clears what an
    // earlier run in the same process left.
    static Instance inst;
    inst = Instance{};
    EventTypeSpec events[] = {{kEventClassHIObject, kEventHIObjectConstruct},
                              {kEventClassHIObject, kEventHIObjectInitialize},
                              {kEventClassHIObject, kEventHIObjectDestruct}};
    CFStringRef id = CFSTR("com.orvo.test.subclass-events");
    HIObjectClassRef cls = nullptr;
    ASSERT_EQ(noErr, HIObjectRegisterSubclass(id, kHIViewClassID, 0, ClassHandler, 3, events, &inst, &cls));
    EXPECT_EQ(hiObjectClassExistsErr,
              HIObjectRegisterSubclass(id, kHIViewClassID, 0, ClassHandler, 3, events, &inst, nullptr));

    HIObjectRef obj = nullptr;
    ASSERT_EQ(noErr, HIObjectCreate(id, nullptr, &obj));
    EXPECT_TRUE(HIObjectIsOfClass(obj, id));
    EXPECT_TRUE(HIObjectIsOfClass(obj, kHIViewClassID));
    // This is the only reference, so the release destroys the object and destruct is logged before
    // the comparison.
    CFRelease(obj);
    EXPECT_EQ((std::vector<std::string>{"construct", "initialize", "destruct"}), inst.calls);

    // A failing initialisation gives its status and takes the object away again.
    inst.calls.clear();
    inst.initStatus = -1234;
    obj = nullptr;
    // Construct had already succeeded when initialize failed, so destruct must still run to
    // balance it, and obj stays null.
    EXPECT_EQ(-1234, HIObjectCreate(id, nullptr, &obj));
    EXPECT_EQ(nullptr, obj);
    EXPECT_EQ((std::vector<std::string>{"construct", "initialize", "destruct"}), inst.calls);
    EXPECT_EQ(hiObjectClassNotFoundErr, HIObjectCreate(CFSTR("com.orvo.test.unknown"), nullptr, &obj));
    EXPECT_EQ(noErr, HIObjectUnregisterClass(cls));
}

TEST_F(CarbonEvents, TimersFireInTheApplicationLoopUntilItQuits)
{
    struct State
    {
        int fired = 0;
        int quitEvents = 0;
    } state;
    FnHandler quit;
    // Only counts the quit event and leaves it unhandled, so that the test does not stand in the
    // way of the normal ending of the loop.
    quit.fn = [&](EventHandlerCallRef, EventRef)
    {
        ++state.quitEvents;
        return static_cast<OSStatus>(eventNotHandledErr);
    };
    quit.Install(GetApplicationEventTarget(), {{kEventClassApplication, kEventAppQuit}});
    EventLoopTimerRef timer = nullptr;
    // First fires after a millisecond and then every millisecond. The third firing asks the loop
    // to quit, and the exact count of 3 shows that no further firing slips in before it returns.
    ASSERT_EQ(noErr, InstallEventLoopTimer(GetMainEventLoop(), 0.001, 0.001,
                                           NewEventLoopTimerUPP(
                                               [](EventLoopTimerRef, void* data)
                                               {
                                                   auto* s = static_cast<State*>(data);
                                                   if (++s->fired == 3)
                                                       QuitApplicationEventLoop();
                                               }),
                                           &state, &timer));
    RunApplicationEventLoop();
    EXPECT_EQ(3, state.fired);
    EXPECT_EQ(1, state.quitEvents);
    EXPECT_EQ(noErr, RemoveEventLoopTimer(timer));

    // Outside the loop, quitting does nothing; a removed timer no longer fires.
    QuitApplicationEventLoop();
    EXPECT_EQ(1, state.quitEvents);
    // Runs for ten times the timer's interval, long enough for a timer that was still installed to
    // raise the count.
    RunCurrentEventLoop(0.01);
    EXPECT_EQ(3, state.fired);
}

TEST_F(CarbonEvents, QuitCommandEndsTheLoopWhenNoHandlerTakesIt)
{
    EventLoopTimerRef timer = nullptr;
    // The command is sent from a timer because the loop must already be running when it arrives.
    // An interval of 0 makes the timer fire once.
    InstallEventLoopTimer(
        GetMainEventLoop(), 0, 0,
        [](EventLoopTimerRef, void*)
        {
            EventRef e = nullptr;
            CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, 0, 0, &e);
            HICommand cmd{};
            cmd.commandID = kHICommandQuit;
            SetEventParameter(e, kEventParamDirectObject, typeHICommand, sizeof cmd, &cmd);
            SendEventToEventTarget(e, GetApplicationEventTarget());
            ReleaseEvent(e);
        },
        nullptr, &timer);
    RunApplicationEventLoop(); // returns only through the standard quit handling
    RemoveEventLoopTimer(timer);
    SUCCEED();
}

TEST_F(CarbonEvents, KeyPressGoesToTheFocusAsRawKeyThenAsText)
{
    WindowRef w = MakeWindow(100, 100, 200, 100);
    HIViewRef field = MakeView(HIViewGetRoot(w), 10, 10, 50, 20);
    // The raw key goes to the focused view, so the focus has to be in place before the key is
    // injected.
    ASSERT_EQ(noErr, SetKeyboardFocus(w, field, kControlFocusNoPart));

    std::vector<std::string> calls;
    std::u16string text;
    EventRecord record{};
    FnHandler raw, viewText, appText;
    raw.fn = [&](EventHandlerCallRef, EventRef)
    {
        calls.push_back("raw");
        return static_cast<OSStatus>(eventNotHandledErr);
    };
    raw.Install(GetControlEventTarget(field), {{kEventClassKeyboard, kEventRawKeyDown}});
    viewText.fn = [&](EventHandlerCallRef, EventRef e)
    {
        calls.push_back("view-text");
        ByteCount size = 0;
        // Asks for the size in bytes first, then halves it for the UTF-16 string: the one
        // character sent here takes 2 bytes and gives a length of 1.
        GetEventParameter(e, kEventParamTextInputSendText, typeUnicodeText, nullptr, 0, &size, nullptr);
        text.resize(size / 2);
        GetEventParameter(e, kEventParamTextInputSendText, typeUnicodeText, nullptr, size, nullptr,
                          text.data());
        EventRef key = nullptr;
        // The text event carries the key event that caused it. Converting that one gives the
        // classic record with key code and modifiers, which the text alone does not hold.
        GetEventParameter(e, kEventParamTextInputSendKeyboardEvent, typeEventRef, nullptr, sizeof key,
                          nullptr, &key);
        ConvertEventRefToEventRecord(key, &record);
        return static_cast<OSStatus>(eventNotHandledErr);
    };
    viewText.Install(GetControlEventTarget(field),
                     {{kEventClassTextInput, kEventTextInputUnicodeForKeyEvent}});
    appText.fn = [&](EventHandlerCallRef, EventRef)
    {
        calls.push_back("app-text");
        return static_cast<OSStatus>(noErr);
    };
    appText.Install(GetApplicationEventTarget(), {{kEventClassTextInput, kEventTextInputUnicodeForKeyEvent}});

    // The text is passed as UTF-8, here two bytes for one character. In the record's message the
    // key code 0x2a sits above the character code 0, giving 0x2a00; the mask on modifiers keeps
    // the high byte, where the command and shift bits are.
    CarbonInjectKey("\xc3\xa9", 0, 0x2a, cmdKey | shiftKey);
    CarbonDispatchPendingEvents();
    EXPECT_EQ((std::vector<std::string>{"raw", "view-text", "app-text"}), calls);
    EXPECT_EQ(u"\u00e9", text);
    EXPECT_EQ(keyDown, record.what);
    EXPECT_EQ(0x2a00u, record.message);
    EXPECT_EQ(cmdKey | shiftKey, record.modifiers & 0xFF00);

    // Without a focused view, text goes to the window and then the application.
    calls.clear();
    SetKeyboardFocus(w, nullptr, kControlFocusNoPart);
    CarbonInjectKey("\r", 13, 0x24, 0);
    CarbonDispatchPendingEvents();
    EXPECT_EQ((std::vector<std::string>{"app-text"}), calls);
    // The second key had no modifiers, so the old values still being there shows that the view's
    // text handler did not run again.
    EXPECT_EQ(cmdKey | shiftKey, record.modifiers & 0xFF00);
}

TEST_F(CarbonEvents, QueuedEventsAreDispatchedOrTakenByReceive)
{
    int dispatched = 0;
    FnHandler app;
    app.fn = [&](EventHandlerCallRef, EventRef)
    {
        ++dispatched;
        return static_cast<OSStatus>(noErr);
    };
    // Listens for both kinds, so an event that Receive failed to take off the queue would show up
    // as a second dispatch.
    app.Install(GetApplicationEventTarget(), {{kTestClass, 1}, {kTestClass, 2}});

    // Posted events wait for the loop.
    EventRef one = MakeEvent(kTestClass, 1);
    EventRef two = MakeEvent(kTestClass, 2);
    PostEventToQueue(GetMainEventLoop(), one, kEventPriorityStandard);
    PostEventToQueue(GetMainEventLoop(), two, kEventPriorityStandard);
    EXPECT_EQ(0, dispatched);

    // Receive takes the one asked for, out of order, and leaves the other to the loop.
    EventTypeSpec second{kTestClass, 2};
    EventRef got = nullptr;
    // The true argument takes the event off the queue and hands its reference to the caller. That
    // is why got is released here although two, the creator's own reference, is released only at
    // the end.
    ASSERT_EQ(noErr, ReceiveNextEvent(1, &second, kEventDurationNoWait, true, &got));
    EXPECT_EQ(two, got);
    ReleaseEvent(got);
    EXPECT_EQ(1, CarbonDispatchPendingEvents());
    EXPECT_EQ(1, dispatched);

    // Nothing queued: an endless wait offscreen ends; a timer can post while a finite one runs.
    EXPECT_EQ(eventLoopTimedOutErr, ReceiveNextEvent(1, &second, kEventDurationForever, true, &got));
    EventLoopTimerRef timer = nullptr;
    InstallEventLoopTimer(
        GetMainEventLoop(), 0.002, 0,
        [](EventLoopTimerRef, void* e) { PostEventToQueue(GetMainEventLoop(), static_cast<EventRef>(e), 0); },
        two, &timer);
    // The 30 seconds are only an upper limit: the wait runs the timers, and the event posted after
    // 2 milliseconds ends it. The same event object can be posted again because the test still
    // holds its reference.
    ASSERT_EQ(noErr, ReceiveNextEvent(1, &second, 30.0, true, &got));
    EXPECT_EQ(two, got);
    ReleaseEvent(got);
    RemoveEventLoopTimer(timer);
    ReleaseEvent(one);
    ReleaseEvent(two);
}

} // namespace
