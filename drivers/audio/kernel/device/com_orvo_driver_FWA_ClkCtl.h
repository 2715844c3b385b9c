// The clock-source selector control of an engine (subtype 'clck'): its selections are the box's
// available clock sources followed by the other audio engines of the system, and setting its value
// switches the clock.
#pragma once

#include "audio/IOAudioControl.h"

class IOAudioEngine;
class IONotifier;
class OSSet;
class com_orvo_driver_FWA_Box;
class com_orvo_driver_FWA_Device;
class com_orvo_driver_FWA_Engine;
typedef struct _IOLock IOLock;

// Selection ids of other engines: 0x01000000 | 24 bits of their key.
constexpr UInt32 kEngineClockSourceID = 0x01000000;
constexpr UInt32 kEngineClockSourceMask = 0xFF000000;
inline bool IsEngineClockSourceID(UInt32 id)
{
    return (id & kEngineClockSourceMask) == kEngineClockSourceID;
}

// Bob Jenkins' lookup2 hash computed in 64-bit words throughout (selections stored by earlier
// versions depend on exactly these bits).
UInt64 hash(const UInt8* key, UInt64 length, UInt64 initval);
// The selection id of an engine from its "IOAudioEngineGlobalUniqueID", 0 without one.
UInt32 GetEngineKey(const IOAudioEngine* engine);
// The display name of an engine into a buffer of at least 128 bytes (empty when it has none).
void GetEngineName(const IOAudioEngine* engine, char* name, bool forMaster);
// Orders engines by display name.
SInt32 OrderFunction(const OSMetaClassBase* a, const OSMetaClassBase* b, void* context);

class com_orvo_driver_FWA_ClkCtl : public IOAudioSelectorControl
{
    OSDeclareDefaultStructors(com_orvo_driver_FWA_ClkCtl)

public:
    static constexpr UInt32 kMaxSelectionName = 128;

    // A new control for the engine of the device and box, or null.
    static com_orvo_driver_FWA_ClkCtl* clockSourceControl(com_orvo_driver_FWA_Device* device,
                                                          com_orvo_driver_FWA_Engine* engine,
                                                          com_orvo_driver_FWA_Box* box);

    // Rebuilds the published selections from the box and the other engines.
    void UpdateSelectionList();
    void AddAvailableSelection(int id, const char* name);
    void FindOtherEngines();
    IOReturn ClockSourceChanged(int oldValue, int newValue);

    static IOReturn ChangeHandler(OSObject* target, IOAudioControl* control, SInt32 oldValue,
                                  SInt32 newValue);
    static bool EngineAdded(void* control, void* ref, IOService* engine, IONotifier* notifier);
    static bool EngineRemoved(void* control, void* ref, IOService* engine, IONotifier* notifier);
    // The control a notification about another engine is for; null when the control, its engine or
    // its set of others is gone, or when the engine is its own.
    static com_orvo_driver_FWA_ClkCtl* ForOtherEngine(void* target, IOAudioEngine* engine);

    // The engine chosen as clock master (recorded; following its clock is not part of this
    // driver build), or null.
    IOAudioEngine* GetMasterEngine() const { return fMaster; }
    bool HasActiveMaster() const;
    // The other engines now published (a retained copy). Their engines stay, but their devices may
    // go as soon as the engines' termination has been told: names are read through
    // CopyOtherEngineName only.
    OSSet* CopyOtherEngines() const;
    // The display name of another engine (GetEngineName) while it is still one of the others: its
    // device cannot be freed meanwhile, since it is withdrawn from the others first. Empty when it
    // has gone.
    void CopyOtherEngineName(const IOAudioEngine* engine, char* name, bool forMaster) const;
    // The selection in effect: the master engine's key, else the box's source id.
    SInt32 CurrentSelection() const;
    // The box changed the clock by itself: the value follows without running the handler (which
    // would select again).
    void ShowSelection();
    // After the handler the value is the selection in effect, which differs from the one asked
    // for when that engine has gone.
    IOReturn setValue(OSObject* newValue) override;
    using IOAudioSelectorControl::setValue;

protected:
    void free() override;
    void SetMaster(IOAudioEngine* engine);

    com_orvo_driver_FWA_Device* fDevice = nullptr; // retained
    com_orvo_driver_FWA_Engine* fEngine = nullptr;
    com_orvo_driver_FWA_Box* fBox = nullptr;
    IONotifier* fPublishNotifier = nullptr;
    IONotifier* fTerminateNotifier = nullptr;
    OSSet* fOtherEngines = nullptr;
    // The notification threads change the set; it is held while the others' names are read, so
    // an engine withdrawn at its termination is never read after that.
    IOLock* fOtherEnginesLock = nullptr;
    IOAudioEngine* fMaster = nullptr; // retained
};
