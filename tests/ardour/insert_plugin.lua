-- Inserts a plug-in on the track "Reverb", sets its parameters by name and
-- saves the session with the plug-in in place, then saves the same session
-- with the plug-in deactivated as the snapshot BYPASSED.
--
--   ardour7-lua insert_plugin.lua SESSION_DIR NAME BYPASSED TYPE PLUGIN NAME=VALUE...
--
-- TYPE is Ardour's name of the format (LXVST, VST3, LV2), PLUGIN the
-- plug-in's name (VST2), unique ID (VST3) or URI (LV2). Prints every
-- parameter as the host reads it back.

-- Line by line, so that what was printed survives an abort of Ardour.
io.stdout:setvbuf("line")

local dir, name, bypassed, plugin_type, plugin_name = table.unpack(arg, 1, 5)
assert(plugin_name and ARDOUR.PluginType[plugin_type],
    "usage: insert_plugin.lua SESSION_DIR NAME BYPASSED LXVST|VST3|LV2 PLUGIN NAME=VALUE...")
local plugin_parameters = dofile((debug.getinfo(1, "S").source:match("^@(.*)/") or ".")
    .. "/plugin_parameters.lua")
local settings = {}
for k = 6, #arg do
    local parameter, value = arg[k]:match("^(.-)=(.+)$")
    assert(parameter and tonumber(value), "not a NAME=VALUE setting: " .. arg[k])
    settings[parameter] = tonumber(value)
end

local session = load_session(dir, name)
assert(session, "Ardour could not load the session " .. dir)

-- Every handle on the session's objects lives in this function, so that all
-- are released before the session closes: a handle still alive then would be
-- released by the interpreter's own teardown, after the session is gone, and
-- its destructor would work on freed memory (a double free, or free():
-- invalid size).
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

    -- Parameters by the names the plug-in reports.
    local parameters = plugin_parameters(plugin)
    local control_of = {}
    for _, parameter in ipairs(parameters) do
        control_of[parameter.label] = parameter.control
    end

    for parameter, value in pairs(settings) do
        local control = control_of[parameter]
        assert(control, plugin_name .. " has no parameter named " .. parameter)
        assert(ARDOUR.LuaAPI.set_processor_param(processor, control, value),
            "Ardour refused " .. parameter .. " = " .. value)
    end

    print(string.format("%s as Ardour reads it back (%d parameters):", plugin:name(),
        #parameters))
    for _, parameter in ipairs(parameters) do
        local value = ARDOUR.LuaAPI.get_processor_param(processor, parameter.control, true)
        print(string.format("  %d %-17s %.9g", parameter.control, parameter.label, value))
    end

    session:save_state("", false, false, false, false, false)
    -- The same session with the plug-in deactivated, as a snapshot of its own
    -- that the session does not switch to.
    processor:deactivate()
    assert(not processor:active(), "Ardour did not deactivate " .. processor:name())
    session:save_state(bypassed, false, false, false, false, false)
    print(string.format("saved the session, and as %s with %s deactivated", bypassed,
        processor:name()))
end

insert_plugin()
collectgarbage()
close_session()
