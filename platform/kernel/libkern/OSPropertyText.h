// Serialised property text as a plain tree, for code that cannot include the kernel's object
// headers (the user side converts it to and from its own value types). Uses standard types only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct OSPropertyNode
{
    enum Kind
    {
        kDictionary,
        kArray,
        kSet,
        kString,
        kNumber,
        kData,
        kBoolean,
    };
    Kind kind = kString;
    std::string bytes; // string text or data bytes
    uint64_t number = 0;
    unsigned int numberBits = 32;
    bool boolean = false;
    std::vector<std::pair<std::string, OSPropertyNode>> entries; // dictionary, in order
    std::vector<OSPropertyNode> items;                           // array or set
};

// Reads serialised text (references become copies). false with a message on bad text.
bool OSPropertyNodeFromText(const std::string& text, OSPropertyNode& out, std::string* error = nullptr);
// Writes the tree in the serialiser's form.
std::string OSPropertyNodeToText(const OSPropertyNode& node);
