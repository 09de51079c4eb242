#include <gtest/gtest.h>

#include "core/redact.hpp"

namespace quavora::app {
namespace {

TEST(Redaction, Words) {
  struct Case {
    std::string text;
    std::optional<std::string> redacted;
  };
  const Case cases[] = {
      {"token=abc123 failed", "<redacted> failed"},
      {"monkey=banana", "<redacted>"},
      {"Authorization: Bearer abc", "Authorization: <redacted> abc"},
      {"password: hunter2 next", "password: <redacted> next"},
      {"bearer xyz", "bearer <redacted>"},
      {"see https://example.com/?token=abc now", "see <url> now"},
      {"www.example.com", "<url>"},
      {"mail ana@example.com.", "mail <email>"},
      {"open /Users/ana/voice.wav failed", "open <path> failed"},
      {"C:\\Users\\ana", "<path>"},
      {"~/voice.wav", "<path>"},
      {"key abcdefghij0123456789abcde end", "key <token> end"},
      {"x abcdefghij/123456789abcde", "x <path>"},
      {"abcdefghijklmnopqrstuvwxy", "abcdefghijklmnopqrstuvwxy"},
      {"said \"my secret phrase\" loudly", "said <quoted> loudly"},
      {"it's fine", "it's fine"},
      {"(\"quoted\")", "(<quoted>)"},
      {"x='a b'.", "x=<quoted>."},
      {"  spaced \t out \n", "spaced out"},
      {"(://)", "<url>"},
      {"()", "()"},
      {" \t\n ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_sensitive_text(c.text), c.redacted) << c.text;
}

TEST(Redaction, EmailAddressesOnly) {
  struct Case {
    std::string text;
    std::string redacted;
  };
  const Case cases[] = {
      {"Signed-in user: uid=Xy7kQ2 id=42 email=ana.b+tag@mail.example.co.uk",
       "Signed-in user: uid=Xy7kQ2 id=42 email=<email>"},
      {"mail ana@example.com.", "mail <email>."},
      {"<ana@example.com>, (bo_x@sub-d.example.org)", "<<email>>, (<email>)"},
      {"first\nbo@example.com", "first\n<email>"},
      {"/reset?email=ana%40example.com&next=/", "/reset?email=<email>&next=/"},
      {"mailto:ÅSA@exämple.se", "mailto:<email>"},
      {"a@b.io c@d.io", "<email> <email>"},
      {"react@18.2.0 user@localhost", "react@18.2.0 user@localhost"},  // no address
      {"@example.com ana@ ana@.com", "@example.com ana@ ana@.com"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_email_addresses(c.text), c.redacted) << c.text;
}

TEST(Redaction, CutsAt300BytesOnACharacterBoundary) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "wörd ";
  const auto redacted = redact_sensitive_text(text);
  ASSERT_TRUE(redacted);
  EXPECT_LE(redacted->size(), 300u);
  EXPECT_GE(redacted->size(), 299u);
  EXPECT_NE(static_cast<unsigned char>(redacted->back()) & 0xC0, 0x80u);
  EXPECT_NE(static_cast<unsigned char>(redacted->back()), 0xC3u);
}

}  // namespace
}  // namespace quavora::app
