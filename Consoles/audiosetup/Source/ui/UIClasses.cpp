/*
 * Links the class IDs stored in layouts to the C++ classes to build, so it must run before such a
 * layout is loaded.
 */
#include "ui/UIClasses.h"

#include "PowerPlant/URegistrar.h"
#include "ui/EditBoxes.h"
#include "ui/Tooltips.h"

void RegisterAudioSetupClasses()
{
    URegistrar::RegisterStandardClasses();
    URegistrar::RegisterClass<TextEditBox>(PP_FourCC("TXBX"));
    URegistrar::RegisterClass<NumEditBox>(PP_FourCC("NMBX"));
    URegistrar::RegisterClass<ValuePopupMenu>(ValuePopupMenu::class_ID);
    URegistrar::RegisterClass<LTooltipAttachment>(LTooltipAttachment::class_ID);
}
