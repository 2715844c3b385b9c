// Registers the pane and attachment classes the audio setup application's layouts use: the class
// library's own, 'TXBX' TextEditBox, 'NMBX' NumEditBox, 'POPM' PopupMenu and 'Tatc' tooltips.
#pragma once

void RegisterAudioSetupClasses();
