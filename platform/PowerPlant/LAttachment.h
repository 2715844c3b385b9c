// Attachments: objects hung on a host (a pane, usually) that see the host's messages first and
// may stop the host's own handling of them.
#pragma once

#include <vector>

#include "PowerPlant/PP_Types.h"

class LAttachment;
class LStream;

class LAttachable
{
public:
    LAttachable() = default;
    LAttachable(const LAttachable&) = delete;
    LAttachable& operator=(const LAttachable&) = delete;
    // Deletes the attachments it owns.
    virtual ~LAttachable();

    // Adds the attachment at the end; with owns, the host deletes it when it goes.
    void AddAttachment(LAttachment* attachment, bool owns = true);
    void RemoveAttachment(LAttachment* attachment);
    // Offers the message to every attachment in order; false when one of them forbids the host's
    // own handling (the default action).
    bool ExecuteAttachments(MessageT message, void* param);
    const std::vector<LAttachment*>& GetAttachments() const { return mAttachments; }

private:
    std::vector<LAttachment*> mAttachments;
    std::vector<bool> mOwned;
};

class LAttachment
{
public:
    // message: the one message it handles (msg_AnyMessage: all); executeHost: whether the host
    // still does its own handling afterwards.
    explicit LAttachment(MessageT message = msg_AnyMessage, bool executeHost = true);
    // Read from a layout: the fields "message" and "executeHost".
    explicit LAttachment(LStream* stream);
    virtual ~LAttachment();

    // Runs ExecuteSelf for a message it handles; returns whether the host may go on.
    bool Execute(MessageT message, void* param);
    LAttachable* GetOwnerHost() const { return mOwnerHost; }
    void SetOwnerHost(LAttachable* host) { mOwnerHost = host; }
    MessageT GetMessage() const { return mMessage; }
    void SetExecuteHost(bool execute) { mExecuteHost = execute; }

protected:
    virtual void ExecuteSelf(MessageT message, void* param) = 0;

    MessageT mMessage;
    bool mExecuteHost;
    LAttachable* mOwnerHost = nullptr;
};
