// Form1, PortSentinel's only form.
#pragma once

#include "formrt/form.h"

extern formrt::Form Form1;
