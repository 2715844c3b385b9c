#include "model/BusNames.h"

#include "XML/XMLSerializableUtils.h"

namespace BusNames
{
void StaticGetMixNameDefault(unsigned long bus, UString& name)
{
    name = Zorbine::LookupString("Mix");
    name.append(" ", UString::kOneByteEncoding);
    name.append(NumToUString(static_cast<long>(bus + 1), kDecimalFormat));
}
} // namespace BusNames
