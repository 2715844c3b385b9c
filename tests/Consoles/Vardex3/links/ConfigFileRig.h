// The configurations store of a test with a real link: the application-support folder is a
// scratch folder of the test's own, the store starts afresh, and its messages to the user are
// collected. Configurations are written as the configurations file and loaded from it as the
// Configurations menu loads them.
#pragma once

#include "config/ConfigManager.h"
#include "support/ScratchDir.h"
#include "support/TextHelpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

class ConfigFileRig
{
public:
    ConfigFileRig()
    {
        const char* old = std::getenv("XDG_DATA_HOME");
        fHadDataHome = old != nullptr;
        fOldDataHome = old != nullptr ? old : "";
        setenv("XDG_DATA_HOME", fScratch.Path().c_str(), 1);
        ConfigManager::ResetSharedState();
        fOldNotice = ConfigManager::SetUserNotice([this](UString const& text)
                                                  { fNotices.push_back(testsupport::S(text)); });
    }
    ~ConfigFileRig()
    {
        ConfigManager::SetUserNotice(fOldNotice);
        ConfigManager::ResetSharedState();
        if (fHadDataHome)
            setenv("XDG_DATA_HOME", fOldDataHome.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }
    ConfigFileRig(ConfigFileRig const&) = delete;
    ConfigFileRig& operator=(ConfigFileRig const&) = delete;

    std::string Scratch() const { return fScratch.Path(); }

    // Writes the configurations file with one configuration named `name` whose sections are
    // `sections` (XML elements), and makes the store read it afresh.
    void WriteFile(std::string const& name, std::string const& sections)
    {
        const std::string folder = fScratch.Path() + "/Orvo/Vardex FX";
        std::filesystem::create_directories(folder);
        std::ofstream out(folder + "/VardexConfigurations.xml", std::ios::binary | std::ios::trunc);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<resource_list>\n"
               "<XSET name=\"Vardex Console Configurations v1.0\">\n"
               "<XSET name=\"01-01-02-03-04-05-06-07-08-09-0A-0B-0C-0D-0E-0F\">\n"
               "<TEXT name=\"ConfigName\">"
            << name << "</TEXT>\n"
            << sections << "</XSET>\n</XSET>\n</resource_list>\n";
        out.close();
        ConfigManager::ResetSharedState();
    }

    // Loads the store's only configuration into the model through its manager; false when the
    // store does not list exactly one or it was not loaded.
    static bool LoadTheOnlyConfiguration(ConfigManager& manager)
    {
        ConfigManager::UpdateConfigNames();
        std::vector<ConfigID> list;
        ConfigManager::GetConfigNames(list);
        return list.size() == 1 && manager.LoadConfigByUUID(list[0].uuid);
    }

    std::vector<std::string> fNotices;

private:
    testsupport::ScratchDir fScratch{"configfile"};
    bool fHadDataHome = false;
    std::string fOldDataHome;
    ConfigManager::UserNotice fOldNotice;
};

// One page of a channel's container as XML: <XSET name="page"><DBLE name="key" value="number"/></XSET>
inline std::string PageXML(std::string const& page, std::string const& key, std::string const& number)
{
    return "<XSET name=\"" + page + "\"><DBLE name=\"" + key + "\" value=\"" + number + "\"/></XSET>";
}
