/*
 * Reads a link choice from JSON and builds the address each choice opens. The JSON may be the bare
 * string "download" or "feedback", or an object with that single key and a null value. Errors for
 * any other shape name what was found.
 */
#include "core/kolvex_link.hpp"

#include "core/command_args.hpp"

#include <optional>

namespace kolvex {

static std::optional<KolvexLink> link_named(std::string_view name)
{
    if (name == "download")
        return KolvexLink::Download;
    if (name == "feedback")
        return KolvexLink::Feedback;
    return std::nullopt;
}

static Error unknown_variant(std::string_view name)
{
    return make_error("unknown variant `" + std::string(name) + "`, expected `download` or `feedback`");
}

Result<KolvexLink> read_kolvex_link(nlohmann::json const& value)
{
    if (value.is_string()) {
        auto const& name = value.get_ref<std::string const&>();
        if (auto link = link_named(name))
            return *link;
        return unknown_variant(name);
    }
    // The object form of an enumeration: one key, the variant, with no data.
    if (value.is_object()) {
        // An object with zero or several keys is refused before any key is read;
        // {"download":null,"feedback":null} reports 2 entries.
        if (value.size() != 1)
            return make_error("invalid type: map with " + std::to_string(value.size()) + " entries, expected enum KolvexLink");
        auto const entry = value.begin();
        auto link = link_named(entry.key());
        if (!link)
            return unknown_variant(entry.key());
        // The variant carries no data, so {"feedback":{}} is refused while {"feedback":null} is
        // accepted.
        if (!entry.value().is_null())
            return make_error("invalid type: " + describe_json_value(entry.value()) + ", expected unit variant");
        return *link;
    }
    return make_error("invalid type: " + describe_json_value(value) + ", expected enum KolvexLink");
}

std::string kolvex_link_address(KolvexLink link, std::string_view site_root, std::string_view feedback_email)
{
    switch (link) {
    case KolvexLink::Download:
        return std::string(site_root) + "#download";
    case KolvexLink::Feedback:
        return "mailto:" + std::string(feedback_email) + "?subject=Kolvex%20feedback";
    }
    // Reached only for a value outside the listed cases, which then gets an empty address.
    return {};
}

}
