// The model of each box type: the behaviour an interface of that type gets at creation, on any bus.
#pragma once

#include <cstdint>
#include <memory>

#include "SimModels/SimBoxBehaviour.h"

// Null for a plain register file (a box type without a model).
std::unique_ptr<SimBoxBehaviour> SimMakeBoxBehaviour(uint32_t boxType);
