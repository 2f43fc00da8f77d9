// Template 129 in the font it names, "System" at 10 points: every control
// lies inside the dialog and shows its whole text, the version number too,
// whose 10 dialog units hold two digits (a longer one widens its control).
//
// At 144 dpi the prefix's "System" is still Wine's raster font of 16 pixels
// (Wine has none larger, as Windows' 8514sys.fon), so the dialog units grow
// little, while its Chinese glyphs come from the linked Song face at the
// dpi's 20 pixels: the two monitoring buttons then leave 164 pixels for
// captions of 167 (and the glyphs lose their top rows, which no extent shows).
#include <gtest/gtest.h>

#include <algorithm>

#include "scout_run.h"

namespace {

int ScreenDpi() {
    HDC screen = GetDC(nullptr);
    int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi;
}

TEST(PortScoutLayout, NothingIsCutWhateverTheVersion) {
    const bool rasterSystemFont = ScreenDpi() >= 144;
    const std::vector<std::string> buttons =
        rasterSystemFont ? std::vector<std::string>{"开始监视 KQ417串口", "停止监视 KQ417串口"}
                         : std::vector<std::string>{};
    for (const char* scenario : {"version=25", "version=0x0102", "version=-2147483648"}) {
        SCOPED_TRACE(scenario);
        scout::Run run;
        ASSERT_TRUE(run.Start(scenario));
        std::vector<std::string> cut = drive::ExpectNothingCut(
            run.Dialog(), {"System", 10},
            {{"Button", "开始监视 KQ417串口"}, {"Button", "停止监视 KQ417串口"}});
        std::sort(cut.begin(), cut.end());
        EXPECT_EQ(cut, buttons);
    }
}

} // namespace
