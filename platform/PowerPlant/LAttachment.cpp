/*
 * Links hosts and attachments in both directions: a host keeps its attachments beside a parallel
 * list of ownership flags, and each attachment points back at its host. A message offered to the
 * host passes through the attachments, whose answers combine into whether the host acts itself.
 * Whichever end is destroyed first unhooks itself from the other.
 */
#include "PowerPlant/LAttachment.h"

#include <algorithm>

#include "PowerPlant/LStream.h"

LAttachable::~LAttachable()
{
    // Detach first, so that an attachment's destructor sees no host.
    std::vector<LAttachment*> all;
    all.swap(mAttachments);
    std::vector<bool> owned;
    owned.swap(mOwned);
    for (size_t i = 0; i < all.size(); ++i)
    {
        all[i]->SetOwnerHost(nullptr);
        if (owned[i])
            delete all[i];
    }
}

void LAttachable::AddAttachment(LAttachment* attachment, bool owns)
{
    if (!attachment || std::find(mAttachments.begin(), mAttachments.end(), attachment) != mAttachments.end())
        return;
    mAttachments.push_back(attachment);
    mOwned.push_back(owns);
    attachment->SetOwnerHost(this);
}

// An owned attachment is not deleted here, and after removal the host no longer deletes it either.
void LAttachable::RemoveAttachment(LAttachment* attachment)
{
    auto it = std::find(mAttachments.begin(), mAttachments.end(), attachment);
    if (it == mAttachments.end())
        return;
    // The flag goes first: its index comes from the iterator, which the next erase invalidates.
    mOwned.erase(mOwned.begin() + (it - mAttachments.begin()));
    mAttachments.erase(it);
    attachment->SetOwnerHost(nullptr);
}

bool LAttachable::ExecuteAttachments(MessageT message, void* param)
{
    bool executeHost = true;
    // A copy: an attachment may remove itself while it runs.
    const std::vector<LAttachment*> call = mAttachments;
    // Execute stands left of the &&, so later attachments still run after one has said no.
    for (LAttachment* a : call)
        if (std::find(mAttachments.begin(), mAttachments.end(), a) != mAttachments.end())
            executeHost = a->Execute(message, param) && executeHost;
    return executeHost;
}

LAttachment::LAttachment(MessageT message, bool executeHost) : mMessage(message), mExecuteHost(executeHost) {}

LAttachment::LAttachment(LStream* stream)
    : mMessage(MessageT(stream->ReadNumber("message"))), mExecuteHost(stream->ReadBool("executeHost"))
{
}

LAttachment::~LAttachment()
{
    if (mOwnerHost)
        mOwnerHost->RemoveAttachment(this);
}

bool LAttachment::Execute(MessageT message, void* param)
{
    // A message meant for others must not block the host, whatever mExecuteHost says.
    if (mMessage != msg_AnyMessage && mMessage != message)
        return true;
    ExecuteSelf(message, param);
    return mExecuteHost;
}
