#include <gtest/gtest.h>

#include "cli/options.hpp"

namespace quavora::engine {
namespace {

TEST(ParseOptions, PairsKeepKeysAndValuesVerbatim) {
  const std::vector<std::string> args{"--port", "--token", "plain", "-x", "--empty", ""};
  const auto options = parse_options(args);
  ASSERT_TRUE(options.has_value());
  EXPECT_EQ(*options, (OptionMap{{"--port", "--token"}, {"plain", "-x"}, {"--empty", ""}}));
  EXPECT_TRUE(parse_options({}).has_value());
}

TEST(ParseUnsignedDecimal, DigitsWithOptionalPlus) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> value;
  } cases[] = {
      {"0", 0},  {"+7", 7}, {"0080", 80}, {"18446744073709551615", UINT64_MAX},
      {"", {}},  {"+", {}}, {"++1", {}},  {"-1", {}}, {"1 ", {}}, {"1e3", {}}, {"18446744073709551616", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_unsigned_decimal(c.text), c.value) << c.text;
}

TEST(ServeOptions, DefaultsAndModelPaths) {
  const std::vector<std::string> args{"--port", "+8000", "--model-root", "/root", "--lavasr-model", "/other/lava",
                                      "--token", "secret"};
  const auto serve = parse_serve_options(args, EngineEnv{.token = "env", .model_root = "/env-root"});
  ASSERT_TRUE(serve.has_value()) << serve.error();
  EXPECT_EQ(serve->host, "127.0.0.1");
  EXPECT_EQ(serve->port, 8000);
  EXPECT_EQ(serve->token, "secret");
  EXPECT_EQ(serve->model_precision, "coreml-fp32");
  EXPECT_FALSE(serve->effects_only);
  EXPECT_EQ(serve->stream_model, "/root/quavora-vc-stream-coreml-fp32.mlmodelc");
  EXPECT_EQ(serve->reference_model, "/root/quavora-vc-reference-coreml-fp32.mlmodelc");
  EXPECT_EQ(serve->lavasr_model, "/other/lava");
}

TEST(ServeOptions, TokenRules) {
  struct Case {
    std::vector<std::string> extra;
    std::optional<std::string> env_token;
    std::string token;
  } cases[] = {
      {{"--token", "t", "--no-auth", "1"}, {}, "t"},  // a token always switches authentication on
      {{}, "from-env", "from-env"},
      {{"--token", "arg"}, "from-env", "arg"},
      {{"--token", "", "--no-auth", "1"}, "from-env", ""},
      {{"--no-auth", "1"}, {}, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"--port", "1", "--effects-only", "1", "--model-precision", "other"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto serve = parse_serve_options(args, EngineEnv{.token = c.env_token});
    ASSERT_TRUE(serve.has_value()) << serve.error();
    EXPECT_EQ(serve->token, c.token);
    EXPECT_TRUE(serve->effects_only);
    EXPECT_TRUE(serve->stream_model.empty());
    EXPECT_EQ(serve->model_precision, "other");  // checked when the models load, not here
  }
}

}  // namespace
}  // namespace quavora::engine
