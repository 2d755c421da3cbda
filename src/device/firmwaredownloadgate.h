#pragma once

#include <atomic>

// Lets one firmware download run at a time in the process: the download engine keeps
// process-wide state. Taken on the GUI thread when a download starts, released by the download
// job when it ends (on its pool thread).
class FirmwareDownloadGate
{
public:
    // True when no download runs; the caller then owns the gate until finish().
    static bool tryStart() { return !running().exchange(true); }
    static void finish() { running().store(false); }
    static bool isRunning() { return running().load(); }

private:
    static std::atomic_bool &running()
    {
        static std::atomic_bool flag{false};
        return flag;
    }
};
