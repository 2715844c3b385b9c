#pragma once
// The OSC address space: every mixer parameter identifier (table << 24 | channel << 16 | page << 8
// | parameter) is named over OSC by a four-level address "/table/channel/page/parameter", each
// level a short token ("/in/3/in/trm"). This holds the token vocabulary, the conversion of an
// identifier to an address, the splitting of a received address into tokens and the reverse maps
// that turn tokens back into codes. A level without a token is "NOTFOUND". Main thread only.
#include "UString/UString.h"

#include <map>
#include <vector>

namespace OSCParameters
{
#define OSC_PARAMETER(name, token) extern const UString name;
#include "osc/OSCParameterList.h"
#undef OSC_PARAMETER

// One constant of the vocabulary, for listings.
struct Token
{
    char const* name;
    UString const* token;
};
// Every constant in the order of its declaration.
std::vector<Token> const& Vocabulary();
} // namespace OSCParameters

// The text of a level that has no token.
extern const UString kOSCNotFound;

// The reverse maps (token to code), filled by InitializeMaps.
typedef std::map<UString, int> OSCTokenMap;
extern OSCTokenMap kTableMap;
extern OSCTokenMap kInputPageMap;
extern OSCTokenMap kMixPageMap;
extern OSCTokenMap kOutputPageMap;
extern OSCTokenMap kReverbPageMap;
extern OSCTokenMap kHostInputPageMap;
extern OSCTokenMap kInputItems;
extern OSCTokenMap kBusInputItems;
extern OSCTokenMap kBusItems;
extern OSCTokenMap kOutputItems;
extern OSCTokenMap kTalkbackItems;
extern OSCTokenMap kDeviceItems;
extern OSCTokenMap kEQItems;
extern OSCTokenMap kEQBandItems;
extern OSCTokenMap kDynamicsItems;
extern OSCTokenMap kCompItems;
extern OSCTokenMap kLevelerItems;
extern OSCTokenMap kRevSendReturnItems;
extern OSCTokenMap kMasterItems;
extern OSCTokenMap kReverbAlgoItems;
extern OSCTokenMap kHostInputItems;

// A number in decimal, as NumToUString gives it, without its stream formatting (the send path
// writes thousands of these per tick).
UString OSCDecimal(long n);

UString ConvertTableToOSCUrl(unsigned long table);
UString ConvertBusToOscUrl(unsigned long channel);
// Tables 2, 5 and 6 give the page code in decimal.
UString ConvertPageToOSCUrl(unsigned long table, unsigned long page);
UString ConvertParamToOSCUrl(unsigned long table, unsigned long page, unsigned long param);
// Always true; levels without a token are "NOTFOUND".
bool ConvertGlobalIDToOSCUrl(unsigned long id, UString& table, UString& channel, UString& page,
                             UString& param);
bool ConvertGlobalIDToOSCUrl(unsigned long id, UString& url);
UString ConvertPartsToOSCUrl(UString const& a, UString const& b, UString const& c, UString const& d,
                             UString const& e);
// Splits at "/" (empty levels skipped) into at most five tokens; returns their count. The list
// always ends with five entries; entries past the count keep what they held, so callers that
// read them pass a fresh list.
int TokenizeOSCUrl(UString const& url, std::vector<UString>& tokens);
void InitializeMaps();
// Table, page and parameter of tokens 0, 2 and 3; channel is 0. False (and the unresolved levels
// -1) when a token is not in its map.
bool ConvertOSCUrlToGlobalID(std::vector<UString> const& tokens, int& table, int& channel, int& page,
                             int& param);
// Converts talkback enable to its address and back; true when the round trip gives the same
// identifier. `text`, when given, receives the address and the identifier's text.
bool UnitTest(UString* text = nullptr);
