// The two text formats, Intel HEX and S-record, on one line reader: a record
// is a start character (':' or 'S' with its type digit), pairs of hexadecimal
// digits, and a line end (CR LF, LF, or the end of the text).
#include <cstdio>
#include <cstring>

#include "hex_digits.h"
#include "image_file.h"

namespace {

constexpr uint32_t kMaxRecordBytes = 260; // a byte count of 255 and what it counts

int DigitValue(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool Fail(ImageFault* fault, uint32_t line, const char* format, uint32_t a = 0, uint32_t b = 0) {
    fault->line = line;
    std::snprintf(fault->reason, sizeof(fault->reason), format, a, b);
    return false;
}

// A character for a message: 'x' when printable, else its code.
void NameCharacter(uint8_t c, char* name, size_t size) {
    if (c >= 0x21 && c < 0x7F)
        std::snprintf(name, size, "'%c'", c);
    else
        std::snprintf(name, size, "0x%02X", c);
}

// The text as a window onto the source: the whole block for a source in
// memory, else a buffer of kStreamBuffer bytes that is refilled whenever
// fewer than kLookahead bytes are left in it, so that a whole record line
// (or as much of one as any refusal needs) always lies in the window.
class Lines {
  public:
    // Any line is read or refused within this many characters of its start.
    static constexpr uint32_t kLookahead = 2 * kMaxRecordBytes + 64;

    Lines(ByteSource& source, ImageFault* fault) : source_(source), fault_(fault) {
        if (!source_.Rewind()) {
            eof_ = true;
            return;
        }
        if (source_.Whole() != nullptr) {
            text_ = source_.Whole();
            n_ = static_cast<uint32_t>(source_.Size());
            eof_ = true;
        } else {
            // No more than the text needs: a short one is read whole.
            const uint64_t size = source_.Size() + 1;
            capacity_ = size < kStreamBuffer ? static_cast<uint32_t>(size) : kStreamBuffer;
            buffer_ = new uint8_t[capacity_];
            text_ = buffer_;
            Fill();
        }
        if (n_ >= 3 && text_[0] == 0xEF && text_[1] == 0xBB && text_[2] == 0xBF) p_ = 3;
    }
    ~Lines() { delete[] buffer_; }
    Lines(const Lines&) = delete;
    Lines& operator=(const Lines&) = delete;

    // Passes over blank lines; false at the end of the text.
    bool NextRecord() {
        for (;;) {
            if (n_ - p_ < kLookahead && !eof_) Fill();
            if (p_ >= n_) break;
            const uint8_t c = text_[p_];
            if (c != '\n' && c != '\r') break;
            if (c == '\n') ++line_;
            ++p_;
        }
        lineStart_ = base_ + p_;
        return p_ < n_;
    }
    uint8_t Peek(uint32_t k) const { return p_ + k < n_ ? text_[p_ + k] : 0; }

    // For the readers' fast loops: the window from the reading position,
    // whether a whole line of any length lies in it (with characters to
    // spare after it), and stepping over records that end with their LF.
    const uint8_t* here() const { return text_ + p_; }
    bool Roomy() const { return n_ - p_ >= kLookahead; }
    void Consumed(uint32_t chars) {
        p_ += chars;
        ++line_;
    }
    void Skip(uint32_t k) { p_ += k; }
    uint32_t line() const { return line_; }

    // A record whose digits are all there and end at a line end: `pairs`
    // digit pairs whose first pair is the byte count (`extra` pairs more than
    // it counts), decoded at once. False, moving nothing, for any other line.
    bool FastBytes(uint32_t extra, uint8_t* bytes, uint32_t* count, uint32_t* sum) {
        const uint32_t left = n_ - p_;
        if (left < 2) return false;
        const uint8_t* s = text_ + p_;
        if (!hexdigits::AllDigits(s, 2)) return false;
        const uint32_t pairs = hexdigits::Field(s) + extra;
        const uint32_t chars = 2 * pairs;
        if (left < chars) return false;
        if (left == chars) {
            if (!eof_) return false;
        } else if (s[chars] != '\n' &&
                   !(s[chars] == '\r' && left > chars + 1 && s[chars + 1] == '\n')) {
            return false;
        }
        if (!hexdigits::AllDigits(s, chars)) return false;
        *sum = hexdigits::DecodeSum(s, pairs, bytes);
        *count = pairs;
        p_ += chars;
        return true;
    }

    // The digit pairs up to the line end into bytes; true with *count set.
    bool ReadBytes(uint8_t* bytes, uint32_t* count) {
        uint32_t digits = 0;
        *count = 0;
        while (p_ < n_ && text_[p_] != '\n' && text_[p_] != '\r') {
            const int value = DigitValue(text_[p_]);
            if (value < 0) return BadCharacter();
            if (digits / 2 >= kMaxRecordBytes)
                return Fail(fault_, line_, "record longer than %u bytes", kMaxRecordBytes);
            if (digits % 2 == 0)
                bytes[digits / 2] = static_cast<uint8_t>(value << 4);
            else
                bytes[digits / 2] = static_cast<uint8_t>(bytes[digits / 2] | value);
            ++digits;
            ++p_;
        }
        if (p_ < n_ && text_[p_] == '\r' && (p_ + 1 >= n_ || text_[p_ + 1] != '\n'))
            return Fail(fault_, line_, "a CR without LF after the record");
        if (digits % 2 != 0) return Fail(fault_, line_, "odd number of hexadecimal digits");
        *count = digits / 2;
        return true;
    }
    bool BadCharacter() {
        // The text ended where a character was due (an "S" alone): nothing
        // beyond the text is read to name it.
        if (p_ >= n_) return Fail(fault_, line_, "record too short");
        char name[8];
        NameCharacter(text_[p_], name, sizeof(name));
        fault_->line = line_;
        std::snprintf(fault_->reason, sizeof(fault_->reason), "bad character %s in column %u", name,
                      static_cast<unsigned>(base_ + p_ - lineStart_ + 1));
        return false;
    }

  private:
    // Moves what is left of the window to the buffer's start and reads on
    // until the buffer is full or the source ends.
    void Fill() {
        const uint32_t left = n_ - p_;
        if (p_ > 0 && left > 0) std::memmove(buffer_, buffer_ + p_, left);
        base_ += p_;
        p_ = 0;
        n_ = left;
        while (n_ < capacity_ && !eof_) {
            const int32_t got = source_.Read(buffer_ + n_, capacity_ - n_);
            if (got <= 0)
                eof_ = true;
            else
                n_ += static_cast<uint32_t>(got);
        }
    }

    ByteSource& source_;
    ImageFault* fault_;
    uint8_t* buffer_ = nullptr;
    uint32_t capacity_ = 0;
    const uint8_t* text_ = nullptr;
    uint32_t n_ = 0;
    uint32_t p_ = 0;
    bool eof_ = false;
    uint64_t base_ = 0; // the offset in the text of text_[0]
    uint32_t line_ = 1;
    uint64_t lineStart_ = 0;
};

// Stores count bytes at address; false when they do not fit in the image.
bool Store(uint8_t* image, uint32_t* end, uint64_t address, const uint8_t* data, uint32_t count,
           uint32_t line, ImageFault* fault) {
    if (address + count > kImageBytes || address > kImageBytes) {
        const uint64_t first = address < kImageBytes ? kImageBytes : address;
        return Fail(fault, line, "data at 0x%X, beyond the 1 MiB image",
                    static_cast<uint32_t>(first));
    }
    const uint32_t start = static_cast<uint32_t>(address), stop = start + count;
    // The image is erased only as far as the data reaches.
    if (stop > *end) {
        if (start > *end) std::memset(image + *end, kErasedByte, start - *end);
        *end = stop;
    }
    std::memcpy(image + start, data, count);
    return true;
}

} // namespace

bool ReadIntelHex(ByteSource& text, uint8_t* image, uint32_t* effectiveLength, ImageFault* fault) {
    *effectiveLength = 0;
    *fault = ImageFault();
    Lines lines(text, fault);
    uint32_t linear = 0, segment = 0;
    uint8_t bytes[kMaxRecordBytes];
    while (lines.NextRecord()) {
        // Records that are all right, one after another, while the window
        // holds a whole line: any other line goes the way below, which names
        // its fault.
        while (lines.Roomy()) {
            const uint8_t* r = lines.here();
            if (r[0] != ':' || !hexdigits::AllDigitsPadded(r + 1, 8)) break;
            uint64_t laneSums = 0;
            const uint32_t header = hexdigits::Fields4(r + 1, laneSums);
            const uint32_t size = header & 0xFF, type = header >> 24;
            const uint32_t chars = 2 * size + 2; // the data and the checksum
            if (!hexdigits::AllDigitsPadded(r + 9, chars)) break;
            const uint8_t* lineEnd = r + 9 + chars;
            const uint32_t step = lineEnd[0] == '\n'                         ? 10 + chars
                                  : lineEnd[0] == '\r' && lineEnd[1] == '\n' ? 11 + chars
                                                                             : 0;
            if (step == 0) break;
            const uint32_t sum =
                uint32_t(laneSums + (laneSums >> 16) + (laneSums >> 32) + (laneSums >> 48)) +
                hexdigits::DecodeSum(r + 9, size + 1, bytes);
            if ((sum & 0xFF) != 0) break;
            if (type == 0x00) {
                const uint64_t start =
                    uint64_t(linear) + segment + (header & 0xFF00) + (header >> 16 & 0xFF);
                if (start + size > kImageBytes) break;
                const uint32_t at = static_cast<uint32_t>(start), stop = at + size;
                if (stop > *effectiveLength) {
                    if (at > *effectiveLength)
                        std::memset(image + *effectiveLength, kErasedByte, at - *effectiveLength);
                    *effectiveLength = stop;
                }
                std::memcpy(image + at, bytes, size);
            } else if (type == 0x01) {
                return true;
            } else if ((type == 0x02 || type == 0x04) && size == 2) {
                const uint32_t value = static_cast<uint32_t>(bytes[0] << 8 | bytes[1]);
                if (type == 0x02)
                    segment = value << 4;
                else
                    linear = value << 16;
            } else if (!((type == 0x03 || type == 0x05) && size == 4)) {
                break;
            }
            lines.Consumed(step);
        }
        if (!lines.NextRecord()) break;
        const uint32_t line = lines.line();
        if (lines.Peek(0) != ':') return lines.BadCharacter();
        lines.Skip(1);
        uint32_t count = 0, sum = 0;
        // The count, the address, the type, the data and the checksum.
        if (lines.FastBytes(5, bytes, &count, &sum)) {
            sum =
                (sum & 0xFF) != 0 ? 1 : 0; // a wrong one is refused below, with the expected value
        } else {
            if (!lines.ReadBytes(bytes, &count)) return false;
            if (count < 5) return Fail(fault, line, "record too short");
            if (count != bytes[0] + 5u)
                return Fail(fault, line, "byte count %u, but the record holds %u data bytes",
                            bytes[0], count - 5);
            sum = 1;
        }
        if (sum != 0) {
            uint8_t total = 0;
            for (uint32_t k = 0; k + 1 < count; ++k)
                total = static_cast<uint8_t>(total + bytes[k]);
            const uint8_t expected = static_cast<uint8_t>(0x100 - total);
            if (bytes[count - 1] != expected)
                return Fail(fault, line, "checksum 0x%02X, expected 0x%02X", bytes[count - 1],
                            expected);
        }
        const uint32_t address = static_cast<uint32_t>(bytes[1] << 8 | bytes[2]);
        const uint8_t type = bytes[3];
        const uint8_t* data = bytes + 4;
        const uint32_t size = bytes[0];
        switch (type) {
        case 0x00:
            if (!Store(image, effectiveLength, uint64_t(linear) + segment + address, data, size,
                       line, fault))
                return false;
            break;
        case 0x01:
            return true;
        case 0x02:
        case 0x04:
            if (size != 2)
                return Fail(fault, line, "record type %02X with %u data bytes, not 2", type, size);
            if (type == 0x02)
                segment = static_cast<uint32_t>(data[0] << 8 | data[1]) << 4;
            else
                linear = static_cast<uint32_t>(data[0] << 8 | data[1]) << 16;
            break;
        case 0x03:
        case 0x05:
            if (size != 4)
                return Fail(fault, line, "record type %02X with %u data bytes, not 4", type, size);
            break;
        default:
            return Fail(fault, line, "record type %02X (not 00 to 05)", type);
        }
    }
    return Fail(fault, lines.line(), "the text ends without an end record (type 01)");
}

bool ReadSrec(ByteSource& text, uint8_t* image, uint32_t* effectiveLength, ImageFault* fault) {
    *effectiveLength = 0;
    *fault = ImageFault();
    Lines lines(text, fault);
    uint32_t dataRecords = 0;
    uint8_t bytes[kMaxRecordBytes];
    while (lines.NextRecord()) {
        // Data records that are all right, one after another, while the
        // window holds a whole line; any other line goes the way below.
        while (lines.Roomy()) {
            const uint8_t* r = lines.here();
            const uint32_t type = static_cast<uint32_t>(r[1] - '1');
            if (r[0] != 'S' || type > 2 || !hexdigits::AllDigitsPadded(r + 2, 2)) break;
            const uint32_t count = hexdigits::Field(r + 2), addressBytes = type + 2;
            if (count < addressBytes + 1 || !hexdigits::AllDigitsPadded(r + 4, 2 * count)) break;
            const uint8_t* lineEnd = r + 4 + 2 * count;
            const uint32_t step = lineEnd[0] == '\n'                         ? 5 + 2 * count
                                  : lineEnd[0] == '\r' && lineEnd[1] == '\n' ? 6 + 2 * count
                                                                             : 0;
            if (step == 0) break;
            if (((count + hexdigits::DecodeSum(r + 4, count, bytes)) & 0xFF) != 0xFF) break;
            uint32_t address = 0;
            for (uint32_t k = 0; k < addressBytes; ++k)
                address = address << 8 | bytes[k];
            const uint32_t size = count - addressBytes - 1;
            if (address > kImageBytes || size > kImageBytes - address) break;
            const uint32_t stop = address + size;
            if (stop > *effectiveLength) {
                if (address > *effectiveLength)
                    std::memset(image + *effectiveLength, kErasedByte, address - *effectiveLength);
                *effectiveLength = stop;
            }
            std::memcpy(image + address, bytes + addressBytes, size);
            ++dataRecords;
            lines.Consumed(step);
        }
        if (!lines.NextRecord()) break;
        const uint32_t line = lines.line();
        if (lines.Peek(0) != 'S') return lines.BadCharacter();
        const uint8_t typeCharacter = lines.Peek(1);
        if (typeCharacter < '0' || typeCharacter > '9') {
            lines.Skip(1);
            return lines.BadCharacter();
        }
        const int type = typeCharacter - '0';
        lines.Skip(2);
        uint32_t count = 0, sum = 0;
        // The count and what it counts: the address, the data, the checksum.
        const bool fast = lines.FastBytes(1, bytes, &count, &sum);
        if (!fast && !lines.ReadBytes(bytes, &count)) return false;
        if (type == 4) return Fail(fault, line, "record type S4");
        // Address bytes by type: S0 S1 S5 S9 two, S2 S6 S8 three, S3 S7 four.
        static const uint8_t kAddressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
        const uint32_t addressBytes = kAddressBytes[type];
        if (count < 2 + addressBytes) return Fail(fault, line, "record too short");
        if (count != bytes[0] + 1u)
            return Fail(fault, line, "byte count %u, but the record holds %u bytes", bytes[0],
                        count - 1);
        // All the bytes sum to 0xFF when the checksum is right.
        if (!fast || (sum & 0xFF) != 0xFF) {
            uint8_t total = 0;
            for (uint32_t k = 0; k + 1 < count; ++k)
                total = static_cast<uint8_t>(total + bytes[k]);
            const uint8_t expected = static_cast<uint8_t>(~total);
            if (bytes[count - 1] != expected)
                return Fail(fault, line, "checksum 0x%02X, expected 0x%02X", bytes[count - 1],
                            expected);
        }
        uint32_t address = 0;
        for (uint32_t k = 0; k < addressBytes; ++k)
            address = address << 8 | bytes[1 + k];
        const uint8_t* data = bytes + 1 + addressBytes;
        const uint32_t size = count - 2 - addressBytes;
        switch (type) {
        case 1:
        case 2:
        case 3:
            if (!Store(image, effectiveLength, address, data, size, line, fault)) return false;
            ++dataRecords;
            break;
        case 5:
        case 6:
            if (address != dataRecords)
                return Fail(fault, line, "record count %u, but %u data records came before",
                            address, dataRecords);
            break;
        case 7:
        case 8:
        case 9:
            return true;
        default: // S0, the header
            break;
        }
    }
    // srec_cat ends a file without a start address after its data (or S5).
    return true;
}

bool ReadIntelHex(const uint8_t* text, uint32_t n, uint8_t* image, uint32_t* effectiveLength,
                  ImageFault* fault) {
    std::memset(image, kErasedByte, kImageBytes);
    MemorySource source(text, n);
    return ReadIntelHex(source, image, effectiveLength, fault);
}

bool ReadSrec(const uint8_t* text, uint32_t n, uint8_t* image, uint32_t* effectiveLength,
              ImageFault* fault) {
    std::memset(image, kErasedByte, kImageBytes);
    MemorySource source(text, n);
    return ReadSrec(source, image, effectiveLength, fault);
}
