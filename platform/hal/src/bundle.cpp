#include "quavora/hal/bundle.hpp"

#include <dlfcn.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>

namespace quavora::hal {

namespace fs = std::filesystem;

std::optional<fs::path> bundle_root_of_library(const fs::path& library) {
  std::error_code error;
  fs::path file = fs::weakly_canonical(library, error);
  if (error) return std::nullopt;
  fs::path contents = file.parent_path().parent_path();
  if (contents.filename() != "Contents") return std::nullopt;
  return contents.parent_path();
}

std::optional<std::string> bundle_identifier(const fs::path& root) {
  std::ifstream in(root / "Contents" / "Info.json", std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto info = nlohmann::json::parse(text, nullptr, false);
  if (info.is_discarded() || !info.is_object()) return std::nullopt;
  auto found = info.find("identifier");
  if (found == info.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

LoadedLibraryBundle::LoadedLibraryBundle(const void* address_in_library) {
  Dl_info info{};
  if (dladdr(address_in_library, &info) != 0 && info.dli_fname != nullptr) {
    root_ = bundle_root_of_library(info.dli_fname);
  }
}

std::optional<fs::path> LoadedLibraryBundle::resource(std::string_view identifier,
                                                      std::string_view name) const {
  if (!root_) return std::nullopt;
  auto own = bundle_identifier(*root_);
  if (!own || *own != identifier) return std::nullopt;
  fs::path path = *root_ / "Contents" / "Resources" / fs::path(name);
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return std::nullopt;
  return path;
}

void FakeResourceLocator::add(std::string identifier, std::string name, fs::path path) {
  entries_[{std::move(identifier), std::move(name)}] = std::move(path);
}

std::optional<fs::path> FakeResourceLocator::resource(std::string_view identifier,
                                                      std::string_view name) const {
  auto found = entries_.find(std::pair{std::string(identifier), std::string(name)});
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

}  // namespace quavora::hal
