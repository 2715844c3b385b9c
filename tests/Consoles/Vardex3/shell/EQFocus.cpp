#include "EQFocus.h"

#include "pages/EQPageUI.h"

#include "model/Value.h"

static_assert(kNoEQBand == EQPageUI::kNoBand);

void FocusOnEQBand(EQPageUI& page, unsigned long band)
{
    page.FocusOnBand(band);
}

void TurnEQBand(EQPageUI& page, unsigned long band, float fraction)
{
    // Frequency, gain, Q and enable; the pass pair's second frequency is band 6.
    for (unsigned long b : {band, band == 0 ? 6ul : band})
        for (unsigned long parameter = 1; parameter <= 4; ++parameter)
            if (Value* v = page.GetEQValue(b, parameter))
                v->SetUIControlValue(fraction < 0 ? v->GetUIControlDefaultValue() : fraction, 0, nullptr);
}
