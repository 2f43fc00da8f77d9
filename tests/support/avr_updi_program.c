/* A small program for a UPDI part with its fuses, lock and user row in the
   sections avr-gcc links them into: .fuse (the fuse bytes by offset from
   WDTCFG), .lock (LOCKBIT on tinyAVR/megaAVR 0, the 4-byte key on AVR Dx),
   .user_signatures (the user row). Debian's avr-libc has no headers for these
   parts, so the sections are named here as its FUSES and LOCKBITS macros
   name them for the parts it has. Linked for avrxmega3 (tinyAVR 0/1/2,
   megaAVR 0) and, with KIT_DX, avrxmega4 (AVR DA/DB/DD). */
#include <stdint.h>

#ifdef KIT_DX
/* WDTCFG, BODCFG, OSCCFG, reserved, reserved, SYSCFG0, SYSCFG1, CODESIZE, BOOTSIZE */
__attribute__((section(".fuse"), used)) const uint8_t fuses[9] = {0x00, 0x00, 0x00, 0xFF, 0xFF,
                                                                  0xC0, 0x08, 0x00, 0x00};
__attribute__((section(".lock"), used)) const uint32_t lockKey = 0x5CC5C55Cul;
#else
/* WDTCFG, BODCFG, OSCCFG, reserved, TCD0CFG, SYSCFG0, SYSCFG1, APPEND, BOOTEND */
__attribute__((section(".fuse"), used)) const uint8_t fuses[9] = {0x03, 0x00, 0x02, 0xFF, 0x00,
                                                                  0xF6, 0x07, 0x00, 0x00};
__attribute__((section(".lock"), used)) const uint8_t lockBit = 0xC5;
#endif
__attribute__((section(".user_signatures"), used)) const uint8_t userRow[6] = {'U', 'S', 'E', 'R',
                                                                               0x12, 0x34};
__attribute__((section(".eeprom"), used)) const uint8_t settings[3] = {7, 8, 9};

volatile uint8_t counter;

int main(void) {
    for (;;)
        counter++;
}
