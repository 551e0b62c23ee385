/*
 * Finds the effect controls on a device's topology filter and applies --effect settings to them.
 * FindEffectControls opens the first topology filter and asks each node, through two parameter
 * property sets, for a value count. For each set that answers, it builds an EffectControl from the
 * identity's name and key, the per-value bounds from Ranges, and any on/off switch. ApplyEffects
 * then opens the filter again and runs ApplyOne on each NAME=VALUE in order. ApplyOne sets through
 * the unit's property or the parameter set's property and reads the value back to confirm it.
 * Every request goes through NodeAsker, which keeps the first failure that is not the driver's own
 * refusal; that failure ends both the search and the settings.
 */
#include "tools/driver-host/host_effects.h"

#include "driver/usermode/topology_properties.h"
#include "platform/ks/audio_properties.h"
#include "platform/ks/identifier.h"
#include "platform/ks/topology_ids.h"
#include "tools/driver-host/host_formats.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace driverhost {
namespace {

// A property set through which a node can describe its parameters: the IDs of its identity, its
// value count and each value's range.
struct EffectSet {
    const kernel::Guid* set;
    std::uint32_t info, count, parameterInfo;
};
// Both are tried on every node in this order; the second entry marks a control as the effect
// unit's, compared by address.
constexpr EffectSet parameterSets[] = {
    {&PROPSETID_Parameters, PARAMETERS_INFO, PARAMETERS_COUNT, PARAMETERS_PARAMETER_INFO},
    {&PROPSETID_EffectUnit, EFFECTUNIT_INFO, EFFECTUNIT_COUNT, EFFECTUNIT_PARAMETER_INFO},
};

struct EffectNames {
    const char* name;
    const char* key;
};

// Any other identity gets the generic name and key, so two such controls share the key "effect"
// and ApplyOne only ever reaches the first.
EffectNames EffectName(const kernel::Guid& identity) {
    if (identity == T6L1EffectHostIdentity) return {"3D speaker virtualizer", "virtualizer"};
    if (identity == Q7K2VirtualizerUnitIdentity) return {"headphone virtualizer", "headphone"};
    if (identity == Q7K2EffectUnitIdentity) return {"reverberator", "reverb"};
    return {"effect", "effect"};
}

// Opens the device's first topology filter, as a user-mode program finds it
// by its category; false when the device has none that opens.
bool OpenTopologyFilter(ossim::SimulatedSystem& system, portcls::FilterHandle& filter) {
    // A topology subdevice that fails to open is passed over for the next; the first one that
    // opens wins.
    for (const portcls::SubdeviceRecord& subdevice : system.host().subdevices(system.device()))
        if (std::count(subdevice.categories.begin(), subdevice.categories.end(),
                       ks::KSCATEGORY_TOPOLOGY) != 0 &&
            kernel::succeeded(system.host().openFilter(system.device(), subdevice.name, filter)))
            return true;
    return false;
}

// Asks the topology filter's nodes. A request that fails otherwise than by
// the driver's answer (its memory refused: nothing is known of the node) is
// kept, the first one, so the caller stops there and reports it.
class NodeAsker {
public:
    // Holds references, so the system and the filter must outlive the asker.
    NodeAsker(ossim::SimulatedSystem& system, const portcls::FilterHandle& filter)
        : m_system(system), m_filter(filter) {}
    kernel::NTSTATUS failure() const { return m_failure; }
    // "asking node 3 (property set {...} 2)".
    const std::string& failedRequest() const { return m_failedRequest; }
    kernel::NTSTATUS get(const kernel::Guid& set, std::uint32_t id, std::uint32_t node,
                         void* instance, std::uint32_t instanceSize, void* value,
                         std::uint32_t valueSize) {
        return ask(ks::property_verb::get, set, id, node, instance, instanceSize, value, valueSize);
    }
    kernel::NTSTATUS set(const kernel::Guid& set, std::uint32_t id, std::uint32_t node,
                         void* instance, std::uint32_t instanceSize, void* value,
                         std::uint32_t valueSize) {
        return ask(ks::property_verb::set, set, id, node, instance, instanceSize, value, valueSize);
    }

private:
    kernel::NTSTATUS ask(std::uint32_t verb, const kernel::Guid& set, std::uint32_t id,
                         std::uint32_t node, void* instance, std::uint32_t instanceSize,
                         void* value, std::uint32_t valueSize) {
        const kernel::NTSTATUS status = m_system.call([&] {
            std::uint32_t bytes = 0;
            // The byte count the property reports is not kept.
            return m_filter.property({set, id, verb}, node, instance, instanceSize, value,
                                     valueSize, &bytes);
        });
        // Only the first failure is recorded, and statuses DriverRefused counts as the driver's
        // answer are never recorded; every status is still returned to the caller.
        if (!kernel::succeeded(status) && !DriverRefused(status) && kernel::succeeded(m_failure)) {
            m_failure = status;
            m_failedRequest = std::string(verb == ks::property_verb::set ? "setting" : "asking") +
                              " node " + std::to_string(node) + " (property " + std::to_string(id) +
                              ")";
        }
        return status;
    }

    ossim::SimulatedSystem& m_system;
    const portcls::FilterHandle& m_filter;
    kernel::NTSTATUS m_failure = kernel::STATUS_SUCCESS;
    std::string m_failedRequest;
};

std::string Ranges(NodeAsker& ask, const EffectSet& set, std::uint32_t node, std::uint32_t values,
                   std::vector<std::pair<std::int32_t, std::int32_t>>& bounds) {
    // Equal neighbouring ranges are grouped: four values of 0..100, 0..100, 0..100, -10..10 give
    // "3 x 0..100, -10..10".
    std::string text, last;
    std::uint32_t run = 0;
    const auto flush = [&] {
        if (run == 0) return;
        text += (text.empty() ? "" : ", ") + (run > 1 ? std::to_string(run) + " x " : "") + last;
    };
    for (std::uint32_t index = 0; index < values; ++index) {
        // Three 32-bit words, which is the 12 bytes asked for.
        std::int32_t words[3] = {}; // maximum, minimum, step
        std::string range = "?";
        if (kernel::succeeded(
                ask.get(*set.set, set.parameterInfo, node, &index, sizeof index, words, 12)))
            range = std::to_string(words[1]) + ".." + std::to_string(words[0]);
        else // undescribed: the control itself is left to refuse what it cannot take
            words[0] = INT32_MAX, words[1] = INT32_MIN;
        bounds.emplace_back(words[1], words[0]);
        if (range == last) {
            ++run;
            continue;
        }
        flush();
        last = range;
        run = 1;
    }
    flush();
    // A control that describes none of its values gives no ranges.
    return text.find_first_not_of("0123456789 x?,") == std::string::npos ? "" : text;
}

// Each value of the control, the effect unit's or the parameter set's way.
kernel::NTSTATUS SetValue(NodeAsker& ask, const EffectControl& control, std::uint32_t index,
                          std::int32_t value) {
    // Instance: the value's index, a count of 1, then the value; the reply word is not read.
    std::uint32_t instance[3] = {index, 1, static_cast<std::uint32_t>(value)};
    std::uint32_t reply = 0;
    return control.effectUnit ? ask.set(PROPSETID_EffectUnit, EFFECTUNIT_PARAMETERS, control.node,
                                        instance, sizeof instance, &reply, sizeof reply)
                              : ask.set(PROPSETID_Parameters, PARAMETERS_SET, control.node,
                                        instance, sizeof instance, &reply, sizeof reply);
}

std::optional<std::int32_t> GetValue(NodeAsker& ask, const EffectControl& control,
                                     std::uint32_t index) {
    std::uint32_t instance[2] = {index, 1};
    // Only the third word, the value, is returned.
    std::uint32_t reply[3] = {}; // size, count, the value
    const kernel::NTSTATUS status =
        control.effectUnit ? ask.get(PROPSETID_EffectUnit, EFFECTUNIT_PARAMETERS, control.node,
                                     instance, sizeof instance, reply, sizeof reply)
                           : ask.get(PROPSETID_Parameters, PARAMETERS_GET, control.node, instance,
                                     sizeof instance, reply, sizeof reply);
    if (!kernel::succeeded(status)) return std::nullopt;
    return static_cast<std::int32_t>(reply[2]);
}

std::optional<std::int32_t> ParseInteger(const std::string& text) {
    std::int32_t value = 0;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number, so "12x", "" and "+5" are refused, as is anything out of
    // the 32-bit range.
    if (failure != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string Usable(const std::vector<EffectControl>& controls) {
    if (controls.empty()) return "this device has no effect controls";
    std::string text = "these would work:";
    for (const EffectControl& control : controls) text += " " + control.settings() + ";";
    // Drops the final ';'.
    text.pop_back();
    return text;
}

// One NAME=VALUE; the reason when it cannot be set.
bool ApplyOne(NodeAsker& ask, const std::vector<EffectControl>& controls,
              const std::string& setting, std::string& error) {
    const std::size_t equals = setting.find('=');
    // Without '=', the whole setting is the name and the text is empty. "reverb.2=-5" gives key
    // "reverb", index text "2" and value text "-5".
    const std::string name = setting.substr(0, equals);
    const std::string text = equals == std::string::npos ? "" : setting.substr(equals + 1);
    const std::size_t dot = name.find('.');
    const std::string key = name.substr(0, dot);
    const auto control = std::find_if(controls.begin(), controls.end(),
                                      [&key](const EffectControl& c) { return c.key == key; });
    error = "--effect " + setting + ": ";
    if (control == controls.end()) {
        error += controls.empty() ? Usable(controls)
                                  : "no effect control is called " + key + "; " + Usable(controls);
        return false;
    }
    // A bare key is an on/off switch; a dotted name sets one value.
    if (dot == std::string::npos) {
        if (text != "on" && text != "off") {
            error += key + " is switched on or off; " + control->settings();
            return false;
        }
        const std::int32_t on = text == "on" ? 1 : 0;
        // A switch that is one of the control's values is set like any other value and read back
        // to confirm.
        if (control->switchValue) {
            if (!kernel::succeeded(SetValue(ask, *control, *control->switchValue, on)) ||
                GetValue(ask, *control, *control->switchValue) != on) {
                error += "the " + control->name + " did not take it";
                return false;
            }
            return true;
        }
        std::uint32_t channel = 0, value = static_cast<std::uint32_t>(on), now = 0;
        // Otherwise the switch is the device-specific audio property on channel 0, refused when no
        // on state was read during the search; the read-back compares truth values only.
        if (!control->on ||
            !kernel::succeeded(ask.set(ks::KSPROPSETID_Audio, ks::KSPROPERTY_AUDIO_DEV_SPECIFIC,
                                       control->node, &channel, sizeof channel, &value,
                                       sizeof value)) ||
            !kernel::succeeded(ask.get(ks::KSPROPSETID_Audio, ks::KSPROPERTY_AUDIO_DEV_SPECIFIC,
                                       control->node, &channel, sizeof channel, &now,
                                       sizeof now)) ||
            (now != 0) != (on != 0)) {
            error += "the " + control->name + " did not take it";
            return false;
        }
        return true;
    }
    const std::optional<std::int32_t> index = ParseInteger(name.substr(dot + 1));
    // Negative indexes and those at or past the count are refused before any request is made.
    if (!index || *index < 0 || static_cast<std::uint32_t>(*index) >= control->values) {
        error += "the " + control->name + " has no value " + name.substr(dot + 1) + "; " +
                 control->settings();
        return false;
    }
    // The bounds Ranges stored for this same index.
    const auto [minimum, maximum] = control->bounds[static_cast<std::size_t>(*index)];
    const std::optional<std::int32_t> value = ParseInteger(text);
    if (!value || *value < minimum || *value > maximum) {
        error += name + " takes " + std::to_string(minimum) + ".." + std::to_string(maximum);
        return false;
    }
    const auto at = static_cast<std::uint32_t>(*index);
    // Read before setting, so a refusal can say what the control held.
    const std::optional<std::int32_t> before = GetValue(ask, *control, at);
    if (!kernel::succeeded(SetValue(ask, *control, at, *value)) ||
        GetValue(ask, *control, at) != *value) {
        // The range, when the control describes one; else what it holds.
        const bool described = minimum != INT32_MIN || maximum != INT32_MAX;
        error += "the " + control->name + " refused it (" + name +
                 (described ? " takes " + std::to_string(minimum) + ".." + std::to_string(maximum)
                            : " describes no range") +
                 (before ? "; it holds " + std::to_string(*before) : std::string()) + ")";
        return false;
    }
    return true;
}

} // namespace

std::string EffectControl::settings() const {
    // With 3 values and key reverb: "reverb=on|off, reverb.0..2=VALUE".
    std::string text = key + "=on|off";
    if (values == 1) text += ", " + key + ".0=VALUE";
    if (values > 1) text += ", " + key + ".0.." + std::to_string(values - 1) + "=VALUE";
    return text;
}

namespace {

// The controls; the status of a request that failed otherwise than by the
// driver's answer ends the search (in `what`, which request).
kernel::NTSTATUS FindEffectControls(ossim::SimulatedSystem& system,
                                    std::vector<EffectControl>& controls, std::string& what) {
    controls.clear();
    portcls::FilterHandle filter;
    // A device without a topology filter has no controls, which is not a failure.
    if (!OpenTopologyFilter(system, filter)) return kernel::STATUS_SUCCESS;
    const portcls::FilterDescriptor* descriptor = filter.descriptor();
    NodeAsker ask(system, filter);
    for (std::uint32_t node = 0;
         descriptor != nullptr && node < descriptor->NodeCount && kernel::succeeded(ask.failure());
         ++node)
        for (const EffectSet& set : parameterSets) {
            std::uint32_t values = 0;
            const kernel::NTSTATUS counted =
                ask.get(*set.set, set.count, node, nullptr, 0, &values, sizeof values);
            // Leaves this node's sets; the loop condition then ends the search.
            if (!kernel::succeeded(ask.failure())) break;
            // A refused count means the node has no parameters in this set.
            if (!kernel::succeeded(counted)) continue;
            kernel::Guid identity{};
            // Its status is not checked here; a request failure shows at the next failure check.
            ask.get(*set.set, set.info, node, nullptr, 0, &identity, sizeof identity);
            const EffectNames names = EffectName(identity);
            EffectControl control;
            control.node = node;
            control.name = names.name;
            control.key = names.key;
            control.effectUnit = &set == &parameterSets[1];
            control.values = values;
            control.ranges = Ranges(ask, set, node, values, control.bounds);
            // The switch is used only when the control actually has that value index.
            if (identity == T6L1EffectHostIdentity && values > T6L1EffectOnOffValue)
                control.switchValue = T6L1EffectOnOffValue;
            std::uint32_t channel = 0, on = 0;
            // Only effect-unit controls have the device-specific on state asked; for the others it
            // stays unset.
            if (&set == &parameterSets[1] &&
                kernel::succeeded(ask.get(ks::KSPROPSETID_Audio, ks::KSPROPERTY_AUDIO_DEV_SPECIFIC,
                                          node, &channel, sizeof channel, &on, sizeof on)))
                control.on = on != 0;
            if (!kernel::succeeded(ask.failure())) break;
            controls.push_back(std::move(control));
        }
    what = ask.failedRequest();
    return ask.failure();
}

} // namespace

// The failure status is dropped; controls gathered before a failure are still returned.
std::vector<EffectControl> EffectControls(ossim::SimulatedSystem& system) {
    std::vector<EffectControl> controls;
    std::string what;
    FindEffectControls(system, controls, what);
    return controls;
}

kernel::NTSTATUS ApplyEffects(ossim::SimulatedSystem& system,
                              const std::vector<std::string>& settings, std::string& error,
                              bool& refused) {
    refused = false;
    // With no settings, nothing is searched or opened.
    if (settings.empty()) return kernel::STATUS_SUCCESS;
    std::vector<EffectControl> controls;
    std::string what;
    kernel::NTSTATUS status = FindEffectControls(system, controls, what);
    if (!kernel::succeeded(status)) {
        error = "finding the effect controls: " + what;
        return status;
    }
    portcls::FilterHandle filter;
    // The search's filter handle is gone, so the filter is opened again to apply the settings.
    if (!OpenTopologyFilter(system, filter)) {
        error = "--effect " + settings.front() + ": this device has no effect controls";
        refused = true;
        return kernel::STATUS_INVALID_PARAMETER;
    }
    NodeAsker ask(system, filter);
    for (const std::string& setting : settings) {
        const bool taken = ApplyOne(ask, controls, setting, error);
        // A request that failed of itself says nothing of the setting.
        if (!kernel::succeeded(ask.failure())) {
            error = "--effect " + setting + ": " + ask.failedRequest();
            return ask.failure();
        }
        // The first refused setting ends the loop, leaving the earlier ones in place.
        if (!taken) {
            refused = true;
            return kernel::STATUS_INVALID_PARAMETER;
        }
    }
    return kernel::STATUS_SUCCESS;
}

} // namespace driverhost
