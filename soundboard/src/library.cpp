#include "quavora/soundboard/library.hpp"

#include <algorithm>

namespace quavora::soundboard {

void SoundLibrary::store(const std::string& id, SoundHandle sound) {
  const std::scoped_lock lock(mutex_);
  Entry& entry = entries_[id];
  entry.sound = std::move(sound);
  entry.stamp = ++uses_;
  evict(id);
}

void SoundLibrary::evict(const std::string& keep) {
  const auto stored_bytes = [this] {
    std::uint64_t bytes = 0;
    for (const auto& [id, entry] : entries_) bytes += 4 * static_cast<std::uint64_t>(entry.sound->samples.size());
    return bytes;
  };
  while (stored_bytes() > budget_) {
    auto victim = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      // Only the library holds a sound that no play or output uses.
      if (it->first == keep || it->second.sound.use_count() != 1) continue;
      if (victim == entries_.end() || it->second.stamp < victim->second.stamp) victim = it;
    }
    if (victim == entries_.end()) return;
    entries_.erase(victim);
  }
}

SoundHandle SoundLibrary::find(std::string_view id) {
  const std::scoped_lock lock(mutex_);
  ++uses_;
  const auto it = entries_.find(id);
  if (it == entries_.end()) return nullptr;
  it->second.stamp = uses_;
  return it->second.sound;
}

bool SoundLibrary::remove(std::string_view id) {
  const std::scoped_lock lock(mutex_);
  const auto it = entries_.find(id);
  if (it == entries_.end()) return false;
  entries_.erase(it);
  return true;
}

std::vector<std::pair<std::string, SoundHandle>> SoundLibrary::entries() const {
  const std::scoped_lock lock(mutex_);
  std::vector<std::pair<std::string, SoundHandle>> out;
  out.reserve(entries_.size());
  for (const auto& [id, entry] : entries_) out.emplace_back(id, entry.sound);
  return out;
}

SoundLibrary& sound_library() {
  static SoundLibrary* const library = new SoundLibrary();
  return *library;
}

}  // namespace quavora::soundboard
