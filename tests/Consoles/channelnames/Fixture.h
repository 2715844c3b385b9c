// What the channel-names tests share: the offscreen platform, the bundle's resources of the
// application (its pictures and texts), and the test's own sound system.
#pragma once

#include <gtest/gtest.h>

#include "FakeHal.h"
#include "UString/UString.h"

namespace tavisktest
{
// The offscreen platform (false when another was chosen) with the program's main bundle pointed
// at the application's resources.
bool UseOffscreenPlatform();
// Runs the event loop until nothing is pending.
void DispatchEvents();

class WithFakeHal : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(UseOffscreenPlatform());
        fakehal::Install();
    }
    void TearDown() override
    {
        DispatchEvents();
        fakehal::Restore();
    }
};

inline std::string Utf8(UString const& s)
{
    return s.utf8_str();
}

inline UString U(char const* s)
{
    return UString(s, UString::kUTF8Encoding);
}
} // namespace tavisktest
