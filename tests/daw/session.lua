-- Makes the session: Ardour's dummy backend at the given rate, one MIDI
-- track with the playtune instrument, its bank set by an LV2 preset, and the
-- song's tempo as the session's, so that the MIDI placed on the track later
-- plays at the song's own time.
-- ardour7-lua session.lua DIR NAME RATE PRESET_LABEL MICROSECONDS_PER_QUARTER
local dir, name, rate, label, usq = arg[1], arg[2], tonumber(arg[3]), arg[4], tonumber(arg[5])

local s = create_session(dir, name, rate)
assert(s, "the session was not made")
assert(s:nominal_sample_rate() == rate, "the session runs at " .. s:nominal_sample_rate())

local info = ARDOUR.LuaAPI.new_plugin_info("urn:playtune:lv2:instrument", ARDOUR.PluginType.LV2)
assert(not info:isnil(), "the playtune instrument is not found on LV2_PATH")
local tracks = s:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
  ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, info, nil, nil, 1, "playtune",
  ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
assert(tracks:size() == 1, "no MIDI track")
local plugin = tracks:front():the_instrument():to_insert():plugin(0)
local preset = plugin:preset_by_label(label)
assert(preset, "no preset named " .. label)
assert(plugin:load_preset(preset), "the preset did not load")

local map = Temporal.TempoMap.fetch_writable()
local qpm = 60e6 / usq
map:set_tempo(Temporal.Tempo(qpm, qpm, 4), Temporal.timepos_t(0))
Temporal.TempoMap.update(map)
print(string.format("session %s at %d Hz, %.6f quarters per minute, preset %s",
  name, rate, Temporal.TempoMap.read():quarters_per_minute_at(Temporal.timepos_t(0)), preset.uri))

s:save_state("", false, false, false, false, false)
close_session()
