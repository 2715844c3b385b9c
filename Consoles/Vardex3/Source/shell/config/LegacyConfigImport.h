#pragma once
// Import of the binary configuration files of the earlier consoles: the FireWire console's files
// (magic "com.orvo.firewire.vardex.config.file", major versions 1 to 3, the first also stored
// little-endian) and the PCI card system console's files (magic "Vardex Tarnel Orvo Inc",
// versions 0.2, 1.0 and 2.0). Every stored setting becomes an item of a configuration's item tree
// under the keys of ConfigNames; nothing is applied to a device here.
#include "model/Device.h"
#include "model/DeviceInfo.h"

#include "File/FileSpecification.h"
#include "UString/UString.h"
#include "XML/XMLSerializable.h"

#include <boost/shared_ptr.hpp>

class CStream;

// What an import did with the file. The result of the two entry points cannot tell it alone: a
// file whose header is refused answers true with nothing added, so that the caller's contract
// (merge when true) holds, and the caller learns here that the file was not read.
struct LegacyImportOutcome
{
    enum Kind
    {
        kImported,       // the header verified and the body of its version was read whole
        kHeaderRefused,  // wrong magic, or a major version above the family's: nothing added
        kUnknownVersion, // a version without a layout: only "ConfigName" and the version item added
        kFailed          // the result is false: no file, a short file, or no configuration
    };
    Kind fKind = kFailed;
    unsigned long fMajor = 0; // the version read from the header (0.0 when none was read)
    unsigned long fMinor = 0;
};

// Read one file into config, which the caller created with its own header items; only items are
// added. True when the file was read or refused (see LegacyImportOutcome, filled when given);
// false when it cannot be opened, ends before its layout does, or config is empty. Items added
// before a failure stay in config, which the caller then discards.
bool LoadLegacyBinaryFileFW(const Zorbine::FileSpecification& file,
                            boost::shared_ptr<Zorbine::ContainerItem> config,
                            LegacyImportOutcome* outcome = nullptr);
bool LoadLegacyBinaryFileQL(const Zorbine::FileSpecification& file,
                            boost::shared_ptr<Zorbine::ContainerItem> config,
                            LegacyImportOutcome* outcome = nullptr);

// Read and check a file's header: the magic text and its NUL (at most 255 bytes), the major and
// the minor version. The FireWire form takes a major field of 0x01000000 as 1 and switches the
// stream to little-endian numbers; the PCI form reads every number big-endian. The fourth
// argument is not used. A read past the end of the data throws the stream's error.
bool VerifyFileHeaderFW(CStream& stream, const char* magic, unsigned long maxMajor, unsigned long,
                        unsigned long& major, unsigned long& minor);
bool VerifyFileHeaderQL(CStream& stream, const char* magic, unsigned long maxMajor, unsigned long,
                        unsigned long& major, unsigned long& minor);

// The body layouts, one each; they read from the stream's position after the header and throw
// the stream's error when the data ends early.
void LoadLegacyBinaryFileFWv1(CStream& stream, boost::shared_ptr<Zorbine::ContainerItem> config,
                              unsigned long minor);
void LoadLegacyBinaryFileFWv2(CStream& stream, boost::shared_ptr<Zorbine::ContainerItem> config,
                              unsigned long minor);
void LoadLegacyBinaryFileFWv3(CStream& stream, boost::shared_ptr<Zorbine::ContainerItem> config,
                              unsigned long minor);
void LoadLegacyBinaryFileQL_MacV1p0_WinV0p2(CStream& stream, boost::shared_ptr<Zorbine::ContainerItem> config,
                                            unsigned long);
void LoadLegacyBinaryFileQL_MacV2p0_WinV1p0(CStream& stream, boost::shared_ptr<Zorbine::ContainerItem> config,
                                            unsigned long);

// A stored input trim (64 for none, 255 for full) as a gain step of the interface's input: 0 up
// to the channel's range (24, 18 or 12 on DevType 6 channels 0-1, 2-7, 8-9; 53 on DevType 4
// channels 0-3; 1 elsewhere); 0 for anything that comes out above the range.
unsigned long GetScaledTrim(DevType type, unsigned long channel, long raw);

// Placement of one parameter item; each returns false and adds nothing when config is empty.
// "Input"/input/"PageInput": a DBLE item, added only when the page has none of that key yet;
// "enInput" = "true" on it when enInput and it was added.
bool AddInputItem(boost::shared_ptr<Zorbine::ContainerItem> config, unsigned long input, const UString& key,
                  float value, bool enInput);
// "Bus"/bus/"PageMix": a DBLE or TEXT item, always added; "enMix" = "true" when enMix.
bool AddBusItem(boost::shared_ptr<Zorbine::ContainerItem> config, unsigned long bus, const UString& key,
                float value, bool enMix);
bool AddBusItem(boost::shared_ptr<Zorbine::ContainerItem> config, unsigned long bus, const UString& key,
                const UString& text, bool enMix);
// "Bus"/bus/"Input"/input/"PageMixInput": a DBLE item, always added, with "enMix" and "enInput".
bool AddBusInputItem(boost::shared_ptr<Zorbine::ContainerItem> config, unsigned long bus, unsigned long input,
                     const UString& key, float value, bool enMix, bool enInput);

// StereoComplement(channel) and IsLeft(channel), the channel-pair functions the readers use, are
// the console's own from model/Device.h: one definition for every part that calls them.
