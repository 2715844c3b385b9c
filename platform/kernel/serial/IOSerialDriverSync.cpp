/*
 * Defines the runtime class data for the abstract port driver class.
 */
#include "IOSerialDriverSync.h"

OSDefineMetaClassAndAbstractStructors(IOSerialDriverSync, IOService)
