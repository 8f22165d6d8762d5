-- The parameters of a plug-in instance in the numbering of Ardour's Lua
-- calls set_processor_param and get_processor_param (its controls, counted
-- from 0), with the names the plug-in shows:
--
--   local parameters = dofile(folder .. "/plugin_parameters.lua")(plugin)
--   parameters[1].control, parameters[1].label
--
-- For VST 2.4 and VST3 a control's number is the plug-in's own parameter
-- index. An LV2 plug-in's descriptors are numbered by port, audio ports
-- included, and nth_parameter gives a control's port. parameter_count
-- counts the descriptors, so it bounds the controls (VST 2.4's nth_parameter
-- answers every number).
return function(plugin)
    local parameters = {}
    for control = 0, plugin:parameter_count() - 1 do
        local port, result = plugin:nth_parameter(control, false)
        if not result[2] then
            break
        end
        local _, descriptor = plugin:get_parameter_descriptor(port, ARDOUR.ParameterDescriptor())
        parameters[control + 1] = {control = control, label = descriptor[2].label}
    end
    return parameters
end
