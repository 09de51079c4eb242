#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace quavora::app {

// The text without what could identify the user or grant access: quoted spans become
// "<quoted>", words with sensitive keys "<redacted>", URLs "<url>", e-mail addresses "<email>",
// paths "<path>", long token-like words "<token>"; words are joined by single spaces and the
// result is cut at 300 bytes. None when nothing remains.
std::optional<std::string> redact_sensitive_text(std::string_view text);

// The text with every e-mail address replaced by "<email>" and nothing else changed. An address
// is a local part of letters, digits and "._%+-" around an "@" (or its URL form "%40") and a
// domain of two or more labels whose last holds a letter; bytes beyond ASCII count as letters.
std::string redact_email_addresses(std::string_view text);

}  // namespace quavora::app
