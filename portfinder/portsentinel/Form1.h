// Form1, PortSentinel's only form.
#pragma once

#include "formrt/form.h"

// Never destroyed (see Form1.cpp), so that any thread may look up its
// controls for as long as the process runs.
extern formrt::Form& Form1;
