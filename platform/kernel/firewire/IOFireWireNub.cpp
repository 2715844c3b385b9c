/*
 * Keeps the identity of a bus node or unit and makes the commands addressed to it, along with the
 * key-value directory that describes it. InitNub comes first: it stores the controller and
 * directory and creates the lock, whose presence the state accessors take as the sign that the nub
 * is usable. At a bus reset SetNodeIDGeneration replaces the generation, node id and speed
 * together, and readers copy them out under the same lock. Command factories hand the nub itself
 * to the new command, while address spaces and the local node id come from the controller.
 */
#include "firewire/IOFireWireNub.h"

#include "libkern/OSString.h"
#include "firewire/IOConfigDirectory.h"
#include "firewire/IOFireWireController.h"
#include "firewire/IOFireWireDevice.h"
#include "firewire/IOFireWireUnit.h"
#include "firewire/IOFWAddressSpace.h"
#include "firewire/IOFWCommand.h"

// ---- IOConfigDirectory ----

OSDefineMetaClassAndStructors(IOConfigDirectory, OSObject)

IOConfigDirectory* IOConfigDirectory::withEntries()
{
    IOConfigDirectory* dir = new IOConfigDirectory;
    if (!dir->init())
    {
        dir->release();
        return nullptr;
    }
    // Made after init succeeds. The other methods accept a null map and then act as an empty
    // directory.
    dir->fEntries = new std::map<int, Entry>;
    return dir;
}

IOReturn IOConfigDirectory::getKeyValue(int key, UInt32& value, OSString** text)
{
    // Cleared first, so the caller never finds a stale pointer there. When the key is missing,
    // value is left untouched.
    if (text)
        *text = nullptr;
    if (!fEntries)
        return kIOConfigNoEntry;
    auto it = fEntries->find(key);
    if (it == fEntries->end())
        return kIOConfigNoEntry;
    value = it->second.value;
    // An entry without text still succeeds, with *text null. A string returned here is a new
    // object that the caller releases.
    if (text && it->second.hasText)
        *text = OSString::withCString(it->second.text.c_str());
    return kIOReturnSuccess;
}

int IOConfigDirectory::getNumEntries()
{
    return fEntries ? static_cast<int>(fEntries->size()) : 0;
}

void IOConfigDirectory::SetKeyValue(int key, UInt32 value, const char* text)
{
    if (!fEntries)
        return;
    // Each key has one entry: setting it again replaces both value and text.
    Entry& e = (*fEntries)[key];
    // Keeps the low 24 bits, the size of a value in a ROM directory entry: 0x12345678 is stored as
    // 0x345678.
    e.value = value & 0x00FFFFFF;
    // Recorded separately so that an empty text differs from none.
    e.hasText = text != nullptr;
    e.text = text ? text : "";
}

void IOConfigDirectory::RemoveKey(int key)
{
    if (fEntries)
        fEntries->erase(key);
}

void IOConfigDirectory::free()
{
    delete fEntries;
    fEntries = nullptr;
    OSObject::free();
}

// ---- IOFireWireNub ----

OSDefineMetaClassAndAbstractStructors(IOFireWireNub, IOService)

bool IOFireWireNub::InitNub(IOFireWireController* control, CSRNodeUniqueID guid, IOConfigDirectory* directory)
{
    // On failure fNodeLock stays null, and the accessors fall back to their not-ready answers.
    if (!control || !IOService::init(nullptr))
        return false;
    fControl = control;
    fUniqueID = guid;
    fDirectory = directory;
    // The nub holds its own reference, so the caller keeps and releases its own.
    if (fDirectory)
        fDirectory->retain();
    fNodeLock = new std::mutex;
    setProperty("GUID", (unsigned long long)guid, 64);
    return true;
}

void IOFireWireNub::free()
{
    // fControl is left alone here because the nub never retained it.
    OSSafeReleaseNULL(fDirectory);
    delete fNodeLock;
    fNodeLock = nullptr;
    IOService::free();
}

IOReturn IOFireWireNub::getNodeIDGeneration(UInt32& generation, UInt16& nodeID, UInt16& localID) const
{
    if (!fNodeLock)
        return kIOReturnNotReady;
    {
        // Generation and node id are copied under one lock, so they belong to the same reset. The
        // scope closes before the controller is asked, so the nub's lock and the controller's are
        // never held together here.
        std::lock_guard<std::mutex> lk(*fNodeLock);
        generation = fGeneration;
        nodeID = fNodeID;
    }
    localID = fControl ? fControl->getLocalNodeID() : kFWBadNodeID;
    return kIOReturnSuccess;
}

IOReturn IOFireWireNub::getNodeIDGeneration(UInt32& generation, UInt16& nodeID) const
{
    UInt16 local;
    return getNodeIDGeneration(generation, nodeID, local);
}

IOFWSpeed IOFireWireNub::FWSpeed() const
{
    // Without a lock there is no measured speed yet, so the slowest one is answered.
    if (!fNodeLock)
        return kFWSpeed100MBit;
    std::lock_guard<std::mutex> lk(*fNodeLock);
    return fSpeed;
}

CSRNodeUniqueID IOFireWireNub::getUniqueID() const
{
    return fUniqueID;
}

IOReturn IOFireWireNub::getConfigDirectory(IOConfigDirectory*& dir)
{
    // dir is written even on failure, where it becomes null; a reference is added just on success.
    dir = fDirectory;
    if (!dir)
        return kIOConfigNoEntry;
    dir->retain();
    return kIOReturnSuccess;
}

void IOFireWireNub::SetNodeIDGeneration(UInt32 generation, UInt16 nodeID, IOFWSpeed speed)
{
    if (!fNodeLock)
        return;
    // The three fields change as one step, so no reader pairs a new node id with an old
    // generation. fGone is not touched: a nub marked gone stays gone after this call.
    std::lock_guard<std::mutex> lk(*fNodeLock);
    fGeneration = generation;
    fNodeID = nodeID;
    fSpeed = speed;
}

void IOFireWireNub::SetGone()
{
    if (!fNodeLock)
        return;
    std::lock_guard<std::mutex> lk(*fNodeLock);
    fGone = true;
}

bool IOFireWireNub::IsGone() const
{
    // A nub that was never set up counts as gone.
    if (!fNodeLock)
        return true;
    std::lock_guard<std::mutex> lk(*fNodeLock);
    return fGone;
}

IOWorkLoop* IOFireWireNub::getWorkLoop() const
{
    // With a controller, the nub shares its work loop, the one on which completions and bus-reset
    // messages run.
    return fControl ? fControl->getWorkLoop() : IOService::getWorkLoop();
}

// Shared by the quad read and write factories; Cmd needs an initAll with these parameters. A
// command whose init fails is released here, so callers get either a usable command or null.
template <class Cmd>
static Cmd* MakeQuadCommand(IOFireWireNub* nub, FWAddress addr, UInt32* quads, int numQuads,
                            FWDeviceCallback completion, void* refcon, bool failOnReset)
{
    Cmd* cmd = new Cmd;
    if (!cmd->initAll(nub, addr, quads, numQuads, completion, refcon, failOnReset))
    {
        cmd->release();
        return nullptr;
    }
    return cmd;
}

IOFWReadQuadCommand* IOFireWireNub::createReadQuadCommand(FWAddress addr, UInt32* quads, int numQuads,
                                                          FWDeviceCallback completion, void* refcon,
                                                          bool failOnReset)
{
    return MakeQuadCommand<IOFWReadQuadCommand>(this, addr, quads, numQuads, completion, refcon, failOnReset);
}

IOFWWriteQuadCommand* IOFireWireNub::createWriteQuadCommand(FWAddress addr, UInt32* quads, int numQuads,
                                                            FWDeviceCallback completion, void* refcon,
                                                            bool failOnReset)
{
    return MakeQuadCommand<IOFWWriteQuadCommand>(this, addr, quads, numQuads, completion, refcon,
                                                 failOnReset);
}

IOFWWriteCommand* IOFireWireNub::createWriteCommand(FWAddress addr, IOMemoryDescriptor* hostMem,
                                                    FWDeviceCallback completion, void* refcon,
                                                    bool failOnReset)
{
    // Built separately from the quad commands because its initAll takes a memory descriptor
    // instead of a quad pointer and count.
    IOFWWriteCommand* cmd = new IOFWWriteCommand;
    if (!cmd->initAll(this, addr, hostMem, completion, refcon, failOnReset))
    {
        cmd->release();
        return nullptr;
    }
    return cmd;
}

IOFWPseudoAddressSpace* IOFireWireNub::createPseudoAddressSpace(FWAddress* addr, UInt32 len,
                                                                FWReadCallback reader, FWWriteCallback writer,
                                                                void* refcon)
{
    // The space belongs to the host rather than to this node: the controller makes it, and nothing
    // here limits which node may write to it.
    return fControl ? fControl->createPseudoAddressSpace(addr, len, reader, writer, refcon) : nullptr;
}

// ---- IOFireWireDevice, IOFireWireUnit ----

OSDefineMetaClassAndStructors(IOFireWireDevice, IOFireWireNub)
OSDefineMetaClassAndStructors(IOFireWireUnit, IOFireWireNub)
