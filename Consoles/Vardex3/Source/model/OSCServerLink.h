#pragma once
// What the parameter model tells a device's OSC server: the identifier of every changed
// parameter and the OSC client that made the change (none for changes from anywhere else), so
// that the server can pass it on to every other client. The server itself sits above the model.
class OSCDevice;

class OSCServerLink
{
public:
    virtual ~OSCServerLink() = default;
    // Returns the number of clients the server has.
    virtual int Update(unsigned long globalID, OSCDevice* source) = 0;
};
