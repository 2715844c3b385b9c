/*
 * Answers a provider's calls from public fields that the test sets, and records the streaming
 * calls so that the test can read back what it was asked to do.
 */
#include "InertTestProvider.h"

bool InertTestProvider::GetBoxType(UInt32& type)
{
    // The type is written even when the call reports failure, so the return value alone tells
    // whether it counts.
    type = fBoxType;
    return fBoxTypeReadable;
}

com_orvo_driver_FWA_Command*
InertTestProvider::CreateReadQuadCommand(UInt32, com_orvo_driver_FWA_Command::CompletionProc, void*)
{
    return nullptr;
}

com_orvo_driver_FWA_Command*
InertTestProvider::CreateWriteQuadCommand(UInt32, com_orvo_driver_FWA_Command::CompletionProc, void*)
{
    return nullptr;
}

IOReturn InertTestProvider::PrepareIsoc(UInt32 interSampleTime, BufferInfo const&, UInt32, UInt32,
                                        com_orvo_driver_FWA_Box*)
{
    // Counted before the result is returned, so a preparation set to fail still shows.
    fPrepares++;
    fPreparedInterSampleTime = interSampleTime;
    return fPrepareResult;
}

void InertTestProvider::SlaveOutputToInput(UInt32 interSampleTime, FixedPoint64 phaseError)
{
    fSteerings++;
    fLastSteeredInterSampleTime = interSampleTime;
    fLastPhaseError = phaseError;
}

UInt32 InertTestProvider::ComputeBandwidth(UInt32, UInt32, OSObject*& controller, UInt32& speed)
{
    controller = nullptr;
    speed = 0;
    return 0;
}

void InertTestProvider::free()
{
    // The placed converter belongs to the test.
    fTimeConverter = nullptr;
    com_orvo_driver_FWA_Provider::free();
}
