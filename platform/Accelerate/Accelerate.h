// The signal-processing framework's umbrella header: only vDSP is provided.
#pragma once

#include "Accelerate/vDSP.h"
