-- Creates a session with one stereo track named "Reverb" whose playlist holds
-- one region over the two mono files LEFT and RIGHT (FRAMES frames each).
--
--   ardour7-lua new_session.lua SESSION_DIR NAME LEFT_FILE RIGHT_FILE FRAMES RATE
--
-- Ardour 7.3 has no audio import without its editor, so the region is added
-- to the saved session file by hand, in the form Ardour itself writes for a
-- recorded take; the next run of the interpreter loads it like any session.
-- The two files must already lie in the session's audiofiles folder.

-- Line by line, so that what was printed survives an abort of Ardour.
io.stdout:setvbuf("line")

local dir, name, left, right = arg[1], arg[2], arg[3], arg[4]
local frames, rate = math.tointeger(tonumber(arg[5])), math.tointeger(tonumber(arg[6]))
assert(dir and name and left and right and frames and rate,
    "usage: new_session.lua SESSION_DIR NAME LEFT_FILE RIGHT_FILE FRAMES RATE")

local session = create_session(dir, name, rate)
assert(session, "Ardour could not create the session " .. dir)

-- Every handle on the session's objects lives in this function, so that all
-- are released before the session closes (see insert_plugin.lua).
local function add_track()
    local tracks = session:new_audio_track(2, 2, nil, 1, "Reverb",
        ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
    assert(tracks:size() == 1, "Ardour could not create the stereo track")

    -- Ardour connects a new track to the master bus from a thread of its own, a
    -- moment later; a session saved before that plays its track into nowhere.
    local track, master = tracks:front(), session:master_out()
    local function track_feeds_master()
        local outputs, inputs = track:output(), master:input()
        for channel = 0, outputs:n_ports():n_audio() - 1 do
            if not outputs:audio(channel):connected_to(inputs:audio(channel):name()) then
                return false
            end
        end
        return true
    end
    local waited, patience = 0, 30
    while not track_feeds_master() do
        assert(waited < patience, "Ardour did not connect the track to the master bus within "
            .. patience .. " s")
        sleep(0.05)
        waited = waited + 0.05
    end
end

add_track()
session:save_state("", false, false, false, false, false)
collectgarbage()
close_session()

local file_name = dir .. "/" .. name .. ".ardour"
local file = assert(io.open(file_name, "r"))
local xml = file:read("a")
file:close()

-- Timeline positions are counted in superclock ticks, 282240000 per second.
local function timeline(samples)
    local ticks = samples * 282240000 // rate
    assert(ticks * rate == samples * 282240000, "rate does not divide the superclock")
    return "a" .. math.tointeger(ticks)
end
local length = timeline(frames)

-- Fresh object ids above every id Ardour has handed out, then the counter
-- moved past them so that Ardour never hands them out again.
local counter = math.tointeger(tonumber(xml:match('<Session [^>]*id%-counter="(%d+)"')))
assert(counter, "no id counter in " .. file_name)
local ids = {}
for k = 1, 5 do
    ids[k] = tostring(counter + k)
end
local left_id, right_id, whole_id, region_id, range_id = table.unpack(ids)

-- Replaces exactly one occurrence of a literal text.
local function replace_once(text, old, new)
    local first, last = text:find(old, 1, true)
    assert(first, "session file lacks " .. old)
    assert(not text:find(old, last + 1, true), "session file holds " .. old .. " twice")
    return text:sub(1, first - 1) .. new .. text:sub(last + 1)
end

local function region(region_name, id, whole_file)
    -- Fades off: a region fade would scale the first and last samples.
    return string.format('<Region name="%s" muted="0" opaque="1" locked="0" video-locked="0"'
        .. ' automatic="0" whole-file="%d" import="0" external="0" sync-marked="0"'
        .. ' left-of-split="0" right-of-split="0" hidden="0" position-locked="0"'
        .. ' valid-transients="0" start="a0" length="%s@a0" sync-position="a0"'
        .. ' ancestral-start="a0" ancestral-length="a0@a0" stretch="1" shift="1"'
        .. ' layering-index="0" tags="" contents="0" envelope-active="0" default-fade-in="0"'
        .. ' default-fade-out="0" fade-in-active="0" fade-out-active="0" scale-amplitude="1"'
        .. ' id="%s" type="audio" first-edit="nothing" source-0="%s" source-1="%s"'
        .. ' master-source-0="%s" master-source-1="%s" channels="2"/>',
        region_name, whole_file, length, id, left_id, right_id, left_id, right_id)
end

local function source(file_name, id)
    return string.format('<Source name="%s" type="audio" flags="" id="%s"'
        .. ' natural-position="a0" channel="0" origin="" gain="1"/>', file_name, id)
end

xml = xml:gsub('(<Session [^>]*id%-counter=")%d+"', "%1" .. tostring(counter + 100) .. '"', 1)
xml = replace_once(xml, '<Option name="use-region-fades" value="1"/>',
    '<Option name="use-region-fades" value="0"/>')
xml = replace_once(xml, "<Sources/>",
    "<Sources>\n    " .. source(left, left_id) .. "\n    " .. source(right, right_id)
    .. "\n  </Sources>")
xml = replace_once(xml, "<Regions/>",
    "<Regions>\n    " .. region("input", whole_id, 1) .. "\n  </Regions>")
xml = replace_once(xml, "<Locations/>", string.format(
    '<Locations>\n    <Location id="%s" name="session" start="a0" end="%s"'
    .. ' flags="IsSessionRange" locked="0" timestamp="0" cue="0"/>\n  </Locations>',
    range_id, length))

local playlist = xml:match('<Playlist [^>]*name="Reverb"[^>]*/>')
assert(playlist, "no empty playlist for the track in " .. file_name)
xml = replace_once(xml, playlist, playlist:sub(1, -3) .. ">\n      "
    .. region("input.1", region_id, 0) .. "\n    </Playlist>")

file = assert(io.open(file_name, "w"))
file:write(xml)
file:close()
print(string.format("session %s: track Reverb, region of %d frames at %d Hz", file_name, frames, rate))
