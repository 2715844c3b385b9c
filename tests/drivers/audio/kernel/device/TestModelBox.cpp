/*
 * Gives the test box its parameters and start state, registers it under further model class names,
 * and turns received MIDI bytes into log text. The init hook chooses the parameter record by box
 * type and reads a static switch, so a test must set the switch before the box is initialised. The
 * name registration needs no box: it stores a factory for each name, and that factory makes a
 * TestModelBox.
 */
#include "TestModelBox.h"

#include <cstdio>
#include <map>
#include <memory>
#include <string>

OSDefineMetaClassAndStructors(TestModelBox, com_orvo_driver_FWA_Box)

namespace
{
const DeviceParameters kParams = {kRegConfigWord, 0, 0, 0, "S/PDIF", false, true, false, false, false};
// The first-generation Karvo keeps its configuration in the isochronous control register.
const DeviceParameters kParamsInIsocControl = {kRegIsocControl, 0,     0,     0,     "S/PDIF",
                                               false,           false, false, false, false};
} // namespace

bool TestModelBox::sSlowBus = false;
bool TestModelBox::sNeedsIsoc = false;
bool TestModelBox::sWithoutInitialState = false;

bool TestModelBox::InitHook()
{
    fDeviceParameters = fBoxType == 1 ? &kParamsInIsocControl : &kParams;
    if (!sWithoutInitialState)
        InitFromBoxState();
    return true;
}

TestModelNames::TestModelNames()
{
    // A later registration of a class name replaces the earlier one; removing it would leave the
    // name without a class, so the aliases stay.
    static std::map<std::string, std::unique_ptr<OSMetaClass>> aliases;
    static const UInt32 kTransports[] = {kIOAudioDeviceTransportTypeFireWire, 0x75736220};
    for (UInt32 type = 1; type <= 15; type++)
        for (UInt32 transport : kTransports)
        {
            const char* name = com_orvo_driver_FWA_Box::ModelClassName(type, transport);
            // Skips combinations without a name and names already registered here, which also
            // makes a second TestModelNames object harmless. Types 1 and 2 keep a class that is
            // already registered.
            if (!name || aliases.count(name) || (type <= 2 && OSMetaClass::getMetaClassWithName(name)))
                continue;
            aliases[name] =
                std::make_unique<OSMetaClass>(name, &TestModelBox::gMetaClass, unsigned(sizeof(TestModelBox)),
                                              []() -> OSObject* { return new TestModelBox; });
        }
}

void RecordingDevice::MIDIReceived(const UInt8* bytes, UInt32 length)
{
    std::string s = "midi";
    char hex[4];
    for (UInt32 i = 0; i < length; i++)
    {
        // A space, two hex digits and the terminator fill the four characters exactly; 0x90 0x3C
        // gives "midi 90 3C".
        std::snprintf(hex, sizeof hex, " %02X", bytes[i]);
        s += hex;
    }
    fLog.push_back(s);
}
