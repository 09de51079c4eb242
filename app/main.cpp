// quavora-live: the desktop application.
#include "shell/app_main.hpp"
#include "shell/fixture_context.hpp"

int main(int argc, char** argv) {
  return quavora::app::shell::app_main(argc, argv, quavora::app::shell::fixture_app_context);
}
