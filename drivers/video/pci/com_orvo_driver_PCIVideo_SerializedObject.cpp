/*
 * Pairs an object with a text snapshot, so serialize() replays the stored text and later changes
 * to the object do not show in it.
 */
#include "com_orvo_driver_PCIVideo_SerializedObject.h"

OSDefineMetaClassAndStructors(com_orvo_driver_PCIVideo_SerializedObject, OSObject)

com_orvo_driver_PCIVideo_SerializedObject*
com_orvo_driver_PCIVideo_SerializedObject::serializedObject(OSSerialize* s, OSObject* o)
{
    if (!s || !o)
        return nullptr;
    // Whatever the caller's serializer held is discarded, so that the text taken below is this
    // object's alone.
    s->clearText();
    if (!o->serialize(s))
        return nullptr;
    auto* so = new com_orvo_driver_PCIVideo_SerializedObject;
    if (!so->init())
    {
        so->release();
        return nullptr;
    }
    so->fText = s->text();
    o->retain();
    so->fObject = o;
    return so;
}

bool com_orvo_driver_PCIVideo_SerializedObject::serialize(OSSerialize* s) const
{
    // The stored text goes in as one string value.
    return s && s->addString(fText.c_str());
}

void com_orvo_driver_PCIVideo_SerializedObject::free()
{
    if (fObject)
        fObject->release();
    fObject = nullptr;
    OSObject::free();
}
