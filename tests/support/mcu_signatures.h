// Signature bytes that tests hand to a simulated ATmega, in the scenario
// form (six hex digits). A macro, so that scenario texts are literals.
#pragma once

// 1E 95 0F: an ATmega signature that MORVANE's MCU list has no row for (the
// ATmega328P, a further row of morvane-cli's catalogue).
#define MCU_SIGNATURE_NOT_IN_MORVANE_LIST "1E950F"
// 1E 95 FF: one that no row of either catalogue has.
#define MCU_SIGNATURE_IN_NO_CATALOGUE "1E95FF"
