/*
 * Keeps a small state record for each stream type. A start or stop is first registered as a
 * request, and the matching MarkAs call later changes the running state and clears the request.
 * Setters refuse a bad type with an error, while the queries answer false or 0.
 */
#include "StreamConfigurations.h"

#include "ErrorHelper.h"

namespace AvidPlugIn
{
ACFRESULT StreamConfigurations::RegisterToStart(uint32_t type, uint32_t mode)
{
    if (!IsValidStreamType(type) || !IsValidStreamMode(mode))
        return ORVO_LOG_ERR(ACF_E_INVALIDARG, "ACF_E_INVALIDARG");
    fRecords[type].mode = mode;
    fRecords[type].registeredToStart = true;
    return ACF_OK;
}

ACFRESULT StreamConfigurations::RegisterToStop(uint32_t type)
{
    if (!IsValidStreamType(type))
        return ORVO_LOG_ERR(ACF_E_INVALIDARG, "ACF_E_INVALIDARG");
    fRecords[type].registeredToStop = true;
    return ACF_OK;
}

ACFRESULT StreamConfigurations::MarkAsStarting(uint32_t type)
{
    if (!IsValidStreamType(type))
        return ORVO_LOG_ERR(ACF_E_INVALIDARG, "ACF_E_INVALIDARG");
    // A start must have been registered, and one registration serves one start; MarkAsStopped asks
    // for no such request.
    if (!fRecords[type].registeredToStart)
        return ORVO_LOG_ERR(ACF_E_UNEXPECTED, "ACF_E_UNEXPECTED");
    fRecords[type].state = 1;
    fRecords[type].registeredToStart = false;
    return ACF_OK;
}

ACFRESULT StreamConfigurations::MarkAsStopped(uint32_t type)
{
    if (!IsValidStreamType(type))
        return ORVO_LOG_ERR(ACF_E_INVALIDARG, "ACF_E_INVALIDARG");
    // The mode is left as it was, so GetStreamMode still gives the last one registered.
    fRecords[type].state = 0;
    fRecords[type].registeredToStop = false;
    return ACF_OK;
}

bool StreamConfigurations::IsRegisteredToStart(uint32_t type) const
{
    return IsValidStreamType(type) && fRecords[type].registeredToStart;
}

bool StreamConfigurations::IsRegisteredToStop(uint32_t type) const
{
    return IsValidStreamType(type) && fRecords[type].registeredToStop;
}

bool StreamConfigurations::IsStarted(uint32_t type) const
{
    return IsValidStreamType(type) && fRecords[type].state == 1;
}

// Not the opposite of IsStarted for a bad type: with type 2 both are false.
bool StreamConfigurations::IsStopped(uint32_t type) const
{
    return IsValidStreamType(type) && fRecords[type].state == 0;
}

uint32_t StreamConfigurations::GetStreamMode(uint32_t type) const
{
    return IsValidStreamType(type) ? fRecords[type].mode : 0;
}
} // namespace AvidPlugIn
