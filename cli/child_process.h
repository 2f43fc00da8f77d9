// Child processes of morvane-cli, one per bridge: started with the program's
// own file and a command line, sharing its standard output and error.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using ChildHandle = intptr_t;
constexpr ChildHandle kNoChild = -1;

// The running program's own file; empty when it cannot be told.
std::string OwnProgramPath();
// Starts program with args (args[0] is the program's name as it sees it).
// The child dies with this process, however this one ends (Linux: a
// parent-death signal; Windows: a job object that kills its processes when
// its last handle, held by this process, closes).
ChildHandle StartChild(const std::string& program, const std::vector<std::string>& args);
// Waits for the child to end: its exit status (-1 when it could not be told);
// a child ended by a signal gives -1 and the signal in *signal (else 0).
int WaitChild(ChildHandle child, int* signal = nullptr);
// Asks a running child to stop as Ctrl+C does.
void InterruptChild(ChildHandle child);
// A file opened for appending records that several processes (one per
// bridge) append to at once: each write lands whole at the file's end.
// Null when it cannot be opened.
FILE* OpenSharedAppend(const std::string& path);
// One argument quoted for a Windows command line, as the C runtime splits it.
std::string QuoteWindowsArgument(const std::string& argument);
