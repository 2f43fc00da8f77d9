#include "texts.h"

#include "cp936.h"
#include "mcu_catalogue.h"

const char* TitleFileName(const char* path) {
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (IsCp936LeadByte(static_cast<unsigned char>(*p)) && p[1] != '\0')
            ++p;
        else if (*p == '\\')
            name = p + 1;
    }
    return name;
}

const char* ResultText(uint8_t code) {
    switch (code) {
    case kResultTransferFailed:
        return kTextTransferFailed;
    case kResultWrongModel:
        return kTextWrongModel;
    case kResultStopped:
        return kTextStopped;
    case kResultUnsupported:
        return kTextUnsupported;
    case kResultTooLarge:
        return kTextTooLarge;
    case kResultVerifyFailed:
        return kTextVerifyFailed;
    case kResultNoAnswer:
        return kTextNoAnswer;
    default:
        return kTextUnknownError;
    }
}

const char* IdentificationFailureText(uint8_t code) {
    switch (code) {
    case kResultTransferFailed:
    case kResultNoAnswer:
    case kResultWrongModel:
    case kResultUnsupported:
        return ResultText(code);
    default:
        return nullptr;
    }
}
