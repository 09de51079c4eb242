// Every property of every object on a fresh load: presence, settable flag, size and value.
#include <variant>

#include "fixture.hpp"
#include "objects.hpp"

namespace quavora::driver::testing {
namespace {

using ::testing::ElementsAre;

template <class T>
std::vector<std::byte> bytes_of(const T& value) {
  std::vector<std::byte> bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

std::vector<std::byte> ids(std::vector<AudioObjectID> list) {
  std::vector<std::byte> bytes(list.size() * 4);
  if (!list.empty()) std::memcpy(bytes.data(), list.data(), bytes.size());
  return bytes;
}

struct Text {
  std::string text;
};
struct Url {
  std::string text;
};
using Expected = std::variant<std::vector<std::byte>, Text, Url>;

Expected u32(std::uint32_t v) { return bytes_of(v); }
Expected code(const char* c) { return bytes_of(fourcc(c)); }

struct Row {
  AudioObjectID object;
  std::uint32_t selector;
  std::uint32_t scope;
  Expected value;
  int settable;  // 0 or 1; -1: the settable query is refused as an unknown property
};

constexpr std::uint32_t G = kAudioObjectPropertyScopeGlobal;
constexpr std::uint32_t I = kAudioObjectPropertyScopeInput;
constexpr std::uint32_t O = kAudioObjectPropertyScopeOutput;

std::vector<std::byte> formats_at_all_rates() {
  std::vector<std::byte> out;
  for (double rate : {44100.0, 48000.0, 96000.0}) {
    auto entry = bytes_of(AudioStreamRangedDescription{stream_format(rate), {rate, rate}});
    out.insert(out.end(), entry.begin(), entry.end());
  }
  return out;
}

std::vector<Row> rows() {
  const auto rates = [] {
    std::vector<std::byte> out;
    for (double rate : {44100.0, 48000.0, 96000.0}) {
      auto entry = bytes_of(AudioValueRange{rate, rate});
      out.insert(out.end(), entry.begin(), entry.end());
    }
    return out;
  }();
  AudioChannelLayout layout{};
  layout.description_count = 2;
  layout.descriptions[0].label = 1;
  layout.descriptions[1].label = 2;
  const std::uint32_t stereo[2] = {1, 2};

  std::vector<Row> table = {
      // plug-in
      {1, fourcc("bcls"), G, code("aobj"), 0},
      {1, fourcc("clas"), G, code("aplg"), 0},
      {1, fourcc("stdv"), G, u32(0), 0},
      {1, fourcc("lmak"), G, Text{"Apple Inc."}, 0},
      {1, fourcc("ownd"), G, ids({2, 3, 12}), 0},
      {1, fourcc("box#"), O, ids({2}), 0},
      {1, fourcc("dev#"), G, ids({3, 12}), 0},
      {1, fourcc("rsrc"), G, Text{""}, 0},
      // box
      {2, fourcc("bcls"), G, code("aobj"), 0},
      {2, fourcc("clas"), G, code("abox"), 0},
      {2, fourcc("stdv"), G, u32(1), 0},
      {2, fourcc("lnam"), G, Text{"Quavora"}, 1},
      {2, fourcc("lmod"), G, Text{"Nullsink"}, 0},
      {2, fourcc("lmak"), G, Text{"Orrinwell Audio Inc."}, 0},
      {2, fourcc("snum"), G, Text{std::string(kBoxSerialNumber)}, 0},
      {2, fourcc("fwvn"), G, Text{"0.5.1"}, 0},
      {2, fourcc("iden"), I, u32(0), 1},
      {2, fourcc("ownd"), G, ids({}), 0},
      {2, fourcc("buid"), G, Text{"Quavora_UID"}, 0},
      {2, fourcc("tran"), G, code("usb "), 0},
      {2, fourcc("bhau"), G, u32(1), 0},
      {2, fourcc("bhvi"), G, u32(0), 0},
      {2, fourcc("bhmi"), G, u32(0), 0},
      {2, fourcc("bpro"), G, u32(0), 0},
      {2, fourcc("bxof"), G, u32(0), 0},
      {2, fourcc("bxon"), G, u32(1), 1},
      {2, fourcc("bdv#"), G, ids({3, 12}), 0},
      // streams
      {4, fourcc("bcls"), G, code("aobj"), 0},
      {4, fourcc("clas"), G, code("astr"), 0},
      {4, fourcc("stdv"), G, u32(12), 0},
      {7, fourcc("stdv"), O, u32(3), 0},
      {4, fourcc("ownd"), G, ids({}), 0},
      {4, fourcc("sact"), G, u32(1), 1},
      {7, fourcc("sact"), G, u32(1), 1},
      {4, fourcc("sdir"), G, u32(1), 0},
      {7, fourcc("sdir"), G, u32(0), 0},
      {4, fourcc("term"), G, code("micr"), 0},
      {7, fourcc("term"), G, code("spkr"), 0},
      {7, fourcc("schn"), G, u32(1), 0},
      {7, fourcc("ltnc"), G, u32(0), 0},
      {4, fourcc("sfmt"), I, bytes_of(stream_format(48000.0)), 1},
      {7, fourcc("pft "), G, bytes_of(stream_format(48000.0)), 1},
      {4, fourcc("sfma"), G, formats_at_all_rates(), 0},
      {7, fourcc("pfta"), G, formats_at_all_rates(), 0},
      // controls
      {5, fourcc("bcls"), G, code("levl"), 0},
      {5, fourcc("clas"), G, code("vlme"), 0},
      {5, fourcc("stdv"), G, u32(12), 0},
      {5, fourcc("cscp"), G, code("inpt"), 0},
      {8, fourcc("cscp"), G, code("outp"), 0},
      {8, fourcc("stdv"), G, u32(3), 0},
      {8, fourcc("celm"), G, u32(0), 0},
      {8, fourcc("lcsv"), G, bytes_of(1.0f), 1},
      {5, fourcc("lcdv"), G, bytes_of(0.0f), 1},
      {8, fourcc("lcdr"), G, bytes_of(AudioValueRange{-64.0, 0.0}), 0},
      {6, fourcc("bcls"), G, code("togl"), 0},
      {6, fourcc("clas"), G, code("mute"), 0},
      {6, fourcc("cscp"), G, code("inpt"), 0},
      {9, fourcc("cscp"), G, code("outp"), 0},
      {9, fourcc("stdv"), G, u32(3), 0},
      {9, fourcc("bcvl"), G, u32(0), 1},
      {9, fourcc("ownd"), G, ids({}), 0},
      {10, fourcc("bcls"), G, code("span"), 0},
      {10, fourcc("clas"), G, code("span"), 0},
      {10, fourcc("cscp"), G, code("outp"), 0},
      {10, fourcc("spcv"), G, bytes_of(0.5f), 1},
      {11, fourcc("bcls"), G, code("slct"), 0},
      {11, fourcc("clas"), G, code("clck"), 0},
      {11, fourcc("stdv"), G, u32(3), 0},
      {11, fourcc("cscp"), G, code("glob"), 0},
      {11, fourcc("celm"), G, u32(0), 0},
      {11, fourcc("scci"), G, u32(0), 1},
      {11, fourcc("scai"), G, ids({0, 1}), -1},
  };
  // Both devices.
  for (AudioObjectID device : {3u, 12u}) {
    const bool output = device == 3;
    std::vector<Row> rows = {
        {device, fourcc("bcls"), G, code("aobj"), 0},
        {device, fourcc("clas"), G, code("adev"), 0},
        {device, fourcc("stdv"), G, u32(1), 0},
        {device, fourcc("lnam"), G, Text{output ? "Voice Changer Output" : "Quavora Mic"}, 0},
        {device, fourcc("lmak"), G, Text{"Quavora"}, 0},
        {device, fourcc("uid "), G, Text{output ? "Quavora_UID" : "Quavora_2_UID"}, 0},
        {device, fourcc("muid"), G, Text{"Quavora_ModelUID"}, 0},
        {device, fourcc("tran"), G, code("usb "), 0},
        {device, fourcc("akin"), G, ids({device}), 0},
        {device, fourcc("clkd"), G, u32(0), 0},
        {device, fourcc("livn"), G, u32(1), 0},
        {device, fourcc("goin"), G, u32(0), 0},
        {device, fourcc("hidn"), G, u32(0), 0},
        {device, fourcc("icon"), G, Url{std::string("file://") + kIconPath}, 0},
        {device, fourcc("nsrt"), O, bytes_of(48000.0), 1},
        {device, fourcc("nsr#"), G, rates, 0},
        {device, fourcc("ring"), G, u32(16384), 0},
        {device, fourcc("dflt"), I, u32(1), 0},
        {device, fourcc("sflt"), O, u32(0), 0},
        {device, fourcc("ltnc"), I, u32(0), 0},
        {device, fourcc("saft"), O, u32(0), 0},
        {device, fourcc("dch2"), I, bytes_of(stereo), 0},
        {device, fourcc("srnd"), O, bytes_of(layout), 0},
    };
    table.insert(table.end(), rows.begin(), rows.end());
  }
  return table;
}

std::string describe(const Row& row) {
  auto text = [](std::uint32_t c) {
    return std::string{char(c >> 24), char(c >> 16 & 255), char(c >> 8 & 255), char(c & 255)};
  };
  return "object " + std::to_string(row.object) + " '" + text(row.selector) + "' scope '" +
         text(row.scope) + "'";
}

TEST_F(MicTest, FreshLoadAnswersEveryPropertyWithItsValueSizeAndSettableFlag) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(describe(row));
    auto where = address(row.selector, row.scope);
    EXPECT_TRUE(driver().HasProperty(ref(), row.object, 0, &where));
    Boolean settable = 2;
    const OSStatus settable_status =
        driver().IsPropertySettable(ref(), row.object, 0, &where, &settable);
    if (row.settable < 0) {
      EXPECT_EQ(settable_status, kAudioHardwareUnknownPropertyError);
    } else {
      EXPECT_EQ(settable_status, 0);
      EXPECT_EQ(settable, row.settable);
    }

    std::uint32_t size = 0;
    EXPECT_EQ(driver().GetPropertyDataSize(ref(), row.object, 0, &where, 0, nullptr, &size), 0);
    if (const auto* bytes = std::get_if<std::vector<std::byte>>(&row.value)) {
      EXPECT_EQ(size, bytes->size());
      EXPECT_EQ(get_bytes(row.object, where), *bytes);
      continue;
    }
    EXPECT_EQ(size, sizeof(ValueRef));
    ValueRef value = nullptr;
    std::uint32_t written = 0;
    ASSERT_EQ(get_raw(row.object, where, sizeof value, &value, &written), 0);
    EXPECT_EQ(written, sizeof value);
    if (const auto* text = std::get_if<Text>(&row.value)) {
      EXPECT_EQ(string_text(value), text->text);
    } else {
      EXPECT_EQ(url_text(value), std::get<Url>(row.value).text);
    }
    release(value);
  }
}

TEST_F(MicTest, DevicePropertiesOfTheInputOutputScopesAreAbsentInTheGlobalScope) {
  for (AudioObjectID device : {3u, 12u}) {
    for (const char* selector : {"dflt", "sflt", "ltnc", "saft", "dch2", "srnd"}) {
      auto global = address(fourcc(selector), G);
      EXPECT_FALSE(driver().HasProperty(ref(), device, 0, &global)) << selector;
      std::uint32_t size = 0;
      EXPECT_EQ(driver().GetPropertyDataSize(ref(), device, 0, &global, 0, nullptr, &size),
                kAudioHardwareUnknownPropertyError);
    }
  }
  // Other properties ignore scope and element.
  AudioObjectPropertyAddress odd{fourcc("lnam"), fourcc("ptru"), 7};
  EXPECT_TRUE(driver().HasProperty(ref(), 3, 0, &odd));
}

TEST_F(MicTest, OwnedObjectsFollowTheScopeAndThePitchAdjustListing) {
  struct Case {
    AudioObjectID device;
    const char* selector;
    std::uint32_t scope;
    std::vector<AudioObjectID> hidden, listed;
  };
  const std::vector<Case> cases = {
      {3, "ownd", G, {7, 11}, {7, 10, 11}},
      {3, "ownd", I, {}, {}},
      {3, "ownd", O, {7}, {7, 10}},
      {3, "stm#", G, {7}, {7}},
      {3, "stm#", I, {}, {}},
      {3, "stm#", O, {7}, {7}},
      {3, "ctrl", G, {11}, {10, 11}},
      {3, "ctrl", I, {}, {}},
      {3, "ctrl", O, {}, {10}},
      {12, "ownd", G, {4}, {4}},
      {12, "ownd", I, {4}, {4}},
      {12, "ownd", O, {}, {}},
      {12, "stm#", G, {4}, {4}},
      {12, "stm#", I, {4}, {4}},
      {12, "stm#", O, {}, {}},
      {12, "ctrl", G, {}, {}},
      {12, "ctrl", I, {}, {}},
      {12, "ctrl", O, {}, {}},
  };
  for (bool listed : {false, true}) {
    ASSERT_EQ(driver().PerformDeviceConfigurationChange(ref(), 3, listed ? 2 : 3, nullptr), 0);
    for (const Case& c : cases) {
      EXPECT_EQ(get_ids(c.device, fourcc(c.selector), c.scope), listed ? c.listed : c.hidden)
          << c.device << " " << c.selector << " listed=" << listed;
    }
  }
}

TEST_F(MicTest, ListsAreTruncatedToWholeEntriesThatFit) {
  struct Case {
    AudioObjectID object;
    const char* selector;
    std::uint32_t buffer;
    std::uint32_t expected_written;
  };
  const std::vector<Case> cases = {
      {2, "bdv#", 4, 4},     {2, "bdv#", 7, 4},     {2, "bdv#", 8, 8},  {2, "bdv#", 100, 8},
      {1, "dev#", 0, 0},     {1, "dev#", 3, 0},     {1, "dev#", 4, 4},  {1, "ownd", 11, 8},
      {3, "akin", 3, 0},     {3, "nsr#", 31, 16},   {3, "nsr#", 48, 48}, {4, "sfma", 100, 56},
      {7, "pfta", 55, 0},    {11, "scai", 5, 4},
  };
  for (const Case& c : cases) {
    std::vector<std::byte> buffer(200, std::byte{0xAB});
    std::uint32_t written = 999;
    EXPECT_EQ(get_raw(c.object, address(fourcc(c.selector)), c.buffer, buffer.data(), &written), 0)
        << c.object << " " << c.selector << " " << c.buffer;
    EXPECT_EQ(written, c.expected_written) << c.object << " " << c.selector << " " << c.buffer;
    EXPECT_EQ(buffer[c.expected_written], std::byte{0xAB}) << "wrote past the entries";
  }
  // The first entry is the first of the full list.
  AudioObjectID first = 0;
  std::uint32_t written = 0;
  ASSERT_EQ(get_raw(2, address(fourcc("bdv#")), 4, &first, &written), 0);
  EXPECT_EQ(first, 3u);
}

TEST_F(MicTest, TranslatesUidsByExactComparison) {
  struct Case {
    const char* selector;
    const char* uid;
    AudioObjectID expected;
  };
  for (const Case& c : std::vector<Case>{{"uidb", "Quavora_UID", 2},
                                         {"uidb", "Quavora_2_UID", 0},
                                         {"uidd", "Quavora_UID", 3},
                                         {"uidd", "Quavora_2_UID", 12},
                                         {"uidd", "quavora_2_uid", 0},
                                         {"uidd", "", 0}}) {
    ValueRef uid = string_create(c.uid);
    AudioObjectID found = 99;
    std::uint32_t written = 0;
    EXPECT_EQ(get_raw(1, address(fourcc(c.selector)), 4, &found, &written, &uid, sizeof uid), 0);
    EXPECT_EQ(found, c.expected) << c.selector << " " << c.uid;
    release(uid);
  }
}

TEST_F(MicTest, ClockSourceItemNamesAndConversionsReadTheirInputs) {
  for (auto [item, name] : {std::pair{0u, "Internal Fixed"}, {1u, "Internal Adjustable"}}) {
    ValueRef text = nullptr;
    std::uint32_t written = 0;
    ASSERT_EQ(get_raw(11, address(fourcc("scin")), 8, &text, &written, &item, sizeof item), 0);
    EXPECT_EQ(string_text(text), name);
    release(text);
  }
  float value = 0.5f;
  std::uint32_t written = 0;
  ASSERT_EQ(get_raw(5, address(fourcc("lcsd")), 4, &value, &written), 0);
  EXPECT_FLOAT_EQ(value, -48.0f);
  value = -48.0f;
  ASSERT_EQ(get_raw(8, address(fourcc("lcds")), 4, &value, &written), 0);
  EXPECT_FLOAT_EQ(value, 0.5f);
}

TEST_F(MicTest, CreatedStringsAreOwnedByTheCallerAndTheBoxNameIsRetained) {
  const std::size_t before = live_value_count();
  for (auto [object, selector] : {std::pair{3u, "lnam"}, {12u, "uid "}, {3u, "muid"},
                                  {2u, "buid"}, {3u, "icon"}}) {
    ValueRef value = get<ValueRef>(object, fourcc(selector));
    EXPECT_EQ(live_value_count(), before + 1) << selector;
    release(value);
  }
  EXPECT_EQ(live_value_count(), before);

  ValueRef name = string_create("Studio");
  ASSERT_EQ(set(2, fourcc("lnam"), name), 0);
  release(name);
  ValueRef read = get<ValueRef>(2, fourcc("lnam"));
  EXPECT_EQ(read, name);  // the same string, kept alive by the box and now by this reader
  release(read);
  EXPECT_EQ(get_string(2, fourcc("lnam")), "Studio");
}

TEST_F(MicTest, DeviceIsRunningCountsItsOwnIoClients) {
  ASSERT_EQ(driver().StartIO(ref(), 3, 1), 0);
  ASSERT_EQ(driver().StartIO(ref(), 3, 2), 0);
  EXPECT_EQ(get<std::uint32_t>(3, fourcc("goin")), 1u);
  EXPECT_EQ(get<std::uint32_t>(12, fourcc("goin")), 0u);
  ASSERT_EQ(driver().StopIO(ref(), 3, 1), 0);
  EXPECT_EQ(get<std::uint32_t>(3, fourcc("goin")), 1u);
  ASSERT_EQ(driver().StopIO(ref(), 3, 2), 0);
  EXPECT_EQ(get<std::uint32_t>(3, fourcc("goin")), 0u);
}

}  // namespace
}  // namespace quavora::driver::testing
