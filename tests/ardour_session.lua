-- One phase of the DAW test, in a process of its own (the test's runner
-- starts one per phase): discover | create | gain | export | reopen | automate. Paths and choices come
-- from the environment the runner sets. With the format ALONE the same steps
-- run with no plug-in, the track's own fader in its place (how often Ardour
-- dies by itself).
local phase = os.getenv ("OV_PHASE")
local dir = os.getenv ("OV_SESSION_DIR")
local name = "orvane-test"
local format = os.getenv ("OV_FORMAT")
local rate = 48000

AudioEngine:set_backend ("None (Dummy)", "", "")

local function orvane_of (track)
	for i = 0, 8 do
		local p = track:nth_plugin (i)
		if not p:isnil () and p:display_name () == "Orvane" then return p end
	end
end

-- Orvane's Gain as the session holds it: the VST3 plug-in's parameter 0
-- (normalised, 0.5 = 0 dB), or the LV2 plug-in's Gain property (automation
-- type 8, in dB), named by the URID the runner found in the session. (Alone,
-- the track's fader, a linear factor.)
local function gain_control (track)
	if format == "ALONE" then return track:gain_control () end
	local plugin = orvane_of (track)
	assert (plugin, "Orvane is gone from the track")
	local parameter
	if format == "VST3" then
		parameter = Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, 0)
	else
		parameter = Evoral.Parameter (8, 0, tonumber (os.getenv ("OV_GAIN_PROPERTY")))
	end
	local control = plugin:to_automatable ():automation_control (parameter, false)
	assert (control and not control:isnil (), "no Gain control")
	return control
end

local function gain_value (dB)
	if format == "ALONE" then return 10 ^ (dB / 20) end
	return format == "VST3" and (dB + 24) / 48 or dB
end

local function export ()
	local e = Session:simple_export ()
	e:set_name ("export")
	assert (e:set_preset (os.getenv ("OV_PRESET")), "no export preset")
	e:set_folder (os.getenv ("OV_OUT"))
	e:set_range (0, 2 * rate)
	assert (e:run_export (), "export failed")
end

if phase == "discover" then
	-- A first session lets Ardour note the VST3 bundles it has not indexed
	-- yet; its scanner indexes them before the next start.
	assert (create_session (dir .. "-discover", name, rate), "no session")
elseif phase == "create" then
	assert (create_session (dir, name, rate), "no session")
	local track = Session:new_audio_track (2, 2, nil, 1, "Test", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
	if format ~= "ALONE" then
		local plugin
		if format == "VST3" then
			plugin = ARDOUR.LuaAPI.new_plugin (Session, "Orvane", ARDOUR.PluginType.VST3, "")
		else
			plugin = ARDOUR.LuaAPI.new_plugin (Session, "urn:orvane:orvane", ARDOUR.PluginType.LV2, "")
		end
		assert (not plugin:isnil (), "Orvane not found")
		track:add_processor_by_index (plugin, 0, nil, true)
	end
	-- (The test's signal is put on the track once the session is saved, the
	-- Gain in a phase of its own once the session has its controls.)
	Session:save_state ("", false, false, false, false, false)
elseif phase == "gain" then
	assert (load_session (dir, name), "session does not open")
	gain_control (Session:route_by_name ("Test")):set_value (gain_value (6), PBD.GroupControlDisposition.NoGroup)
	-- (A property reaches the plug-in as a message in its next cycles.)
	ARDOUR.LuaAPI.wait_for_process_callback (8, 5000)
	Session:save_state ("", false, false, false, false, false)
elseif phase == "automate" then
	-- A ramp of the Gain in Play: 0 dB until 0.5 s, up to +6 dB at 1.5 s.
	assert (load_session (dir, name), "session does not open")
	local control = gain_control (Session:route_by_name ("Test"))
	local list = control:alist ()
	list:clear_list ()
	list:add (Temporal.timepos_t (rate / 2), gain_value (0), false, false)
	list:add (Temporal.timepos_t (3 * rate / 2), gain_value (6), false, false)
	control:set_automation_state (ARDOUR.AutoState.Play)
	Session:save_state ("", false, false, false, false, false)
elseif phase == "export" or phase == "reopen" then
	assert (load_session (dir, name), "session does not open")
	assert (format == "ALONE" or orvane_of (Session:route_by_name ("Test")), "Orvane is gone from the track")
	-- Orvane reads the file its state names on a thread of its own: a
	-- moment for that load to end, so that whatever it does to the Gain
	-- shows in the export.
	ARDOUR.LuaAPI.wait_for_process_callback (50, 10000)
	export ()
	Session:save_state ("", false, false, false, false, false)
end
print ("PHASE-DONE " .. phase)
close_session ()
