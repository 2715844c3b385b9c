/*
 * Checks that both error types bring their code, file and line to the handler.
 */
#include "Base/CnslErrors.h"
#include "Base/Log.h"

#include <gtest/gtest.h>
#include <string>

TEST(CnslErrors, OrvoOSErrKeepsFirst64CharactersWithoutTerminator)
{
    std::string longPath(100, 'p');
    longPath[63] = 'E';
    try
    {
        Log("OSStatus error %08X, file:%s line:%d\n", -43, longPath.c_str(), 7);
        throw OrvoOSErr(-43, longPath.c_str(), 7);
    }
    catch (OrvoOSErr const& e)
    {
        EXPECT_EQ(e.fStatus, -43);
        EXPECT_EQ(e.fLine, 7);
        // The length is given because the 64 kept characters have no terminator; the 'E' at index
        // 63 is the last of them.
        EXPECT_EQ(std::string(e.fFile, 64), longPath.substr(0, 64));
    }
}

TEST(CnslErrors, CnslErrorCarriesCodeFileAndLine)
{
    try
    {
        THROW_CNSL_ERROR(0);
    }
    catch (CnslError const& e)
    {
        EXPECT_EQ(e.fCode, 0);
        EXPECT_NE(std::string(e.fFile).find("CnslErrorsTest.cpp"), std::string::npos);
        EXPECT_GT(e.fLine, 0);
    }
}
