#include "context/policy.hpp"

namespace quavora::app::context {

std::string render_policy(std::span<const PolicyDirective> directives, std::span<const PolicyHash> hashes,
                          std::string_view nonce) {
  std::string policy;
  for (const PolicyDirective& directive : directives) {
    if (!policy.empty()) policy += "; ";
    policy += directive.name;
    if (!directive.sources.empty()) (policy += ' ') += directive.sources;
    const bool scripts = directive.name == "script-src";
    if (!scripts && directive.name != "style-src") continue;
    const HashKind kind = scripts ? HashKind::script : HashKind::style;
    for (const PolicyHash& hash : hashes) {
      if (hash.kind == kind) (policy += ' ') += hash.source;
    }
    if (!nonce.empty()) ((policy += " 'nonce-") += nonce) += '\'';
  }
  return policy;
}

}  // namespace quavora::app::context
