#include "TestDSPBox.h"

#include <map>
#include <string>

OSDefineMetaClassAndStructors(TestDSPBox, com_orvo_driver_FWA_BoxDSP)

namespace
{
const DeviceParameters kParams = {kRegConfigWord, 0, 0, 0, "S/PDIF", false, true, false, false, false};
} // namespace

bool TestDSPBox::InitHook()
{
    fDeviceParameters = &kParams;
    if (!com_orvo_driver_FWA_BoxDSP::InitHook())
        return false;
    NumVardexInputsChanged();
    return true;
}

TestDSPModelName::TestDSPModelName(UInt32 boxType)
{
    // A later registration of a class name replaces the earlier one; removing it would leave the
    // name without a class, so the alias stays.
    static std::map<std::string, std::unique_ptr<OSMetaClass>> aliases;
    const char* name = com_orvo_driver_FWA_Box::ModelClassName(boxType, kIOAudioDeviceTransportTypeFireWire);
    if (name && !aliases.count(name))
        aliases[name] =
            std::make_unique<OSMetaClass>(name, &TestDSPBox::gMetaClass, unsigned(sizeof(TestDSPBox)),
                                          []() -> OSObject* { return new TestDSPBox; });
}
