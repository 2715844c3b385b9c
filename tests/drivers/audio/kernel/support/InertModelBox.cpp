/*
 * Defines the metaclass that the kernel runtime needs for the abstract test box.
 */
#include "InertModelBox.h"

OSDefineMetaClassAndAbstractStructors(InertModelBox, com_orvo_driver_FWA_Box)
