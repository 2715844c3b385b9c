#pragma once
// Which parts a device controller builds for an interface model (DevType): the model, the device
// link (with its driver-interface mask), the analysis hub's audio source, the stream listener's
// steps, the window manager, and the plug-in host shared by all. A part a DevType does not
// register is one the controller goes without.
#include "controller/ControllerParts.h"

#include "model/DeviceInfo.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

class CoreDevice;
class Device;
class DeviceControllerClient;
namespace Zorbine
{
class RequestHandler;
}

struct DevTypeParts
{
    using ModelFactory = std::function<std::unique_ptr<Device>(DeviceInfo const&)>;
    using LinkFactory =
        std::function<std::unique_ptr<CoreDevice>(DeviceControllerClient*, DeviceInfo const&, Device*)>;
    using WindowManagerFactory = std::function<std::unique_ptr<WindowManager>(
        DeviceControllerClient*, Zorbine::RequestHandler*, Device*)>;
    using HubFactory = std::function<std::unique_ptr<AnalysisHubPart>(Device*)>;
    using ListenerFactory = std::function<std::unique_ptr<StreamListenerPart>(Device*)>;

    ModelFactory model{}; // none: the DevType is not recognised and the controller has no parts
    LinkFactory link{};
    long hubSource = -1;            // -1 no hub; 0 the device's scope stream; 1 captured audio
    const char* listenerSteps = ""; // of "ABCD": audio processor, device, scope inputs, connect
    HubFactory hub{};               // none: no hub is made
    ListenerFactory listener{};     // none: no stream listener is made
    WindowManagerFactory windowManager{};
};

class DevTypeRegistry
{
public:
    using PlugInHostFactory = std::function<std::unique_ptr<PlugInHostPart>(
        Zorbine::RequestHandler*, class ZorbineMenuAdder*, Device*, DeviceControllerClient*)>;

    static DevTypeRegistry& Instance();

    // The parts of a DevType; an empty record (no model) for an unknown one.
    DevTypeParts const& Get(DevType type) const;
    // Replaces the parts of a DevType (1 to 255).
    void Register(DevType type, DevTypeParts parts);
    PlugInHostFactory const& GetPlugInHostFactory() const { return fPlugInHost; }
    void SetPlugInHostFactory(PlugInHostFactory factory) { fPlugInHost = std::move(factory); }
    // Back to the parts this program registers by default (tests restore with this).
    void RegisterDefaults();

private:
    DevTypeRegistry();
    static constexpr DevType kMaxType = 255;
    DevTypeParts fParts[kMaxType + 1];
    PlugInHostFactory fPlugInHost;
};
