#pragma once
// Content-security policy text from its directives.
#include <span>
#include <string>
#include <string_view>

#include "context/page_table.hpp"

namespace quavora::app::context {

struct PolicyDirective {
  std::string_view name;
  std::string_view sources;  // separated by single spaces
};

// "name sources; name sources; …". script-src and style-src also name the page's inline-element
// hashes of their kind and, when one is given, the response's nonce.
std::string render_policy(std::span<const PolicyDirective> directives, std::span<const PolicyHash> hashes,
                          std::string_view nonce);

}  // namespace quavora::app::context
