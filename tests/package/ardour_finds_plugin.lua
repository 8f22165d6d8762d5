-- Checks that Ardour finds an installed VST2 plug-in on its own: the file
-- lies in a folder of Ardour's default VST2 search path, the session's
-- plug-in list holds it at that place, and a session can insert it by name.
--
--   ardour7-lua ardour_finds_plugin.lua SESSION_DIR PLUGIN_NAME PLUGIN_FILE

local dir, plugin_name, plugin_file = arg[1], arg[2], arg[3]
assert(plugin_file, "usage: ardour_finds_plugin.lua SESSION_DIR PLUGIN_NAME PLUGIN_FILE")

local search_path = ARDOUR.config():get_plugin_path_lxvst()
local folder = plugin_file:match("^(.*)/[^/]*$")
local in_path = false
for entry in search_path:gmatch("[^:]+") do
    in_path = in_path or entry == folder
end
assert(in_path, folder .. " is not in Ardour's VST2 search path " .. search_path)
print("Ardour's VST2 search path holds " .. folder)

local session = create_session(dir, "package-check", 48000)
assert(session, "Ardour could not create the session " .. dir)

local listed = false
for info in ARDOUR.LuaAPI.list_plugins():iter() do
    if info.type == ARDOUR.PluginType.LXVST and info.name == plugin_name then
        assert(info.path == plugin_file, "Ardour lists " .. plugin_name .. " at " .. info.path)
        listed = true
    end
end
assert(listed, "Ardour's plug-in list has no VST2 plug-in named " .. plugin_name)

-- The handles live in this function and are released before the session
-- closes (see tests/ardour/insert_plugin.lua).
local function insert_plugin()
    local tracks = session:new_audio_track(2, 2, nil, 1, "Reverb",
        ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
    local processor = ARDOUR.LuaAPI.new_plugin(session, plugin_name, ARDOUR.PluginType.LXVST, "")
    assert(not processor:isnil(), "Ardour could not load " .. plugin_name)
    -- 0 is success, and any number is true to Lua.
    assert(tracks:front():add_processor_by_index(processor, 0, nil, true) == 0,
        "Ardour could not insert " .. plugin_name .. " on a track")
end

insert_plugin()
print(string.format("a session inserted %s from %s", plugin_name, plugin_file))
collectgarbage()
close_session()
