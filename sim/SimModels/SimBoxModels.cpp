/*
 * Picks the behaviour class for a box type and gives the caller a new object to own.
 */
#include "SimModels/SimBoxModels.h"

#include "SimModels/SimDSPModels.h"
#include "SimModels/SimFirstGeneration.h"
#include "SimModels/SimFxDSPModel.h"
#include "SimModels/SimFxMk3Model.h"
#include "SimModels/SimZelModel.h"

std::unique_ptr<SimBoxBehaviour> SimMakeBoxBehaviour(uint32_t boxType)
{
    // These cases match the types in kProfiles; a type added only here would run its model on the
    // fallback profile.
    switch (boxType)
    {
    case 1:
        return std::make_unique<SimKarvoBehaviour>();
    case 2:
        return std::make_unique<SimBriskoBehaviour>();
    // The DSP-mixer models.
    case 3:
    case 5:
    case 9:
    case 13:
    case 15:
    case 51:
    case 69:
        return std::make_unique<SimDSPModelBox>(boxType);
    // The effects-DSP models of the Karvo mk3 family.
    case 21:
        return std::make_unique<SimFxDSPModel>(false);
    case 53:
        return std::make_unique<SimFxDSPModel>(true);
    // The later effects models.
    case 23:
    case 25:
    case 27:
    case 48:
    case 55:
    case 57:
        return std::make_unique<SimFxMk3Model>(boxType);
    // The video interfaces.
    case 17:
    case 33:
        return std::make_unique<SimZelModel>();
    default:
        // Null is a normal result: type 99, for example, stays a plain register file.
        return nullptr;
    }
}
