#pragma once
// What kind every input and output channel of every interface model is (microphone, analog,
// S/PDIF, an optical bank ...) and its number within that kind ("Analog 5"); the type names in
// three lengths, the shortening of names for narrow strips and the text of a channel pair.
#include "model/FXLayout.h"
#include "model/DeviceInfo.h"

#include "UString/UString.h"

#include <cstdint>

enum ChannelType : int32_t
{
    kChannelTypeInvalid = -1,
    kChannelTypeMic = 0,
    kChannelTypeGuitar = 1,
    kChannelTypeMicGuitar = 2,
    kChannelTypeMicInst = 3,
    kChannelTypeMicLine = 4,
    kChannelTypeMain = 5,
    kChannelTypeMainOut = 6,
    kChannelTypeLine = 7,
    kChannelTypeLineOut = 8,
    kChannelTypeLineIn = 9,
    kChannelTypeAnalog = 10,
    kChannelTypePhones = 11,
    kChannelTypeSPDIF = 12,
    kChannelTypeAESEBU = 13,
    kChannelTypeTOSLink = 14,
    kChannelTypeTOSLinkA = 15,
    kChannelTypeTOSLinkB = 16,
    kChannelTypeADAT = 17,
    kChannelTypeADATA = 18,
    kChannelTypeADATB = 19,
    kChannelTypeADATC = 20,
    kChannelTypeTDIF = 21,
    kChannelTypeSDI = 22,
    kChannelTypeUSB = 23,
    kChannelTypeFromHost = 24,
    kChannelTypeAux = 25,
};

struct ChannelInfo
{
    ChannelType fType = kChannelTypeInvalid;
    int32_t fNumber = 0; // counts from 1 within the type

    friend constexpr bool operator==(ChannelInfo const& a, ChannelInfo const& b)
    {
        return a.fType == b.fType && a.fNumber == b.fNumber;
    }
};

// A channel that does not exist in the current configuration: type 0xFFFFFFFF, number 0.
constexpr ChannelInfo kChannelInfoInvalid{kChannelTypeInvalid, 0};

static_assert(sizeof(ChannelInfo) == 8);
static_assert(static_cast<uint32_t>(kChannelInfoInvalid.fType) == 0xFFFFFFFFu &&
              kChannelInfoInvalid.fNumber == 0);

// "Analog", "Anlg", "Anl" ...; "Invalid"/"Inv" for -1, "Unknown"/"--" for values outside the list.
UString GetTypeNameFromChannelType(ChannelType type);
UString GetType8CharNameFromChannelType(ChannelType type);
UString GetType4CharNameFromChannelType(ChannelType type);

// The kind of a 0-based channel of a model. The optical arguments are bank modes (0 off,
// 1 TOSLink, 2 ADAT); the earlier models read the one of their direction's bank A (1 selects
// their TOSLink layout). For the effects-generation models a channel exists exactly when its
// pair is in the interface's stream at that rate and optical setting (the channel maps).
ChannelInfo GetChannelInfoFromID(DevType type, VardexFX::SampleRateMode mode, int inOpticalA, int inOpticalB,
                                 int outOpticalA, int outOpticalB, int channel, bool isOutput);
// A channel of an optical bank starting at firstChannel; bank 0 is A, 1 is B, any other the
// model's only bank.
ChannelInfo GetOpticalBankFXChannelInfo(VardexFX::SampleRateMode mode, int bankMode, int bank, int channel,
                                        int firstChannel);

// The per-model tables.
ChannelInfo GetChannelInfoFromIDZozovoz2(int optical, int channel, bool isOutput);
ChannelInfo GetChannelInfoFromIDBriskoHD(int channel, bool isOutput);
ChannelInfo GetChannelInfoFromIDMolvan(int optical, int channel, bool isOutput);
ChannelInfo GetChannelInfoFromIDGlendo(int channel, bool isOutput);
ChannelInfo GetChannelInfoFromIDPexar(int channel, bool isOutput);
ChannelInfo GetChannelInfoFromIDDravo(int channel, bool isOutput);
ChannelInfo GetChannelInfoFromIDZel3(int channel, bool isOutput);
ChannelInfo GetChannelInfoFromIDKarvomk3(VardexFX::SampleRateMode mode, int opticalA, int opticalB,
                                         int channel, bool isOutput);
ChannelInfo GetChannelInfoFromIDKarvomk3Hybrid(VardexFX::SampleRateMode mode, int opticalA, int opticalB,
                                               int channel, bool isOutput);
ChannelInfo GetChannelInfoFromIDBriskomk3(VardexFX::SampleRateMode mode, int opticalA, int opticalB,
                                          int channel, bool isOutput);
ChannelInfo GetChannelInfoFromIDMolvanMk3(VardexFX::SampleRateMode mode, int opticalA, int opticalB,
                                          int channel, bool isOutput);
ChannelInfo GetChannelInfoFromIDPexarMk3(VardexFX::SampleRateMode mode, int channel, bool isOutput);
ChannelInfo GetChannelInfoFromIDSorvik(VardexFX::SampleRateMode mode, int optical, int channel,
                                       bool isOutput);
ChannelInfo GetChannelInfoFromIDNapril(int channel, bool isOutput);
ChannelInfo GetChannelInfoFromIDNaprilII(int channel, bool isOutput);
ChannelInfo GetChannelInfoFromIDFenno(int channel, bool isOutput);

// Shortens the first "Optical" in name: removes it and the character after it when remove is
// set, else makes it "Opt.". Unchanged when there is none.
void AbbreviateOpticalNameHack(UString& name, bool remove);
// A name of at most maxLength characters from a category ("Analog") and an id ("1"): the
// category's first character, then as much of the rest as fits with blanks, "/", vowels and
// doubled letters dropped from its end first, then the id (cut to 2 characters when it does
// not fit). Texts are taken as one-byte text (others become blanks), at most 127 characters
// each. maxLength 0 or less gives the empty text.
void AbbreviateInputString(UString& out, UString& category, UString& id, long maxLength);
// "Analog 1-2" for a pair of one category ("L" and "R" for empty ids), else
// "Analog 8 - S/PDIF 1".
void GetStereoChannelDescription(UString category1, UString category2, UString id1, UString id2,
                                 UString& out);
