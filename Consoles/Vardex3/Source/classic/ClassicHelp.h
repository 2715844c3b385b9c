#pragma once
// What the classic strips share for their LCD help: a rectangle's four help texts built from a
// control's own texts and the modifier-key lines that follow them, and the forwarding of the
// mouse's position to a strip's LCD client.
#include "controls/LCDLegacy.h"

#include "UI/View.h"

#include <array>
#include <initializer_list>

namespace Classic
{
using HelpTexts = std::array<eLCDString, 4>;

// The control's own texts, then the trailing ones, the rest empty (at most four in all).
HelpTexts Texts(std::initializer_list<eLCDString> own, std::initializer_list<eLCDString> trailing = {});

// Registers a rectangle with its four texts.
void Register(LCDClient& client, Zorbine::Rect const& rect, HelpTexts const& texts);

// Inside (0) or moving: the client follows the mouse; left (1): it starts its clear; other values
// nothing. Nothing without a client.
void ForwardMouse(LCDClient* client, Zorbine::View::MousePosInfo info, Zorbine::Point const& p);
} // namespace Classic

class UString;

namespace Classic
{
// Stores one number under one key of a device's preference set and writes the set back at once,
// so that writes of different keys never undo each other.
void StoreNumber(UString const& domain, char const* key, long value);
// The number under a key of a device's preference set, or false when there is none.
bool ReadNumber(UString const& domain, char const* key, long& value);
} // namespace Classic
