// Event descriptors: a type and an owned block of bytes; lists hold their items' copies.
#include "Carbon/AEDataModel.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <algorithm>

// Each block belongs to one AEDesc. Assigning an AEDesc copies only the pointer, so a second owner
// has to come from AEDuplicateDesc.
struct OpaqueAEDataStorage
{
    std::vector<UInt8> bytes;
    std::vector<AEDesc> items; // lists
};

namespace
{

// Writes the result only on success, so callers clear it first and a failure leaves a null
// descriptor. Null data is accepted when the size is 0, as for a new list.
OSStatus Make(DescType type, const void* data, Size size, AEDesc* result)
{
    if (!result || size < 0 || (size > 0 && !data))
        return paramErr;
    auto* s = new (std::nothrow) OpaqueAEDataStorage;
    if (!s)
        return memFullErr;
    if (size > 0)
        s->bytes.assign(static_cast<const UInt8*>(data), static_cast<const UInt8*>(data) + size);
    result->descriptorType = type;
    result->dataHandle = s;
    return noErr;
}

} // namespace

extern "C"
{

    void AEInitializeDesc(AEDesc* desc)
    {
        if (desc)
        {
            desc->descriptorType = typeNull;
            desc->dataHandle = nullptr;
        }
    }

    OSStatus AECreateDesc(DescType typeCode, const void* dataPtr, Size dataSize, AEDesc* result)
    {
        // Overwrites the descriptor without freeing it, so storage it still owns must be disposed
        // of beforehand.
        if (result)
            AEInitializeDesc(result);
        // A null descriptor has no storage; the data and size are ignored.
        if (typeCode == typeNull)
            return result ? noErr : paramErr;
        return Make(typeCode, dataPtr, dataSize, result);
    }

    OSStatus AECreateList(const void*, Size, Boolean isRecord, AEDescList* resultList)
    {
        // Only plain lists are made; a request for a record is refused.
        if (!resultList || isRecord)
            return paramErr;
        AEInitializeDesc(resultList);
        return Make(typeAEList, nullptr, 0, resultList);
    }

    OSStatus AEDisposeDesc(AEDesc* theAEDesc)
    {
        if (!theAEDesc)
            return paramErr;
        if (theAEDesc->dataHandle)
        {
            // Destroying the vector would drop only the handles, so each item is disposed of
            // first; nested lists are freed by the recursion.
            for (AEDesc& item : theAEDesc->dataHandle->items)
                AEDisposeDesc(&item);
            delete theAEDesc->dataHandle;
        }
        // With the handle cleared, disposing of the same descriptor twice does nothing the second
        // time.
        AEInitializeDesc(theAEDesc);
        return noErr;
    }

    OSStatus AEDuplicateDesc(const AEDesc* theAEDesc, AEDesc* result)
    {
        if (!theAEDesc || !result)
            return paramErr;
        // The result must not be the source itself, since clearing it would lose the source's
        // storage.
        AEInitializeDesc(result);
        // Without storage the copy stays typeNull, whatever type the source names.
        if (!theAEDesc->dataHandle)
            return noErr;
        OSStatus err = Make(theAEDesc->descriptorType, theAEDesc->dataHandle->bytes.data(),
                            Size(theAEDesc->dataHandle->bytes.size()), result);
        if (err != noErr)
            return err;
        for (const AEDesc& item : theAEDesc->dataHandle->items)
        {
            AEDesc copy;
            err = AEDuplicateDesc(&item, &copy);
            if (err != noErr)
            {
                // Frees the new block together with the items copied so far.
                AEDisposeDesc(result);
                return err;
            }
            // The list takes over the copy's storage, so the local is not disposed of.
            result->dataHandle->items.push_back(copy);
        }
        return noErr;
    }

    Size AEGetDescDataSize(const AEDesc* theAEDesc)
    {
        // Counts the bytes only, so a list gives 0 however many items it holds.
        return theAEDesc && theAEDesc->dataHandle ? Size(theAEDesc->dataHandle->bytes.size()) : 0;
    }

    OSStatus AEGetDescData(const AEDesc* theAEDesc, void* dataPtr, Size maximumSize)
    {
        if (!theAEDesc || maximumSize < 0 || (maximumSize > 0 && !dataPtr))
            return paramErr;
        if (theAEDesc->descriptorType == typeAEList)
            return errAEWrongDataType;
        if (theAEDesc->dataHandle)
        {
            // Copies the smaller of the two sizes: with 10 bytes stored and room for 4, 4 are
            // copied and noErr is still returned. Shorter data leaves the rest of the buffer
            // untouched.
            size_t n = std::min(size_t(maximumSize), theAEDesc->dataHandle->bytes.size());
            if (n)
                std::memcpy(dataPtr, theAEDesc->dataHandle->bytes.data(), n);
        }
        return noErr;
    }

    OSStatus AECountItems(const AEDescList* theAEDescList, long* theCount)
    {
        if (!theAEDescList || !theCount)
            return paramErr;
        if (theAEDescList->descriptorType != typeAEList || !theAEDescList->dataHandle)
            return errAEWrongDataType;
        *theCount = long(theAEDescList->dataHandle->items.size());
        return noErr;
    }

    OSStatus AEPutDesc(AEDescList* theAEDescList, long index, const AEDesc* theAEDesc)
    {
        if (!theAEDescList || !theAEDesc)
            return paramErr;
        if (theAEDescList->descriptorType != typeAEList || !theAEDescList->dataHandle)
            return errAEWrongDataType;
        auto& items = theAEDescList->dataHandle->items;
        // Indexes start at 1. With 3 items, 0 and 4 append, 1 to 3 replace, and -1 or 5 is
        // refused.
        if (index < 0 || index > long(items.size()) + 1)
            return errAEIllegalIndex;
        // Copied before the list changes, so a failure leaves the list as it was, and an item may
        // even replace itself.
        AEDesc copy;
        OSStatus err = AEDuplicateDesc(theAEDesc, &copy);
        if (err != noErr)
            return err;
        if (index == 0 || index == long(items.size()) + 1)
            items.push_back(copy);
        else
        {
            // The old item's storage is freed before its handle is overwritten, or it would leak.
            AEDisposeDesc(&items[size_t(index - 1)]);
            items[size_t(index - 1)] = copy;
        }
        return noErr;
    }

    OSStatus AEGetNthDesc(const AEDescList* theAEDescList, long index, DescType desiredType,
                          AEKeyword* theAEKeyword, AEDesc* result)
    {
        if (!theAEDescList || !result)
            return paramErr;
        AEInitializeDesc(result);
        if (theAEDescList->descriptorType != typeAEList || !theAEDescList->dataHandle)
            return errAEWrongDataType;
        auto& items = theAEDescList->dataHandle->items;
        if (index < 1 || index > long(items.size()))
            return errAEIllegalIndex;
        // Items are stored without keywords, so the answer is 0.
        if (theAEKeyword)
            *theAEKeyword = 0;
        const AEDesc& item = items[size_t(index - 1)];
        if (desiredType == typeWildCard || desiredType == item.descriptorType)
            return AEDuplicateDesc(&item, result);
        // The types are known to differ here, so this ends in errAECoercionFail with the result
        // left null.
        return AECoerceDesc(&item, desiredType, result);
    }

    OSStatus AECoerceDesc(const AEDesc* theAEDesc, DescType toType, AEDesc* result)
    {
        if (!theAEDesc || !result)
            return paramErr;
        AEInitializeDesc(result);
        // No data is converted: a request succeeds only for the descriptor's own type or the
        // wildcard, and then yields a full copy.
        if (toType == typeWildCard || toType == theAEDesc->descriptorType)
            return AEDuplicateDesc(theAEDesc, result);
        return errAECoercionFail;
    }

} // extern "C"
