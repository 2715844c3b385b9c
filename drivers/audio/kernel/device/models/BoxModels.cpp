// Every interface model class of the driver in one list. The factory makes models by class name,
// which by itself pulls no model into a program linked from the static library; a program that
// wants every model (the driver itself, tests of the whole family) asks for this list, and the
// list's use keeps the classes linked whatever the optimiser does.
#include "device/com_orvo_driver_FWA_Box.h"
#include "device/models/com_orvo_driver_FWA_BoxBrisko.h"
#include "device/models/com_orvo_driver_FWA_BoxBriskoHD.h"
#include "device/models/com_orvo_driver_FWA_BoxBriskomk3.h"
#include "device/models/com_orvo_driver_FWA_BoxDravo.h"
#include "device/models/com_orvo_driver_FWA_BoxGlendoHybrid.h"
#include "device/models/com_orvo_driver_FWA_BoxKarvo.h"
#include "device/models/com_orvo_driver_FWA_BoxKarvomk3.h"
#include "device/models/com_orvo_driver_FWA_BoxMolvan.h"
#include "device/models/com_orvo_driver_FWA_BoxMolvanmk3.h"
#include "device/models/com_orvo_driver_FWA_BoxPexar.h"
#include "device/models/com_orvo_driver_FWA_BoxPexarmk3.h"
#include "device/models/com_orvo_driver_FWA_BoxSorvik.h"
#include "device/models/com_orvo_driver_FWA_BoxZel3.h"
#include "device/models/com_orvo_driver_FWA_BoxZozovoz2.h"

const OSMetaClass* const* com_orvo_driver_FWA_Box::ModelClasses(size_t& count)
{
    static const OSMetaClass* const kClasses[] = {
        &com_orvo_driver_FWA_BoxKarvo::gMetaClass,
        &com_orvo_driver_FWA_BoxBrisko::gMetaClass,
        &com_orvo_driver_FWA_BoxZozovoz2FW::gMetaClass,
        &com_orvo_driver_FWA_BoxZozovoz2USB::gMetaClass,
        &com_orvo_driver_FWA_BoxBriskoHD::gMetaClass,
        &com_orvo_driver_FWA_BoxMolvan::gMetaClass,
        &com_orvo_driver_FWA_BoxPexar::gMetaClass,
        &com_orvo_driver_FWA_BoxDravo::gMetaClass,
        &com_orvo_driver_FWA_BoxZel3::gMetaClass,
        &com_orvo_driver_FWA_BoxKarvomk3::gMetaClass,
        &com_orvo_driver_FWA_BoxBriskomk3::gMetaClass,
        &com_orvo_driver_FWA_BoxPexarmk3FW::gMetaClass,
        &com_orvo_driver_FWA_BoxMolvanmk3::gMetaClass,
        &com_orvo_driver_FWA_BoxZel4::gMetaClass,
        &com_orvo_driver_FWA_BoxPexarmk3Hybrid::gMetaClass,
        &com_orvo_driver_FWA_BoxGlendoHybrid::gMetaClass,
        &com_orvo_driver_FWA_BoxKarvomk3Hybrid::gMetaClass,
        &com_orvo_driver_FWA_BoxBriskomk3Hybrid::gMetaClass,
        &com_orvo_driver_FWA_BoxSorvik::gMetaClass,
        &com_orvo_driver_FWA_BoxFennoHybrid::gMetaClass,
        &com_orvo_driver_FWA_BoxVizodi::gMetaClass,
    };
    count = sizeof kClasses / sizeof kClasses[0];
    return kClasses;
}
