// A bus provider for tests that talks to no bus: identity chosen by the test, no register
// traffic, streaming calls that succeed without doing anything, and the stream objects (output
// program, input buffer, time converter) that the test places. It counts the steering calls.
#pragma once

#include "device/bus/com_orvo_driver_FWA_Provider.h"

class InertTestProvider : public com_orvo_driver_FWA_Provider
{
public:
    UInt32 GetTransportType() override { return fBusType; }
    bool GetBoxType(UInt32& type) override;
    void Stop() override {}
    UInt32 GetBusType() override { return fBusType; }
    bool InitHardware() override { return true; }
    bool GetFirmwareVersion(UInt32&) override { return false; }
    UInt64 GetGUID() override { return fGUID; }
    com_orvo_driver_FWA_Command* CreateReadQuadCommand(UInt32, com_orvo_driver_FWA_Command::CompletionProc,
                                                       void*) override;
    com_orvo_driver_FWA_Command* CreateWriteQuadCommand(UInt32, com_orvo_driver_FWA_Command::CompletionProc,
                                                        void*) override;
    void GetPseudoAddressSpaceAddress(UInt32& high, UInt32& low) override { high = low = 0; }
    void GetPseudoAddressSpaceForDeviceToDriverComm(UInt32& high, UInt32& low) override { high = low = 0; }
    void DoBlockWrite(UInt32, const void*, UInt32) override {}
    UInt32 GetIsocControlWord(UInt32 bits) override { return bits; }
    IOReturn PrepareIsoc(UInt32 interSampleTime, BufferInfo const&, UInt32, UInt32,
                         com_orvo_driver_FWA_Box*) override;
    IOReturn StartIsoc() override { return fStartResult; }
    void StopIsoc() override { fStops++; }
    void SlaveOutputToInput(UInt32 interSampleTime, FixedPoint64 phaseError) override;
    SInt32 SlaveOutputToExternalReference(UInt32, FixedPoint64) override { return 0; }
    UInt32 TimestampQuadletsPerSampleFrame() override { return 1; }
    OutputProgram* GetOutputProgram() override { return fProgram; }
    InputBuffer* GetInputBuffer() override { return fInput; }
    UInt32 ComputeBandwidth(UInt32, UInt32, OSObject*& controller, UInt32& speed) override;

    // A time converter placed by the test (not owned; taken back before the provider is freed).
    void PlaceTimeConverter(TimeConverter* converter) { fTimeConverter = converter; }

    UInt32 fBusType = kTransportFireWire;
    UInt32 fBoxType = 1;
    bool fBoxTypeReadable = true;
    UInt64 fGUID = 0;
    OutputProgram* fProgram = nullptr; // not owned
    InputBuffer* fInput = nullptr;     // not owned
    IOReturn fPrepareResult = kIOReturnSuccess;
    IOReturn fStartResult = kIOReturnSuccess;
    UInt32 fPreparedInterSampleTime = 0;
    int fPrepares = 0;
    int fStops = 0;
    int fSteerings = 0;
    UInt32 fLastSteeredInterSampleTime = 0;
    FixedPoint64 fLastPhaseError;

protected:
    void free() override;
};
