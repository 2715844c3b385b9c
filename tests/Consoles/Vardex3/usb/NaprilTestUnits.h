// Simulated Napril interfaces plugged for one test, with an open connection to the first.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "SimNapril/SimNapril.h"
#include "usb/NaprilServiceClient.h"

class NaprilUnits : public ::testing::Test
{
protected:
    void PlugUnits(std::vector<const char*> models)
    {
        for (const char* m : models)
        {
            SimNapril::Profile p;
            ASSERT_TRUE(SimNapril::ProfileFor(m, p));
            fUnits.push_back(SimNapril::Unit::Plug(p));
            ASSERT_TRUE(fUnits.back());
        }
    }
    // Plugs one unit (the second model unless named) and opens a connection to it.
    void OpenOne(const char* model = "napril2")
    {
        PlugUnits({model});
        NaprilServiceFactory factory;
        ASSERT_EQ(factory.GetNumServices(), 1u);
        fClient = std::make_unique<NaprilServiceClient>(factory.GetNthService(0), nullptr, nullptr);
        ASSERT_TRUE(fClient->Open());
        Unit().ClearLog();
    }
    void TearDown() override
    {
        fClient.reset();
        fUnits.clear();
    }
    SimNapril::Unit& Unit() { return *fUnits.at(0); }
    std::vector<SimNapril::Transfer> Log() { return Unit().Log(); }

    std::vector<std::unique_ptr<SimNapril::Unit>> fUnits;
    std::unique_ptr<NaprilServiceClient> fClient;
};
