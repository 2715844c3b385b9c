#pragma once
// The control-surface plug-in host of one interface: parameter changes of the model are queued
// as notices for the plug-ins, delivered by the host's own work on the console's tick.
#include "PlugInApi/VardexPlugInApi.h"

#include "model/ParamID.h"

#include "UString/UString.h"

#include <utility>
#include <vector>

class PlugInHost : public VardexPlugInApi::VardexPlugInHost
{
public:
    PlugInHost();
    ~PlugInHost() override;

    uint32_t GetVardexPlugInApiVersion() override { return 1; }
    bool GetVardexProperty(VardexPlugInApi::VardexPlugInPropertyRequest* request) override;
    bool SetVardexProperty(VardexPlugInApi::VardexPlugInPropertyRequest* request) override;

    // Queues a notice of a number (in plug-in units; made unsigned: negative and not-a-number
    // values give 0, values of 2^32 and above 0xFFFFFFFF) with an empty text.
    void UpdatePropertyWithKey(PlugInPropertyKey key, float value);
    // Queues a notice of a text (its first 64 characters, one byte each, above 127 a blank), value 0.
    void UpdatePropertyWithKey(PlugInPropertyKey key, UString const& text);

    // The modifier flags a plug-in sent last; passed with the edits that follow.
    void SetMods(unsigned long flags) { fModifiers = static_cast<uint32_t>(flags); }
    unsigned long GetMods() const { return fModifiers; }

    // The notices not yet delivered, oldest first.
    std::vector<VardexPlugInApi::VardexHostPropertyRequest> const& GetNotices() const { return fNotices; }
    void ClearNotices() { fNotices.clear(); }
    // Hands the queued notices over and leaves the queue empty, so that notices queued while they
    // are delivered wait for the next delivery.
    std::vector<VardexPlugInApi::VardexHostPropertyRequest> TakeNotices()
    {
        return std::exchange(fNotices, {});
    }

private:
    uint32_t fModifiers;
    std::vector<VardexPlugInApi::VardexHostPropertyRequest> fNotices;
};
