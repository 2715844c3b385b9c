// Event descriptors: typed data, and lists of descriptors, as the dialog replies carry them.
#pragma once

#include "Carbon/CarbonEvents.h" // typeWildCard

typedef UInt32 DescType;
typedef UInt32 AEKeyword;
typedef struct OpaqueAEDataStorage* AEDataStorage;

struct AEDesc
{
    DescType descriptorType;
    AEDataStorage dataHandle; // owned by the descriptor; null for typeNull
};
typedef struct AEDesc AEDesc;
typedef AEDesc AEDescList;

enum : DescType
{
    typeNull = 0x6E756C6C,    // 'null'
    typeAEList = 0x6C697374,  // 'list'
    typeFSRef = 0x66737266,   // 'fsrf'
    typeUTF8Text = 0x75746638 // 'utf8'
};

enum
{
    errAEWrongDataType = -1703,
    errAEDescNotFound = -1701,
    errAEIllegalIndex = -1719
};

CF_EXTERN_C_BEGIN

void AEInitializeDesc(AEDesc* desc);
OSStatus AECreateDesc(DescType typeCode, const void* dataPtr, Size dataSize, AEDesc* result);
OSStatus AECreateList(const void* factoringPtr, Size factoredSize, Boolean isRecord, AEDescList* resultList);
OSStatus AEDisposeDesc(AEDesc* theAEDesc);
OSStatus AEDuplicateDesc(const AEDesc* theAEDesc, AEDesc* result);
Size AEGetDescDataSize(const AEDesc* theAEDesc);
OSStatus AEGetDescData(const AEDesc* theAEDesc, void* dataPtr, Size maximumSize);
// Lists: 1-based indices.
OSStatus AECountItems(const AEDescList* theAEDescList, long* theCount);
OSStatus AEPutDesc(AEDescList* theAEDescList, long index, const AEDesc* theAEDesc);
OSStatus AEGetNthDesc(const AEDescList* theAEDescList, long index, DescType desiredType,
                      AEKeyword* theAEKeyword, AEDesc* result);
// To the same type (or typeWildCard): a copy; anything else errAECoercionFail.
OSStatus AECoerceDesc(const AEDesc* theAEDesc, DescType toType, AEDesc* result);

CF_EXTERN_C_END
