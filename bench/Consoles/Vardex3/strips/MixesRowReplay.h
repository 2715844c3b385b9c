/*
 * Walks the row's views and hands each to RecordView with its position, collecting the paints in
 * `out`. A strip is recorded before the controls on it and the master strip comes last, because a
 * replay paints in list order and later pictures cover earlier ones. The function does not clear
 * `out`, so a caller who wants one row alone passes an empty vector.
 */
#pragma once
// Every picture the MIXES row draws, back to front, in window coordinates: its cross-point strips
// with their name, FOCUS, pan, fader, readout, solo, mute and meter, then the master strip.
#include "strips/MixMasterUIKarvomk3.h"
#include "strips/MixesUIKarvomk3.h"

#include "controls/ChannelNameViews.h"
#include "controls/FaderView.h"
#include "controls/LevelMeters.h"
#include "controls/MixMenus.h"
#include "controls/PanView.h"
#include "controls/ValueButtons.h"

#include "ViewReplay.h"

// `strips` cross-point strips of the row, whose origin in the window is `row`.
inline void RecordMixesRow(MixesUIKarvomk3& mixes, Zorbine::Point row, unsigned long strips,
                           std::vector<Replay::Paint>& out)
{
    // For a control placed directly on a strip: row (10, 20), strip (82, 0) and control (5, 40)
    // give (97, 60).
    auto in = [row](Zorbine::View const& parent, Zorbine::View const& view)
    {
        return Zorbine::Point{row.x + parent.GetOrigin().x + view.GetOrigin().x,
                              row.y + parent.GetOrigin().y + view.GetOrigin().y};
    };
    auto place = [row](Zorbine::View const& view) {
        return Zorbine::Point{row.x + view.GetOrigin().x, row.y + view.GetOrigin().y};
    };
    // The master is not part of this count: a row of 32 columns is recorded with `strips` = 31.
    for (unsigned long i = 0; i < strips; ++i)
    {
        MixUIKarvomk3& strip = mixes.Strip(i);
        RecordView(strip, place(strip), out);
        RecordView(strip.NameView(), in(strip, strip.NameView()), out);
        RecordView(strip.FocusButton(), in(strip, strip.FocusButton()), out);
        RecordView(strip.Pan(), in(strip, strip.Pan()), out);
        RecordView(strip.Fader(), in(strip, strip.Fader()), out);
        // The readout is reached through the fader, but its origin is added to the strip's, not to
        // the fader's.
        RecordView(strip.Fader().GetReadout(), in(strip, strip.Fader().GetReadout()), out);
        RecordView(strip.SoloButton(), in(strip, strip.SoloButton()), out);
        RecordView(strip.MuteButton(), in(strip, strip.MuteButton()), out);
        RecordView(strip.Meter(), in(strip, strip.Meter()), out);
    }
    MixMasterUIKarvomk3& master = mixes.Master();
    RecordView(master, place(master), out);
    RecordView(master.NameView(), in(master, master.NameView()), out);
    // The focus button and the assign menu come as pointers and are dereferenced unchecked, so the
    // master strip must have both.
    RecordView(*master.FocusButton(), in(master, *master.FocusButton()), out);
    RecordView(*master.AssignMenu(), in(master, *master.AssignMenu()), out);
    RecordView(master.Fader(), in(master, master.Fader()), out);
    RecordView(master.Fader().GetReadout(), in(master, master.Fader().GetReadout()), out);
    RecordView(master.MuteButton(), in(master, master.MuteButton()), out);
    RecordView(master.Meter(), in(master, master.Meter()), out);
}
