/*
 * Builds the right kind of device for a video service and supplies the behaviour both kinds share.
 * Create obtains the configuration first, then the streaming engine made from it, picks the PCI or
 * FireWire class and attaches the listener last. Most queries go straight to the configuration,
 * while timing and the current mode come from the engine. The remaining virtual methods give
 * neutral defaults for a kind to override.
 */
#include "OrvoDevice.h"

#include "DeviceNames.h"
#include "FireWireDevice.h"
#include "PCIDevice.h"
#include "XML/XMLSerializableUtils.h"
#include "lib/VideoService.h"

#include <locale>
#include <sstream>

namespace AvidPlugIn
{
UString LookedUpName(const char* key)
{
    return Zorbine::LookupString(key);
}

UString UnknownName()
{
    return UString("Unknown", UString::kOneByteEncoding);
}

// Bits 20-23 hold the major number, 16-19 the minor, 12-15 the sub-minor, 9-10 the stage and 0-7
// the build; other bits are ignored. So 0x123205 gives "1.23d5", and 0 gives "0.0".
UString FormatVersionNumber(unsigned long version)
{
    std::string text = std::to_string((version >> 20) & 0xF) + "." + std::to_string((version >> 16) & 0xF);
    if (const unsigned long subMinor = (version >> 12) & 0xF)
        text += std::to_string(subMinor);
    static const char* const kStages[4] = {"", "d", "a", "b"};
    text += kStages[(version >> 9) & 3];
    if (const unsigned long build = version & 0xFF)
        text += std::to_string(build);
    return UString(text, UString::kOneByteEncoding);
}

// The client is stored before listening begins, so a change that arrives at once already finds it.
OrvoDevice::Listener::Listener(VideoConfig* config, Client* client) : fClient(client)
{
    BeginListening(config);
}

OrvoDevice::Listener::~Listener()
{
    EndListening();
}

void OrvoDevice::Listener::ConfigChanged()
{
    if (fClient)
        fClient->ConfigChanged();
}

// The status value is dropped; the client learns only that something changed and has to ask for
// the details.
void OrvoDevice::Listener::StatusChanged(unsigned long)
{
    if (fClient)
        fClient->StatusChanged();
}

OrvoDevice* OrvoDevice::Create(Client* client, const VideoService& service)
{
    VideoConfigPtr config = service.CreateVideoConfig();
    if (!config)
        return nullptr;
    VideoIsocPtr isoc = service.CreateVideoIsoc(config, 3);
    if (!isoc)
        return nullptr;
    isoc->AllowConversionMode(false);
    OrvoDevice* device = nullptr;
    // PCI is tested first and wins if a configuration should answer to both kinds. With neither,
    // the device stays null and the two pointers release what was created.
    if (config->GetPCIVideoConfig(false))
        device = new PCIDevice(config, isoc);
    else if (config->GetFireWireVideoConfig(false))
        device = new FireWireDevice(config, isoc);
    // Attached only once the object is fully constructed. A null client is allowed, since the
    // listener tests it before each call.
    if (device)
        device->Listen(client);
    return device;
}

OrvoDevice::OrvoDevice(VideoConfigPtr config, VideoIsocPtr isoc) : fIsoc(isoc), fConfig(config) {}

OrvoDevice::~OrvoDevice()
{
    // Ends the notifications before the rest is taken down. The listener was given a bare pointer
    // to the configuration, so it has to go while fConfig still holds it.
    fListener.reset();
    CloseMixerPipe();
}

void OrvoDevice::Listen(Client* client)
{
    fListener = std::make_unique<Listener>(fConfig.get(), client);
}

bool OrvoDevice::AcquireHardware()
{
    return fIsoc && fIsoc->AcquireHW();
}

void OrvoDevice::ReleaseHardware()
{
    if (fIsoc)
        fIsoc->ReleaseHW();
}

void OrvoDevice::Poll() {}

bool OrvoDevice::StartVideo(VideoMode* mode)
{
    return mode && mode->Start(7);
}

// False tells the caller that there is no name to show; the text is left untouched.
bool OrvoDevice::GetOwningApplicationName(UString&)
{
    return false;
}

bool OrvoDevice::GetAudioDriverVersionString(UString&, Zel4AudioAPI*)
{
    return false;
}

bool OrvoDevice::GetDriverVersionString(UString& text)
{
    // The text is overwritten even when the result is false, in which case it is empty.
    text = fConfig->GetDriverVersionString();
    return !text.empty();
}

bool OrvoDevice::GetFirmwareVersionString(UString& text, Zel4AudioAPI*)
{
    text = FormatVersionNumber(fConfig->GetFirmwareVersion());
    return true;
}

bool OrvoDevice::GetBootloaderVersionString(UString& text)
{
    text = FormatVersionNumber(fConfig->GetBootloaderVersion());
    return true;
}

bool OrvoDevice::Is1080PsfPreferred()
{
    return false;
}

unsigned long OrvoDevice::GetVideoOutputPipelineDelay()
{
    return fConfig->ReadVideoPlaybackDelay();
}

unsigned long OrvoDevice::GetVideoInputPipelineDelay()
{
    return fConfig->ReadVideoCaptureDelay();
}

unsigned long OrvoDevice::GetVideoConversionPipelineDelay()
{
    return fConfig->ReadVideoConversionDelay();
}

unsigned long OrvoDevice::GetAudioBankSettings()
{
    return 0;
}

// Reports success without touching the audio API, in keeping with the settings value of 0 above.
bool OrvoDevice::ApplyAudioBankSettings(Zel4AudioAPI*)
{
    return true;
}

uint16_t OrvoDevice::GetInputPresenceMask()
{
    // All 16 bits set, so by default no input is reported as absent.
    return 0xFFFF;
}

bool OrvoDevice::AreAudioBanksSwapped(bool)
{
    return false;
}

bool OrvoDevice::Allow2xSampleRates()
{
    return true;
}

bool OrvoDevice::IsVideoEnabled()
{
    // The configuration is used without a test here and in the similar calls, because Create makes
    // no device without one.
    return fConfig->IsVideoEnabled();
}

bool OrvoDevice::IsHWAvailable()
{
    return fConfig->IsHWAvailable();
}

bool OrvoDevice::DoesHWSupportFormat(const VideoFormat& format)
{
    return fConfig->DoesHWSupportFormat(format);
}

kern_return_t OrvoDevice::DisableTimeCodeQueryDelay()
{
    return fConfig->DisableTimeCodeQueryDelay();
}

void OrvoDevice::SetNSTCSetup(bool on)
{
    fConfig->SetNTSCSetup(on ? 1 : 0, VideoConfig::kSendIfChanged);
}

UString OrvoDevice::GetDeviceName() const
{
    return fConfig->GetModelName();
}

const VideoService& OrvoDevice::GetService() const
{
    return fConfig->GetService();
}

unsigned long long OrvoDevice::TimestampToHostTime(unsigned long long timestamp)
{
    // Without an engine there is nothing to convert with, and the timestamp comes back unchanged.
    return fIsoc ? fIsoc->TimestampToHostTime(timestamp) : timestamp;
}

VideoMode* OrvoDevice::GetCurrentVideoMode()
{
    return fIsoc ? fIsoc->GetActiveMode() : nullptr;
}

double OrvoDevice::GetFrameRate()
{
    // The member is updated only while a mode is active, so after the mode ends callers keep
    // getting its last rate.
    if (VideoMode* mode = GetCurrentVideoMode())
        fFrameRate = mode->GetFrameRate();
    return fFrameRate;
}

std::string OrvoDevice::GenerateFormatAndRateString(const VideoFormat& format, double rate)
{
    std::ostringstream rateText;
    // The classic locale fixes the decimal point as a dot whatever the user's settings. The
    // stream's default of six significant digits turns 30000/1001 into "29.97fps" and 24000/1001
    // into "23.976fps".
    rateText.imbue(std::locale::classic());
    rateText << rate << "fps";
    const UString text =
        fConfig->GenerateFormatAndRateString(format, UString(rateText.str(), UString::kOneByteEncoding));
    return text.string(UString::kOneByteEncoding, '?', false);
}
} // namespace AvidPlugIn
