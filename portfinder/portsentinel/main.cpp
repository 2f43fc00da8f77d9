// PortSentinel: finds the serial ports of KQ417 bridges and lists serial ports
// as they are plugged in and pulled out. A form program: Form1 and the code
// modules KQ417PTDLL and Module1, on the small form runtime in formrt/.
#include <windows.h>

#include "Form1.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    return formrt::RunProgram("PortSentinel", Form1);
}
