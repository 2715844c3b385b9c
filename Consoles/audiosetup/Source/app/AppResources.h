// The application's resources: files in the Resources folder of its bundle (the main bundle's),
// from which its window layouts, its key-name list and its about box come.
#pragma once

#include <string>

// The Resources folder of the main bundle; "" when there is none.
std::string ResourcesFolder();
// The whole content of a file of the Resources folder; false when it cannot be read.
bool ReadResourceFile(const std::string& name, std::string& content);
// Makes the window layouts of the Resources folder ("<ID>.layout") the class library's layouts.
void UseResourceLayouts();
// Makes the pictures of the Resources folder ("PICT-<ID>.png") the class library's pictures.
void UseResourcePictures();
