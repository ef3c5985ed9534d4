#!/usr/bin/env python3
"""Puts a song's MIDI file on the MIDI track of a saved Ardour session.

Ardour's command-line tools have no MIDI import, so this does what the
editor's import would leave behind: the file, merged into one track (the
session's MIDI sources are single-track files), in the session's MIDI folder,
and a source, a whole-file region and a region on the track's playlist in
the session file, starting at the session's start; the session range runs
from the start to the song's end plus a tail.

Usage: place_midi.py SESSION_DIR NAME SONG.mid TAIL_SECONDS
       place_midi.py --tempo SONG.mid
       place_midi.py --held HELD.mid SONG.mid OUT.mid
The second form prints the song's tempo in microseconds per quarter, which
the session is made with. The third turns the MIDI file Ardour writes out of
its region into one the song compiler plays as the track does: Ardour's note
numbering (sequencer-specific events) left out and the song's tempo put in. Only songs with one tempo are placed: a tempo map
would have to be copied into the session's as well.
"""
import os
import struct
import sys
import xml.etree.ElementTree as ET

# Ardour's own time units: musical time in ticks of a quarter, audio time
# in superclock ticks of a second.
ARDOUR_TICKS_PER_QUARTER = 1920
SUPERCLOCK_PER_SECOND = 282240000


def read_vlq(data, i):
    value = 0
    while True:
        byte = data[i]
        i += 1
        value = (value << 7) | (byte & 0x7F)
        if byte < 0x80:
            return value, i


def write_vlq(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def read_smf(path):
    """(division, [(tick, track, index, event bytes)], end tick)."""
    data = open(path, "rb").read()
    if data[:4] != b"MThd":
        sys.exit(f"{path}: not a standard MIDI file")
    _, tracks, division = struct.unpack(">HHH", data[8:14])
    if division & 0x8000:
        sys.exit(f"{path}: time-code division is not placed")
    pos = 8 + struct.unpack(">I", data[4:8])[0]
    events, end = [], 0
    for track in range(tracks):
        if data[pos:pos + 4] != b"MTrk":
            sys.exit(f"{path}: track {track} is damaged")
        length = struct.unpack(">I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + length]
        pos += 8 + length
        i, tick, status, index = 0, 0, 0, 0
        while i < len(body):
            delta, i = read_vlq(body, i)
            tick += delta
            start = i
            if body[i] == 0xFF:
                kind = body[i + 1]
                size, i = read_vlq(body, i + 2)
                i += size
                if kind == 0x2F:  # end of track: one is written for the merged track
                    end = max(end, tick)
                    continue
                event = body[start:i]
            elif body[i] in (0xF0, 0xF7):
                size, i = read_vlq(body, i + 1)
                i += size
                event = body[start:i]
            else:
                if body[i] & 0x80:
                    status = body[i]
                    i += 1
                size = 1 if status & 0xF0 in (0xC0, 0xD0) else 2
                event = bytes([status]) + body[i:i + size]
                i += size
            events.append((tick, track, index, event))
            index += 1
        end = max(end, tick)
    return division, events, end


def write_format0(path, division, events, end):
    body, last = bytearray(), 0
    for tick, _, _, event in sorted(events):
        body += write_vlq(tick - last) + event
        last = tick
    body += write_vlq(end - last) + b"\xff\x2f\x00"
    with open(path, "wb") as out:
        out.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, division))
        out.write(b"MTrk" + struct.pack(">I", len(body)) + body)


def song_tempo(midi, events):
    tempos = sorted({int.from_bytes(e[3:], "big") for _, _, _, e in events if e[:2] == b"\xff\x51"})
    if len(tempos) > 1:
        sys.exit(f"{midi}: {len(tempos)} tempos; only a song with one tempo is placed")
    return tempos[0] if tempos else 500000


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--tempo":
        print(song_tempo(sys.argv[2], read_smf(sys.argv[2])[1]))
        return
    if len(sys.argv) == 5 and sys.argv[1] == "--held":
        division, events, end = read_smf(sys.argv[2])
        tempo = song_tempo(sys.argv[3], read_smf(sys.argv[3])[1])
        events = [e for e in events if e[3][:2] not in (b"\xff\x7f", b"\xff\x51")]
        events.append((0, -1, 0, b"\xff\x51\x03" + tempo.to_bytes(3, "big")))
        write_format0(sys.argv[4], division, events, end)
        return
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    session_dir, name, midi, tail = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
    division, events, end = read_smf(midi)
    tempo = song_tempo(midi, events)

    source_name = os.path.splitext(os.path.basename(midi))[0] + ".mid"
    # Ardour names the session's media folder after the session's folder and
    # refuses to open a session with more than one.
    media = os.listdir(os.path.join(session_dir, "interchange"))
    if len(media) != 1:
        sys.exit(f"{session_dir}/interchange: {len(media)} media folders; one was expected")
    folder = os.path.join(session_dir, "interchange", media[0], "midifiles")
    os.makedirs(folder, exist_ok=True)
    write_format0(os.path.join(folder, source_name), division, events, end)

    file = os.path.join(session_dir, name + ".ardour")
    tree = ET.parse(file)
    root = tree.getroot()
    rate = int(root.get("sample-rate"))
    next_id = int(root.get("id-counter"))

    def new_id():
        nonlocal next_id
        next_id += 1
        return str(next_id)

    tracks = [r for r in root.find("Routes") if r.get("midi-playlist")]
    if len(tracks) != 1:
        sys.exit(f"{file}: {len(tracks)} MIDI tracks; one was expected")
    playlist = next(p for p in root.find("Playlists") if p.get("id") == tracks[0].get("midi-playlist"))

    # A length is a distance and the position it is taken from.
    length = f"b{end * ARDOUR_TICKS_PER_QUARTER // division}@b0"
    if (end * ARDOUR_TICKS_PER_QUARTER) % division:
        sys.exit(f"{midi}: its end does not fall on one of the session's ticks")
    source_id = new_id()
    source = ET.SubElement(root.find("Sources"), "Source", {
        "name": source_name, "type": "midi", "flags": "", "id": source_id, "origin": ""})
    # Ardour plays a controller lane as a line through its values unless the
    # lane is marked discrete; the song's controllers are steps.
    for channel, number in sorted({(e[0] & 0x0F, e[1]) for _, _, _, e in events if e[0] & 0xF0 == 0xB0}):
        ET.SubElement(source, "InterpolationStyle", {
            "parameter": f"midicc-{channel}-{number}", "style": "Discrete"})
    region = {
        "name": os.path.splitext(source_name)[0], "muted": "0", "opaque": "1", "locked": "0",
        "automatic": "0", "whole-file": "1", "import": "1", "external": "0", "hidden": "0",
        "position-locked": "0", "start": "b0", "length": length, "position": "b0",
        "sync-position": "b0", "ancestral-start": "b0", "ancestral-length": "b0@b0", "stretch": "1",
        "shift": "1", "layering-index": "0", "type": "midi", "source-0": source_id,
        "master-source-0": source_id}
    ET.SubElement(root.find("Regions"), "Region", dict(region, id=new_id()))
    ET.SubElement(playlist, "Region", dict(region, id=new_id(), **{"whole-file": "0"}))

    # The session range in audio time: the song's end under its tempo plus the tail.
    seconds = end / division * tempo / 1e6 + tail
    ET.SubElement(root.find("Locations"), "Location", {
        "id": new_id(), "name": "session", "start": "a0",
        "end": f"a{round(seconds * rate) * SUPERCLOCK_PER_SECOND // rate}",
        "flags": "IsSessionRange", "locked": "0", "timestamp": "0", "cue": "0"})
    root.set("id-counter", str(next_id))
    tree.write(file, encoding="UTF-8", xml_declaration=True)
    print(f"placed {midi}: {len(events)} events over {end / division:g} quarters at {tempo} us per quarter; "
          f"session range {seconds:.3f} s at {rate} Hz")


if __name__ == "__main__":
    main()
