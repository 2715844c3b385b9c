// Helpers shared by the event, view and window tests: offscreen back end, recording handlers.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Carbon/CarbonBackend.h"
#include "Carbon/CarbonEvents.h"
#include "Carbon/HIObject.h"
#include "Carbon/HIView.h"
#include "Carbon/MacWindows.h"

namespace carbontest
{

// A handler that calls a function; the function's status is the handler's.
struct FnHandler
{
    std::function<OSStatus(EventHandlerCallRef, EventRef)> fn;
    EventHandlerRef ref = nullptr;

    static OSStatus Entry(EventHandlerCallRef call, EventRef e, void* data)
    {
        return static_cast<FnHandler*>(data)->fn(call, e);
    }
    OSStatus Install(EventTargetRef target, std::vector<EventTypeSpec> types)
    {
        return InstallEventHandler(target, NewEventHandlerUPP(Entry), types.size(), types.data(), this, &ref);
    }
    ~FnHandler()
    {
        if (ref)
            RemoveEventHandler(ref);
    }
};

// Offscreen back end, a clean queue and the mouse button up around each test.
class CarbonFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendOffscreen));
        CarbonOffscreenSetScreenSize(1440, 900);
        CarbonDispatchPendingEvents();
    }
    void TearDown() override
    {
        if (StillDown())
            CarbonInjectMouseUp(CarbonGetMouseLocation(), 0);
        CarbonDispatchPendingEvents();
        for (WindowRef w : fWindows)
            DisposeWindow(w);
        for (HIViewRef v : fViews)
            CFRelease(v);
        CarbonDispatchPendingEvents();
    }

    // A document window with its content at (left, top), shown and selected.
    WindowRef MakeWindow(short left, short top, short width, short height,
                         WindowAttributes attrs = kWindowCompositingAttribute |
                                                  kWindowStandardHandlerAttribute,
                         WindowClass cls = kDocumentWindowClass, bool show = true)
    {
        Rect r{top, left, static_cast<short>(top + height), static_cast<short>(left + width)};
        WindowRef w = nullptr;
        EXPECT_EQ(noErr, CreateNewWindow(cls, attrs, &r, &w));
        fWindows.push_back(w);
        if (show)
        {
            ShowWindow(w);
            SelectWindow(w);
        }
        return w;
    }

    // A plain view placed in the parent at the frame (released by the fixture).
    HIViewRef MakeView(HIViewRef parent, CGFloat x, CGFloat y, CGFloat w, CGFloat h)
    {
        HIObjectRef obj = nullptr;
        EXPECT_EQ(noErr, HIObjectCreate(kHIViewClassID, nullptr, &obj));
        HIViewRef v = reinterpret_cast<HIViewRef>(obj);
        HIRect frame = CGRectMake(x, y, w, h);
        HIViewSetFrame(v, &frame);
        if (parent)
        {
            EXPECT_EQ(noErr, HIViewAddSubview(parent, v));
        }
        fViews.push_back(v);
        return v;
    }

    std::vector<WindowRef> fWindows;
    std::vector<HIViewRef> fViews;
};

// Makes a view answer hit tests (part 10), so that it takes clicks.
inline void AnswerHitTests(FnHandler& h, HIViewRef v)
{
    h.fn = [](EventHandlerCallRef, EventRef e)
    {
        ControlPartCode part = 10;
        SetEventParameter(e, kEventParamControlPart, typeControlPartCode, sizeof part, &part);
        return static_cast<OSStatus>(noErr);
    };
    h.Install(GetControlEventTarget(v), {{kEventClassControl, kEventControlHitTest}});
}

} // namespace carbontest
