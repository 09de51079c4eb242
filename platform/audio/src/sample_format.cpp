#include <array>
#include <utility>

#include "quavora/platform/audio.hpp"

namespace quavora::audio {
namespace {

constexpr std::array<std::pair<SampleFormat, std::string_view>, 15> kNames = {{
    {SampleFormat::i8, "i8"},       {SampleFormat::i16, "i16"},     {SampleFormat::i24, "i24"},
    {SampleFormat::i32, "i32"},     {SampleFormat::i64, "i64"},     {SampleFormat::u8, "u8"},
    {SampleFormat::u16, "u16"},     {SampleFormat::u24, "u24"},     {SampleFormat::u32, "u32"},
    {SampleFormat::u64, "u64"},     {SampleFormat::f32, "f32"},     {SampleFormat::f64, "f64"},
    {SampleFormat::dsdu8, "dsdu8"}, {SampleFormat::dsdu16, "dsdu16"}, {SampleFormat::dsdu32, "dsdu32"},
}};

}  // namespace

std::string_view sample_format_name(SampleFormat format) {
  for (const auto& [value, name] : kNames) {
    if (value == format) return name;
  }
  return "?";
}

std::optional<SampleFormat> parse_sample_format(std::string_view name) {
  for (const auto& [value, text] : kNames) {
    if (text == name) return value;
  }
  return std::nullopt;
}

}  // namespace quavora::audio
