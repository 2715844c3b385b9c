// What the application tests share: the offscreen platform, the test's own sound system, the
// application's layouts and texts, and the calls to other programs answered by the test.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "Carbon/CarbonBackend.h"
#include "CoreFoundation/CFBundle.h"
#include "FakeSoundSystem.h"
#include "PowerPlant/LControl.h"
#include "PowerPlant/LTabs.h"
#include "app/AppResources.h"
#include "app/AppServices.h"
#include "app/DevSetup.h"
#include "app/DeviceTab.h"
#include "app/FWCnslApp.h"
#include "app/FWCnslWindow.h"
#include "app/GeneralTab.h"
#include "app/Prefs.h"
#include "support/TestPaths.h"

namespace apptest
{
// A driver whose high-rate mask and bank states the test sets.
class BankDriver : public fake::Driver
{
public:
    unsigned smux = 0;
    unsigned bankState[3][2] = {}; // [bank][output]
    unsigned audioOnly = 0;
    unsigned optionCount = 2;
    unsigned GetAudioOnlyMode(OrvoException* e) override { return Call(e, "GetAudioOnlyMode"), audioOnly; }
    bool GetNthOptionInfo(OrvoException* e, OrvoNthOptionInfo& info) override
    {
        Call(e, "GetNthOptionInfo");
        if (info.fIndex >= optionCount)
            return false;
        info.fNumItems = 3;
        std::snprintf(info.fName, sizeof info.fName, "Option %u", info.fIndex);
        return true;
    }
    unsigned GetSMUXMode(OrvoException* e) override { return Call(e, "GetSMUXMode"), smux; }
    bool GetBankEnable(OrvoException* e, unsigned bank, bool output, unsigned* state) override
    {
        Call(e, "GetBankEnable");
        if (bank > 2)
            return false;
        *state = bankState[bank][output];
        return true;
    }
};

struct Launch
{
    std::string url;
    UInt32 flags;
};
struct Message
{
    int console;
    long key, value;
    unsigned long flags;
};

inline std::string Text(CFURLRef url)
{
    UInt8 path[1024] = {};
    return CFURLGetFileSystemRepresentation(url, true, path, sizeof path)
               ? std::string(reinterpret_cast<const char*>(path))
               : std::string();
}

class AppFixture : public fake::ListFixture
{
protected:
    void SetUp() override
    {
        fake::ListFixture::SetUp();
        // A preferences folder of the test's own: the user's preferences file is neither read
        // nor overwritten, and each test starts without one.
        if (const char* before = std::getenv("XDG_CONFIG_HOME"))
            fConfigBefore = before;
        char folderTemplate[] = "/tmp/tessaly-prefs.XXXXXX";
        ASSERT_NE(mkdtemp(folderTemplate), nullptr);
        fConfig = folderTemplate;
        setenv("XDG_CONFIG_HOME", fConfig.c_str(), 1);
        ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendOffscreen));
        CFStringRef folder = CFStringCreateWithCString(
            nullptr, testsupport::SourcePath(TESSALY_RESOURCES).c_str(), kCFStringEncodingUTF8);
        CFBundleSetMainBundleResourcesPath(folder);
        CFRelease(folder);
        UseResourceLayouts();
        FWCnslApp::RegisterClasses();
        tessaly::Services().openApplication = [this](CFURLRef url, UInt32 flags)
        {
            fLaunches.push_back({Text(url), flags});
            return fLaunchStatus;
        };
        tessaly::Services().sendMessage = [this](int console, long key, long value, unsigned long flags)
        {
            fMessages.push_back({console, key, value, flags});
            return fLaunchStatus;
        };
        setenv("ORVO_SYSTEM_VERSION", "10.6.8", 1);
        UScreens::SetScreens({Rect{0, 0, 900, 1400}});
    }
    void TearDown() override
    {
        tessaly::ResetServices();
        unsetenv("ORVO_SYSTEM_VERSION");
        UScreens::SetScreens({});
        if (fConfigBefore.empty())
            unsetenv("XDG_CONFIG_HOME");
        else
            setenv("XDG_CONFIG_HOME", fConfigBefore.c_str(), 1);
        std::error_code ignored;
        std::filesystem::remove_all(fConfig, ignored);
        fake::ListFixture::TearDown();
    }
    std::string fConfig, fConfigBefore;

    // An interface whose name gives its model code, with bandwidth enough on a FireWire 800 bus.
    fake::Device& AddInterface(AudioDeviceID id, const std::string& name)
    {
        fake::Device& d = AddDevice(id, "Orvo " + name);
        d.driver = std::make_shared<BankDriver>();
        d.formatRates = {44100.0, 48000.0, 88200.0, 96000.0};
        d.clockSources = {1, 2};
        SetBandwidth(d, true);
        return d;
    }
    // Only these interfaces, numbered from 1.
    void UseInterfaces(const std::vector<std::string>& models)
    {
        fSystem.devices.clear();
        AudioDeviceID id = 1;
        for (const std::string& m : models)
            AddInterface(id++, m);
    }
    static void SetBandwidth(fake::Device& d, bool enough)
    {
        d.driver->bandwidth.fWords[0] = enough ? 100 : 20000;
        d.driver->bandwidth.fWords[4] = 3; // 800 Mbit/s
    }
    static BankDriver& Banks(fake::Device& d) { return static_cast<BankDriver&>(*d.driver); }

    std::string PrefsPath() const { return tessaly::Prefs(tessaly::kPrefsFileName).GetPath(); }
    void WritePrefs(const std::vector<uint8_t>& bytes) const
    {
        std::ofstream out(PrefsPath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    std::vector<uint8_t> ReadPrefs() const
    {
        std::ifstream in(PrefsPath(), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }

    // A pane of a view by ID, of a class.
    template <class T> static T* Pane(LView* view, PaneIDT id)
    {
        T* pane = dynamic_cast<T*>(view->FindPaneByID(id));
        EXPECT_NE(pane, nullptr) << "pane " << id;
        return pane;
    }
    static std::string PaneText(LView* view, PaneIDT id)
    {
        LPane* p = view->FindPaneByID(id);
        return p ? p->GetDescriptor() : "(no pane)";
    }
    static bool Shown(LView* view, PaneIDT id)
    {
        LPane* p = view->FindPaneByID(id);
        return p && p->IsVisible();
    }
    // The device tab of the n-th interface (from 0) of a window.
    static DeviceTab* TabOf(FWCnslWindow* w, int n)
    {
        auto* multi = dynamic_cast<LMultiPanelView*>(w->FindPaneByID(FWCnslWindow::kMultiViewID));
        return multi ? dynamic_cast<DeviceTab*>(multi->GetPanel(UInt16(n + 2))) : nullptr;
    }
    static std::vector<std::string> TabTitles(FWCnslWindow* w)
    {
        std::vector<std::string> titles;
        auto* tabs = dynamic_cast<LTabsControl*>(w->FindPaneByID(FWCnslWindow::kTabControlID));
        for (SInt32 t = 1; tabs && t <= tabs->GetMaxValue(); ++t)
            titles.push_back(tabs->GetTabTitle(SInt16(t)));
        return titles;
    }
    // Runs the idlers once with a null event, as the event loop does when nothing happens.
    static void Idle()
    {
        EventRecord null{};
        LPeriodical::DevoteTimeToIdlers(null);
    }
    // The device list as the sound system now has it, as the re-enumeration timer builds it.
    void Reenumerate() { fSystem.FireHardware(Code4("dev#")), gDeviceList->TimerCallback(); }

    std::vector<Launch> fLaunches;
    std::vector<Message> fMessages;
    OSStatus fLaunchStatus = noErr;
};
} // namespace apptest
