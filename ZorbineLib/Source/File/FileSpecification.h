#pragma once
// A file or folder named by its parent folder and its leaf name, so that it can name an item
// that does not exist yet. Folder adds the user's standard folders and sub-folders.
#include "UString/UString.h"

#include <CoreServices/Files.h>

#include <cstdint>
#include <string>

namespace Zorbine
{

class FileSpecification
{
public:
    FileSpecification();
    // The item the reference names; empty when the platform cannot tell its name and parent.
    explicit FileSpecification(FSRef const& ref);
    // The item `name` inside `folder`; neither needs to exist.
    FileSpecification(FileSpecification const& folder, UString const& name);
    // From a POSIX path (relative paths start at the current folder).
    explicit FileSpecification(UString const& path);

    bool IsValid() const;
    bool Exists() const;
    bool GetFSRef(FSRef& ref) const;
    // Throws the status as a long: -43 when the parent is not valid, else the platform's.
    FSRef DemandFSRef() const;
    bool IsFolder() const;
    bool IsFile() const;
    UString GetName() const;
    UString GetFullPath() const;
    std::string GetPOSIXPath() const;

    // The Finder information's file type and creator; these throw like DemandFSRef, and the
    // platform status when the information can't be read or written.
    unsigned long GetType() const;
    void SetType(unsigned long type) const;
    void SetCreator(unsigned long creator) const;

private:
    bool fParentValid;
    FSRef fParent;
    HFSUniStr255 fName;
};

class Folder : public FileSpecification
{
public:
    enum FolderType : int32_t
    {
        kDocumentsFolder = 0,
        kApplicationSupportFolder = 1
    };

    Folder(FileSpecification const& spec);
    Folder(Folder const& folder);
    Folder& operator=(Folder const& folder) = default;
    ~Folder();
    // The user's folder of that type, created when missing; not valid for any other type.
    explicit Folder(FolderType type);

    // The folder `name` inside this one, created when missing; not valid when it can't be made.
    Folder SubFolder(UString const& name) const;
};

} // namespace Zorbine
