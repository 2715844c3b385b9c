#pragma once
// Helpers shared by the File Manager and the Folder Manager of this stand-in.
#include "CoreServices/Files.h"

#include <string>
#include <sys/stat.h>

OSErr ErrnoToOSErr(int error);
// A reference to the existing item at an absolute path.
OSErr MakeRefFromPath(std::string const& path, FSRef* ref);
// The path of a reference's item, failing when the item is gone or was replaced.
OSErr PathOfRef(FSRef const* ref, std::string& path, struct stat* status);
bool UniToUTF8(UniChar const* units, UniCharCount n, std::string& bytes);
bool UTF8ToHFSName(std::string const& bytes, HFSUniStr255& name);
