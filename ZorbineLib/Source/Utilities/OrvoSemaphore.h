#pragma once
// A counting semaphore, created with the value 0 and waiters served first in, first out.
#include <memory>

class OrvoSemaphore
{
public:
    OrvoSemaphore();
    ~OrvoSemaphore();
    OrvoSemaphore(OrvoSemaphore const&) = delete;
    OrvoSemaphore& operator=(OrvoSemaphore const&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> fImpl;
};
