#pragma once
// The event modifier word of the framework turned into the flags a Value takes with a user edit:
// shift 1, command 2, option 4; every other key is dropped.
constexpr unsigned long kModifierCommand = 0x0100;
constexpr unsigned long kModifierShift = 0x0200;
constexpr unsigned long kModifierOption = 0x0800;
constexpr unsigned long kModifierControl = 0x1000;

constexpr unsigned long UIModifierFlags(unsigned long modifiers)
{
    return ((modifiers & kModifierShift) != 0 ? 1u : 0u) | ((modifiers & kModifierCommand) != 0 ? 2u : 0u) |
           ((modifiers & kModifierOption) != 0 ? 4u : 0u);
}
