// The exported table of global settings, read by the audio setup application.
#pragma once

#include <cstdint>

#include "Carbon/CarbonEvents.h"

// Callers reach the entries by their position, so the order and signatures are a binary contract:
// reordering breaks readers already built, and new entries belong at the end.
struct GeneralPrefsAPI
{
    int32_t (*GetAutoLaunchEnabledBits)(uint32_t* bits);
    int32_t (*SetAutoLaunchEnabledBits)(uint32_t bits);
    int32_t (*GetPedalEnabled)(uint8_t* flag);
    int32_t (*SetPedalEnabled)(uint8_t flag);
    int32_t (*GetPedalDownKey)(EventRecord* event);
    int32_t (*SetPedalDownKey)(const EventRecord* event);
    int32_t (*GetPedalUpKey)(EventRecord* event);
    int32_t (*SetPedalUpKey)(const EventRecord* event);
    int32_t (*GetDriverVersionString)(char* text, uint32_t size);
};

// The extern is needed because a const object otherwise has internal linkage in C++.
extern "C" const GeneralPrefsAPI kGeneralPrefsAPI;
