// Captured pictures to files: the rows of the two pixel layouts the capture plug-in delivers, and a
// picture in either layout written as a PNG (through cairo) or as its raw bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr uint32_t kCMIOCapture2vuy = 0x32767579; // '2vuy'
constexpr uint32_t kCMIOCapturev210 = 0x76323130; // 'v210'

// The bytes of one row of a picture of the layout and width: '2vuy' two bytes a pixel, 'v210' 128
// bytes per 48 pixels; 0 for another layout or a width below 1.
size_t CMIOCaptureRowBytes(uint32_t layout, int width);

// Writes a picture of the layout ('2vuy' or 'v210', rows as above) as an RGB PNG file, converted
// with the high-definition (BT.709) or the standard-definition (BT.601) matrix. False, with the
// reason in error, for another layout, a picture shorter than its rows need, or a file that cannot
// be written.
bool CMIOCaptureWritePNG(const std::string& path, uint32_t layout, int width, int height, bool hdMatrix,
                         const unsigned char* data, size_t size, std::string& error);

// Writes bytes to a file as they are; false, with the reason in error, when it cannot.
bool CMIOCaptureWriteRaw(const std::string& path, const unsigned char* data, size_t size, std::string& error);
