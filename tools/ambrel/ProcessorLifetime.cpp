/*
 * Creates and deletes processors under one mutex shared by the whole process.
 */
#include "ProcessorLifetime.h"

#include "PluginProcessor.h"

namespace qvam::ambrel
{
std::mutex& processorLifetimeMutex()
{
    static std::mutex mutex;
    return mutex;
}

void ProcessorDeleter::operator() (QuorvelAmbrelProcessor* processor) const
{
    // The mutex is not recursive: a thread already holding it must not drop an OwnedProcessor.
    const std::lock_guard<std::mutex> lock (processorLifetimeMutex());
    delete processor;
}

OwnedProcessor makeProcessor()
{
    const std::lock_guard<std::mutex> lock (processorLifetimeMutex());
    return OwnedProcessor (new QuorvelAmbrelProcessor());
}
} // namespace qvam::ambrel
