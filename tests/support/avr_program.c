/* A small AVR program with initialised data, EEPROM contents, fuse and lock
   bytes: what the ELF reader must take apart as avr-objcopy does. */
#include <avr/eeprom.h>
#include <avr/fuse.h>
#include <avr/io.h>
#include <avr/lock.h>

FUSES = {.low = 0xE2, .high = 0xDD, .extended = 0xF9};
LOCKBITS = 0xEF; /* BLB11: the boot section may not read the application */

uint8_t EEMEM table[5] = {0x10, 0x20, 0x30, 0x40, 0x50};
volatile uint8_t counter = 5;
const char text[] = "morvane";

int main(void) {
    for (;;)
        PORTB = (uint8_t)(counter++ + text[counter & 7]);
}
