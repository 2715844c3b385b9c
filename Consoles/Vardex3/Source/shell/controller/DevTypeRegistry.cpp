/*
 * Holds the table that maps a DevType to the factories for an interface's model, device link,
 * window manager and, for some types, analysis hub and stream listener. The helpers at the top
 * each return a factory and create nothing themselves, so objects come into being only when a
 * caller runs the factory it got from Get(). The table is filled with the defaults when Instance()
 * is first used, and Register() can replace single entries afterwards. Two adapter classes fit the
 * analysis controller and the control-surface host to the interfaces the controller works with.
 * The methods of the headless window manager are defined here too.
 */
#include "controller/DevTypeRegistry.h"

#include "controller/SoundSystemListenerPart.h"
#include "controller/WindowManagers.h"

#include "hub/KQEQAnalysisController.h"

#include "links/CoreDeviceGlendo.h"
#include "links/CoreDeviceMacFWFX.h"
#include "links/CoreDeviceMacFWLegacy.h"
#include "links/CoreDeviceNapril.h"
#include "links/CoreDeviceQL.h"
#include "model/DeviceControllerClient.h"
#include "model/DeviceFXModels.h"
#include "model/DeviceLegacy.h"
#include "model/PlugInHost.h"
#include "shell/ControlSurfaceHost.h"
#include "usb/DeviceNapril.h"

namespace
{

// Driver interfaces a FireWire link binds: 1 mixer, 2 time code, 4 talkback.
constexpr long kLegacyLinkMask = 5;
// Mixer only, while the legacy mask 5 is 1 + 4, mixer and talkback.
constexpr long kEffectsLinkMask = 1;

// M is fixed at compile time, so the factory captures nothing; M must derive from Device and be
// constructible from a DeviceInfo.
template <class M> DevTypeParts::ModelFactory Model()
{
    return [](DeviceInfo const& info) -> std::unique_ptr<Device> { return std::make_unique<M>(info); };
}

// Unlike Model<M>(), the class is not fixed here: CreateDeviceFXModel gets the DeviceInfo and
// returns the model, so one factory serves all the effects types.
DevTypeParts::ModelFactory EffectsModel()
{
    return [](DeviceInfo const& info) -> std::unique_ptr<Device> { return CreateDeviceFXModel(info); };
}

DevTypeParts::LinkFactory LegacyLink()
{
    return [](DeviceControllerClient* c, DeviceInfo const& info, Device* m) -> std::unique_ptr<CoreDevice>
    { return std::make_unique<CoreDeviceMacFWLegacy>(c, info, kLegacyLinkMask, m); };
}

DevTypeParts::LinkFactory EffectsLink()
{
    return [](DeviceControllerClient* c, DeviceInfo const& info, Device* m) -> std::unique_ptr<CoreDevice>
    { return std::make_unique<CoreDeviceMacFWFX>(c, info, kEffectsLinkMask, m); };
}

DevTypeParts::LinkFactory GlendoLink()
{
    return [](DeviceControllerClient* c, DeviceInfo const& info, Device* m) -> std::unique_ptr<CoreDevice>
    { return std::make_unique<CoreDeviceGlendo>(c, info, m); };
}

// The listener of every model whose analysis audio is captured from the sound system.
DevTypeParts::ListenerFactory SoundSystemListener()
{
    return [](Device* m) -> std::unique_ptr<StreamListenerPart>
    { return std::make_unique<SoundSystemListenerPart>(m); };
}

// The analysis hub of one interface; it is the audio processor the stream listener hands its
// captured blocks to.
class KQEQAnalysisHubPart : public AnalysisHubPart, public StreamListener::AudioProcessor
{
public:
    explicit KQEQAnalysisHubPart(Device* model) : fHub(std::make_unique<KQEQAnalysisController>(model)) {}
    KQEQAnalysisController* GetHub() override { return fHub.get(); }
    void SetAudioSource(long source) override
    {
        // Only 1 selects the captured audio; any other value falls back to the device's scope
        // stream.
        fHub->SetAudioSource(source == 1 ? KQEQAnalysisController::kHostAudioCapture
                                         : KQEQAnalysisController::kDeviceScopeStream);
    }
    // Passes the listener's block on unchanged, to the same controller that GetHub() returns.
    void Process(float** buffers, StreamListener::Array<bool, 2>& enabled, int channelCount, long startIndex,
                 long sampleCount) override
    {
        fHub->Process(buffers, enabled, channelCount, startIndex, sampleCount);
    }

private:
    // Created in the constructor and never replaced, so the pointer from GetHub() stays valid
    // exactly as long as this part lives.
    std::unique_ptr<KQEQAnalysisController> fHub;
};

DevTypeParts::HubFactory AnalysisHub()
{
    return [](Device* m) -> std::unique_ptr<AnalysisHubPart>
    { return std::make_unique<KQEQAnalysisHubPart>(m); };
}

DevTypeParts::LinkFactory NaprilLink()
{
    return [](DeviceControllerClient* c, DeviceInfo const& info, Device* m) -> std::unique_ptr<CoreDevice>
    { return std::make_unique<CoreDeviceNapril>(c, info, m); };
}

// The window manager of a model's family; its windows' contents come from the program's
// ConsoleWindowFactory.
template <class W> DevTypeParts::WindowManagerFactory Windows()
{
    // W must take client, handler and model in this order and derive from WindowManager.
    return [](DeviceControllerClient* c, Zorbine::RequestHandler* h,
              Device* m) -> std::unique_ptr<WindowManager> { return std::make_unique<W>(c, h, m); };
}

// The control-surface plug-in host as the controller sees it.
class ControlSurfaceHostPart : public PlugInHostPart
{
public:
    ControlSurfaceHostPart(Zorbine::RequestHandler* successor, ZorbineMenuAdder* parentMenus, Device* device,
                           DeviceControllerClient* controller)
        : fHost(successor, parentMenus, device, controller)
    {
    }
    // Never null here, although the interface allows it. The pointer refers to a member, so it
    // must not be used after this part is destroyed.
    PlugInHost* GetModelHost() override { return &fHost; }
    void UpdatePlugInClients() override { fHost.UpdatePlugInClients(); }
    void DoWork() override { fHost.DoWork(); }
    void ResetPlugIns() override { fHost.ResetPlugIns(); }
    void Enable(bool active) override { fHost.Enable(active); }
    void RebuildMenu() override { fHost.RebuildMenu(); }
    unsigned long GetNumMenuBarMenus() override { return fHost.GetNumMenuBarMenus(); }
    Zorbine::OSMenuHandle GetNthMenuBarMenu(unsigned long n) override { return fHost.GetNthMenuBarMenu(n); }
    bool CanHandle(Zorbine::CommandSpecifier const& spec) override { return fHost.CanHandle(spec); }
    bool HandleCommand(Zorbine::CommandSpecifier const& spec) override { return fHost.HandleCommand(spec); }

private:
    ControlSurfaceHost fHost;
};

} // namespace

// Only the handler is kept, as a plain pointer, so it must outlive this object; the client and the
// model are ignored.
HeadlessWindowManager::HeadlessWindowManager(DeviceControllerClient*, Zorbine::RequestHandler* handler,
                                             Device*)
    : fHandler(handler)
{
}

// Both arguments are ignored: whatever the command, the one handler goes to the head of the chain.
// fOpen does not change.
void HeadlessWindowManager::MakeActive(bool, eWindowCommand)
{
    Zorbine::ChainOfCommand::Instance()->SetGopher(fHandler);
}

void HeadlessWindowManager::GetWindowDescriptionList(std::vector<WindowDescription>& list)
{
    // Entries the caller left in the list are dropped, so the result is always exactly one window.
    list.clear();
    WindowDescription console;
    console.fTitle = fTitle;
    console.fWindowCommand = 0;
    // Worked out from the chain on each call instead of being stored, so it turns false as soon as
    // another handler takes the head.
    console.fActive = Zorbine::ChainOfCommand::Instance()->GetGopher() == fHandler;
    console.fEnabled = true;
    list.push_back(console);
}

DevTypeRegistry& DevTypeRegistry::Instance()
{
    // Constructed on the first call, which also registers the defaults; every later call returns
    // the same object.
    static DevTypeRegistry registry;
    return registry;
}

DevTypeRegistry::DevTypeRegistry()
{
    RegisterDefaults();
}

DevTypeParts const& DevTypeRegistry::Get(DevType type) const
{
    static DevTypeParts const kNone;
    // Types above kMaxType get the shared empty entry instead of reading past the table. Type 0
    // passes this test, but Register() refuses it, so its entry stays at the defaults. A caller
    // must therefore expect parts without factories.
    return type <= kMaxType ? fParts[type] : kNone;
}

void DevTypeRegistry::Register(DevType type, DevTypeParts parts)
{
    // A type outside 1 to kMaxType is ignored without any report. Otherwise the whole entry is
    // replaced, not merged, so parts left out of the new value are lost.
    if (type >= 1 && type <= kMaxType)
        fParts[type] = std::move(parts);
}

void DevTypeRegistry::RegisterDefaults()
{
    // Clearing first leaves every type not registered below empty, and drops earlier replacements
    // if this runs again.
    for (DevTypeParts& p : fParts)
        p = DevTypeParts();
    auto legacy = [&](DevType type, DevTypeParts::ModelFactory model)
    {
        // Designated initializers must follow the declaration order of DevTypeParts. Hub and
        // listener are left out, so these types keep the defaults for both.
        Register(type, {.model = std::move(model),
                        .link = LegacyLink(),
                        .windowManager = Windows<WindowManagerLegacy>()});
    };
    legacy(2, Model<DeviceZozovoz2>());
    legacy(3, Model<DeviceBriskoHD>());
    legacy(4, Model<DeviceMolvan>());
    legacy(6, Model<DevicePexar>());
    legacy(7, Model<DeviceDravo>());
    legacy(8, Model<DeviceZel3>());
    // Same model class as type 8, but an entry of its own, so either can be replaced alone.
    legacy(9, Model<DeviceZel3>());
    for (DevType type : {10u, 11u, 12u, 13u, 14u, 16u, 18u, 20u, 22u})
        Register(type, {.model = EffectsModel(),
                        .link = EffectsLink(),
                        .hubSource = 0,
                        .hub = AnalysisHub(),
                        .windowManager = Windows<WindowManagerWithAnalysisWindows>()});
    // The models whose analysis hub hears audio the stream listener captures from the sound system.
    auto captured = [&](DevType type, DevTypeParts::ModelFactory model, DevTypeParts::LinkFactory link,
                        char const* listenerSteps, DevTypeParts::WindowManagerFactory windows)
    {
        // Source 1 and the listener belong together: SetAudioSource(1) switches the hub to
        // captured audio, which the listener supplies.
        Register(type, {.model = std::move(model),
                        .link = std::move(link),
                        .hubSource = 1,
                        .listenerSteps = listenerSteps,
                        .hub = AnalysisHub(),
                        .listener = SoundSystemListener(),
                        .windowManager = std::move(windows)});
    };
    captured(CoreDeviceGlendo::kGlendo, Model<DeviceGlendo>(), GlendoLink(), "ABCD",
             Windows<WindowManagerGlendo>());
    captured(CoreDeviceGlendo::kFenno, Model<DeviceFenno>(), GlendoLink(), "ABCD",
             Windows<WindowManagerGlendo>());
    // The two Napril types share a link factory but, unlike the Glendo pair above, have separate
    // window managers.
    captured(CoreDeviceNapril::kNapril, Model<DeviceNapril>(), NaprilLink(), "AB",
             Windows<WindowManagerNapril>());
    captured(CoreDeviceNapril::kNaprilII, Model<DeviceNaprilII>(), NaprilLink(), "AB",
             Windows<WindowManagerNaprilII>());
    captured(
        17, Model<DeviceTarnel>(),
        [](DeviceControllerClient* c, DeviceInfo const& info, Device* m) -> std::unique_ptr<CoreDevice>
        { return std::make_unique<CoreDeviceQL>(c, info, m); },
        "ABC", Windows<WindowManagerGlendo>());
    // One factory for the whole registry rather than one per type, so clearing the table above
    // does not touch it.
    fPlugInHost = [](Zorbine::RequestHandler* successor, ZorbineMenuAdder* parentMenus, Device* device,
                     DeviceControllerClient* controller) -> std::unique_ptr<PlugInHostPart>
    { return std::make_unique<ControlSurfaceHostPart>(successor, parentMenus, device, controller); };
}
