// The running kernel's release numbers. Tests may change them to take other code paths.
#pragma once

extern int version_major;
extern int version_minor;
