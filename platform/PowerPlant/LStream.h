// Layouts in our own text format (docs/layout-text.md) and the stream a class reads its fields
// from. A layout is a tree of records: one line per object, its class ID first, then its fields
// in the order the class reads them; a line indented deeper than the one above belongs inside it.
#pragma once

#include <string>
#include <vector>

#include "PowerPlant/PP_Types.h"

struct LLayoutField
{
    enum Kind
    {
        kNumber,
        kText
    };
    std::string name; // "" when the layout gives no name
    Kind kind = kNumber;
    long number = 0;
    std::string text;
};

struct LLayoutRecord
{
    ClassIDT classID = 0;
    int line = 0; // 1-based line of the layout text
    std::vector<LLayoutField> fields;
    std::vector<LLayoutRecord> children;
};

// Parses a layout text into its top-level records. Throws LException (err_Layout) naming the
// line and what is wrong with it.
std::vector<LLayoutRecord> PP_ParseLayout(const std::string& text);

// The fields of one record, read in order. A read names the field it expects: a field the layout
// names otherwise, a missing field or one of the wrong kind throws LException (err_Layout).
class LStream
{
public:
    explicit LStream(const LLayoutRecord& record) : mRecord(record) {}

    long ReadNumber(const char* name);
    long ReadNumber(const char* name, long min, long max); // also checks the range
    SInt16 ReadSInt16(const char* name) { return SInt16(ReadNumber(name, -32768, 32767)); }
    bool ReadBool(const char* name) { return ReadNumber(name, 0, 1) != 0; }
    std::string ReadText(const char* name, size_t maxLength = 255);
    RGBColor ReadColor(const char* name); // three numbers 0..65535 in one field "r,g,b"
    bool AtEnd() const { return mNext >= mRecord.fields.size(); }
    const LLayoutRecord& GetRecord() const { return mRecord; }
    // Throws when fields are left that no class read.
    void CheckAllRead() const;

private:
    const LLayoutField& Next(const char* name, LLayoutField::Kind kind);
    [[noreturn]] void Fail(const std::string& what) const;

    const LLayoutRecord& mRecord;
    size_t mNext = 0;
};
