/*
 * Serializes image description properties into big-endian extension atoms at the end of a
 * description handle, and finds such atoms again. The setter checks the class and id, turns the
 * host-order value into a payload, then grows the handle and writes size, type and payload where
 * idSize ended. The getter walks the atoms from byte 86 and hands back a copy of one payload.
 * Setting a property twice leaves two atoms, which the getter tells apart by index.
 */
#include "QuickTime/ImageCompression.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
// Appends the low bytes of v, most significant first: v = 0x0102 with bytes = 2 gives 01 02. bytes
// may be at most 4, the width of v.
void PutBE(std::vector<uint8_t>& out, uint32_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; i--)
        out.push_back(uint8_t(v >> (8 * i)));
}

uint32_t GetBE(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The size must match exactly. memcpy lets value point at unaligned memory.
template <class T> bool Read(const void* value, ByteCountValue size, T& out)
{
    if (size != sizeof(T))
        return false;
    std::memcpy(&out, value, sizeof(T));
    return true;
}

// The payload of a known property, fields big-endian; false for a size other than the type's.
bool Payload(ComponentPropertyID id, ByteCountValue size, const void* value, std::vector<uint8_t>& out)
{
    switch (id)
    {
    case kICMImageDescriptionPropertyID_EncodedWidth:
    case kICMImageDescriptionPropertyID_EncodedHeight:
    {
        int32_t v;
        if (!Read(value, size, v))
            return false;
        PutBE(out, uint32_t(v), 4);
        return true;
    }
    case kICMImageDescriptionPropertyID_FieldInfo:
    {
        FieldInfoImageDescriptionExtension2 v;
        if (!Read(value, size, v))
            return false;
        out = {v.fields, v.detail};
        return true;
    }
    case kICMImageDescriptionPropertyID_NCLCColorInfo:
    {
        // The caller passes the whole struct, tail padding included, but only its 10 bytes of
        // fields are stored.
        NCLCColorInfoImageDescriptionExtension v;
        if (!Read(value, size, v))
            return false;
        PutBE(out, v.colorParamType, 4);
        PutBE(out, v.primaries, 2);
        PutBE(out, v.transferFunction, 2);
        PutBE(out, v.matrix, 2);
        return true;
    }
    case kICMImageDescriptionPropertyID_PixelAspectRatio:
    {
        PixelAspectRatioImageDescriptionExtension v;
        if (!Read(value, size, v))
            return false;
        PutBE(out, v.hSpacing, 4);
        PutBE(out, v.vSpacing, 4);
        return true;
    }
    case kICMImageDescriptionPropertyID_CleanAperture:
    {
        CleanApertureImageDescriptionExtension v;
        if (!Read(value, size, v))
            return false;
        // The signed offsets keep their two's-complement bits, so -1 is stored as FF FF FF FF.
        for (uint32_t w :
             {v.cleanApertureWidthN, v.cleanApertureWidthD, v.cleanApertureHeightN, v.cleanApertureHeightD,
              uint32_t(v.horizOffN), v.horizOffD, uint32_t(v.vertOffN), v.vertOffD})
            PutBE(out, w, 4);
        return true;
    }
    default:
        return false;
    }
}

// Keeps an unknown id apart from a bad value. An id handled in Payload must be listed here too, or
// the setter refuses it before Payload runs.
bool Known(ComponentPropertyID id)
{
    switch (id)
    {
    case kICMImageDescriptionPropertyID_EncodedWidth:
    case kICMImageDescriptionPropertyID_EncodedHeight:
    case kICMImageDescriptionPropertyID_FieldInfo:
    case kICMImageDescriptionPropertyID_NCLCColorInfo:
    case kICMImageDescriptionPropertyID_PixelAspectRatio:
    case kICMImageDescriptionPropertyID_CleanAperture:
        return true;
    default:
        return false;
    }
}
} // namespace

OSStatus ICMImageDescriptionSetProperty(ImageDescriptionHandle desc, ComponentPropertyClass propClass,
                                        ComponentPropertyID propID, ByteCountValue size, const void* value)
{
    if (propClass != kQTPropertyClass_ImageDescription || !Known(propID))
        return kICMPropertyNotFoundErr;
    std::vector<uint8_t> atom;
    if (!desc || !*desc || !value || !Payload(propID, size, value, atom))
        return paramErr;
    // idSize must cover the fixed 86 bytes and lie within the handle, because the new atom is
    // written at that offset.
    const Size used = (*desc)->idSize;
    if (used < Size(sizeof(ImageDescription)) || used > GetHandleSize(reinterpret_cast<Handle>(desc)))
        return paramErr;
    // The 8 extra bytes are the size and type fields: a 'pasp' payload of 8 gives an atom of 16.
    const uint32_t atomSize = uint32_t(atom.size() + 8);
    SetHandleSize(reinterpret_cast<Handle>(desc), used + Size(atomSize));
    if (MemError() != noErr)
        return MemError();
    // Taken only after the resize, which may move the block and leave an earlier pointer stale.
    uint8_t* at = reinterpret_cast<uint8_t*>(*desc) + used;
    std::vector<uint8_t> header;
    PutBE(header, atomSize, 4);
    PutBE(header, propID, 4);
    std::memcpy(at, header.data(), 8);
    std::memcpy(at + 8, atom.data(), atom.size());
    (*desc)->idSize = int32_t(used + atomSize);
    return noErr;
}

OSErr GetImageDescriptionExtension(ImageDescriptionHandle desc, Handle* extension, long idType, long index)
{
    if (!desc || !*desc || !extension || index < 1)
        return paramErr;
    const uint8_t* base = reinterpret_cast<const uint8_t*>(*desc);
    // The smaller of the two sizes bounds the walk, so an idSize larger than the handle cannot
    // lead past its memory.
    const Size end = std::min<Size>((*desc)->idSize, GetHandleSize(reinterpret_cast<Handle>(desc)));
    Size at = sizeof(ImageDescription);
    long seen = 0;
    while (at + 8 <= end)
    {
        const uint32_t size = GetBE(base + at);
        // A size below 8 could not hold its own header, and 0 would loop forever. Either bad size
        // ends the search with paramErr.
        if (size < 8 || Size(size) > end - at)
            break;
        // seen rises only on a type match, so index counts atoms of this type alone.
        if (GetBE(base + at + 4) == uint32_t(idType) && ++seen == index)
        {
            *extension = NewHandle(Size(size - 8));
            if (!*extension)
                return memFullErr;
            std::memcpy(**extension, base + at + 8, size - 8);
            return noErr;
        }
        at += size;
    }
    return paramErr;
}
