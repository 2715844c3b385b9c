#pragma once
// The Zel4's audio setup for Avid's editing applications, the content of the second window the
// application keeps for each Zel4: the hardware sources of the two input and two output banks the
// Avid host streams (kept in the interface), the headphone assignment and the audio driver's
// options. It closes itself when the Avid host stops using the interface.
#include "UI/View.h"
#include "UI/ViewList.h"
#include "lib/VideoConfig.h"
#include "setup/Console.h"
#include "setup/FireWireAudioSettings.h"
#include "setup/PopupMenus.h"
#include "setup/Zel4AudioAPI.h"

#include "CoreFoundation/CFString.h"

#include <memory>

class FireWireVideoConfig;

namespace Zorbine
{

class AvidFireWireAudioConsole : public Console, public VideoConfig::Listener, public View, public ViewList
{
public:
    // A left-aligned line of text.
    class LabelView : public View
    {
    public:
        LabelView(View* parent, UString const& text, float x, float y);
        UString const& GetText() const { return fText; }
        void DoDraw(DrawingContext& context) override;

    private:
        UString fText;
    };

    // The source of one bank (1 or 2) of one direction; the second bank offers "None" and never the
    // first bank's source.
    class BankMenu : public PagePopupMenuView, public VideoConfig::Listener
    {
    public:
        BankMenu(View* parent, UString const& title, float x, float y, VideoConfig* config,
                 FireWireVideoConfig* fw, AvidPlugIn::FireWireAudioSettings& settings, int bank, bool input);
        ~BankMenu() override;
        void ConfigChanged() override;
        void ItemSelected(DynamicMenu* menu, unsigned short item, unsigned long value) override;

    private:
        FireWireVideoConfig* fFW; // not owned, may be null
        AvidPlugIn::FireWireAudioSettings& fSettings;
        int fBank;
        bool fInput;
    };

    // The output pair the headphones play: the pairs of the output banks in use.
    class PhonesMenu : public PagePopupMenuView, public VideoConfig::Listener, public Zel4AudioAPI::Listener
    {
    public:
        PhonesMenu(View* parent, float x, float y, VideoConfig* config, FireWireVideoConfig* fw,
                   AvidPlugIn::FireWireAudioSettings& settings, Zel4AudioAPI* api);
        ~PhonesMenu() override;
        void Setup();
        void ConfigChanged() override;
        void AudioConfigChanged() override;
        void DoClick(Point const& p, unsigned long modifiers, bool doubleClick) override;
        void ItemSelected(DynamicMenu* menu, unsigned short item, unsigned long value) override;

    private:
        bool ChoiceAwaitsHost();
        FireWireVideoConfig* fFW; // not owned, may be null
        AvidPlugIn::FireWireAudioSettings& fSettings;
        Zel4AudioAPI* fAPI; // not owned, may be null
    };

    // One option of the audio driver, with the choices the driver names.
    class OptionMenu : public PagePopupMenuView, public VideoConfig::Listener, public Zel4AudioAPI::Listener
    {
    public:
        OptionMenu(View* parent, UString const& title, float x, float y, VideoConfig* config,
                   Zel4AudioAPI::OptionIndex option, Zel4AudioAPI* api);
        ~OptionMenu() override;
        void Setup();
        void ConfigChanged() override;
        void AudioConfigChanged() override;
        void ItemSelected(DynamicMenu* menu, unsigned short item, unsigned long value) override;
        Zel4AudioAPI::OptionIndex GetOption() const { return fOption; }

    private:
        Zel4AudioAPI::OptionIndex fOption;
        Zel4AudioAPI* fAPI; // not owned, may be null
    };

    AvidFireWireAudioConsole(View* parent, VideoConfigPtr config);
    ~AvidFireWireAudioConsole() override;

    bool IsDeviceRemoved() override { return fDeviceRemoved; }
    bool ShouldCloseNow() override { return fCloseNow; }
    VideoConfigPtr GetConfig() override { return fConfig; }
    void StatusChanged(unsigned long status) override;
    void ConfigChanged() override;
    void DoDraw(DrawingContext& context) override;

    // The Zel4's options interface; null when its sound-system device was not found.
    Zel4AudioAPIMac* GetAudioAPI() const { return fAPI.get(); }

private:
    VideoConfigPtr fConfig;
    FireWireVideoConfig* fFW; // of fConfig
    AvidPlugIn::FireWireAudioSettings fSettings;
    std::unique_ptr<Zel4AudioAPIMac> fAPI;
    bool fDeviceRemoved = false;
    bool fCloseNow = false;
};

// The localised name of a bank setting ("Unknown" for a value that is none of the four).
UString BankToString(unsigned long bank, bool input);

// The first sound-system device, in the system's order, whose name contains name (exact case) and,
// when uid is given, whose UID is that partner's (LionAVSyncAudioDevice::IsPartnerUID). False when the list
// cannot be read or is empty, or nothing matches; a device whose name cannot be read is skipped.
bool FindAudioDevice(CFStringRef name, CFStringRef uid, unsigned long& deviceID);

// The console of a Zel4's Avid window; null for anything but a FireWire interface.
Console* MakeAvidAudioConsole(View* root, VideoConfigPtr const& config);

} // namespace Zorbine
