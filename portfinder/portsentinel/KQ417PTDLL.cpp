#include "KQ417PTDLL.h"

namespace KQ417PTDLL {

formrt::Declare<int32_t> KQ417PtGetVersion("KQ417PT.DLL", "KQ417PtGetVersion");
formrt::Declare<int16_t, const char*> KQ417PtNameIsKQ417("KQ417PT.DLL", "KQ417PtNameIsKQ417");
formrt::Declare<int16_t, HANDLE> KQ417PtHandleIsKQ417("KQ417PT.DLL", "KQ417PtHandleIsKQ417");
formrt::Declare<int16_t, void*, PortNotifyRoutine> KQ417PtSetDevNotify("KQ417PT.DLL",
                                                                       "KQ417PtSetDevNotify");

} // namespace KQ417PTDLL
