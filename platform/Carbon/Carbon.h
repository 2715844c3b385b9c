// Everything of the events, views, windows, help tags, full screen and text layout calls.
#pragma once

#include "Carbon/ATSUnicode.h"
#include "Carbon/AppleEvents.h"
#include "Carbon/AEDataModel.h"
#include "Carbon/CarbonEvents.h"
#include "Carbon/Dialogs.h"
#include "Carbon/FixMath.h"
#include "Carbon/FullScreen.h"
#include "Carbon/HIObject.h"
#include "Carbon/HIView.h"
#include "Carbon/MacHelp.h"
#include "Carbon/MacWindows.h"
#include "Carbon/Menus.h"
#include "Carbon/Navigation.h"
#include "Carbon/Scrap.h"
