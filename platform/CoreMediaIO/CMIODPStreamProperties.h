// The stream property objects of the class library: the format list (available descriptions with
// their frame rates, the current description and rate), the clock, and the no-data, output-buffer,
// end-of-data, first-output-time and scheduled-output-notification properties.
#pragma once

#include "CoreMediaIO/CMIODP.h"
#include "CoreMediaIO/CMTime.h"

#include <mutex>
#include <vector>

namespace CMIO
{
namespace DP
{
namespace Property
{
// 'pft ' (current description), 'pfta' (available descriptions), 'nfrt' (current rate) and 'nfr#'
// (the rates of the current description, or of the description given as qualifier). Setting 'pft '
// or 'nfrt' asks the stream's hardware first and stores the value only when it agrees.
class FormatList : public Base
{
public:
    explicit FormatList(Stream& owner);
    ~FormatList() override;

    bool HandlesSelector(CMIOObjectPropertySelector selector) const override;
    bool IsPropertySettable(const CMIOObjectPropertyAddress& address) const override;
    UInt32 GetPropertyDataSize(const CMIOObjectPropertyAddress& address, UInt32 qualifierDataSize,
                               const void* qualifierData) const override;
    void GetPropertyData(const CMIOObjectPropertyAddress& address, UInt32 qualifierDataSize,
                         const void* qualifierData, UInt32 dataSize, UInt32& dataUsed,
                         void* data) const override;
    void SetPropertyData(const CMIOObjectPropertyAddress& address, UInt32 qualifierDataSize,
                         const void* qualifierData, UInt32 dataSize, const void* data) override;

    // Whether clients may set the current description and rate.
    void SetIsSettable(bool settable) { fSettable = settable; }
    UInt32 GetNumberAvailableFormats() const { return static_cast<UInt32>(fFormats.size()); }
    // Not retained for the caller; null past the end.
    CMFormatDescriptionRef GetAvailableFormat(UInt32 index) const;
    // Retains the description; its rates start empty.
    void AddAvailableFormat(CMFormatDescriptionRef description);
    void SetFrameRates(CMFormatDescriptionRef description, const Float64* rates, UInt32 count);
    // Forgets every description (the current one too) and their rates.
    void RemoveAllAvailableFormats();
    // Not retained for the caller; may be null.
    CMFormatDescriptionRef GetCurrentFormat() const { return fCurrent; }
    void SetCurrentFormat(CMFormatDescriptionRef description, bool notify);
    Float64 GetCurrentFrameRate() const { return fCurrentRate; }
    void SetCurrentFrameRate(Float64 rate, bool notify);

private:
    struct Entry
    {
        CMFormatDescriptionRef description; // retained
        std::vector<Float64> rates;
    };
    const Entry* Find(CMFormatDescriptionRef description) const;
    void Notify(std::vector<CMIOObjectPropertySelector> selectors) const;

    Stream& fStream;
    bool fSettable = false;
    std::vector<Entry> fFormats;
    CMFormatDescriptionRef fCurrent = nullptr; // retained
    Float64 fCurrentRate = 0;
};

// 'pclk': the stream's clock, retained for the caller.
class Clock : public Base
{
public:
    explicit Clock(Stream& owner);
    ~Clock() override;
    UInt32 GetPropertyDataSize(const CMIOObjectPropertyAddress&, UInt32, const void*) const override;
    void GetPropertyData(const CMIOObjectPropertyAddress&, UInt32, const void*, UInt32, UInt32&,
                         void*) const override;
    CFTypeRef GetClock() const { return fClock; }
    // Retains the new clock and releases the old one.
    void SetClock(CFTypeRef clock);

private:
    CFTypeRef fClock = nullptr;
};

// 'pmn1' no-data time-out and 'pmn2' device-sync time-out (ms, settable), 'pmn3' no-data events.
class NoData : public Base
{
public:
    NoData(Stream& owner, UInt32 noDataTimeout, UInt32 deviceSyncTimeout, UInt32 eventCount);
    bool HandlesSelector(CMIOObjectPropertySelector selector) const override;
    bool IsPropertySettable(const CMIOObjectPropertyAddress& address) const override;
    UInt32 GetPropertyDataSize(const CMIOObjectPropertyAddress&, UInt32, const void*) const override;
    void GetPropertyData(const CMIOObjectPropertyAddress&, UInt32, const void*, UInt32, UInt32&,
                         void*) const override;
    void SetPropertyData(const CMIOObjectPropertyAddress&, UInt32, const void*, UInt32, const void*) override;

private:
    Stream& fStream;
    UInt32 fNoDataTimeout, fDeviceSyncTimeout, fEventCount;
};

// 'pmoq', 'pmos', 'pmou' and 'pmor': the output stream's buffer numbers (read only).
class OutputBuffers : public Base
{
public:
    OutputBuffers(Stream& owner, UInt32 queueSize, UInt32 requiredForStartup, UInt32 underruns,
                  UInt32 repeats);
    bool HandlesSelector(CMIOObjectPropertySelector selector) const override;
    UInt32 GetPropertyDataSize(const CMIOObjectPropertyAddress&, UInt32, const void*) const override;
    void GetPropertyData(const CMIOObjectPropertyAddress&, UInt32, const void*, UInt32, UInt32&,
                         void*) const override;

private:
    UInt32 fValues[4];
};

// 'pmed': end of data (settable; the stream hears the value).
class EndOfData : public Base
{
public:
    EndOfData(Stream& owner, UInt32 value);
    bool IsPropertySettable(const CMIOObjectPropertyAddress&) const override { return true; }
    UInt32 GetPropertyDataSize(const CMIOObjectPropertyAddress&, UInt32, const void*) const override;
    void GetPropertyData(const CMIOObjectPropertyAddress&, UInt32, const void*, UInt32, UInt32&,
                         void*) const override;
    void SetPropertyData(const CMIOObjectPropertyAddress&, UInt32, const void*, UInt32, const void*) override;

private:
    Stream& fStream;
    UInt32 fValue;
};

// 'popt': the presentation time of the first sample that went out (read only).
class FirstOutputPresentationTimeStamp : public Base
{
public:
    FirstOutputPresentationTimeStamp(Stream& owner, CMTime time);
    UInt32 GetPropertyDataSize(const CMIOObjectPropertyAddress&, UInt32, const void*) const override;
    void GetPropertyData(const CMIOObjectPropertyAddress&, UInt32, const void*, UInt32, UInt32&,
                         void*) const override;
    CMTime GetTime() const;
    // Notifies when the time changes.
    void SetTime(CMTime time);

private:
    mutable std::mutex fLock;
    CMTime fTime;
};

// 'sonp': the client's procedure told of every sample that went out.
class ScheduledOutputNotificationProc : public Base
{
public:
    explicit ScheduledOutputNotificationProc(Stream& owner);
    bool IsPropertySettable(const CMIOObjectPropertyAddress&) const override { return true; }
    UInt32 GetPropertyDataSize(const CMIOObjectPropertyAddress&, UInt32, const void*) const override;
    void GetPropertyData(const CMIOObjectPropertyAddress&, UInt32, const void*, UInt32, UInt32&,
                         void*) const override;
    void SetPropertyData(const CMIOObjectPropertyAddress&, UInt32, const void*, UInt32, const void*) override;
    // Calls the procedure when there is one.
    void Notify(UInt64 sequenceNumber, UInt64 hostTime) const;

private:
    mutable std::mutex fLock;
    CMIOStreamScheduledOutputNotificationProcAndRefCon fValue{nullptr, nullptr};
};
} // namespace Property
} // namespace DP
} // namespace CMIO
