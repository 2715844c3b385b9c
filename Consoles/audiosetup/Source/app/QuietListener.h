// A listener that does not listen while a handler of its runs, so that the values the handler sets
// itself are not handled again.
#pragma once

#include "PowerPlant/LBroadcaster.h"

class QuietListener
{
public:
    explicit QuietListener(LListener* listener) : fListener(listener) { fListener->StopListening(); }
    ~QuietListener() { fListener->StartListening(); }
    QuietListener(const QuietListener&) = delete;
    QuietListener& operator=(const QuietListener&) = delete;

private:
    LListener* fListener;
};
