// quavora-live: the desktop application.
#include "context/generated_context.hpp"
#include "shell/app_main.hpp"

int main(int argc, char** argv) {
  return quavora::app::shell::app_main(argc, argv, quavora::app::context::generate_app_context);
}
