// Serialised property text (the kernel's XML form of dictionaries, arrays, sets, strings,
// numbers, data and booleans) as a plain tree, for code that has no kernel objects: the user
// side converts it to and from its own value types. Standard types only.
//
// The reader takes what the kernel's serialiser writes: elements may carry ID attributes and a
// later <reference IDREF="n"/> stands for the element with that ID (it becomes a copy here, so
// the copies made are bounded). The writer's text is read back by the kernel's reader.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct IOKitPropertyEntry;

struct IOKitPropertyNode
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
    unsigned int numberBits = 32; // 1 to 64; number holds no bits above them
    bool boolean = false;
    std::vector<IOKitPropertyEntry> entries; // dictionary, in order
    std::vector<IOKitPropertyNode> items;    // array or set
};

// One key and its value in a dictionary (a named type so that the node may hold a list of them
// while it is still incomplete).
struct IOKitPropertyEntry
{
    IOKitPropertyEntry(std::string k, IOKitPropertyNode v) : first(std::move(k)), second(std::move(v)) {}
    std::string first;
    IOKitPropertyNode second;
};

// Reads serialised text. false with a reason in *error on text that is not well formed, uses an
// unknown element, nests deeper than kIOKitPropertyMaxDepth or expands beyond
// kIOKitPropertyMaxNodes values through references.
bool IOKitPropertyNodeFromText(const std::string& text, IOKitPropertyNode& out, std::string* error = nullptr);
// Writes the tree in the serialiser's form; empty for a tree that cannot be written (a number
// of 0 or more than 64 bits, nesting deeper than kIOKitPropertyMaxDepth).
std::string IOKitPropertyNodeToText(const IOKitPropertyNode& node);

#define kIOKitPropertyMaxDepth 128
#define kIOKitPropertyMaxNodes (1u << 20)
