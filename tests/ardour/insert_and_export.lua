-- Inserts a VST2 plug-in on the track "Reverb", sets its parameters by name,
-- exports the session range twice (plug-in active, then deactivated) and saves
-- the session with the plug-in in place.
--
--   ardour7-lua insert_and_export.lua SESSION_DIR NAME PLUGIN PRESET_ID
--       WET_DIR BYPASS_DIR NAME=VALUE...
--
-- PRESET_ID names the export preset (a 32-bit float WAV) in the user's
-- export folder. Prints every parameter as the host reads it back.

local dir, name, plugin_name, preset, wet_dir, bypass_dir = table.unpack(arg, 1, 6)
assert(bypass_dir, "usage: insert_and_export.lua SESSION_DIR NAME PLUGIN PRESET_ID"
    .. " WET_DIR BYPASS_DIR NAME=VALUE...")
local settings = {}
for k = 7, #arg do
    local parameter, value = arg[k]:match("^(.-)=(.+)$")
    assert(parameter and tonumber(value), "not a NAME=VALUE setting: " .. arg[k])
    settings[parameter] = tonumber(value)
end

local session = load_session(dir, name)
assert(session, "Ardour could not load the session " .. dir)
local track = session:route_by_name("Reverb")
assert(not track:isnil(), "the session has no track Reverb")

local processor = ARDOUR.LuaAPI.new_plugin(session, plugin_name, ARDOUR.PluginType.LXVST, "")
assert(not processor:isnil(), "Ardour found no VST2 plug-in named " .. plugin_name)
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
    print(string.format("  %d %-10s %.9g", index, descriptor[2].label, value))
end

-- Exports the whole session range through the master bus into a folder.
local function export_to(folder)
    local export = session:simple_export()
    assert(export:set_preset(preset), "Ardour does not know the export preset " .. preset)
    export:set_folder(folder)
    export:set_range(session:current_start_sample(), session:current_end_sample())
    assert(export:check_outputs(), "the master bus has no outputs to export")
    assert(export:run_export(), "Ardour's export into " .. folder .. " failed")
end

export_to(wet_dir)
processor:deactivate()
export_to(bypass_dir)
processor:activate()

session:save_state("", false, false, false, false, false)
close_session()
