#pragma once
// The console's application object: joins the device list to the framework's application, its
// command chain and its menu bar.
#include "controller/DeviceListManager.h"

#include "model/ZorbineMenuAdder.h"

#include "UI/Application.h"
#include "UI/ChainOfCommand.h"

#include <functional>

class VardexAppClient
{
public:
    virtual ~VardexAppClient() = default;
    virtual void Quit() = 0;
};

class VardexApp : public Zorbine::Application,
                  public Zorbine::RequestHandler,
                  public ZorbineMenuAdder,
                  public VardexAppClient
{
public:
    explicit VardexApp(Zorbine::Application::PlatformParameters const& params,
                       DiscoverySoundSystem& soundSystem = DiscoverySoundSystem::Platform());
    ~VardexApp() override;

    void RebuildMenuBar() override;
    unsigned long GetNumMenuBarMenus() override;
    Zorbine::OSMenuHandle GetNthMenuBarMenu(unsigned long n) override;
    void ActivationChanged(bool active) override;
    void Quit() override;
    // The user started the console again while it runs (a second launch handed over to this one):
    // the active interface's console window comes to the front.
    void DockClicked() override;

    DeviceListManager& GetDeviceListManager() { return fDeviceListManager; }
    // Called after each such request has been served.
    void SetReopenListener(std::function<void()> listener) { fReopenListener = std::move(listener); }

private:
    DeviceListManager fDeviceListManager;
    std::function<void()> fReopenListener;
};
