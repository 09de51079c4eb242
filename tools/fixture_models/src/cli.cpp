#include "cli.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ostream>

namespace quavora::tools::cli {
namespace {

using Error = std::unexpected<std::string>;

std::expected<double, std::string> parse_number(const std::string& option, std::string_view text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return Error(option + ": '" + std::string(text) + "' is not a number");
  return value;
}

// "KEY<separator>VALUE" with both parts present.
std::expected<std::pair<std::string, std::string>, std::string> split(const std::string& option, const std::string& text,
                                                                      char separator, std::string_view form) {
  auto at = text.find(separator);
  if (at == std::string::npos || at == 0 || at + 1 == text.size())
    return Error(option + " takes " + std::string(form) + ", not '" + text + "'");
  return std::pair{text.substr(0, at), text.substr(at + 1)};
}

std::expected<OutputFault, std::string> parse_fault(std::string_view text) {
  static constexpr std::pair<std::string_view, OutputFault> kinds[] = {
      {"missing", OutputFault::missing}, {"not_array", OutputFault::not_array},
      {"nan", OutputFault::nan},         {"inf", OutputFault::inf},
      {"float16", OutputFault::float16}, {"column_major", OutputFault::column_major},
      {"short_buffer", OutputFault::short_buffer},
  };
  for (const auto& [name, kind] : kinds)
    if (name == text) return kind;
  return Error("--output-fault: '" + std::string(text) +
               "' is not one of missing, not_array, nan, inf, float16, column_major, short_buffer");
}

FunctionFaults& faults_of(FixtureOptions& options, const std::string& function) {
  auto it = std::ranges::find(options.faults, function, &FunctionFaults::function);
  if (it != options.faults.end()) return *it;
  return options.faults.emplace_back(FunctionFaults{.function = function});
}

}  // namespace

std::string usage() {
  return "usage: quavora-fixture-models --out DIR [options]\n"
         "Writes the fixture stream, reference and LavaSR models into DIR.\n"
         "\n"
         "  --out DIR                      model root\n"
         "  --demo-wavs DIR                also write reference.wav and input.wav into DIR\n"
         "  --no-small-tail                leave level_240_20_120 out of the stream model\n"
         "  --echo-gain G                  gain of the tails' echo (default 0.125; 0: none)\n"
         "  --timbre-strength S            share of the reference's colour in the speaker FIR (default 1)\n"
         "  --long-output F.OUTPUT         make an output one value too long\n"
         "  --output-fault F.OUTPUT=KIND   missing, not_array, nan, inf, float16, column_major, short_buffer\n"
         "  --hide F                       the runtime reports the function missing\n"
         "  --load-delay F=MS              every load of F sleeps MS\n"
         "  --cold-load-delay F=MS         loads of F that specialise sleep MS more\n"
         "  --call-delay F=MS              every prediction of F sleeps MS first\n"
         "  --load-error F=TEXT            loads of F fail with TEXT\n"
         "  --prediction-error F=TEXT      predictions of F fail with TEXT\n"
         "  --from-call F=N                call hooks of F start with call N (default 1)\n"
         "  --help                         this text\n"
         "\n"
         "F is one of encode, level_240_20_120, level_480_20_120, reference, lavasr.\n";
}

std::expected<Command, std::string> parse(std::span<const std::string> args) {
  Command command;
  FixtureOptions& options = command.options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string option = args[i];
    std::optional<std::string> inline_value;
    if (auto eq = option.find('='); option.starts_with("--") && eq != std::string::npos) {
      inline_value = option.substr(eq + 1);
      option.resize(eq);
    }
    auto flag = [&]() -> std::expected<void, std::string> {
      if (inline_value) return Error(option + " takes no value");
      return {};
    };
    auto value = [&]() -> std::expected<std::string, std::string> {
      if (inline_value) return *inline_value;
      if (i + 1 >= args.size()) return Error(option + " needs a value");
      return args[++i];
    };
    // F=VALUE options that set one member of a function's faults.
    auto function_value = [&]() -> std::expected<std::pair<std::string, std::string>, std::string> {
      auto text = value();
      if (!text) return Error(text.error());
      return split(option, *text, '=', "FUNCTION=VALUE");
    };
    auto delay = [&](double FunctionFaults::*member) -> std::expected<void, std::string> {
      auto parts = function_value();
      if (!parts) return Error(parts.error());
      auto ms = parse_number(option, parts->second);
      if (!ms) return Error(ms.error());
      faults_of(options, parts->first).*member = *ms;
      return {};
    };
    auto text_hook = [&](std::string FunctionFaults::*member) -> std::expected<void, std::string> {
      auto parts = function_value();
      if (!parts) return Error(parts.error());
      faults_of(options, parts->first).*member = parts->second;
      return {};
    };

    std::expected<void, std::string> done;
    if (option == "--help" || option == "-h") {
      done = flag();
      command.help = true;
    } else if (option == "--out" || option == "--demo-wavs") {
      auto dir = value();
      if (!dir) return Error(dir.error());
      if (dir->empty()) return Error(option + " needs a directory");
      (option == "--out" ? command.out : command.demo_wavs) = std::filesystem::path(*dir);
    } else if (option == "--no-small-tail") {
      done = flag();
      options.small_tail = false;
    } else if (option == "--echo-gain" || option == "--timbre-strength") {
      auto text = value();
      if (!text) return Error(text.error());
      auto number = parse_number(option, *text);
      if (!number) return Error(number.error());
      (option == "--echo-gain" ? options.echo_gain : options.timbre_strength) = static_cast<float>(*number);
    } else if (option == "--long-output") {
      auto text = value();
      if (!text) return Error(text.error());
      auto parts = split(option, *text, '.', "FUNCTION.OUTPUT");
      if (!parts) return Error(parts.error());
      options.long_outputs.push_back({parts->first, parts->second});
    } else if (option == "--output-fault") {
      auto parts = function_value();
      if (!parts) return Error(parts.error());
      auto target = split(option, parts->first, '.', "FUNCTION.OUTPUT=KIND");
      if (!target) return Error(target.error());
      auto kind = parse_fault(parts->second);
      if (!kind) return Error(kind.error());
      faults_of(options, target->first).outputs.emplace_back(target->second, *kind);
    } else if (option == "--hide") {
      auto function = value();
      if (!function) return Error(function.error());
      faults_of(options, *function).hidden = true;
    } else if (option == "--load-delay") {
      done = delay(&FunctionFaults::load_delay_ms);
    } else if (option == "--cold-load-delay") {
      done = delay(&FunctionFaults::cold_load_delay_ms);
    } else if (option == "--call-delay") {
      done = delay(&FunctionFaults::call_delay_ms);
    } else if (option == "--load-error") {
      done = text_hook(&FunctionFaults::load_error);
    } else if (option == "--prediction-error") {
      done = text_hook(&FunctionFaults::prediction_error);
    } else if (option == "--from-call") {
      auto parts = function_value();
      if (!parts) return Error(parts.error());
      std::uint64_t n = 0;
      const std::string& text = parts->second;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
      if (ec != std::errc() || end != text.data() + text.size() || n < 1)
        return Error(option + ": '" + text + "' is not a call number of 1 or more");
      faults_of(options, parts->first).from_call = n;
    } else {
      return Error("unknown option '" + args[i] + "'");
    }
    if (!done) return Error(done.error());
  }
  if (!command.help && !command.out && !command.demo_wavs) return Error("--out DIR is required");
  return command;
}

int run(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  auto command = parse(args);
  if (!command) {
    err << "quavora-fixture-models: " << command.error() << "\n" << usage();
    return 2;
  }
  if (command->help) {
    out << usage();
    return 0;
  }
  if (auto ok = check_fixture_options(command->options); !ok) {
    err << "quavora-fixture-models: " << ok.error() << "\n";
    return 2;
  }
  if (command->out) {
    auto set = write_fixture_models(*command->out, command->options);
    if (!set) {
      err << "quavora-fixture-models: " << set.error() << "\n";
      return 1;
    }
    out << set->stream.string() << "\n" << set->reference.string() << "\n" << set->lavasr.string() << "\n";
  }
  if (command->demo_wavs) {
    auto wavs = write_demo_wavs(*command->demo_wavs);
    if (!wavs) {
      err << "quavora-fixture-models: " << wavs.error() << "\n";
      return 1;
    }
    out << wavs->reference.string() << "\n" << wavs->input.string() << "\n";
  }
  return 0;
}

}  // namespace quavora::tools::cli
