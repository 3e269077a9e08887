/*
 * Test helpers: a self-removing temporary folder plus small whole-file read and write helpers, a
 * byte view of a string, and a count of a folder's entries.
 */
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>

namespace kolvex::testing_support {

// A fresh folder under the system's temporary folder, removed with its
// content at the end of the test.
class TempFolder {
public:
    TempFolder()
    {
        // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable buffer
        // that it fills with the folder's name.
        std::string pattern = (std::filesystem::temp_directory_path() / "kolvex-test-XXXXXX").string();
        // On failure mkdtemp gives null, and canonical of the resulting empty path throws, so a
        // failed creation stops at construction.
        char* made = ::mkdtemp(pattern.data());
        // realpath: /tmp may itself be a link, and grants compare real paths.
        m_path = std::filesystem::canonical(made ? made : "").string();
    }
    ~TempFolder()
    {
        std::error_code ignored;
        // Owner rights are added back first so that a test which removed them does not block
        // remove_all; errors are ignored because this runs in a destructor.
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(TempFolder const&) = delete;
    TempFolder& operator=(TempFolder const&) = delete;

    std::string const& path() const { return m_path; }
    std::string operator/(std::string const& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline void write_text(std::string const& path, std::string const& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline std::string read_text(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

inline std::span<std::uint8_t const> bytes_of(std::string const& text)
{
    // The span only views the string's storage and is valid only while that string lives
    // unchanged.
    return { reinterpret_cast<std::uint8_t const*>(text.data()), text.size() };
}

inline std::size_t entries_in(std::string const& folder)
{
    auto const it = std::filesystem::directory_iterator(folder);
    return static_cast<std::size_t>(std::distance(begin(it), end(it)));
}

}
