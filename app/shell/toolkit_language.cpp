#include "shell/toolkit_language.hpp"

#include <gtk/gtk.h>
#include <libintl.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

namespace quavora::app::shell {

std::string gettext_languages(std::string_view code) {
  std::string name(code);
  const auto dash = name.find('-');
  if (dash == std::string::npos) return name;
  name[dash] = '_';
  return name + ":" + name.substr(0, dash);
}

void use_toolkit_language(std::string_view code, bool rtl) {
  const std::string languages = gettext_languages(code);
  const char* now = std::getenv("LANGUAGE");
  if (!code.empty() && (now == nullptr || languages != now)) {
    ::setenv("LANGUAGE", languages.c_str(), 1);
    const char* messages = std::setlocale(LC_MESSAGES, nullptr);
    if (messages == nullptr || std::strcmp(messages, "C") == 0 || std::strcmp(messages, "POSIX") == 0) {
      std::setlocale(LC_MESSAGES, "C.UTF-8");
    }
    // gettext keeps the translations it found until the text domain is set again.
    textdomain(textdomain(nullptr));
  }
  gtk_widget_set_default_direction(rtl ? GTK_TEXT_DIR_RTL : GTK_TEXT_DIR_LTR);
}

}  // namespace quavora::app::shell
