#pragma once
// Rewriting a video device's firmware, as the setup application's window drives it: UpdateFirmware
// runs once on a worker thread of the caller while the window polls GetStatus, GetFractionComplete
// and GetRemainingTimeEstimate from its own thread (those three may be called at any time).
#include "UString/UString.h"

class FirmwareUpdater
{
public:
    enum Status
    {
        kStatusIdle = 0,
        kStatusComparing = 1,
        kStatusWriting = 2,
        kStatusVerifying = 3,
        kStatusWritingFinal = 4, // writing the final blocks and verifying them
        kStatusDone = 5,
        kStatusUpToDate = 6, // the device already holds the image
        kStatusOffline = 7,  // failed, and the device no longer answers
        kStatusVerifyFailed = 8,
        kStatusFailed = 9, // no image, a bad image, or an error while the device answers
    };

    virtual ~FirmwareUpdater() = default;
    // Throws a long when the device does not answer.
    virtual unsigned long GetBootloaderVersion() = 0;
    // The version and three date numbers of the image that comes with the program; false when
    // there is none or its header carries no version.
    virtual bool GetFirmwareFileVersionAndDate(unsigned long& version, int& d1, int& d2, int& d3) = 0;
    virtual bool IsDeviceOnline() = 0;
    // Blocking; catches every error of the device and leaves it in the status.
    virtual void UpdateFirmware() = 0;
    virtual Status GetStatus() = 0;
    // 0 to 1 within the whole update.
    virtual double GetFractionComplete() = 0;
    // Seconds.
    virtual double GetRemainingTimeEstimate() = 0;
    // Why the update ended in kStatusFailed, kStatusOffline or kStatusVerifyFailed, in words; empty
    // otherwise.
    virtual UString GetFailureText() { return UString(); }
};
