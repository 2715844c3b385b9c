// The device model's firmware update: the image resource written over the link's connection.
#include "usb/DeviceNapril.h"
#include "usb/NaprilFirmware.h"

#include "model/CoreDevice.h"
#include "model/Value.h"

#include "Resources/ResourceAccess.h"

namespace
{
constexpr unsigned long kDeviceSerialNumber = 30;
constexpr unsigned long kProgressSteps = 100;

// Clears the update's state on every way out.
struct UpdateScope
{
    // The upload's progress callback receives only a percentage, so the listener has to be
    // reachable through a static.
    UpdateScope(Device::FirmwareUpdateProgressListener* listener, bool& updating) : fUpdating(updating)
    {
        DeviceNaprilBase::fFirmwareUpdateProgressListener = listener;
    }
    ~UpdateScope()
    {
        fUpdating = false;
        DeviceNaprilBase::fFirmwareUpdateInProgress = false;
        DeviceNaprilBase::fFirmwareUpdateProgressListener = nullptr;
    }
    bool& fUpdating;
};
} // namespace

// Returns true only for a complete upload. fLastUploadResult and fLastUploadFailedWrites hold the
// details, but a call refused because another update is running leaves them untouched.
bool DeviceNaprilBase::DoFirmwareUpdate(FirmwareUpdateProgressListener* listener)
{
    // One update at a time: the progress statics belong to the one running.
    if (fFirmwareUpdateInProgress)
        return false;
    // Must come after the check above: its destructor would otherwise clear the running update's
    // listener and in-progress flag.
    UpdateScope scope(listener, fUpdating);
    fLastUploadFailedWrites = 0;
    // Preset so that the early exits below report that nothing was sent.
    fLastUploadResult = NaprilFirmware::kUploadBadRequest;
    Value* serialValue = GetDeviceValueByName(kDeviceSerialNumber);
    // A serial number of 0 makes UploadFirmware read it from the interface.
    const auto serial = serialValue != nullptr ? static_cast<uint32_t>(serialValue->GetAsUInt32()) : 0u;
    Zorbine::MemMappedResourceFile image(UString("NaprilFirmware", UString::kOneByteEncoding),
                                         UString("bin", UString::kOneByteEncoding), 0x7FFFFFFF);
    if (image.fAddress == nullptr || image.fLength == 0)
        return false;
    fFirmwareUpdateProgress = 0;
    CoreDevice* core = GetCoreDevice();
    if (core == nullptr)
        return false;
    // UploadFirmware rejects a null pointer but cannot notice an object of another type behind
    // fReserved.
    auto* connection = reinterpret_cast<NaprilServiceClient*>(core->GetDeviceInfo().fReserved);
    fFirmwareUpdateInProgress = true;
    fUpdating = true;
    fLastUploadResult =
        UploadFirmware(connection, static_cast<const uint8_t*>(image.fAddress), image.fLength,
                       UploadFirmwareProgressCallback, kProgressSteps, serial, &fLastUploadFailedWrites);
    return fLastUploadResult == NaprilFirmware::kUploadDone;
}
