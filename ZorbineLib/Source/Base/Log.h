#pragma once
// The framework's failure-path log. Callers pass a printf-style format just before they throw or
// give up; in this system the routine is empty and nothing relies on its output.

inline void Log(const char* /*format*/, ...) {}
