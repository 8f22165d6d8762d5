-- Loads a session and exports its whole range through the master bus into a
-- folder, with the first plug-in on the track "Reverb" active, or deactivated
-- when "bypassed" is given. The session is not saved.
--
--   ardour7-lua export.lua SESSION_DIR NAME PRESET_ID FOLDER [bypassed]
--
-- PRESET_ID names the export preset (a 32-bit float WAV) in the user's
-- export folder.

-- Line by line, so that what was printed survives an abort of Ardour.
io.stdout:setvbuf("line")

local dir, name, preset, folder, mode = table.unpack(arg, 1, 5)
assert(folder and (mode == nil or mode == "bypassed"),
    "usage: export.lua SESSION_DIR NAME PRESET_ID FOLDER [bypassed]")

local session = load_session(dir, name)
assert(session, "Ardour could not load the session " .. dir)

-- Every handle on the session's objects lives in this function, so that all
-- are released before the session closes (see close_session below).
local function export_session()
    local track = session:route_by_name("Reverb")
    assert(not track:isnil(), "the session has no track Reverb")
    local processor = track:nth_plugin(0)
    assert(not processor:isnil(), "the track Reverb holds no plug-in")
    if mode == "bypassed" then
        processor:deactivate()
    end
    assert(processor:active() == (mode == nil), "Ardour did not " ..
        (mode == nil and "activate " or "deactivate ") .. processor:name())

    local export = session:simple_export()
    assert(export:set_preset(preset), "Ardour does not know the export preset " .. preset)
    export:set_folder(folder)
    export:set_range(session:current_start_sample(), session:current_end_sample())
    assert(export:check_outputs(), "the master bus has no outputs to export")
    assert(export:run_export(), "Ardour's export into " .. folder .. " failed")
    print(string.format("exported %s with %s %s", session:name(), processor:name(),
        mode == nil and "active" or "bypassed"))
end

export_session()
-- A handle still alive when the session closes would be released by the
-- interpreter's own teardown, after the session is gone: its destructor then
-- works on freed memory, which aborts Ardour now and then (a double free,
-- or free(): invalid size). The handles go first.
collectgarbage()
close_session()
