#pragma once
// One named domain of the application's persistent settings: all its properties are held as one
// dictionary, stored under the domain's name in the application's preferences. The dictionary
// is read when the object is made, changed in memory only, and written back when it is destroyed.
// A domain name with control characters, lone surrogates or "%" is stored escaped (see the source).
#include <memory>

class UString;

namespace Zorbine
{

class Preference
{
public:
    explicit Preference(UString const& domain);
    virtual ~Preference();
    Preference(Preference const&) = delete;
    Preference& operator=(Preference const&) = delete;

    // Each replaces any value under the key, of any kind. A number that does not fit the stored
    // 32-bit form is not stored.
    void SetNumericProperty(UString const& key, long value);
    void SetFloatProperty(UString const& key, float value);
    void SetStringProperty(UString const& key, UString const& value);

    // True when the key holds a value of a fitting kind; the numeric and float reads store the
    // converted number and answer true only when the conversion was exact. Otherwise the
    // out-parameter is unchanged.
    bool GetNumericProperty(UString const& key, long& value) const;
    bool GetFloatProperty(UString const& key, float& value) const;
    bool GetStringProperty(UString const& key, UString& value) const;

    struct Data;

private:
    std::unique_ptr<Data> fData;
};

} // namespace Zorbine
