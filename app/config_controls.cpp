#include "config_controls.h"

#include "resource.h"

namespace {

// By MegaByte, then by bit 0..7; 0 for a bit without a box.
// clang-format off
constexpr int kBoxControls[kMegaByteCount][8] = {
    {IDC_MEGA_LOCK_BIT0, IDC_MEGA_LOCK_BIT1, IDC_MEGA_LOCK_BIT2, IDC_MEGA_LOCK_BIT3,
     IDC_MEGA_LOCK_BIT4, IDC_MEGA_LOCK_BIT5, 0, 0},
    {IDC_MEGA_EXT_BIT0, IDC_MEGA_EXT_BIT1, IDC_MEGA_EXT_BIT2, 0, 0, 0, 0, 0},
    {IDC_MEGA_HIGH_BIT0, IDC_MEGA_HIGH_BIT1, IDC_MEGA_HIGH_BIT2, IDC_MEGA_HIGH_BIT3,
     IDC_MEGA_HIGH_BIT4, IDC_MEGA_HIGH_BIT5, IDC_MEGA_HIGH_BIT6, IDC_MEGA_HIGH_BIT7},
    {IDC_MEGA_LOW_BIT0, IDC_MEGA_LOW_BIT1, IDC_MEGA_LOW_BIT2, IDC_MEGA_LOW_BIT3,
     IDC_MEGA_LOW_BIT4, IDC_MEGA_LOW_BIT5, IDC_MEGA_LOW_BIT6, IDC_MEGA_LOW_BIT7},
};
// clang-format on
constexpr int kLockModeControls[kAt89LockModeCount] = {IDC_LOCK_MODE_0, IDC_LOCK_MODE_1,
                                                       IDC_LOCK_MODE_2, IDC_LOCK_MODE_3};

} // namespace

int ConfigBoxControl(const ConfigBox& box) {
    return kBoxControls[box.byte][box.bit & 7];
}

int LockModeControl(int32_t mode) {
    return kLockModeControls[mode];
}
