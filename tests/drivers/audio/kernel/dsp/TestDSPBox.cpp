#include "TestDSPBox.h"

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
    const char* name = com_orvo_driver_FWA_Box::ModelClassName(boxType, kIOAudioDeviceTransportTypeFireWire);
    if (name && !OSMetaClass::getMetaClassWithName(name))
        fAlias = std::make_unique<OSMetaClass>(name, &TestDSPBox::gMetaClass, unsigned(sizeof(TestDSPBox)),
                                               []() -> OSObject* { return new TestDSPBox; });
}

TestDSPModelName::~TestDSPModelName() = default;
