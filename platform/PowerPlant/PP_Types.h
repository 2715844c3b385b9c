// The class library's basic types, messages and the error it raises.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "Carbon/Carbon.h"

using PaneIDT = SInt16;
using MessageT = SInt32;
using ClassIDT = UInt32;
using CommandT = SInt32;

constexpr PaneIDT kNoPaneID = 0;

// Messages sent to a pane's attachments.
enum : MessageT
{
    msg_AnyMessage = 0,    // an attachment that takes every message
    msg_DrawOrPrint = 810, // after the pane drew itself; the parameter is its port frame (Rect*)
    msg_Click = 812,
    msg_KeyPress = 814,
    msg_MouseEntered = 817,
    msg_MouseLeft = 818,
    msg_MouseWithin = 819
};

// A four-character code from its text ('nilP' and the class IDs).
constexpr UInt32 PP_FourCC(const char (&s)[5])
{
    return (UInt32(UInt8(s[0])) << 24) | (UInt32(UInt8(s[1])) << 16) | (UInt32(UInt8(s[2])) << 8) |
           UInt8(s[3]);
}
std::string PP_FourCCText(UInt32 code);

// What the class library raises: an error code (a four-character code or a status) and a text.
class LException : public std::runtime_error
{
public:
    LException(SInt32 code, const std::string& what) : std::runtime_error(what), mCode(code) {}
    SInt32 GetErrorCode() const { return mCode; }

private:
    SInt32 mCode;
};
constexpr SInt32 err_NilPointer = PP_FourCC("nilP");
constexpr SInt32 err_Layout = PP_FourCC("layt");

// Rectangle helpers on the platform's Rect (top, left, bottom, right).
inline bool PP_PointInRect(Point p, const Rect& r)
{
    return p.h >= r.left && p.h < r.right && p.v >= r.top && p.v < r.bottom;
}
inline long PP_Area(const Rect& r)
{
    return r.right > r.left && r.bottom > r.top ? long(r.right - r.left) * (r.bottom - r.top) : 0;
}
Rect PP_Intersect(const Rect& a, const Rect& b);
