#pragma once
// Resources of the bundle a plug-in ships in. A bundle is a directory `<name>.driver` holding
// `Contents/Info.json` (with its "identifier"), the library in `Contents/Linux/` and resources
// in `Contents/Resources/`.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quavora::hal {

class ResourceLocator {
 public:
  virtual ~ResourceLocator() = default;
  // Path of resource `name` in the bundle with `identifier`; none when either is not found.
  virtual std::optional<std::filesystem::path> resource(std::string_view identifier,
                                                        std::string_view name) const = 0;
};

// The bundle around the shared library that contains `address_in_library`, found with dladdr.
class LoadedLibraryBundle final : public ResourceLocator {
 public:
  explicit LoadedLibraryBundle(const void* address_in_library);
  std::optional<std::filesystem::path> resource(std::string_view identifier,
                                                std::string_view name) const override;
  // The bundle directory, when the library sits at `<bundle>/Contents/<platform>/<file>`.
  const std::optional<std::filesystem::path>& root() const { return root_; }

 private:
  std::optional<std::filesystem::path> root_;
};

// The bundle directory of a library file laid out as above.
std::optional<std::filesystem::path> bundle_root_of_library(const std::filesystem::path& library);
// The "identifier" of the bundle at `root`; none when the Info file is missing or malformed.
std::optional<std::string> bundle_identifier(const std::filesystem::path& root);

// Resources registered by a test: (identifier, name) -> path.
class FakeResourceLocator final : public ResourceLocator {
 public:
  void add(std::string identifier, std::string name, std::filesystem::path path);
  std::optional<std::filesystem::path> resource(std::string_view identifier,
                                                std::string_view name) const override;

 private:
  std::map<std::pair<std::string, std::string>, std::filesystem::path, std::less<>> entries_;
};

}  // namespace quavora::hal
