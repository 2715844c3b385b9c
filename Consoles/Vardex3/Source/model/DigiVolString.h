#pragma once
// Decibel texts of the earlier interfaces' digital volume (32768 = 0 dB).

// The decibel text of a digital-volume level: "-inf" at -90 dB and below, "0.0" within 0.1 dB
// of 0, one decimal below 40 dB from 0 and none beyond, always with its sign ("+12.0", "-40").
// Writes at most size - 1 characters and a terminating zero (nothing when size is 0).
void DigiVolToDecibelString(long level, char* buffer, int size);
// The same text for a decibel value.
void DigiVolDecibelValueToString(double decibels, char* buffer, int size);
// The magnitude of x (its sign bit cleared).
double abRoller(double x);
