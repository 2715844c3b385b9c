/*
 * Runs store tests against a real file tree inside a scratch folder. SetUp points XDG_DATA_HOME
 * there before it resets the store's shared state, then routes the user notices into fNotices;
 * TearDown puts back what was there. The path helpers name the store's file and its backup below
 * that folder, and Read and Write let a test look at or replace their bytes without going through
 * the store.
 */
#pragma once
// The configurations store's test fixture: the application-support folder is a scratch folder of
// the test's own, and the store's messages to the user are collected.
#include "TinyDevice.h"

#include "config/ConfigManager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "support/ScratchDir.h"
#include "support/TextHelpers.h"

using testsupport::S;
using testsupport::U;

// The application-support folder in a scratch folder, a fresh store, and the messages to the user.
class ConfigStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* old = std::getenv("XDG_DATA_HOME");
        fOldDataHome = old != nullptr ? old : "";
        fHadDataHome = old != nullptr;
        PointSupportAt(fScratch.Path());
        ConfigManager::ResetSharedState();
        fOldNotice =
            ConfigManager::SetUserNotice([this](UString const& text) { fNotices.push_back(S(text)); });
    }
    void TearDown() override
    {
        // The notice function holds this fixture's address, and readers set by a test may refer to
        // its locals, so neither may stay installed after the test.
        ConfigManager::SetUserNotice(fOldNotice);
        ConfigManager::SetLegacyReaders(nullptr, nullptr);
        ConfigManager::ResetSharedState();
        if (fHadDataHome)
            setenv("XDG_DATA_HOME", fOldDataHome.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }
    void PointSupportAt(std::string const& folder) { setenv("XDG_DATA_HOME", folder.c_str(), 1); }

    std::string Folder() const { return fScratch.Path() + "/Orvo/Vardex FX"; }
    std::string FilePath() const { return Folder() + "/VardexConfigurations.xml"; }
    std::string BackupPath() const { return Folder() + "/VardexConfigurations-backup.xml"; }
    static std::string Read(std::string const& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    static void Write(std::string const& path, std::string const& text)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }

    testsupport::ScratchDir fScratch{"configstore"};
    std::vector<std::string> fNotices;

private:
    std::string fOldDataHome;
    // Tells an unset variable from one set to an empty text, which TearDown restores differently.
    bool fHadDataHome = false;
    ConfigManager::UserNotice fOldNotice;
};
