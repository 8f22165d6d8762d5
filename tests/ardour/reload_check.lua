-- Checks that a saved session brings Quenvale's parameters back through the
-- plug-in's own state: loads the session, finds the plug-in on the track
-- "Reverb" and compares what the host reads back with the given values (as
-- 32-bit floats, the width of the state's values).
--
--   ardour7-lua reload_check.lua SESSION_DIR NAME TYPE PLUGIN NAME=VALUE...
--
-- TYPE is Ardour's name of the format (LXVST, VST3, LV2). Ardour keeps a copy
-- of every parameter value beside the state in the session file (a VST3
-- plug-in's also as its Port elements). Those copies are reset to the
-- plug-in's defaults (removed, for the Ports) first, so only the state can
-- bring the values back. An LV2 plug-in's state is its control ports' values,
-- which the host saves by port symbol.

-- Line by line, so that what was printed survives an abort of Ardour.
io.stdout:setvbuf("line")

local dir, name, plugin_type, plugin_name = arg[1], arg[2], arg[3], arg[4]
local session_types = {LXVST = "lxvst", VST3 = "vst3", LV2 = "lv2"}
assert(plugin_name and session_types[plugin_type],
    "usage: reload_check.lua SESSION_DIR NAME LXVST|VST3|LV2 PLUGIN NAME=VALUE...")
local plugin_parameters = dofile((debug.getinfo(1, "S").source:match("^@(.*)/") or ".")
    .. "/plugin_parameters.lua")
local default_value = "0.5"

local function single_precision(value)
    return string.unpack("<f", string.pack("<f", value))
end

local expected = {}
for k = 5, #arg do
    local parameter, value = arg[k]:match("^(.-)=(.+)$")
    assert(parameter and tonumber(value), "not a NAME=VALUE setting: " .. arg[k])
    expected[parameter] = single_precision(tonumber(value))
end

local alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
local function decode_base64(text)
    local bytes, buffer, bits = {}, 0, 0
    for symbol in text:gsub("[^%w%+/]", ""):gmatch(".") do
        buffer = (buffer << 6) | (alphabet:find(symbol, 1, true) - 1)
        bits = bits + 6
        if bits >= 8 then
            bits = bits - 8
            bytes[#bytes + 1] = string.char((buffer >> bits) & 0xFF)
        end
    end
    return table.concat(bytes)
end

-- A VST3 plug-in's chunk is an image of a VST3 preset file: "VST3", a
-- version, the class ID in 32 hex digits, the offset of a list of entries,
-- the entries' data, and the list: "List", a count, and per entry a 4-letter
-- ID, an offset and a size. The component's state is the entry "Comp".
local function component_state(image)
    local magic, _, _, list = string.unpack("<c4i4c32i8", image)
    assert(magic == "VST3", "the VST3 chunk is no preset image")
    local list_magic, count, at = string.unpack("<c4i4", image, list + 1)
    assert(list_magic == "List", "the VST3 preset image has no list of entries")
    for _ = 1, count do
        local id, offset, size
        id, offset, size, at = string.unpack("<c4i8i8", image, at)
        if id == "Comp" then
            return image:sub(offset + 1, offset + size)
        end
    end
    error("the VST3 preset image holds no component state")
end

-- The plug-in's part of the session file, its state, and the file with the
-- host's copies of the parameter values reset.
local file_name = dir .. "/" .. name .. ".ardour"
local file = assert(io.open(file_name, "r"))
local xml = file:read("a")
file:close()
local first, last = xml:find('<Processor [^>]*name="' .. plugin_name .. '"[^>]*type="'
    .. session_types[plugin_type] .. '".-</Processor>')
assert(first, "the saved session holds no " .. plugin_type .. " plug-in named " .. plugin_name)
local saved = xml:sub(first, last)
local reset = saved:gsub('(<Controllable [^>]*value=")[^"]*("[^>]*parameter=")', "%1" .. default_value .. "%2")
local ports
reset, ports = reset:gsub('%s*<Port id="[^"]*" value="[^"]*"/>', "")
assert(plugin_type ~= "VST3" or ports > 0, "Ardour saved no parameter values beside the state")
file = assert(io.open(file_name, "w"))
file:write(xml:sub(1, first - 1) .. reset .. xml:sub(last + 1))
file:close()

-- The values the saved state holds, in parameter order, and whether it holds
-- one for every parameter.
local function saved_state(parameter_count)
    local values, texts = {}, {}
    if plugin_type == "LV2" then
        for symbol, value in saved:gmatch('<Port symbol="([^"]*)" value="([^"]*)"/>') do
            values[#values + 1] = single_precision(tonumber(value))
            texts[#texts + 1] = symbol .. "=" .. value
        end
        print(string.format("state in the saved session: %d ports: %s", #values,
            table.concat(texts, " ")))
        return values, #values == parameter_count
    end
    local chunk = decode_base64(assert(saved:match("<chunk[^>]*>(.-)</chunk>"),
        "Ardour saved no state chunk of " .. plugin_name))
    if plugin_type == "VST3" then
        chunk = component_state(chunk)
    end
    for k = 1, #chunk // 4 do
        values[k] = string.unpack("<f", chunk, 4 * k - 3)
        texts[k] = string.format("%.9g", values[k])
    end
    print(string.format("state in the saved session: %d bytes: %s", #chunk,
        table.concat(texts, " ")))
    return values, #chunk == 4 * parameter_count
end

local session = load_session(dir, name)
assert(session, "Ardour could not load the session " .. dir)

-- What the host reads back, against the values set. Every handle on the
-- session's objects lives in this function, so that all are released before
-- the session closes (see insert_plugin.lua).
local function read_back()
    local wrong = {}
    local track = session:route_by_name("Reverb")
    assert(not track:isnil(), "the session has no track Reverb")
    local processor = track:nth_plugin(0)
    assert(not processor:isnil() and processor:name() == plugin_name,
        "the reloaded track does not start with " .. plugin_name)
    local plugin = processor:to_insert():plugin(0)
    local parameters = plugin_parameters(plugin)
    local state_values, state_complete = saved_state(#parameters)

    print(string.format("%s as Ardour reads it back after reloading the session:", plugin:name()))
    if not state_complete then
        wrong[#wrong + 1] = string.format("the state holds %d values for %d parameters",
            #state_values, #parameters)
    end
    for _, parameter in ipairs(parameters) do
        local label = parameter.label
        local value = ARDOUR.LuaAPI.get_processor_param(processor, parameter.control, true)
        print(string.format("  %d %-17s %.9g", parameter.control, label, value))
        local wanted = expected[label]
        if wanted and wanted ~= value then
            wrong[#wrong + 1] = string.format("%s came back as %.9g, set to %.9g", label, value,
                wanted)
        end
        local held = state_values[parameter.control + 1]
        if wanted and wanted ~= held then
            wrong[#wrong + 1] = string.format("the state holds %s as %s, set to %.9g", label,
                tostring(held), wanted)
        end
        expected[label] = nil
    end
    for label in pairs(expected) do
        wrong[#wrong + 1] = "no parameter named " .. label
    end
    return wrong
end

local wrong = read_back()
collectgarbage()
close_session()
assert(#wrong == 0, "the reloaded session lost state: " .. table.concat(wrong, "; "))
