// quavora-fixture-models: writes fixture models (and demo WAVs) for the neural-model runtime;
// --package turns the written models into a model package.
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "cli.hpp"
#include "package.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const auto package = std::ranges::find(args, "--package");
  const bool make_package = package != args.end();
  if (make_package) args.erase(package);
  if (const int status = quavora::tools::cli::run(args, std::cout, std::cerr); status != 0 || !make_package)
    return status;
  const auto out = std::ranges::find(args, "--out");
  if (out == args.end() || out + 1 == args.end()) return 2;
  if (auto packaged = quavora::tools::package_models(*(out + 1)); !packaged) {
    std::cerr << "quavora-fixture-models: " << packaged.error() << "\n";
    return 1;
  }
  return 0;
}
