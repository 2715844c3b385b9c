// Colour scales of the analysis displays: a value from 0 to 1 becomes a colour. Values outside
// 0 .. 1 (and NaN, taken as 0) are clamped first, so every byte channel stays within 0 .. 255.
#pragma once

#include "UI/UITypes.h"

class ColorMap
{
public:
    virtual ~ColorMap() = default;
    virtual void Map(float value, unsigned char& red, unsigned char& green, unsigned char& blue,
                     unsigned char& alpha) = 0;
    virtual void Map(float value, Zorbine::RGBAColor& colour) = 0;
};

// Transparent black through blue (opaque from 0.2), cyan, green and yellow to red.
class JetColorMap : public ColorMap
{
public:
    JetColorMap() = default;
    void Map(float value, unsigned char& red, unsigned char& green, unsigned char& blue,
             unsigned char& alpha) override;
    void Map(float value, Zorbine::RGBAColor& colour) override;
};

// One colour whose opacity follows the value; the colour's own alpha is not used.
class SimpleColorMap : public ColorMap
{
public:
    explicit SimpleColorMap(Zorbine::RGBAColor const& colour) : fColour(colour) {}
    void Map(float value, unsigned char& red, unsigned char& green, unsigned char& blue,
             unsigned char& alpha) override;
    void Map(float value, Zorbine::RGBAColor& colour) override;

private:
    Zorbine::RGBAColor fColour;
};

// Black through blue, cyan and yellow to red in four bands, without opacity (the spectrogram).
void Jet(float value, unsigned char& red, unsigned char& green, unsigned char& blue);
