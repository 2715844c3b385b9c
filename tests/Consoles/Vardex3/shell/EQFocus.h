#pragma once
// The EQ page's band focus (as the mouse over a band section gives it) and its band's controls
// turned as a drag turns them, from a file of its own: the page's header and the program's
// constants both name the analysis preference key.
class EQPageUI;

constexpr unsigned long kNoEQBand = 255;

void FocusOnEQBand(EQPageUI& page, unsigned long band);
// Sets the band's frequency, gain, Q and enable to the given fraction of their controls' travel
// (a negative fraction: back to their defaults), as their knobs and buttons do.
void TurnEQBand(EQPageUI& page, unsigned long band, float fraction);
