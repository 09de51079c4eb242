#pragma once
// Names for files that are written whole and then renamed into place: each writer gets its own,
// so two writers of the same file never write into one temporary file.
#include <filesystem>
#include <string_view>

namespace quavora::app {

// `target`'s folder and stem, then this process's id and a counter, then `suffix`
// ("sample.bin", ".part" → "sample.4242-7.part").
std::filesystem::path unique_sibling(const std::filesystem::path& target, std::string_view suffix);

}  // namespace quavora::app
