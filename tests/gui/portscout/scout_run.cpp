#include "scout_run.h"

namespace scout {

const char* const kHandleHeader = "通过句柄找到KQ417串口为:";
const char* const kNameHeader = "通过名称找到KQ417串口为";
const char* const kStarted = "开始监视KQ417串口插拔";
const char* const kStartFailed = "设置KQ417串口监视失败";
const char* const kStopped = "停止监视KQ417串口插拔";

std::string KqIn(const std::string& port) {
    return "KQ417串口 " + port + " 已插入";
}
std::string PlainIn(const std::string& port) {
    return "串口 " + port + " 已插入";
}
std::string KqOut(const std::string& port) {
    return "KQ417串口 " + port + " 已拔出";
}
std::string PlainOut(const std::string& port) {
    return "串口 " + port + " 已拔出";
}

testing::AssertionResult Run::Start(const std::string& scenario) {
    testing::AssertionResult started = Launch("PortScout.exe", scenario);
    if (!started) return started;
    dialog_ = drive::WaitMainDialog(Program().Pid());
    if (dialog_ == nullptr) return testing::AssertionFailure() << "no dialog";
    return testing::AssertionSuccess();
}

} // namespace scout
