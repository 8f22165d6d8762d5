-- Inserts a plug-in on the track "Reverb", sets its parameters by name and
-- saves the session with the plug-in in place.
--
--   ardour7-lua insert_plugin.lua SESSION_DIR NAME TYPE PLUGIN NAME=VALUE...
--
-- TYPE is Ardour's name of the format (LXVST, VST3), PLUGIN the plug-in's
-- name (VST2) or unique ID (VST3). Prints every parameter as the host reads
-- it back.

-- Line by line, so that what was printed survives an abort of Ardour.
io.stdout:setvbuf("line")

local dir, name, plugin_type, plugin_name = table.unpack(arg, 1, 4)
assert(plugin_name and ARDOUR.PluginType[plugin_type],
    "usage: insert_plugin.lua SESSION_DIR NAME LXVST|VST3 PLUGIN NAME=VALUE...")
local settings = {}
for k = 5, #arg do
    local parameter, value = arg[k]:match("^(.-)=(.+)$")
    assert(parameter and tonumber(value), "not a NAME=VALUE setting: " .. arg[k])
    settings[parameter] = tonumber(value)
end

local session = load_session(dir, name)
assert(session, "Ardour could not load the session " .. dir)

-- Every handle on the session's objects lives in this function, so that all
-- are released before the session closes (see export.lua).
local function insert_plugin()
    local track = session:route_by_name("Reverb")
    assert(not track:isnil(), "the session has no track Reverb")

    local processor = ARDOUR.LuaAPI.new_plugin(session, plugin_name,
        ARDOUR.PluginType[plugin_type], "")
    assert(not processor:isnil(), "Ardour found no " .. plugin_type .. " plug-in " .. plugin_name)
    assert(track:add_processor_by_index(processor, 0, nil, true) == 0,
        "Ardour could not insert " .. plugin_name .. " on the track")
    local insert = processor:to_insert()
    local plugin = insert:plugin(0)

    -- Parameter indices by the names the plug-in reports.
    local index_of = {}
    for index = 0, plugin:parameter_count() - 1 do
        local _, descriptor = plugin:get_parameter_descriptor(index, ARDOUR.ParameterDescriptor())
        index_of[descriptor[2].label] = index
    end

    for parameter, value in pairs(settings) do
        local index = index_of[parameter]
        assert(index, plugin_name .. " has no parameter named " .. parameter)
        assert(ARDOUR.LuaAPI.set_processor_param(processor, index, value),
            "Ardour refused " .. parameter .. " = " .. value)
    end

    print(string.format("%s as Ardour reads it back (%d parameters):", plugin:name(),
        plugin:parameter_count()))
    for index = 0, plugin:parameter_count() - 1 do
        local _, descriptor = plugin:get_parameter_descriptor(index, ARDOUR.ParameterDescriptor())
        local value = ARDOUR.LuaAPI.get_processor_param(processor, index, true)
        print(string.format("  %d %-17s %.9g", index, descriptor[2].label, value))
    end
end

insert_plugin()
session:save_state("", false, false, false, false, false)
collectgarbage()
close_session()
