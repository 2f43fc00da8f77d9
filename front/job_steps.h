// The steps of a job that both front ends take the same way, with their texts
// on the job's status line (its progress sink): identification, and the text
// of a programming result.
#pragma once

#include <cstdint>

#include "engine_job.h"
#include "mcu_catalogue.h"

// "正在识别MCU型号...", then IdentifyMcu among rows[0..count) (or checks
// job.model); a failure's text is left on the status line. The code is
// returned either way; *found is the row found.
uint8_t IdentifyJobMcu(const EngineJob& job, const McuInfo* rows, int32_t count,
                       const McuInfo** found);
uint8_t IdentifyJobMcu(const EngineJob& job, const McuInfo* const* rows, int32_t count,
                       const McuInfo** found);
// An identification's code with its failure text on the status line.
uint8_t ReportIdentification(const EngineJob& job, uint8_t identified);
// True when IdentifyMcu's code ends a job.
bool IdentificationFailed(uint8_t code);

// The status text for an engine result code after programming; byteCount
// fills the success text, which is formatted into buffer.
const char* ProgrammingResultText(uint8_t code, uint32_t byteCount, char* buffer, int size);
