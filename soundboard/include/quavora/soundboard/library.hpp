#pragma once
// The loaded soundboard sounds by id, within a memory budget: after each load the least recently
// used sounds that nothing else holds are evicted until the budget holds again.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quavora/soundboard/mixer.hpp"

namespace quavora::soundboard {

inline constexpr std::uint64_t kLibraryBudgetBytes = 209'715'200;  // 4 bytes per stored sample

class SoundLibrary {
 public:
  explicit SoundLibrary(std::uint64_t budget_bytes = kLibraryBudgetBytes) : budget_(budget_bytes) {}

  // Stores (or replaces) the sound under `id` as the most recently used, then evicts.
  void store(const std::string& id, SoundHandle sound);
  // Counts a use whether or not the id is loaded; null when it is not.
  SoundHandle find(std::string_view id);
  bool remove(std::string_view id);
  std::vector<std::pair<std::string, SoundHandle>> entries() const;

 private:
  struct Entry {
    SoundHandle sound;
    std::uint64_t stamp = 0;
  };

  void evict(const std::string& keep);

  std::uint64_t budget_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
  std::uint64_t uses_ = 0;
};

// The engine's library, created on first use.
SoundLibrary& sound_library();

}  // namespace quavora::soundboard
