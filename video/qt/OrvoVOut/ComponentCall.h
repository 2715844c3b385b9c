#pragma once
// The result of a component call whose body reports errors by throwing their code (an int, long or
// short); anything else thrown answers paramErr, so no exception leaves a component's entry.
#include "CoreServices/MacErrors.h"
#include "QuickTime/Components.h"

namespace vdig
{
template <class F> ComponentResult Guarded(F body)
{
    try
    {
        return body();
    }
    catch (int code)
    {
        return code;
    }
    catch (long code)
    {
        return ComponentResult(code);
    }
    catch (short code)
    {
        return code;
    }
    catch (...)
    {
        return paramErr;
    }
}
} // namespace vdig
