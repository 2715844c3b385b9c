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
CFStringRef NewText(const std::string& text)
{
    return CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8);
}

// The layout text of a quoted field: backslashes and quotes escaped.
std::string Quoted(const std::string& text)
{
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

int PresentAlertInWindow(const AlertRequest& r)
{
    AlertStdCFStringAlertParamRec param{};
    GetStandardAlertDefaultParams(&param, kStdCFStringAlertVersionOne);
    param.movable = true;
    CFStringRef texts[3] = {nullptr, nullptr, nullptr};
    for (size_t i = 0; i < r.buttons.size() && i < 3; ++i)
        texts[i] = NewText(r.buttons[i]);
    param.defaultText = texts[0];
    param.cancelText = texts[1];
    param.otherText = texts[2];
    param.defaultButton = SInt16(r.defaultButton);
    param.cancelButton = SInt16(r.cancelButton);
    CFStringRef title = NewText(r.title);
    CFStringRef text = NewText(r.text);
    DialogRef alert = nullptr;
    DialogItemIndex hit = 0;
    if (CreateStandardAlert(r.caution ? kAlertCautionAlert : kAlertNoteAlert, title, text, &param, &alert) ==
            noErr &&
        RunStandardAlert(alert, nullptr, &hit) != noErr)
        hit = 0;
    for (CFStringRef t : {title, text, texts[0], texts[1], texts[2]})
        if (t)
            CFRelease(t);
    // The items are OK, Cancel, Other: the buttons' positions in the request.
    return hit >= 1 && hit <= 3 ? hit : r.defaultButton;
}

bool DriverHostReachable()
{
    const std::string path = IOKitDriverHostSocketPath(false);
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    const int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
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
    window.AddSubPane(panes.front().release());
    window.Show();
    window.Select();
    auto next = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!stop() && !window.closed)
    {
        LEventDispatcher::ProcessNextEvent(LEventDispatcher::TakePlatformEvent);
        if (std::chrono::steady_clock::now() < next)
            continue;
        next = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        if (DriverHostReachable())
        {
            window.Hide();
            return true;
        }
    }
    return false;
}
