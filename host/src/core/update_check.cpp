/*
 * Decides whether a release newer than the installed one is published. run_update_check fetches
 * the release manifest through the caller's fetch function; a 404 makes it fetch the download page
 * instead and take the version from the first matching installer link, found by walking the parsed
 * HTML. Either way the version goes through parse_version and compare_release, which answers the
 * ordered installed/available/notes object. Every failure is an error text, most of them folded
 * into the malformed-release message.
 */
#include "core/update_check.hpp"

#include "core/http_status.hpp"
#include "core/url_parts.hpp"

#include <charconv>
#include <gumbo.h>
#include <memory>
#include <set>
#include <vector>

namespace kolvex {

Result<VersionTriple> parse_version(std::string_view text)
{
    // Parts not given stay 0, so "1.4" answers {1, 4, 0}.
    std::uint64_t parts[3] = { 0, 0, 0 };
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        auto const dot = text.find('.', start);
        auto const part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (count == 3 || part.empty())
            return make_error(RELEASE_MALFORMED_MESSAGE);
        // Only ASCII digits pass: signs, spaces and "4a" fail here.
        for (char c : part) {
            if (c < '0' || c > '9')
                return make_error(RELEASE_MALFORMED_MESSAGE);
        }
        // A part above 18446744073709551615 comes back out of range and fails the version.
        auto const [end, error] = std::from_chars(part.data(), part.data() + part.size(), parts[count]);
        if (error != std::errc {} || end != part.data() + part.size())
            return make_error(RELEASE_MALFORMED_MESSAGE);
        ++count;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return VersionTriple { parts[0], parts[1], parts[2] };
}

Result<nlohmann::ordered_json> compare_release(Release const& release, std::string_view installed)
{
    auto available = parse_version(release.version);
    if (available.is_error())
        return make_error(available.error());
    auto current = parse_version(installed);
    if (current.is_error())
        return make_error(current.error());
    nlohmann::ordered_json answer = nlohmann::ordered_json::object();
    // installed is echoed as given. VersionTriple compares part by part, so "1.10" is newer than
    // "1.9", while "1.4" equals "1.4.0" and answers nulls.
    answer["installed"] = std::string(installed);
    if (available.value() > current.value()) {
        answer["available"] = release.version;
        answer["notes"] = release.notes ? nlohmann::ordered_json(*release.notes) : nlohmann::ordered_json(nullptr);
    } else {
        answer["available"] = nullptr;
        answer["notes"] = nullptr;
    }
    return answer;
}

Result<Release> release_from_json(std::string_view bytes)
{
    // A lenient reader skips a byte-order mark; the manifest has none.
    if (bytes.starts_with("\xEF\xBB\xBF"))
        return make_error("a byte-order mark before the value");
    // JSON text never holds a NUL byte, but the reader takes one as the end
    // of its input and would ignore whatever follows it.
    if (bytes.find('\0') != std::string_view::npos)
        return make_error("a NUL byte in the text");
    // The reader keeps the last of two equal keys; watching the keys of
    // every open object turns a repeat into an error instead.
    std::vector<std::set<std::string>> open_objects;
    // Each open object has its own key set, so the same key in a nested or a sibling object is no
    // repeat; only two equal keys of one object are.
    bool has_repeated_key = false;
    auto watch = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        if (event == Event::object_start)
            open_objects.emplace_back();
        else if (event == Event::object_end && !open_objects.empty())
            open_objects.pop_back();
        else if (event == Event::key && !open_objects.empty()) {
            if (!open_objects.back().insert(parsed.get<std::string>()).second)
                has_repeated_key = true;
        }
        // Returning true keeps every value; the callback only observes.
        return true;
    };
    nlohmann::json value;
    try {
        // The strict parse refuses anything after the value but the white
        // space JSON allows (space, tab, line feed, carriage return).
        value = nlohmann::json::parse(bytes.begin(), bytes.end(), watch, true, false);
    } catch (nlohmann::json::exception const& error) {
        // A syntax error answers the library's own message.
        return make_error(error.what());
    }
    if (has_repeated_key)
        return make_error("a key given twice");
    Release release;
    // An absent or null notes leaves release.notes empty; any other type fails.
    auto read_notes = [&](nlohmann::json const& notes) -> Result<void> {
        if (notes.is_string())
            release.notes = notes.get<std::string>();
        else if (!notes.is_null())
            return make_error("notes is neither text nor null");
        return {};
    };
    if (value.is_object()) {
        auto const version = value.find("version");
        if (version == value.end() || !version->is_string())
            return make_error("no version text");
        release.version = version->get<std::string>();
        // Members other than version and notes are ignored.
        if (auto const notes = value.find("notes"); notes != value.end()) {
            if (auto read = read_notes(*notes); read.is_error())
                return make_error(read.error());
        }
        return release;
    }
    if (value.is_array()) {
        // The array form needs both positions, so notes must be present, even as null.
        if (value.size() != 2)
            return make_error("an array of " + std::to_string(value.size()) + " elements, expected 2");
        if (!value[0].is_string())
            return make_error("no version text");
        release.version = value[0].get<std::string>();
        if (auto read = read_notes(value[1]); read.is_error())
            return make_error(read.error());
        return release;
    }
    return make_error("neither an object nor an array");
}

std::optional<std::string_view> installer_name(std::string_view architecture)
{
    if (architecture == "x86_64")
        return "x64";
    if (architecture == "aarch64")
        return "arm64";
    return std::nullopt;
}

namespace {

struct GumboOutputDeleter {
    void operator()(GumboOutput* output) const { gumbo_destroy_output(&kGumboDefaultOptions, output); }
};

// Every element named a with an href, in document order (what "a[href]"
// selects), without recursion so deep markup cannot exhaust the stack.
std::vector<std::string> link_targets(GumboNode const* root)
{
    std::vector<std::string> hrefs;
    // Children are pushed last to first so the first child is popped next, giving the pre-order a
    // recursive walk would.
    std::vector<GumboNode const*> pending { root };
    while (!pending.empty()) {
        auto const* node = pending.back();
        pending.pop_back();
        GumboVector const* children = nullptr;
        // Other node types (text, comments, white space) have no children and are dropped here.
        if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
            auto const& element = node->v.element;
            if (element.tag == GUMBO_TAG_A) {
                if (auto const* href = gumbo_get_attribute(&element.attributes, "href"))
                    hrefs.emplace_back(href->value);
            }
            children = &element.children;
        } else if (node->type == GUMBO_NODE_DOCUMENT) {
            children = &node->v.document.children;
        }
        if (!children)
            continue;
        for (unsigned i = children->length; i > 0; --i)
            pending.push_back(static_cast<GumboNode const*>(children->data[i - 1]));
    }
    return hrefs;
}

}

Result<std::string> installer_version_from_page(std::string_view page, std::string_view site_root, std::string_view architecture)
{
    auto const name = installer_name(architecture);
    if (!name)
        return make_error(NO_INSTALLER_ARCHITECTURE_MESSAGE);
    auto const base = parse_absolute_url(site_root);
    if (base.is_error())
        return make_error(base.error());
    // For "x86_64" the suffix is "_x64-setup.exe", so the path
    // "/downloads/Kolvex_1.4.2_x64-setup.exe" leaves "1.4.2".
    std::string const suffix = "_" + std::string(*name) + "-setup.exe";
    constexpr std::string_view prefix = "/downloads/Kolvex_";

    std::unique_ptr<GumboOutput, GumboOutputDeleter> document(
        gumbo_parse_with_options(&kGumboDefaultOptions, page.data(), page.size()));
    if (!document)
        return make_error(RELEASE_MALFORMED_MESSAGE);
    // Links that fail to resolve or point to another origin are skipped, but the first link whose
    // path matches decides: if its version does not parse, the check fails rather than trying
    // later links.
    for (auto const& href : link_targets(document->document)) {
        auto const link = resolve_url_reference(site_root, href);
        if (link.is_error() || !same_origin(link.value(), base.value()))
            continue;
        std::string_view const path = link.value().path;
        if (path.size() < prefix.size() || !path.starts_with(prefix))
            continue;
        auto const rest = path.substr(prefix.size());
        if (rest.size() < suffix.size() || !rest.ends_with(suffix))
            continue;
        std::string version(rest.substr(0, rest.size() - suffix.size()));
        if (parse_version(version).is_error())
            return make_error(RELEASE_MALFORMED_MESSAGE);
        return version;
    }
    return make_error("No matching Windows " + std::string(*name) + " installer was found on the download page.");
}

Result<nlohmann::ordered_json> run_update_check(UpdateCheckConfig const& config,
    std::function<FetchAnswer(std::string const& url)> const& fetch)
{
    // site_root and the manifest name are joined as text, with nothing put between them.
    auto const manifest = fetch(config.site_root + std::string(RELEASE_MANIFEST_NAME));
    // Unreachable is checked first, so the status of such an answer is never looked at.
    if (manifest.outcome == FetchAnswer::Outcome::Unreachable)
        return make_error(SITE_UNREACHABLE_MESSAGE);
    Release release;
    // The status decides before the size: a 404 whose body passed the limit still falls back to
    // the page, while a 200 over the limit is malformed.
    if (manifest.status == 404) {
        auto const page = fetch(config.site_root);
        if (page.outcome == FetchAnswer::Outcome::Unreachable)
            return make_error(SITE_UNREACHABLE_MESSAGE);
        if (page.status != 200)
            return make_error("The download page returned HTTP " + status_text(page.status) + ".");
        // A page cut short by the limit or not valid UTF-8 is refused before any parsing.
        if (page.outcome == FetchAnswer::Outcome::TooLarge || !is_valid_utf8(page.body))
            return make_error(RELEASE_MALFORMED_MESSAGE);
        auto version = installer_version_from_page(page.body, config.site_root, config.architecture);
        if (version.is_error())
            return make_error(version.error());
        // A version taken from the page carries no notes, so the answer's notes is null.
        release.version = std::move(version.value());
    } else if (manifest.status == 200) {
        if (manifest.outcome == FetchAnswer::Outcome::TooLarge)
            return make_error(RELEASE_MALFORMED_MESSAGE);
        auto read = release_from_json(manifest.body);
        // The reader's reason is dropped; every manifest failure answers the same
        // malformed-release message.
        if (read.is_error())
            return make_error(RELEASE_MALFORMED_MESSAGE);
        release = std::move(read.value());
    } else {
        return make_error("The release manifest returned HTTP " + status_text(manifest.status) + ".");
    }
    return compare_release(release, config.installed_version);
}

}
