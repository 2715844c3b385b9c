// All container and value classes.
#pragma once

#include "libkern/OSArray.h"
#include "libkern/OSBoolean.h"
#include "libkern/OSCollection.h"
#include "libkern/OSData.h"
#include "libkern/OSDictionary.h"
#include "libkern/OSNumber.h"
#include "libkern/OSOrderedSet.h"
#include "libkern/OSSerialize.h"
#include "libkern/OSSet.h"
#include "libkern/OSString.h"
