// What the video setup application's tests share: the offscreen platform with the program's main
// bundle pointed at the application's resources (its drawn pictures and texts), and a window whose
// root view the controls are placed in.
#pragma once

#include <gtest/gtest.h>

#include "Carbon/CarbonBackend.h"
#include "UI/View.h"
#include "UI/Window.h"
#include "UString/UString.h"
#include "support/TestPaths.h"

#include <CoreFoundation/CFBundle.h>

namespace quellmartest
{
inline bool UseQuellmarResources()
{
    CFStringRef path = CFStringCreateWithCString(
        nullptr, testsupport::BuildPath(QUELLMAR_RESOURCES_DIR).c_str(), kCFStringEncodingUTF8);
    CFBundleSetMainBundleResourcesPath(path);
    CFRelease(path);
    return true;
}

inline UString U(char const* s)
{
    return UString(s, UString::kUTF8Encoding);
}

class InWindow : public ::testing::Test, public Zorbine::Window::WindowEventClient
{
protected:
    void SetUp() override
    {
        UseQuellmarResources();
        ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendOffscreen));
        fWindow = Zorbine::Window::Create(*this, U("controls"), 700, 497, 4);
        fWindow->ShowHide(true);
    }
    void TearDown() override
    {
        CarbonDispatchPendingEvents();
        Zorbine::Window::DestroyWindow(fWindow);
        fWindow = nullptr;
    }
    void WindowClosedNotification(Zorbine::Window*) override {}
    Zorbine::View* Root() { return fWindow->GetRootView(); }

    Zorbine::Window* fWindow = nullptr;
};
} // namespace quellmartest
