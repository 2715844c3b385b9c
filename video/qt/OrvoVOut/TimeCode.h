#pragma once
// Conversions between SMPTE timecodes, frame counts and media-framework times. Rates are frames
// per second (29.97, 59.94, ...); above 30 frames per second the frames field of a timecode counts
// frame pairs and the functions return which frame of the pair it is.
#include "QuickTime/Movies.h"
#include "lib/VideoConfig.h"

#include <cstdint>

// Above 30 frames per second (30 itself within 0.02 excluded) the frames field names a frame pair.
bool CountsFramePairs(double rate);

// Frame number of a timecode at the rate, counted with or without dropped frame numbers.
uint32_t TimeCodeToFrames(double rate, bool dropFrame, const TimeCodeTime& time);

// The timecode of a frame number; hours above 23 wrap once. Returns the odd-frame bit above 30
// frames per second. A rate of 0 gives zero fields.
bool FramesToTimeCode(uint32_t frames, double rate, bool dropFrame, TimeCodeTime& time);

// The timecode of a media time under a timecode definition, offset by whole frames. Returns the
// odd-frame bit above 30 frames per second. Zero fields when the definition or the time has no
// usable scale.
bool TimeToTimeCode(const TimeRecord& time, const TimeCodeDef& definition, uint32_t frameOffset,
                    TimeCodeTime& out);

// Frame number of the four time fields of a playback timecode offset.
uint32_t TCOffsetToFrames(const TCOffset& offset, double rate, bool dropFrame);

// The four time fields of a captured timecode word (BCD: hours in bits 24-29, minutes 16-22,
// seconds 8-14, frames 0-5).
TimeCodeTime TimeCodeFromBCD(uint32_t word);

// Moves a timecode by whole frames (back when negative) at the rate, on a clock of 24 hours: one
// frame back from 00:00:00:00 is the day's last frame.
void MoveTimeCode(TimeCodeTime& time, int64_t frames, double rate, bool dropFrame);
