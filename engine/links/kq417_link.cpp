#include "isp_link.h"

#include "bridge_streams.h"

const IspLink kKq417Link = {
    "KQ417",      AvrHoldReset, AvrResetPulse, ResetAvr,    At89LinesLow, At89HoldReset,
    ResetAt89,    AvrTransfer,  AvrBitBangBatch, At89Send, At89Exchange,
};
