// Reading item-tree files by FileSpecification or bundle resource name, and the string table.
// Kept apart from the attribute-list code so that programs using only item trees do not pull
// in the bundle services.
#include "XML/MissingStrings.h"
#include "XML/XMLSerializable.h"
#include "XML/XMLSerializableUtils.h"

#include "Base/Log.h"
#include "File/FileSpecification.h"
#include "Resources/ResourceAccess.h"

#include <atomic>
#include <fstream>

namespace Zorbine
{

boost::shared_ptr<ContainerItem> ReadSerializedFile(FileSpecification const& spec)
{
    if (!spec.Exists())
    {
        return boost::shared_ptr<ContainerItem>();
    }
    std::ifstream stream(spec.GetPOSIXPath(), std::ios::in | std::ios::binary);
    if (!stream.is_open())
    {
        Log("Zorbine: cannot open %s\n", spec.GetPOSIXPath().c_str());
        throw -50;
    }
    return ReadContainerFromFile(&stream, kLanguageEnglishUS);
}

boost::shared_ptr<ContainerItem> ReadSerializedResourceFile(UString const& name, UString const& type)
{
    return ReadSerializedFile(ResourceAccess::Instance()->GetFile(name, type));
}

namespace
{
std::atomic<MissingStringObserver> gMissingStringObserver{nullptr};

UString Missing(UString const& key)
{
    if (MissingStringObserver observer = gMissingStringObserver.load(std::memory_order_acquire))
    {
        observer(key);
    }
    return key;
}
} // namespace

void SetMissingStringObserver(MissingStringObserver observer)
{
    gMissingStringObserver.store(observer, std::memory_order_release);
}

UString LookupString(UString const& key)
{
    // A throwing initialiser leaves the table unread, so the next call tries again.
    static const boost::shared_ptr<ContainerItem> gStrings = ReadSerializedResourceFile(
        UString("LocalizableStrings", UString::kOneByteEncoding), UString("xml", UString::kOneByteEncoding));
    if (gStrings == nullptr)
    {
        return Missing(key);
    }
    boost::shared_ptr<UStringItem> item = gStrings->GetUStringItem(key);
    return item != nullptr ? item->fValue : Missing(key);
}

UString LookupString(char const* key)
{
    return LookupString(key != nullptr ? UString(key, UString::kOneByteEncoding) : UString());
}

} // namespace Zorbine
