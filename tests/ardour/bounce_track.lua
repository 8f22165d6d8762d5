-- Bounces the track "Reverb" of a saved snapshot over the session range,
-- through every processor before its main outputs (its plug-ins and fader),
-- into new sources of the session named after TAKE.
--
--   ardour7-lua bounce_track.lua SESSION_DIR SNAPSHOT TAKE
--
-- Prints one line "source N PATH" per channel of the bounced region. The
-- bounce runs in this process, a chunk at a time, outside Ardour's export
-- machinery; nothing is saved, but the new files stay in the session's
-- audiofiles folder.

-- Line by line, so that what was printed survives an abort of Ardour.
io.stdout:setvbuf("line")

local dir, snapshot, take = table.unpack(arg, 1, 3)
assert(take, "usage: bounce_track.lua SESSION_DIR SNAPSHOT TAKE")

local session = load_session(dir, snapshot)
assert(session, "Ardour could not load the snapshot " .. snapshot .. " of " .. dir)

-- Every handle on the session's objects lives in this function, so that all
-- are released before the session closes (see insert_plugin.lua).
local function bounce()
    local route = session:route_by_name("Reverb")
    assert(not route:isnil(), "the session has no track Reverb")
    local track = route:to_track()
    local range = session:locations():session_range_location()
    assert(range, "the snapshot " .. snapshot .. " has no session range")
    local region = track:bounce_range(range:start():samples(), range:_end():samples(),
        ARDOUR.InterThreadInfo(), track:main_outs(), false, take)
    assert(not region:isnil(), "Ardour could not bounce the track Reverb")
    local channels = region:to_audioregion():n_channels()
    for channel = 0, channels - 1 do
        print(string.format("source %d %s", channel, region:source(channel):to_filesource():path()))
    end
    print(string.format("bounced %d channels of the snapshot %s, frames %d to %d", channels,
        snapshot, range:start():samples(), range:_end():samples()))
end

bounce()
collectgarbage()
close_session()
