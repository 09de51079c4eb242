#include <charconv>
#include <cmath>
#include <limits>
#include <set>

#include "quavora/platform/system_facts.hpp"

namespace quavora::platform {
namespace {

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Calls `line` for each line of `text`, without its line feed.
template <class F>
void for_each_line(std::string_view text, F&& line) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    line(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// "key<tabs>: value" of cpuinfo and meminfo.
std::pair<std::string_view, std::string_view> key_value(std::string_view line) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return {trim(line), {}};
  return {trim(line.substr(0, colon)), trim(line.substr(colon + 1))};
}

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  while (true) {
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    const auto end = line.find_first_of(" \t");
    out.push_back(line.substr(0, end));
    if (end == std::string_view::npos) break;
    line.remove_prefix(end);
  }
  return out;
}

// Undoes the kernel's escapes of space, tab, line feed and backslash ("\040").
std::string unescape_mount_field(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && field.size() - i >= 4) {
      const auto digits = field.substr(i + 1, 3);
      int value = 0;
      bool octal = true;
      for (char c : digits) {
        if (c < '0' || c > '7') octal = false;
        value = value * 8 + (c - '0');
      }
      if (octal && value < 256) {
        out.push_back(static_cast<char>(value));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

}  // namespace

float cpu_usage_percent(const std::optional<CpuTimes>& earlier, const std::optional<CpuTimes>& later) {
  if (!later || later->total == 0) return std::numeric_limits<float>::quiet_NaN();
  std::uint64_t busy = later->busy;
  std::uint64_t total = later->total;
  if (earlier && later->total > earlier->total && later->busy >= earlier->busy) {
    busy -= earlier->busy;
    total -= earlier->total;
  }
  return static_cast<float>(100.0 * static_cast<double>(busy) / static_cast<double>(total));
}

std::vector<std::string> parse_cpuinfo(std::string_view text) {
  std::vector<std::string> brands;
  bool in_processor = false;
  for_each_line(text, [&](std::string_view line) {
    if (trim(line).empty()) {
      in_processor = false;
      return;
    }
    const auto [key, value] = key_value(line);
    if (key == "processor") {
      brands.emplace_back();
      in_processor = true;
    } else if (key == "model name" && in_processor && brands.back().empty()) {
      brands.back() = std::string(value);
    }
  });
  return brands;
}

std::optional<CpuTimes> parse_proc_stat(std::string_view text) {
  std::optional<CpuTimes> times;
  for_each_line(text, [&](std::string_view line) {
    const auto parts = fields(line);
    if (times || parts.size() < 5 || parts[0] != "cpu") return;
    // user nice system idle iowait irq softirq steal; guest time is already counted in user.
    CpuTimes t;
    for (std::size_t i = 1; i < parts.size() && i <= 8; ++i) {
      const auto value = number(parts[i]);
      if (!value) return;
      t.total += *value;
      if (i != 4 && i != 5) t.busy += *value;
    }
    times = t;
  });
  return times;
}

MemoryFacts parse_meminfo(std::string_view text) {
  std::optional<std::uint64_t> total, available, free;
  for_each_line(text, [&](std::string_view line) {
    const auto [key, value] = key_value(line);
    const auto parts = fields(value);
    if (parts.empty()) return;
    auto kib = number(parts[0]);
    if (!kib) return;
    const std::uint64_t bytes = *kib * 1024;
    if (key == "MemTotal") total = bytes;
    if (key == "MemAvailable") available = bytes;
    if (key == "MemFree") free = bytes;
  });
  return {total.value_or(0), available ? *available : free.value_or(0)};
}

std::vector<MountEntry> parse_mounts(std::string_view text) {
  std::vector<MountEntry> mounts;
  for_each_line(text, [&](std::string_view line) {
    const auto parts = fields(line);
    if (parts.size() < 3) return;
    mounts.push_back({unescape_mount_field(parts[0]), unescape_mount_field(parts[1]), std::string(parts[2])});
  });
  return mounts;
}

std::vector<MountEntry> disk_mounts(std::span<const MountEntry> mounts) {
  std::vector<MountEntry> disks;
  std::set<std::string_view> devices;
  for (const auto& mount : mounts) {
    const bool block_device = mount.device.starts_with("/dev/");
    const bool image = mount.fs_type == "squashfs" || mount.fs_type == "iso9660";
    if ((!block_device && mount.fs_type != "zfs") || image) continue;
    if (!devices.insert(mount.device).second) continue;
    disks.push_back(mount);
  }
  return disks;
}

}  // namespace quavora::platform
