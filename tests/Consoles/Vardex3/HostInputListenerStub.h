#pragma once
// A stream listener whose input list is an interface's host inputs in host-input order (named
// "capture 0", "capture 1", ...), and a controller client that hands it out: what the scope
// select's tests choose from.
#include "ControllerClientStub.h"

#include "links/StreamListener.h"

#include <cstdint>
#include <string>

class HostInputListener : public StreamListener
{
public:
    HostInputListener(Device* model, unsigned inputs) : StreamListener(model)
    {
        fInputList.clear();
        for (uint32_t j = 0; j < inputs; ++j)
        {
            InputInfo in;
            in.fStreamID = 100;
            in.fStreamIndex = 0;
            in.fChannelInStream = j;
            in.fDeviceChannel = j + 1;
            in.fName = UString(("capture " + std::to_string(j)).c_str(), UString::kOneByteEncoding);
            fInputList.push_back(in);
        }
    }
};

class ListenerClient : public StubControllerClient
{
public:
    explicit ListenerClient(StreamListener* listener) : fListener(listener) {}
    StreamListener* GetStreamListener() override { return fListener; }
    StreamListener* fListener;
};
