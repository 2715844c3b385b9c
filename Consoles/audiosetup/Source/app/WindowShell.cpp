/*
 * Probes the driver host by connecting to its local socket and, while that fails, keeps a small
 * window open and repeats the probe. WaitForDriverHost runs the event loop itself, so the window
 * stays responsive, and three things end the wait: an answer, stop(), or the window's close box.
 */
#include "app/WindowShell.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "Carbon/Carbon.h"
#include "IOKitWire/IOKitSocket.h"
#include "PowerPlant/LEventDispatcher.h"
#include "PowerPlant/LWindow.h"
#include "PowerPlant/URegistrar.h"

namespace
{
// The layout text of a quoted field: backslashes and quotes escaped.
std::string Quoted(const std::string& text)
{
    // The text a"b becomes "a\"b", so a quote inside it does not end the field early.
    std::string out = "\"";
    for (char c : text)
    {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}
} // namespace

bool DriverHostReachable()
{
    const std::string path = IOKitDriverHostSocketPath(false);
    sockaddr_un address{};
    // The path must be shorter than sun_path: the zeroed address then still holds a zero byte
    // after the copied text.
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    const int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    // Connecting is the whole test; no data is sent, and the socket is closed again either way.
    const bool reached = connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(s);
    return reached;
}

namespace
{
// The waiting window: its close box ends the wait.
class WaitWindow : public LWindow
{
public:
    using LWindow::LWindow;
    bool closed = false;
    void AttemptClose() override
    {
        // Only marks and hides: the window is a local variable of WaitForDriverHost, whose loop
        // still reads the flag, so closing must not delete it.
        closed = true;
        Hide();
    }
};
} // namespace

bool WaitForDriverHost(const std::function<bool()>& stop)
{
    if (DriverHostReachable())
        return true;
    const std::string layout = "'capt' id=1 left=20 top=20 width=360 height=60 visible=1 enabled=1 text=" +
                               Quoted(kNoDriverHostText) + "\n";
    std::vector<std::unique_ptr<LPane>> panes = UReanimator::CreateObjects(layout);
    const Rect bounds{120, 160, 220, 560};
    WaitWindow window(kPP_DocumentWindowClass, 0, 8, bounds, nullptr);
    window.SetDescriptor("Tessaly");
    // The window takes the pane over, so the unique_ptr has to let go of it.
    window.AddSubPane(panes.front().release());
    window.Show();
    window.Select();
    auto next = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!stop() && !window.closed)
    {
        LEventDispatcher::ProcessNextEvent(LEventDispatcher::TakePlatformEvent);
        if (std::chrono::steady_clock::now() < next)
            continue;
        // Counted from this moment, so a slow event delays the next probe and missed ones are not
        // made up.
        next = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        if (DriverHostReachable())
        {
            window.Hide();
            return true;
        }
    }
    return false;
}
