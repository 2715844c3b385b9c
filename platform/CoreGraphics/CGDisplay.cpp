// Cursor state and the windowing back end's hooks.
#include "CoreGraphics/CGDirectDisplay.h"
#include "CoreGraphics/CGRemoteOperation.h"

#include <mutex>

#include "CoreGraphics/CGCairo.h"

namespace
{

// Keeps one process-wide cursor record behind a mutex: the back end's hooks, a hide count, the
// mouse association and the last movement. The hide, show and associate calls update it under the
// lock, copy the hooks out and call the matching hook once the lock is released. The back end
// supplies hooks and movement through the CGCairo setters.
struct CursorState
{
    std::mutex lock;
    CGCairoCursorHooks hooks{};
    int hideCount = 0;
    bool associated = true;
    int32_t deltaX = 0, deltaY = 0;
};

CursorState& State()
{
    static CursorState state;
    return state;
}

} // namespace

CGDirectDisplayID CGMainDisplayID(void)
{
    return 1;
}

CGError CGDisplayHideCursor(CGDirectDisplayID)
{
    CursorState& s = State();
    CGCairoCursorHooks hooks;
    bool first;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        // Only the step from 0 to 1 calls the hook: two hides in a row call it once.
        first = s.hideCount++ == 0;
        // The hook runs from this copy without the lock: the mutex is not recursive, so a hook
        // calling back into these functions would otherwise deadlock.
        hooks = s.hooks;
    }
    if (first && hooks.hideCursor)
        hooks.hideCursor(hooks.info);
    return kCGErrorSuccess;
}

CGError CGDisplayShowCursor(CGDirectDisplayID)
{
    CursorState& s = State();
    CGCairoCursorHooks hooks;
    bool last = false;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        // A show with no hide outstanding changes nothing; after two hides, only the second show
        // calls the hook.
        if (s.hideCount > 0)
            last = --s.hideCount == 0;
        hooks = s.hooks;
    }
    if (last && hooks.showCursor)
        hooks.showCursor(hooks.info);
    return kCGErrorSuccess;
}

CGError CGAssociateMouseAndMouseCursorPosition(boolean_t connected)
{
    CursorState& s = State();
    CGCairoCursorHooks hooks;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.associated = connected != 0;
        hooks = s.hooks;
    }
    if (hooks.associateMouse)
        hooks.associateMouse(hooks.info, connected != 0);
    return kCGErrorSuccess;
}

void CGGetLastMouseDelta(int32_t* deltaX, int32_t* deltaY)
{
    CursorState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (deltaX)
        *deltaX = s.deltaX;
    if (deltaY)
        *deltaY = s.deltaY;
}

void CGCairoSetCursorHooks(const CGCairoCursorHooks* hooks)
{
    CursorState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    // Null clears every hook. A cursor already hidden is not reported to newly set hooks.
    s.hooks = hooks ? *hooks : CGCairoCursorHooks{};
}

void CGCairoSetLastMouseDelta(int32_t deltaX, int32_t deltaY)
{
    CursorState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.deltaX = deltaX;
    s.deltaY = deltaY;
}

int CGCairoGetCursorHideCount(void)
{
    CursorState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.hideCount;
}

bool CGCairoIsMouseAssociated(void)
{
    CursorState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.associated;
}
