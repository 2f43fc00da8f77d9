// A child process for the serial tests: started with an argument list, its
// output collected, ended with SIGKILL when it outlives its time, and reaped
// in every case (also when an assertion leaves the test early).
#pragma once

#include <string>
#include <vector>

struct ChildResult {
    int status = -1;    // the exit status; -1: killed or not started
    bool timedOut = false;
    std::string output; // standard output and error, interleaved
};

ChildResult RunChild(const std::vector<std::string>& args, int timeoutMs);

// A folder of the build tree for one test's files, removed with everything in it.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& name);
    ~ScratchFolder();
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::vector<unsigned char> ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::vector<unsigned char>& data);
