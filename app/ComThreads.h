// The two workers of a test: the writer sends the counting pattern without
// pause, the reader checks what comes back. Both report through PostLog only.
#pragma once

#include "SerBlocking.h"

#include <QThread>

#include <atomic>
#include <cstdint>
#include <string>

// The port of the running test; INVALID_HANDLE_VALUE whenever none runs.
// Written by the main thread, read by both workers before each read and write.
extern std::atomic<PortHandle> ComHandle;

// The read time-out, counted in empty reads of 100 ms; set before a test starts.
extern std::atomic<std::int32_t> ReadTimeoutTicks;

// The 256-byte block 00 01 02 ... FE FF.
std::string RampPattern();

// Created suspended; Launch() starts the body once. Destroying a worker asks
// it to stop and waits until its body has returned.
class TComThread : public QThread {
public:
    void Launch();

protected:
    // Each worker's own destructor calls this: by the time a base destructor
    // ran, a thread only just starting would find the body gone and run
    // QThread's idle event loop instead, never to end.
    void StopAndWait();
};

class TWriteThread final : public TComThread {
public:
    ~TWriteThread() override { StopAndWait(); }

protected:
    void run() override;
};

class TReadThread final : public TComThread {
public:
    ~TReadThread() override { StopAndWait(); }

protected:
    void run() override;
};
