#include "isp_protocol.h"

const IspProtocol& ProtocolOfRow(const McuInfo* model) {
    return model != nullptr && model->family == kFamilyAt89 ? kAt89IspProtocol : kAvrIspProtocol;
}
