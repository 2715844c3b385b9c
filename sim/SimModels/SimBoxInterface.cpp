/*
 * Front-panel events reach the host as status bytes; where an event changes a register or the foot
 * switch, that state is stored before the byte goes out.
 */
#include "SimModels/SimBoxInterface.h"

SimBoxInterface::SimBoxInterface(const SimBoxProfile& profile, uint32_t boxType)
    : fProfile(profile), fRegisters(profile)
{
    // The fallback profile holds type 0, so without this BoxType() would report 0 for every
    // unknown type.
    fProfile.boxType = boxType;
}

bool SimBoxInterface::SendStatusByte(uint8_t status)
{
    return SendStatusQuadlet(fRegisters.StatusByteQuadlet(status));
}

bool SimBoxInterface::SetFootSwitch(bool down)
{
    fRegisters.SetFootSwitch(down);
    return SendStatusByte(0);
}

bool SimBoxInterface::RequestRestart()
{
    return fProfile.restartBit && SendStatusByte(fProfile.restartBit);
}

bool SimBoxInterface::FrontPanelChanged(uint32_t opticalPhones)
{
    if (!fProfile.frontPanelBit)
        return false;
    SetRegister(SimReg::kOpticalPhones, opticalPhones);
    return SendStatusByte(fProfile.frontPanelBit);
}

bool SimBoxInterface::FactoryReset()
{
    if (!fProfile.factoryResetBit)
        return false;
    fRegisters.FactoryReset(fProfile);
    return SendStatusByte(fProfile.factoryResetBit);
}
