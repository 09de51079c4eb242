#include "page.hpp"

#include <stdexcept>
#include <thread>

#include "quavora/testsupport/http_client.hpp"

namespace quavora::app::live_test {
namespace {

using Json = nlohmann::json;

constexpr auto kPoll = std::chrono::milliseconds(50);

// The body of the locating script; `want` is the locator as JSON. Answers the element's
// rectangle in the page, or {error}.
constexpr std::string_view kLocate = R"JS(
const { enabled: mustBeEnabled, ...wanted } = want;
const words = (text) => (text ?? '').replace(/\s+/g, ' ').trim();
const implicitRole = (el) => {
  const tag = el.localName;
  if (tag === 'input') {
    const kinds = { checkbox: 'checkbox', radio: 'radio', range: 'slider', button: 'button', submit: 'button',
                    reset: 'button', search: 'searchbox' };
    return kinds[el.type] ?? 'textbox';
  }
  if (/^h[1-6]$/.test(tag)) return 'heading';
  const tags = { button: 'button', textarea: 'textbox', select: 'combobox', img: 'img', dialog: 'dialog',
                 nav: 'navigation', main: 'main', ul: 'list', ol: 'list', li: 'listitem', option: 'option',
                 progress: 'progressbar', aside: 'complementary', form: 'form' };
  if (tag === 'a') return el.hasAttribute('href') ? 'link' : null;
  return tags[tag] ?? null;
};
const role = (el) => (el.getAttribute('role') ?? '').split(' ')[0] || implicitRole(el);
const name = (el) => {
  const ids = el.getAttribute('aria-labelledby');
  if (ids) return words(ids.split(/\s+/).map((id) => document.getElementById(id)?.textContent).join(' '));
  if (el.getAttribute('aria-label')) return words(el.getAttribute('aria-label'));
  if (el.labels?.length) return words([...el.labels].map((label) => label.textContent).join(' '));
  if (el.localName === 'img') return words(el.alt);
  return words(el.textContent) || words(el.getAttribute('title') ?? el.getAttribute('placeholder'));
};
const visible = (el) => {
  const box = el.getBoundingClientRect();
  const style = getComputedStyle(el);
  return box.width > 0 && box.height > 0 && style.visibility !== 'hidden' && style.display !== 'none';
};
const selector = want.test_id ? `[data-testid="${CSS.escape(want.test_id)}"]` : '*';
let found = [...document.querySelectorAll(selector)].filter((el) =>
  (!want.role || role(el) === want.role) && (!want.name || name(el) === want.name) &&
  (!want.text || words(el.textContent) === want.text) && (!want.within || el.parentElement?.closest(want.within)) &&
  visible(el));
// Of nested matches (a text in a button in a list item) the innermost is the one meant.
found = found.filter((el) => !found.some((other) => other !== el && el.contains(other)));
if (found.length !== 1) return { error: `${found.length} elements match ${JSON.stringify(wanted)}` };
const el = found[0];
if (mustBeEnabled && (el.disabled || el.getAttribute('aria-disabled') === 'true')) {
  return { error: `${JSON.stringify(wanted)} is disabled` };
}
el.scrollIntoView({ block: 'center', inline: 'center' });
const box = el.getBoundingClientRect();
const top = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
if (top !== null && top !== el && !el.contains(top)) {
  return { error: `${JSON.stringify(wanted)} is covered by <${top.localName}> at its centre` };
}
return { x: box.x, y: box.y, width: box.width, height: box.height };
)JS";

}  // namespace

Page::Page(std::uint16_t control_port, std::string token, XDisplay& display, std::filesystem::path artefacts)
    : port_(control_port), token_(std::move(token)), display_(display), artefacts_(std::move(artefacts)) {}

std::expected<Json, std::string> Page::control(std::string method, std::string target, std::string body) {
  testsupport::HttpResult answer;
  try {
    answer = testsupport::http_request(
        port_, {.method = std::move(method),
                .target = std::move(target),
                .headers = {{"Authorization", "Bearer " + token_}, {"Content-Type", "text/plain"}},
                .body = std::move(body)});
  } catch (const std::runtime_error& failed) {
    return std::unexpected(std::string("the control seam does not answer: ") + failed.what());
  }
  const Json reply = Json::parse(answer.body, nullptr, false);
  if (reply.is_discarded() || !reply.is_object()) return std::unexpected("the control seam answered " + answer.body);
  if (reply.contains("error")) return std::unexpected(reply["error"].get<std::string>());
  return reply.value("value", Json());
}

std::expected<Json, std::string> Page::eval(std::string_view body) {
  return control("POST", "/eval", std::string(body));
}

bool Page::wait_for(std::string_view expression, std::chrono::milliseconds guard) {
  const auto deadline = std::chrono::steady_clock::now() + guard;
  const std::string body = "return Boolean(" + std::string(expression) + ");";
  while (true) {
    const auto held = eval(body);
    if (held && *held == true) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(kPoll);
  }
}

std::expected<ScreenRect, std::string> Page::area(const char* which) {
  const auto places = control("GET", "/window", "");
  if (!places) return std::unexpected(places.error());
  const Json& place = (*places)[which];
  return ScreenRect{place["x"].get<int>(), place["y"].get<int>(), place["width"].get<int>(), place["height"].get<int>()};
}

std::expected<std::vector<std::string>, std::string> Page::popup_menu() {
  const auto shown = control("GET", "/menu", "");
  if (!shown) return std::unexpected(shown.error());
  return shown->get<std::vector<std::string>>();
}

std::expected<ScreenRect, std::string> Page::window_area() { return area("window"); }
std::expected<ScreenRect, std::string> Page::page_area() { return area("page"); }

std::expected<ScreenRect, std::string> Page::find(const Locator& locator) { return locate(locator, false); }

std::expected<ScreenRect, std::string> Page::locate(const Locator& locator, bool enabled) {
  const Json want{{"role", locator.role},
                  {"name", locator.name},
                  {"test_id", locator.test_id},
                  {"text", locator.text},
                  {"within", locator.within},
                  {"enabled", enabled}};
  const auto found = eval("const want = " + want.dump() + ";\n" + std::string(kLocate));
  if (!found) return std::unexpected(found.error());
  if (found->contains("error")) return std::unexpected((*found)["error"].get<std::string>());
  const auto page = page_area();
  if (!page) return std::unexpected(page.error());
  // Page points are screen pixels: the virtual display has a scale of one.
  return ScreenRect{page->x + static_cast<int>((*found)["x"].get<double>()),
                    page->y + static_cast<int>((*found)["y"].get<double>()),
                    static_cast<int>((*found)["width"].get<double>()), static_cast<int>((*found)["height"].get<double>())};
}

// Presses only an element that can take it: enabled, and in the same place in two looks a poll
// apart (a dialog that grows or a list that moves would otherwise take the press elsewhere).
std::expected<void, std::string> Page::click(const Locator& locator, std::chrono::milliseconds guard) {
  const auto deadline = std::chrono::steady_clock::now() + guard;
  auto found = locate(locator, true);
  for (;;) {
    std::this_thread::sleep_for(kPoll);
    auto again = locate(locator, true);
    if (found && again && found->x == again->x && found->y == again->y && found->width == again->width &&
        found->height == again->height) {
      break;
    }
    found = std::move(again);
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(found ? "the element kept moving" : found.error());
    }
  }
  display_.click(found->x + found->width / 2, found->y + found->height / 2);
  return {};
}

std::expected<void, std::string> Page::fill(const std::string& label, std::string_view text,
                                           std::chrono::milliseconds guard) {
  if (auto pressed = click(by_role("textbox", label), guard); !pressed) return pressed;
  const std::string field = "[...document.querySelectorAll('label')].find((l) => l.textContent.trim() === " +
                            Json(label).dump() + ")?.control";
  if (!wait_for("document.activeElement === " + field, guard)) return std::unexpected(label + " did not take the focus");
  if (auto typed = type(text); !typed) return typed;
  if (!wait_for(field + "?.value === " + Json(std::string(text)).dump(), guard)) {
    return std::unexpected(label + " does not hold what was typed");
  }
  return {};
}

std::expected<std::filesystem::path, std::string> Page::screenshot(std::string_view name,
                                                                 std::optional<ScreenRect> area) {
  const auto window = area ? std::expected<ScreenRect, std::string>(*area) : window_area();
  if (!window) return std::unexpected(window.error());
  const std::string number = std::to_string(++screenshots_);
  const auto file = artefacts_ / ((number.size() < 2 ? "0" : "") + number + "-" + std::string(name) + ".png");
  if (auto saved = display_.save_png(*window, file); !saved) return std::unexpected(saved.error());
  return file;
}

}  // namespace quavora::app::live_test
