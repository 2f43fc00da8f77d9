// The serial ports of one test, made real in the Wine prefix: a scratch
// folder of backing files port1, port2, ... (a folder in place of the file
// for a busy port, which then fails to open with access denied), linked as
// the prefix's COM devices dosdevices/comN. COM links are prefix-wide: every
// test that applies a bench holds the same ctest resource lock.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace comlinks {

// Removes Wine's internal \??\COMn links (COM1 to COM255), which the mount
// manager makes at server start and which would open a port without any
// dosdevices link. Returns how many it removed.
int RemoveInternalComLinks();

class PortBench {
  public:
    PortBench() = default;
    PortBench(const PortBench&) = delete;
    PortBench& operator=(const PortBench&) = delete;
    ~PortBench(); // deletes the scratch folder; the links dangle harmlessly

    // Reads the ports, KQ417 ports and busy ports of a KQ417PTSIM scenario,
    // removes every COM link of the prefix and links the scenario's ports.
    // False with `error` set when anything fails.
    bool Apply(const std::string& scenario, std::string& error);

    // The scenario for the library: the applied text with the backing folder
    // (dir=), the events file (events=) and the receipt file (receipt=) added.
    const std::string& LibraryScenario() const { return libraryScenario_; }
    const std::string& Folder() const { return folder_; }
    std::string EventsFile() const { return folder_ + "\\events.txt"; }
    std::string ReceiptFile() const { return folder_ + "\\receipt.txt"; }

    // Appends one line per code to the events file, in one write; `size`
    // (when given) receives the file's size after it.
    bool AppendCodes(const std::vector<int32_t>& codes, uint64_t* size = nullptr) const;

    // Waits until every line of the events file up to `size` is settled: its
    // notice has been handed to the program's routine and the routine has
    // returned, or the library will never report it. True at once when there
    // is no receipt file: no start has looked at the events file yet, and the
    // first start begins after the lines there are.
    bool WaitSettled(uint64_t size, int timeoutMs = 10000) const;

  private:
    std::string folder_; // Windows path, no trailing backslash
    std::string libraryScenario_;
    std::vector<std::string> made_; // files and folders to delete, in order
};

} // namespace comlinks
