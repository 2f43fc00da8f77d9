/* Walks a light along port B and sends a greeting on the serial line.
 *
 * The walking pattern is a table in program memory. The ATmega128 build adds
 * a longer pattern table above 64 KiB, read with far loads, so that its HEX
 * file needs extended addresses. A two-byte build tag sits at a fixed flash
 * address given by the Makefile, which fixes where the image ends. */
#include <avr/io.h>
#include <avr/pgmspace.h>
#include <stdint.h>
#include <util/delay.h>

#if defined(UDR0)
#define SERIAL_DATA UDR0
#define SERIAL_STATUS UCSR0A
#define SERIAL_CONTROL UCSR0B
#define SERIAL_RATE UBRR0L
#define SERIAL_READY UDRE0
#define SERIAL_SEND TXEN0
#else
#define SERIAL_DATA UDR
#define SERIAL_STATUS UCSRA
#define SERIAL_CONTROL UCSRB
#define SERIAL_RATE UBRRL
#define SERIAL_READY UDRE
#define SERIAL_SEND TXEN
#endif

#define BAUD 9600UL

static const uint8_t kWalk[] PROGMEM = {
    0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80,
    0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01, 0x00,
};

static const char kGreeting[] PROGMEM = "walker ready\r\n";

__attribute__((section(".buildtag"), used)) const uint8_t kBuildTag[2] = {0x01, 0x07};

#if defined(FAR_PATTERN)
/* Sixteen rows of a pattern whose step grows row by row. */
#define ROW(s) \
    (1 << (0 * (s) % 8)), (1 << (1 * (s) % 8)), (1 << (2 * (s) % 8)), (1 << (3 * (s) % 8)), \
    (1 << (4 * (s) % 8)), (1 << (5 * (s) % 8)), (1 << (6 * (s) % 8)), (1 << (7 * (s) % 8)), \
    (0xFF >> ((s) % 8)), (0xFF << ((s) % 8)) & 0xFF, (s), (s) ^ 0x55, (s) ^ 0xAA, ~(s) & 0xFF, \
    ((s) * 37) & 0xFF, ((s) * 91) & 0xFF
#define ROWS16(b) \
    ROW(b + 0), ROW(b + 1), ROW(b + 2), ROW(b + 3), ROW(b + 4), ROW(b + 5), ROW(b + 6), \
    ROW(b + 7), ROW(b + 8), ROW(b + 9), ROW(b + 10), ROW(b + 11), ROW(b + 12), ROW(b + 13), \
    ROW(b + 14), ROW(b + 15)
#define ROWS256 \
    ROWS16(0), ROWS16(16), ROWS16(32), ROWS16(48), ROWS16(64), ROWS16(80), ROWS16(96), \
    ROWS16(112), ROWS16(128), ROWS16(144), ROWS16(160), ROWS16(176), ROWS16(192), \
    ROWS16(208), ROWS16(224), ROWS16(240)

__attribute__((section(".farpattern"), used)) const uint8_t kFarPattern[4096] = {ROWS256};
#endif

static void SendText(const char* text) {
    char c;
    while ((c = pgm_read_byte(text++)) != '\0') {
        while (!(SERIAL_STATUS & (1 << SERIAL_READY))) {
        }
        SERIAL_DATA = c;
    }
}

static uint8_t Pattern(uint16_t step) {
#if defined(FAR_PATTERN)
    if (step & 0x100) {
        return pgm_read_byte_far(pgm_get_far_address(kFarPattern) + (step & 0x0FFF));
    }
#endif
    return pgm_read_byte(&kWalk[step % sizeof kWalk]);
}

int main(void) {
    SERIAL_RATE = (uint8_t)(F_CPU / (16 * BAUD) - 1);
    SERIAL_CONTROL = 1 << SERIAL_SEND;
    DDRB = 0xFF;
    SendText(kGreeting);
    for (uint16_t step = 0;; ++step) {
        PORTB = Pattern(step);
        _delay_ms(60);
    }
}
