-- Opens the session as saved and says what Ardour made of it: the track's
-- regions with their notes, and the session range the export covers. Fails
-- when the song is not on the track.
-- With a third argument, also writes the track's MIDI as Ardour holds it (its
-- region written out as a MIDI file), which is what the track plays.
-- ardour7-lua check_session.lua DIR NAME [HELD.mid]
local s = load_session(arg[1], arg[2])
assert(s, "the session does not open")
local notes = 0
for route in s:get_tracks():iter() do
  local track = route:to_track()
  for region in track:playlist():region_list():iter() do
    local n = 0
    for _ in ARDOUR.LuaAPI.note_list(region:to_midiregion():model()):iter() do n = n + 1 end
    print(string.format("track %s: region %s at %s, length %s, %d notes", track:name(), region:name(),
      region:position():str(), region:length():str(), n))
    notes = notes + n
    if arg[3] then assert(region:to_midiregion():do_export(arg[3]), "the region was not written out") end
  end
end
print(string.format("session range: frames %d to %d", s:current_start_sample(), s:current_end_sample()))
-- The export starts its pre-roll this many frames early to line the outputs
-- up; on the dummy backend it is not the same at every load of a session.
print(string.format("latency: the session's worst output %d frames, the track's %d, export pre-roll %d",
  s:worst_output_latency(), s:worst_route_latency(), s:worst_latency_preroll()))
close_session()
assert(notes > 0, "no notes on the track")
