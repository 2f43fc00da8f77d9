#include "child_process.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <unistd.h>
extern char** environ;
#endif

std::string QuoteWindowsArgument(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (const char ch : argument) {
        if (ch == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        quoted.append(ch == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += ch;
    }
    quoted.append(2 * backslashes, '\\'); // before the closing quote
    return quoted + "\"";
}

#if defined(_WIN32)

std::string OwnProgramPath() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof(path));
    return length > 0 && length < sizeof(path) ? std::string(path, length) : std::string();
}

namespace {

// The job that every child joins; closed by the system when this process
// ends, which ends the children.
HANDLE ChildrenJob() {
    static HANDLE job = [] {
        HANDLE made = CreateJobObjectA(nullptr, nullptr);
        if (made == nullptr) return made;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits,
                                     sizeof(limits))) {
            CloseHandle(made);
            return HANDLE(nullptr);
        }
        return made;
    }();
    return job;
}

} // namespace

ChildHandle StartChild(const std::string& program, const std::vector<std::string>& args) {
    std::string line;
    for (size_t k = 0; k < args.size(); ++k)
        line += (k ? " " : "") + QuoteWindowsArgument(args[k]);
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back('\0');
    // The child writes where this program writes, whether its standard
    // handles were made inheritable or not.
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
            SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    PROCESS_INFORMATION info{};
    // Suspended until it is in the job: it runs no instruction outside it.
    if (!CreateProcessA(program.c_str(), buffer.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                        nullptr, nullptr, &startup, &info))
        return kNoChild;
    const HANDLE job = ChildrenJob();
    if (job == nullptr || !AssignProcessToJobObject(job, info.hProcess)) {
        TerminateProcess(info.hProcess, 1);
        WaitForSingleObject(info.hProcess, INFINITE);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        return kNoChild;
    }
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    return reinterpret_cast<ChildHandle>(info.hProcess);
}

int WaitChild(ChildHandle child, int* signal) {
    if (signal != nullptr) *signal = 0;
    const HANDLE process = reinterpret_cast<HANDLE>(child);
    DWORD code = 0;
    const bool told = WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 &&
                      GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return told ? static_cast<int>(code) : -1;
}

// The children share the console: Ctrl+C reaches them from it.
void InterruptChild(ChildHandle) {}

// Append access only: the system puts every write at the end, also when
// another process appends meanwhile (the C runtime's own append mode seeks
// first, and two processes could overwrite each other's records).
FILE* OpenSharedAppend(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_APPEND | _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
        return nullptr;
    }
    FILE* stream = _fdopen(fd, "ab");
    if (stream == nullptr) _close(fd);
    return stream;
}

#else

std::string OwnProgramPath() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path));
    return length > 0 && static_cast<size_t>(length) < sizeof(path)
               ? std::string(path, static_cast<size_t>(length))
               : std::string();
}

ChildHandle StartChild(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) return kNoChild;
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec. The signal is
        // asked for first, then the parent checked: one that died before the
        // request sends none.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
        execve(program.c_str(), argv.data(), environ);
        _exit(127);
    }
    return pid;
}

int WaitChild(ChildHandle child, int* signal) {
    if (signal != nullptr) *signal = 0;
    int status = 0;
    pid_t done;
    do {
        done = waitpid(static_cast<pid_t>(child), &status, 0);
    } while (done < 0 && errno == EINTR);
    if (done < 0) return -1;
    if (WIFSIGNALED(status) && signal != nullptr) *signal = WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void InterruptChild(ChildHandle child) {
    kill(static_cast<pid_t>(child), SIGINT);
}

// O_APPEND: every write at the end, whole.
FILE* OpenSharedAppend(const std::string& path) {
    return std::fopen(path.c_str(), "ab");
}

#endif
