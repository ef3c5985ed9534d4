/*
 * Parses a Standard MIDI File into MidiFile and writes one back. readMidi checks the header, then
 * walks the chunks and hands each MTrk chunk to readTrack through a Reader bounded by that chunk,
 * so no read crosses into the next chunk; every error names an offset in the whole file. writeMidi
 * recomputes delta times, uses running status, and closes each track with an end-of-track event at
 * endTick.
 */
#include "songformat/midi_file.h"

#include <cstdio>
#include <cstring>

namespace playtune {

namespace {

std::string hexByte(uint8_t b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", b);
    return buf;
}

// Cursor over [pos, end) of the file; every read checks the end first.
struct Reader {
    // data is the whole file and pos and end are offsets into it, so the positions in errors are
    // file offsets; error refers to the caller's string.
    const uint8_t* data;
    size_t pos;
    size_t end;
    std::string& error;

    bool fail(size_t at, const std::string& what) {
        error = "byte " + std::to_string(at) + ": " + what;
        return false;
    }
    bool byte(uint8_t& b, const char* what) {
        if (pos >= end) return fail(pos, std::string(what) + " runs past the end of its track chunk");
        b = data[pos++];
        return true;
    }
    // Variable-length quantity: 7 bits per byte, high bit set on all but the last, at most 4 bytes.
    bool varLen(uint32_t& v, const char* what) {
        const size_t start = pos;
        v = 0;
        for (int i = 0; i < 4; ++i) {
            uint8_t b = 0;
            if (!byte(b, what)) return false;
            // Groups are big-endian: bytes 0x81 0x00 give 128.
            v = (v << 7) | (b & 0x7F);
            if (!(b & 0x80)) return true;
        }
        // Four bytes carry at most 28 bits; a fourth byte with its high bit set is reported at the
        // offset where the number began.
        return fail(start, std::string(what) + " is a variable-length number longer than 4 bytes");
    }
};

uint32_t bigEndian(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// Program change and channel pressure carry one data byte; every other channel message carries
// two.
int channelDataBytes(uint8_t status) {
    const uint8_t kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

bool readTrack(Reader& r, MidiTrack& track) {
    // Kept in 64 bits so the sum of the deltas can be checked against the 32-bit limit before it
    // is narrowed.
    uint64_t tick = 0;
    uint8_t running = 0;  // 0: no running status
    while (r.pos < r.end) {
        MidiEvent e;
        e.offset = uint32_t(r.pos);
        uint32_t delta;
        if (!r.varLen(delta, "delta time")) return false;
        tick += delta;
        if (tick > 0xFFFFFFFFu) return r.fail(e.offset, "event time exceeds 4294967295 ticks");
        e.tick = uint32_t(tick);

        const size_t statusAt = r.pos;
        uint8_t b = 0;
        if (!r.byte(b, "event")) return false;
        // A data byte where a status byte belongs reuses the running status, which lasts until a
        // system exclusive or meta event clears it.
        if (b < 0x80) {
            if (!running)
                return r.fail(statusAt, "data byte " + hexByte(b) + " without a status byte (no running status)");
            e.status = running;
            --r.pos;  // the byte is the first data byte
        } else {
            e.status = b;
        }

        if (e.status < 0xF0) {
            running = e.status;
            uint8_t d[2] = {0, 0};
            for (int i = 0; i < channelDataBytes(e.status); ++i) {
                const size_t at = r.pos;
                if (!r.byte(d[i], "channel message")) return false;
                // A byte with its top bit set is a new status arriving early; it is reported
                // rather than resynchronised.
                if (d[i] & 0x80)
                    return r.fail(at, "data byte " + hexByte(d[i]) + " of status " + hexByte(e.status) +
                                          " has its top bit set (message cut short)");
            }
            e.data1 = d[0];
            e.data2 = d[1];
        } else if (e.status == 0xF0 || e.status == 0xF7 || e.status == 0xFF) {
            running = 0;  // system exclusive and meta events cancel running status
            if (e.status == 0xFF && !r.byte(e.data1, "meta event")) return false;
            uint32_t length;
            if (!r.varLen(length, e.status == 0xFF ? "meta event length" : "system exclusive length")) return false;
            // The length is compared against the bytes left in the chunk; since pos never passes
            // end, the subtraction cannot wrap.
            if (length > r.end - r.pos)
                return r.fail(e.offset, "event of " + std::to_string(length) +
                                            " data bytes runs past the end of its track chunk");
            e.payload.assign(r.data + r.pos, r.data + r.pos + length);
            r.pos += length;
            // The end-of-track event is not stored in events; its tick becomes endTick, and
            // writeMidi writes the event again.
            if (e.status == 0xFF && e.data1 == kMetaEndOfTrack) {
                track.endTick = e.tick;
                return true;  // bytes behind it are ignored
            }
        } else {
            // Only system common and real-time statuses (0xF1..0xF6, 0xF8..0xFE) get here.
            return r.fail(statusAt, "status byte " + hexByte(e.status) + " is not allowed in a MIDI file");
        }
        // Without an end-of-track event, a track ends at its last event.
        track.endTick = e.tick;
        track.events.push_back(std::move(e));
    }
    return true;  // a track without end-of-track event ends with its chunk
}

// Groups are built low first and written in reverse, with the continuation bit on all but the
// last: 200 becomes 0x81 0x48.
void putVarLen(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t bytes[5];
    int n = 0;
    bytes[n++] = uint8_t(v & 0x7F);
    while (v >>= 7) bytes[n++] = uint8_t(0x80 | (v & 0x7F));
    while (n) out.push_back(bytes[--n]);
}

void putBigEndian(std::vector<uint8_t>& out, uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

bool readMidi(const uint8_t* data, size_t size, MidiFile& out, std::string& error) {
    auto failAt = [&](size_t at, const std::string& what) {
        error = "byte " + std::to_string(at) + ": " + what;
        return false;
    };
    if (size < 4 || std::memcmp(data, "MThd", 4) != 0)
        return failAt(0, "not a Standard MIDI File (no \"MThd\" header)");
    if (size < 14) return failAt(size, "the file is truncated inside its header");
    const uint32_t headerLength = bigEndian(data + 4, 4);
    if (headerLength < 6) return failAt(4, "header length " + std::to_string(headerLength) + " is below 6");
    // Reached only when size is at least 14, so size - 8 cannot wrap.
    if (headerLength > size - 8) return failAt(4, "the file is truncated inside its header");
    const uint32_t format = bigEndian(data + 8, 2);
    const uint32_t trackCount = bigEndian(data + 10, 2);
    const uint32_t division = bigEndian(data + 12, 2);
    if (format == 2) return failAt(8, "format 2 (independent sequences) is not supported; use format 0 or 1");
    if (format > 2) return failAt(8, "unknown format " + std::to_string(format));
    if (format == 0 && trackCount != 1)
        return failAt(10,
                      "a format 0 file must have exactly one track, this one declares " + std::to_string(trackCount));
    // The top bit of the division selects SMPTE timing.
    if (division & 0x8000)
        return failAt(12, "SMPTE time division is not supported; the song needs ticks per quarter note");
    if (division == 0) return failAt(12, "the division (ticks per quarter note) is 0");

    // out is reset only after the header passes; a failure inside a track leaves the tracks read
    // before it in out.
    out = MidiFile{};
    out.format = uint16_t(format);
    out.division = uint16_t(division);
    // Tracks start after the declared header length, so any header bytes beyond the six read here
    // are skipped.
    size_t pos = 8 + size_t(headerLength);
    // Only MTrk chunks count toward the declared track count, and bytes after the last track are
    // never read.
    while (out.tracks.size() < trackCount) {
        if (size - pos < 8)
            return failAt(pos, "the file is truncated: it ends after " + std::to_string(out.tracks.size()) + " of " +
                                   std::to_string(trackCount) + " tracks");
        const uint32_t length = bigEndian(data + pos + 4, 4);
        // Compared against what remains after the chunk header, so pos + 8 + length is never
        // formed past the file.
        if (length > size - pos - 8)
            return failAt(pos, "the file is truncated: a chunk of " + std::to_string(length) +
                                   " bytes runs past the end of the file");
        if (std::memcmp(data + pos, "MTrk", 4) == 0) {
            MidiTrack track;
            Reader tr{data, pos + 8, pos + 8 + length, error};
            if (!readTrack(tr, track)) return false;
            out.tracks.push_back(std::move(track));
        }  // chunks of other kinds are skipped, as the file format asks
        pos += 8 + size_t(length);
    }
    return true;
}

std::vector<uint8_t> writeMidi(const MidiFile& file) {
    std::vector<uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
    putBigEndian(out, file.format, 2);
    putBigEndian(out, uint32_t(file.tracks.size()), 2);
    putBigEndian(out, file.division, 2);
    for (const MidiTrack& track : file.tracks) {
        std::vector<uint8_t> body;
        uint32_t last = 0;
        uint8_t running = 0;
        for (const MidiEvent& e : track.events) {
            putVarLen(body, e.tick - last);
            last = e.tick;
            if (e.status < 0xF0) {
                // The status byte is left out when it repeats the previous channel message's
                // status; it resets after system exclusive and meta events, as in readTrack.
                if (e.status != running) body.push_back(e.status);
                running = e.status;
                body.push_back(e.data1);
                if (channelDataBytes(e.status) == 2) body.push_back(e.data2);
            } else {
                running = 0;
                body.push_back(e.status);
                if (e.status == 0xFF) body.push_back(e.data1);
                putVarLen(body, uint32_t(e.payload.size()));
                body.insert(body.end(), e.payload.begin(), e.payload.end());
            }
        }
        // An endTick earlier than the last event gives a gap of 0.
        putVarLen(body, track.endTick > last ? track.endTick - last : 0);
        body.insert(body.end(), {0xFF, kMetaEndOfTrack, 0x00});
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        putBigEndian(out, uint32_t(body.size()), 4);
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

MidiEvent midiTempo(uint32_t tick, uint32_t usPerQuarter) {
    MidiEvent e;
    e.tick = tick;
    e.status = 0xFF;
    e.data1 = kMetaTempo;
    // Three big-endian bytes: 500000 microseconds per quarter is written as 07 A1 20.
    e.payload = {uint8_t(usPerQuarter >> 16), uint8_t(usPerQuarter >> 8), uint8_t(usPerQuarter)};
    return e;
}

MidiEvent midiTimeSignature(uint32_t tick, uint8_t numerator, uint8_t denominatorPower, uint8_t thirtySeconds) {
    MidiEvent e;
    e.tick = tick;
    e.status = 0xFF;
    e.data1 = kMetaTimeSignature;
    // The denominator is a power of two, so 2 means quarter notes.
    e.payload = {numerator, denominatorPower, 24, thirtySeconds};  // 24 MIDI clocks per metronome click
    return e;
}

}  // namespace playtune
