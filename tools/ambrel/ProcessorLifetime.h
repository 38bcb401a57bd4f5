#pragma once

#include <memory>
#include <mutex>

class QuorvelAmbrelProcessor;

namespace qvam::ambrel
{
/** The processor's construction and destruction touch the framework's
    shared message-thread objects (timers, async updates): a batch's threads
    and a delivery's passes make and drop processors one at a time. */
std::mutex& processorLifetimeMutex();

struct ProcessorDeleter
{
    void operator() (QuorvelAmbrelProcessor* processor) const;
};

using OwnedProcessor = std::unique_ptr<QuorvelAmbrelProcessor, ProcessorDeleter>;

/** A fresh processor, made under the lifetime lock and dropped under it. */
OwnedProcessor makeProcessor();
} // namespace qvam::ambrel
