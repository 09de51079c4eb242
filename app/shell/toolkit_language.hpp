#pragma once
// GTK's own texts (the file chooser's, the dialogs' stock buttons) and its layout direction in the
// interface language the pages chose. Main thread only.
#include <string>
#include <string_view>

namespace quavora::app::shell {

// The gettext language list for a page language code: "zh-CN" gives "zh_CN:zh", "ar" gives "ar".
std::string gettext_languages(std::string_view code);

// Points gettext at `code` for every catalogue the process reads from now on (LANGUAGE, and
// LC_MESSAGES out of the C locale, where gettext would ignore LANGUAGE), and makes right to left
// the default direction of widgets when `rtl`.
void use_toolkit_language(std::string_view code, bool rtl);

}  // namespace quavora::app::shell
