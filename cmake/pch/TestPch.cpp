// Compiles the test programs' shared precompiled header; the object itself is not used.
