// The console's exception for a driver call's error record.
#include "shell/CnslException.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(CnslException, DriverRecordIsCopiedAndPending)
{
    OrvoException record;
    record.fError = 3;
    record.fKind = 4;
    record.fLine = 120;
    std::strcpy(record.fFile, "PlugInDevice.cpp");
    try
    {
        THROW_IF_DRIVER_ERROR(record);
        FAIL() << "a non-zero code throws";
    }
    catch (CnslException const& e)
    {
        EXPECT_EQ(3, e.fException.fError);
        EXPECT_EQ(4u, e.fException.fKind);
        EXPECT_STREQ("PlugInDevice.cpp", e.fException.fFile);
        EXPECT_TRUE(e.fPending);
        EXPECT_NE(nullptr, e.fFile);
    }
    record.fError = 0;
    EXPECT_NO_THROW(THROW_IF_DRIVER_ERROR(record));
}
